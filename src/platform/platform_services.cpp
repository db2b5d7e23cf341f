/*
 * Each call builds a fresh set of real services; copies of the returned struct share those
 * instances, while a second call makes others.
 */
#include "platform/platform_services.h"

#include "platform/identifiers.h"

namespace lumora {

PlatformServices PlatformServices::system()
{
    PlatformServices services;
    services.preferences = std::make_shared<QSettingsPreferences>();
    services.secretStore = std::make_shared<KeychainSecretStore>(ids::kSecretService);
    services.clock = std::make_shared<SystemClock>();
    services.fileAccess = std::make_shared<FileAccess>();
    return services;
}

} // namespace lumora
