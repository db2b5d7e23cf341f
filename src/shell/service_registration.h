#pragma once
// The platform services the program registers at start-up, and the checks that tell
// on the console (stderr) when one of them cannot work here. Start-up goes on either
// way: the window then shows the failures where they matter.

#include "platform/platform_services.h"

#include <QString>

#include <functional>
#include <memory>

namespace lumora {

class FolderDialog;

struct RegisteredServices {
    PlatformServices platform;
    std::shared_ptr<FolderDialog> folderDialog;
};

// Builds the real services without touching the stores behind them (no file read
// beyond Qt's own, no D-Bus), so it costs the start-up next to nothing. `report`
// receives one readable line per service that cannot be built.
RegisteredServices registerPlatformServices(std::function<void(QString)> report);

// Tries the preferences store and the secret store and sends `report` one readable
// line for each that cannot work here. The secret store answers in the background
// (it may have to start a D-Bus session first), so its report may arrive after this
// returns. main() runs it once the window is on screen.
void checkPlatformServices(const RegisteredServices& services, std::function<void(QString)> report);

// Sends the service's and the storage host's requests through the proxy the system
// names: on Linux the http_proxy, https_proxy and no_proxy environment variables (or
// the desktop's setting where Qt can read it). Part of registerPlatformServices.
void useSystemProxy();

} // namespace lumora
