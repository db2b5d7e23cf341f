/*
 * Gathers the operating system's services for the application and, in a separate step, checks
 * whether settings and secrets can be stored. Registration returns the object that the check then
 * takes, so it has to run first. Problems found on the way reach the caller as text through
 * `report`.
 */
#include "shell/service_registration.h"

#include "core/error.h"
#include "platform/identifiers.h"
#include "shell/native_folder_dialog.h"

#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QSettings>

namespace lumora {

namespace {

// An entry that is never written: reading it touches the secret service without
// reading any secret.
const QString kProbeEntry = QStringLiteral("lumora_availability_probe");

// Takes both arguments by value: the coroutine may still be suspended after its caller has
// returned, and references would dangle.
QCoro::Task<void> checkSecretStore(std::shared_ptr<SecretStore> store, std::function<void(QString)> report)
{
    try {
        // The value read is dropped; only an exception counts as unavailable.
        co_await store->readEntry(kProbeEntry);
    } catch (...) {
        report(QStringLiteral("Protected secret store unavailable (the API key cannot be stored): %1")
                   .arg(errorText(std::current_exception())));
    }
}

void checkPreferences(const std::function<void(QString)>& report)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, ids::kOrganization, ids::kApplicationName);
    if (settings.status() == QSettings::FormatError) {
        report(QStringLiteral("Preferences file '%1' cannot be read: it is not a valid settings file.")
                   .arg(settings.fileName()));
    } else if (!settings.isWritable()) {
        report(QStringLiteral("Preferences file '%1' is not writable: settings cannot be saved.")
                   .arg(settings.fileName()));
    }
}

} // namespace

void useSystemProxy()
{
    // Process-wide: it covers connections that set no proxy of their own.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

RegisteredServices registerPlatformServices(std::function<void(QString)> report)
{
    RegisteredServices services;
    try {
        services.platform = PlatformServices::system();
    } catch (...) {
        // `platform` then keeps its default state, and the folder dialog and proxy are still set
        // up.
        report(QStringLiteral("Platform services could not be registered: %1").arg(errorText(std::current_exception())));
    }
    services.folderDialog = std::make_shared<NativeFolderDialog>();
    useSystemProxy();
    return services;
}

void checkPlatformServices(const RegisteredServices& services, std::function<void(QString)> report)
{
    // Must come before the secret store check, which moves `report` away.
    checkPreferences(report);
    if (services.platform.secretStore) {
        // Finishes on its own once the secret service has answered.
        checkSecretStore(services.platform.secretStore, std::move(report));
    }
}

} // namespace lumora
