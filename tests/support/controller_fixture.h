#pragma once
// A real AppController's dependencies for window tests: preferences in an INI file in
// a temporary folder, secrets in memory, a clock that stands still, and a service
// address on which nothing listens.

#include "app/app_controller.h"
#include "fake_clock.h"
#include "memory_secret_store.h"
#include "platform/identifiers.h"
#include "platform/preferences.h"

#include <QTemporaryDir>

#include <memory>

namespace lumora::test {

struct ControllerFixture {
    QTemporaryDir dir;
    std::shared_ptr<QSettingsPreferences> preferences =
        std::make_shared<QSettingsPreferences>(dir.filePath(QStringLiteral("preferences.ini")));
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

    AppController::Dependencies dependencies() const
    {
        AppController::Dependencies result;
        result.platform.preferences = preferences;
        result.platform.secretStore = secrets;
        result.platform.clock = clock;
        result.serviceBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
        return result;
    }

    // Saved settings that make setup complete, watching `folder`.
    void saveCompleteSetup(const QString& folder)
    {
        preferences->setText(QStringLiteral("watch_folder"), folder);
        preferences->setText(QStringLiteral("link_id"), QStringLiteral("event-1"));
        secrets->entries.insert(ids::kApiKeyEntry, QStringLiteral("key-123"));
    }
};

} // namespace lumora::test
