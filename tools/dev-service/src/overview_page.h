#pragma once
// The HTML page at "/": what arrived, per event and album, for demos.

#include "account_registry.h"
#include "upload_store.h"

#include <string>
#include <vector>

namespace lumora::devservice {

std::string htmlEscape(const std::string& text);

std::string renderOverviewPage(const std::vector<UploadSlot>& uploads,
                               const AccountRegistry& accounts);

} // namespace lumora::devservice
