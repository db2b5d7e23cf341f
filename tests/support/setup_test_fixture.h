#pragma once
// Shared by the setup screen and settings page tests: a controller over the shared
// fixture's stores (a real INI preferences file in a temporary folder), a folder
// dialog the test answers, and a secret store that takes its time (to close a page
// while a save is under way).

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "fake_clock.h"
#include "memory_secret_store.h"
#include "core/error.h"
#include "platform/folder_dialog.h"
#include "platform/preferences.h"
#include "run_task.h"

#include <QCoroTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace lumora::test {

// The memory store, with every write held back for `writeDelay` first.
class SlowSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> readEntry(QString name) override { return inner.readEntry(std::move(name)); }
    QCoro::Task<void> writeEntry(QString name, QString value) override
    {
        if (writeDelay.count() > 0) {
            co_await QCoro::sleepFor(writeDelay);
        }
        co_await inner.writeEntry(std::move(name), std::move(value));
    }
    QCoro::Task<void> deleteEntry(QString name) override { return inner.deleteEntry(std::move(name)); }

    MemorySecretStore inner;
    std::chrono::milliseconds writeDelay{0};
};

class FakeFolderDialog final : public FolderDialog {
public:
    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override
    {
        titles.append(title);
        if (delay.count() > 0) {
            co_await QCoro::sleepFor(delay);
        }
        if (failure.has_value()) {
            throw Error(*failure);
        }
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> chooseFolderIn(QString title, QString startFolder) override
    {
        startFolders.append(startFolder);
        return chooseFolder(std::move(title));
    }

    std::optional<QString> answer;  // nothing: the user cancels
    std::optional<QString> failure; // set: the dialog fails with this text
    std::chrono::milliseconds delay{0};
    QStringList titles;
    QStringList startFolders; // where each opening of chooseFolderIn() started
};

// The shared controller fixture's stores, with the slow secret store in place of its
// memory store, and a few shortcuts for these tests.
struct SetupFixture {
    explicit SetupFixture(QUrl serviceBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9")))
        : dependencies(base.dependencies(std::move(serviceBaseUrl)))
    {
        dependencies.platform.secretStore = secrets;
    }

    QString preferencesPath() const { return base.preferencesPath(); }

    // Stores `settings` as if saved in an earlier run.
    void seed(const AppSettings& settings)
    {
        AppController earlier(dependencies);
        runTask(earlier.initialize());
        runTask(earlier.saveSettings(settings));
    }

    // A new, initialized controller over the fixture's stores.
    std::shared_ptr<AppController> makeController()
    {
        auto controller = std::make_shared<AppController>(dependencies);
        runTask(controller->initialize());
        return controller;
    }

    // What a fresh start would load from the stores (the preferences file read anew).
    AppSettings stored()
    {
        AppController::Dependencies fresh = dependencies;
        fresh.platform.preferences = std::make_shared<QSettingsPreferences>(preferencesPath());
        AppController later(fresh);
        runTask(later.initialize());
        return later.settings();
    }

    ControllerFixture base;
    std::shared_ptr<SlowSecretStore> secrets = std::make_shared<SlowSecretStore>();
    AppController::Dependencies dependencies;
};

} // namespace lumora::test
