/*
 * Builds an AppController's dependencies and seeds what it reads from them. The preferences,
 * secrets and clock go out as shared pointers, so entries and times a test sets after
 * dependencies() reach the same objects. Swapping the preferences does not: useBrokenPreferences()
 * has to come before dependencies().
 */
#include "controller_fixture.h"

#include "core/settings/settings_repository.h"
#include "platform/identifiers.h"

#include <QFile>

namespace lumora::test {

ControllerFixture::ControllerFixture()
    : preferences(std::make_shared<QSettingsPreferences>(preferencesPath()))
{
}

QString ControllerFixture::preferencesPath() const
{
    return dir.filePath(QStringLiteral("preferences.ini"));
}

QString ControllerFixture::useBrokenPreferences()
{
    const QString broken = dir.filePath(QStringLiteral("broken.ini"));
    QFile file(broken);
    if (!file.open(QIODevice::WriteOnly) || file.write("[General\nwatch_folder=/x\n") < 0) {
        return {};
    }
    // Closing flushes QFile's buffer, so the broken text is on disk before the new preferences
    // object gets the path.
    file.close();
    preferences = std::make_shared<QSettingsPreferences>(broken);
    return broken;
}

AppController::Dependencies ControllerFixture::dependencies(QUrl serviceBaseUrl) const
{
    using namespace std::chrono_literals;
    AppController::Dependencies deps;
    deps.platform.preferences = preferences;
    deps.platform.secretStore = secrets;
    deps.platform.clock = clock;
    deps.serviceBaseUrl = std::move(serviceBaseUrl);
    deps.pollInterval = 50ms;
    deps.processingInterval = 50ms;
    deps.readinessRules.photo = ReadinessRule{2s, 3, 0ms, 20ms};
    deps.readinessRules.video = ReadinessRule{2s, 7, 100ms, 20ms};
    return deps;
}

void ControllerFixture::saveCompleteSetup(const QString& folder, const QString& linkId, const QString& apiKey)
{
    // These writes go to the current preferences object, so call this after useBrokenPreferences()
    // if a test uses both.
    preferences->setText(SettingsRepository::kWatchFolder, folder);
    preferences->setText(SettingsRepository::kLinkId, linkId);
    secrets->entries.insert(ids::kApiKeyEntry, apiKey);
}

} // namespace lumora::test
