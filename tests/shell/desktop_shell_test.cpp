// The window's life beside the tray, with a real controller: the tray's menu
// driving the controller, closing into the tray with and without a tray, quitting
// from the tray with and without pending uploads, and starting to watch when the
// app opens.

#include "shell/desktop_shell.h"
#include "shell/home_screen.h"
#include "shell/lumora_app.h"
#include "shell/main_window.h"
#include "app/startup_options.h"
#include "shell/tray_icon.h"
#include "shell/tray_state.h"
#include "app/watch_auto_start.h"
#include "memory_secret_store.h"
#include "platform/desktop_notifications.h"
#include "features/settings/setup_settings_page.h"
#include "features/settings/startup_switches.h"
#include "features/setup/setup_screen.h"
#include "ui/navigator.h"
#include "ui/switch_button.h"
#include "controller_fixture.h"
#include "ui/l10n/app_localizations.h"
#include "run_task.h"
#include "test_http_server.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace lumora;

namespace {

// A LumoraApp on a fixture whose setup is complete, watching `<fixture>/watch`.
struct ShellFixture {
    // The service answers every upload with an error: an address where nothing listens
    // would only make the upload wait for the connection, using up no attempt.
    std::unique_ptr<test::TestHttpServer> failingService = std::make_unique<test::TestHttpServer>();
    test::ControllerFixture fixture;
    QString watch;
    int quits = 0;
    // Flipped by a test whose tray host goes away mid-session.
    std::shared_ptr<bool> trayShown;
    std::unique_ptr<LumoraApp> app;

    explicit ShellFixture(bool trayAvailable, QStringList languages = {"en-US"},
                          const std::function<void(ShellFixture&, LumoraApp::Options&)>& adjust = {})
    {
        watch = fixture.dir.filePath(QStringLiteral("watch"));
        QDir().mkpath(watch);
        fixture.saveCompleteSetup(watch);
        failingService->route("POST", "/getuploadurl", test::TestResponse::json(R"({"error":"unavailable"})", 500));
        LumoraApp::Options options;
        options.dependencies = fixture.dependencies(failingService->baseUrl());
        options.preferredLanguages = [languages] { return languages; };
        trayShown = std::make_shared<bool>(trayAvailable);
        options.desktop.trayAvailable = [shown = trayShown] { return *shown; };
        options.desktop.trayCheckInterval = std::chrono::milliseconds(20);
        options.desktop.quitApplication = [this] { ++quits; };
        if (adjust) {
            adjust(*this, options);
        }
        app = std::make_unique<LumoraApp>(std::move(options));
    }

    AppController& controller() const { return *app->homeScreen()->controller(); }
    DesktopShell& desktop() const { return *app->desktop(); }

    bool waitInitialized() const
    {
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        return app->homeScreen()->controller()->isInitialized() || initialized.wait();
    }

    // A photo that fails to upload (the service answers 500).
    void dropFailingPhoto()
    {
        QTest::qWait(150); // past the scanner's first look, which only notes what is there
        test::writeFile(watch + QStringLiteral("/IMG_1.jpg"), 2048);
    }
};

// Notifications as the desktop would show them, recorded.
class RecordingSink final : public NotificationSink {
public:
    void notify(const QString& summary, const QString& body) override { told.append({summary, body}); }
    QList<QPair<QString, QString>> told;
};

// Short tries for "Start watching when the app opens", notifications recorded.
std::function<void(ShellFixture&, LumoraApp::Options&)> startOnOpen(std::shared_ptr<RecordingSink> sink)
{
    return [sink](ShellFixture& shell, LumoraApp::Options& options) {
        using namespace std::chrono_literals;
        shell.fixture.preferences->setBoolean(StartupOptions::kStartWatchingOnOpen, true);
        options.desktop.notifications = sink;
        options.desktop.autoStartTiming = WatchAutoStart::Timing{20ms, 80ms, 20ms};
    };
}

// Presses the button of the next message box with `text`, once it is open.
void answerNextQuestion(const QString& text, bool* asked)
{
    QTimer::singleShot(50, [text, asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        *asked = true;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                button->click();
            }
        }
    });
}

} // namespace

class DesktopShellTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void trayExistsOnlyWhereTheDesktopHasOne_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addRow("tray") << true;
        QTest::addRow("no tray") << false;
    }

    void trayExistsOnlyWhereTheDesktopHasOne()
    {
        QFETCH(bool, available);
        ShellFixture shell(available);
        QCOMPARE(shell.desktop().tray() != nullptr, available);
        QCOMPARE(shell.desktop().mayStartHidden(), available);
        // Without a tray nothing else may quit the application when its window closes.
        QCOMPARE(QApplication::quitOnLastWindowClosed(), !available);
        shell.app.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    void menuDrivesTheController()
    {
        ShellFixture shell(true);
        TrayIcon* tray = shell.desktop().tray();
        QVERIFY(tray->systemTrayIcon() != nullptr);
        QVERIFY(shell.waitInitialized());
        QCOMPARE(tray->openWindowAction()->text(), QString("Open window"));
        QCOMPARE(tray->toggleWatchingAction()->text(), QString("Start watching"));
        QCOMPARE(tray->quitAction()->text(), QString("Quit"));
        QVERIFY(!tray->retryFailedAction()->isVisible());
        QCOMPARE(tray->state().kind, TrayState::Kind::paused);
        QCOMPARE(tray->systemTrayIcon()->toolTip(), QString("Lumora Folder Uploader\nPaused"));

        tray->toggleWatchingAction()->trigger();
        QTRY_VERIFY(shell.controller().isWatching());
        QCOMPARE(tray->toggleWatchingAction()->text(), QString("Pause watching"));
        QCOMPARE(tray->state().kind, TrayState::Kind::watching);

        // A failure shows in the icon and offers the retry, which tries the item again.
        shell.dropFailingPhoto();
        QTRY_VERIFY_WITH_TIMEOUT(shell.controller().hasFailedUploads(), 10000);
        QVERIFY(tray->retryFailedAction()->isVisible());
        QCOMPARE(tray->state().kind, TrayState::Kind::failed);
        QVERIFY(tray->systemTrayIcon()->toolTip().endsWith(QLatin1String("\n1 failed")));
        const auto attempts = [&shell] { return shell.controller().recentItems().value(0).attempts; };
        QCOMPARE(attempts(), 1);
        tray->retryFailedAction()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(attempts(), 2, 10000);

        tray->toggleWatchingAction()->trigger();
        QTRY_VERIFY(!shell.controller().isWatching());
        QCOMPARE(tray->toggleWatchingAction()->text(), QString("Start watching"));

        QSignalSpy opened(tray, &TrayIcon::openWindowRequested);
        tray->openWindowAction()->trigger();
        QVERIFY(shell.app->window()->isVisible());
    }

    void menuFollowsTheLanguage()
    {
        ShellFixture shell(true, {"de-DE"});
        TrayIcon* tray = shell.desktop().tray();
        QCOMPARE(tray->openWindowAction()->text(), QString("Fenster öffnen"));
        QCOMPARE(tray->quitAction()->text(), QString("Beenden"));
        shell.app->_setLocale(QStringLiteral("en"));
        QCOMPARE(tray->openWindowAction()->text(), QString("Open window"));
        QCOMPARE(tray->toggleWatchingAction()->text(), QString("Start watching"));
    }

    // Closing while watching goes into the tray where there is one; otherwise, and
    // while paused, the window closes and the application ends as before.
    void closing_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("watching");
        QTest::addColumn<bool>("intoTray");
        QTest::addRow("tray, watching") << true << true << true;
        QTest::addRow("tray, paused") << true << false << false;
        QTest::addRow("no tray, watching") << false << true << false;
        QTest::addRow("no tray, paused") << false << false << false;
    }

    void closing()
    {
        QFETCH(bool, tray);
        QFETCH(bool, watching);
        QFETCH(bool, intoTray);
        ShellFixture shell(tray);
        QVERIFY(shell.waitInitialized());
        shell.app->show();
        if (watching) {
            QVERIFY(test::runTask(shell.controller().startWatching()));
        }
        QSignalSpy closedToTray(&shell.desktop(), &DesktopShell::closedToTray);

        const bool closed = shell.app->window()->close();
        QCOMPARE(closed, !intoTray);
        QVERIFY(!shell.app->window()->isVisible());
        QCOMPARE(closedToTray.count(), intoTray ? 1 : 0);
        QCOMPARE(shell.controller().isWatching(), watching);
        QTest::qWait(20);
        // Without a tray Qt itself quits on the last window; the shell adds nothing.
        QCOMPARE(shell.quits, tray && !intoTray ? 1 : 0);
        if (intoTray) {
            // The notice comes the first time only.
            QCOMPARE(closedToTray.at(0).at(0).toString(),
                     QString("Lumora Folder Uploader keeps watching and uploading in the tray; quit it from the tray "
                             "icon's menu."));
            shell.desktop().openWindow();
            QVERIFY(shell.app->window()->isVisible());
            QVERIFY(!shell.app->window()->close());
            QCOMPARE(closedToTray.count(), 2);
            QCOMPARE(closedToTray.at(1).at(0).toString(), QString());
        }
        shell.app.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    // The tray host ends while the window is in the tray: the window comes back, and
    // closing it then quits as it would without a tray, instead of leaving an
    // uploader running with neither window nor icon.
    void trayGoingAwayBringsTheWindowBack()
    {
        ShellFixture shell(true);
        QVERIFY(shell.waitInitialized());
        shell.app->show();
        QVERIFY(test::runTask(shell.controller().startWatching()));
        QSignalSpy closedToTray(&shell.desktop(), &DesktopShell::closedToTray);
        QVERIFY(!shell.app->window()->close());
        QVERIFY(!shell.app->window()->isVisible());

        *shell.trayShown = false;
        QTRY_VERIFY(shell.app->window()->isVisible());
        QVERIFY(!shell.desktop().mayStartHidden());
        QVERIFY(shell.app->window()->close());
        QCOMPARE(closedToTray.count(), 1);
        QTRY_COMPARE(shell.quits, 1);
        shell.app.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    void quitFromTrayAsksWhileUploadsArePending()
    {
        ShellFixture shell(true);
        QVERIFY(shell.waitInitialized());
        shell.app->show();
        QVERIFY(test::runTask(shell.controller().startWatching()));
        shell.dropFailingPhoto(); // failed with a retry due: pending
        QTRY_VERIFY_WITH_TIMEOUT(shell.controller().hasFailedUploads(), 10000);
        QVERIFY(!shell.app->window()->close()); // into the tray
        QVERIFY(!shell.app->window()->isVisible());

        bool asked = false;
        answerNextQuestion(QStringLiteral("Cancel"), &asked);
        shell.desktop().tray()->quitAction()->trigger();
        QVERIFY(asked);
        QCOMPARE(shell.quits, 0);
        QVERIFY(shell.controller().isWatching());

        asked = false;
        answerNextQuestion(QStringLiteral("Quit"), &asked);
        shell.desktop().tray()->quitAction()->trigger();
        QVERIFY(asked);
        QCOMPARE(shell.quits, 1);
        shell.app.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    void quitFromTrayWithNothingPendingEndsAtOnce()
    {
        ShellFixture shell(true);
        QVERIFY(shell.waitInitialized());
        QVERIFY(test::runTask(shell.controller().startWatching()));
        shell.desktop().tray()->quitAction()->trigger();
        QCOMPARE(shell.quits, 1);
        shell.app.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    // Ctrl+Q and the side menu's Quit end the uploader even while watching with a
    // tray; only the window's own close goes into the tray.
    void quitFromTheWindowEndsTheApplication_data()
    {
        QTest::addColumn<bool>("shortcut");
        QTest::addRow("Ctrl+Q") << true;
        QTest::addRow("side menu") << false;
    }

    void quitFromTheWindowEndsTheApplication()
    {
        QFETCH(bool, shortcut);
        ShellFixture shell(true);
        QVERIFY(shell.waitInitialized());
        shell.app->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.app->window()));
        QVERIFY(test::runTask(shell.controller().startWatching()));
        QSignalSpy closedToTray(&shell.desktop(), &DesktopShell::closedToTray);
        if (shortcut) {
            shell.app->window()->activateWindow();
            QTest::keyClick(shell.app->window(), Qt::Key_Q, Qt::ControlModifier);
        } else {
            auto* main = qobject_cast<MainWindow*>(shell.app->window());
            QVERIFY(main != nullptr);
            main->requestQuit();
        }
        QTRY_COMPARE(shell.quits, 1);
        QCOMPARE(closedToTray.count(), 0);
        shell.app.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    // Ctrl+Q with unsaved changes on the setup page asks as Back does; Cancel keeps
    // the app, Discard and Save quit (Save after storing the change).
    void quitAsksAboutUnsavedSetupChanges_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("quits");
        QTest::addColumn<bool>("photosStored");
        QTest::addRow("cancel") << "Cancel" << false << true;
        QTest::addRow("discard") << "Discard" << true << true;
        QTest::addRow("save") << "Save" << true << false;
    }

    void quitAsksAboutUnsavedSetupChanges()
    {
        QFETCH(QString, answer);
        QFETCH(bool, quits);
        QFETCH(bool, photosStored);
        ShellFixture shell(true);
        QVERIFY(shell.waitInitialized());
        shell.app->show();
        QVERIFY(QTest::qWaitForWindowExposed(shell.app->window()));
        auto* page = new SetupSettingsPage(shell.app->homeScreen()->controller(), SetupServices{nullptr});
        shell.app->navigator()->push(page);
        SetupScreen* screen = page->setupScreen();
        QTRY_VERIFY(!screen->isLoading());
        screen->photosBox()->click();
        QVERIFY(screen->hasUnsavedChanges());

        shell.app->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(shell.app->window()));
        QTest::keyClick(shell.app->window(), Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(screen->openQuestion() != nullptr);
        QCOMPARE(screen->openQuestion()->text(),
                 QString("The setup has changes that are not saved. Save them before quitting?"));
        QCOMPARE(shell.quits, 0);
        bool pressed = false;
        for (QAbstractButton* button : screen->openQuestion()->buttons()) {
            if (button->text() == answer) {
                button->click();
                pressed = true;
            }
        }
        QVERIFY(pressed);
        if (quits) {
            QTRY_COMPARE(shell.quits, 1);
        } else {
            QTest::qWait(50);
            QCOMPARE(shell.quits, 0);
            QVERIFY(shell.app->window()->isVisible());
        }
        QCOMPARE(shell.controller().settings().includePhotos, photosStored);
        shell.app.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    void startsWatchingWhenTheAppOpensOnlyIfAsked_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("watching");
        QTest::addRow("unset") << QString() << false;
        QTest::addRow("off") << "false" << false;
        QTest::addRow("on") << "true" << true;
    }

    void startsWatchingWhenTheAppOpensOnlyIfAsked()
    {
        QFETCH(QString, stored);
        QFETCH(bool, watching);
        ShellFixture shell(false);
        if (!stored.isEmpty()) {
            shell.fixture.preferences->setBoolean(StartupOptions::kStartWatchingOnOpen, stored == "true");
        }
        QVERIFY(shell.waitInitialized());
        if (watching) {
            QTRY_VERIFY(shell.controller().isWatching());
        } else {
            QTest::qWait(100);
            QVERIFY(!shell.controller().isWatching());
        }
    }

    // Started at login before the drive with the watch folder is mounted: it keeps
    // trying, says so in the tray and once in a notification, and watches once the
    // folder is there.
    void startOnOpenWaitsForTheFolder()
    {
        auto sink = std::make_shared<RecordingSink>();
        ShellFixture shell(true, {"en-US"}, startOnOpen(sink));
        QVERIFY(QDir(shell.watch).removeRecursively());
        QVERIFY(shell.waitInitialized());
        QTRY_VERIFY(shell.desktop().autoStart() && shell.desktop().autoStart()->waiting());
        QCOMPARE(*shell.desktop().autoStart()->waiting(), WatchAutoStart::Waiting::folder);
        const QString note = QStringLiteral("Waiting for the watch folder %1 to appear; watching starts then.")
                                 .arg(QDir::toNativeSeparators(shell.watch));
        QTRY_VERIFY(shell.desktop().tray()->state().lines.contains(note));
        QCOMPARE(sink->told.size(), 1);
        QCOMPARE(sink->told.first(), qMakePair(QString("Watching has not started yet"), note));
        // Several tries later it still waits, and says nothing more.
        QSignalSpy tries(&shell.controller(), &AppController::changed);
        QTRY_VERIFY(tries.count() >= 3);
        QVERIFY(!shell.controller().isWatching());
        QCOMPARE(sink->told.size(), 1);

        QVERIFY(QDir().mkpath(shell.watch));
        QTRY_VERIFY(shell.controller().isWatching());
        QTRY_VERIFY(!shell.desktop().tray()->state().lines.contains(note));
        QVERIFY(!shell.desktop().autoStart()->waiting());
        QCOMPARE(sink->told.size(), 1);
    }

    // The keyring is still locked after login: no API key yet. It reads the settings
    // again until the key comes, in German as the window speaks.
    void startOnOpenWaitsForTheKeyring()
    {
        auto sink = std::make_shared<RecordingSink>();
        ShellFixture shell(true, {"de-DE"}, startOnOpen(sink));
        shell.fixture.secrets->failReads = true;
        QVERIFY(shell.waitInitialized());
        QTRY_VERIFY(shell.desktop().autoStart() && shell.desktop().autoStart()->waiting());
        QCOMPARE(*shell.desktop().autoStart()->waiting(), WatchAutoStart::Waiting::apiKey);
        const QString note = QStringLiteral("Wartet darauf, dass der Schlüsselbund den API-Schlüssel freigibt; die "
                                            "Überwachung beginnt dann.");
        QTRY_VERIFY(shell.desktop().tray()->state().lines.contains(note));
        QCOMPARE(sink->told.size(), 1);
        QCOMPARE(sink->told.first().first, QString("Die Überwachung hat noch nicht begonnen"));

        shell.fixture.secrets->failReads = false;
        QTRY_VERIFY(shell.controller().isWatching());
        QCOMPARE(shell.controller().settings().apiKey, std::optional<QString>("key-123"));
        QTRY_VERIFY(!shell.desktop().tray()->state().lines.contains(note));
    }

    // The panel comes up a moment after the autostarted app: its tray is used then.
    void trayThatComesUpLaterIsPickedUp()
    {
        auto available = std::make_shared<bool>(false);
        ShellFixture shell(false, {"en-US"}, [available](ShellFixture&, LumoraApp::Options& options) {
            using namespace std::chrono_literals;
            options.desktop.trayAvailable = [available] { return *available; };
            options.desktop.trayLookInterval = 20ms;
        });
        QVERIFY(shell.desktop().tray() == nullptr);
        QVERIFY(!shell.desktop().mayStartHidden());
        *available = true;
        QTRY_VERIFY(shell.desktop().tray() != nullptr);
        QVERIFY(shell.desktop().mayStartHidden());
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        shell.app.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }
};

QTEST_MAIN(DesktopShellTest)
#include "desktop_shell_test.moc"
