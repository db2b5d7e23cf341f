#pragma once
// The operating system's services as the core uses them. main() registers the real
// ones; tests hand in their own only where the real one cannot run here.

#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"

#include <memory>

namespace lumora {

struct PlatformServices {
    // One shared preferences instance per process.
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<SecretStore> secretStore;
    std::shared_ptr<const Clock> clock;
    // Null means the real file system.
    std::shared_ptr<const FileAccess> fileAccess;

    // The real services of this machine.
    static PlatformServices system();
};

} // namespace lumora
