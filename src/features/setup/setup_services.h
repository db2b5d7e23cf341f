#pragma once
// What the setup screen needs besides the controller: the folder chooser, and where
// its own service client connects (the same base URL as the controller's client).
// The pages that lead to the setup screen hand it on unchanged.

#include "core/uploader/lumora_api_client.h"

#include <QUrl>

#include <memory>

namespace lumora {

class FolderDialog;

struct SetupServices {
    std::shared_ptr<FolderDialog> folderDialog;
    QUrl serviceBaseUrl = LumoraApiClient::defaultBaseUrl();
};

} // namespace lumora
