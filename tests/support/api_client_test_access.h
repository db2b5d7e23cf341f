#pragma once
// Tests reach the client's private reading of the catalogue reply through this.

#include "core/uploader/lumora_api_client.h"

namespace lumora {

struct LumoraApiClientTestAccess {
    static QList<LumoraEvent> mapEvents(const std::optional<QJsonObject>& body)
    {
        return LumoraApiClient::_mapEvents(body);
    }
};

} // namespace lumora
