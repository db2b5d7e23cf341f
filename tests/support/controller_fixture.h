#pragma once
// A real AppController's dependencies for tests: preferences in an INI file in a
// temporary folder, secrets in memory, a clock that stands still until moved, short
// poll/processing intervals and shortened readiness rules, and a service address on
// which nothing listens unless the test gives one.

#include "app/app_controller.h"
#include "fake_clock.h"
#include "memory_secret_store.h"
#include "platform/preferences.h"

#include <QTemporaryDir>

#include <memory>

namespace lumora::test {

struct ControllerFixture {
    QTemporaryDir dir;
    std::shared_ptr<QSettingsPreferences> preferences;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

    ControllerFixture();

    QString preferencesPath() const;
    // Switches to a preferences file that cannot be read (a section header without its
    // bracket) and returns its path; empty when it could not be written.
    QString useBrokenPreferences();
    AppController::Dependencies dependencies(QUrl serviceBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9"))) const;

    // Saved settings that make setup complete, watching `folder`.
    void saveCompleteSetup(const QString& folder, const QString& linkId = QStringLiteral("event-1"),
                           const QString& apiKey = QStringLiteral("key-123"));
};

} // namespace lumora::test
