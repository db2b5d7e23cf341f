// The real tray icon on a session bus: with a StatusNotifierWatcher on the bus (a
// small one of the test's own, as a desktop's panel serves it) the application's
// QSystemTrayIcon registers there as a StatusNotifierItem, and its tooltip carries
// the uploader's state. Its own executable: Qt looks for the watcher once per process.

#include "shell/desktop_shell.h"
#include "shell/home_screen.h"
#include "shell/lumora_app.h"
#include "shell/tray_icon.h"
#include "controller_fixture.h"
#include "run_task.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

using namespace lumora;

namespace {

class LoopbackWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    // Read on the test's thread only after itemRegistered() arrived there.
    QStringList registered;
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service)
    {
        registered.append(service);
        Q_EMIT itemRegistered();
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void itemRegistered();
};

const QString kWatcherConnection = QStringLiteral("loopback-watcher");

} // namespace

class TraySessionTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("no session bus (run under scripts/with-keyring)");
        }
        // Qt asks the watcher with blocking calls from the window's thread: it answers
        // from a thread of its own.
        watcherThread_.start();
        watcher_.moveToThread(&watcherThread_);
        QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kWatcherConnection);
        QVERIFY(connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher_,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(kWatcherConnection);
        watcherThread_.quit();
        watcherThread_.wait();
    }

    void iconRegistersAndShowsTheState()
    {
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        test::ControllerFixture fixture;
        const QString watch = fixture.dir.filePath(QStringLiteral("watch"));
        QDir().mkpath(watch);
        fixture.saveCompleteSetup(watch);
        LumoraApp::Options options;
        options.dependencies = fixture.dependencies();
        options.preferredLanguages = [] { return QStringList{"en-US"}; };
        options.desktop.quitApplication = [] {};
        QSignalSpy registered(&watcher_, &LoopbackWatcher::itemRegistered);
        auto app = std::make_unique<LumoraApp>(std::move(options));
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        QVERIFY(app->desktop()->tray() != nullptr); // the desktop's own answer, not injected
        QVERIFY(registered.count() > 0 || registered.wait(5000));
        const QString service = registered.count() > 0 ? watcher_.items().constLast() : QString();

        QVERIFY(initialized.count() > 0 || initialized.wait());
        QVERIFY(test::runTask(app->homeScreen()->controller()->startWatching()));
        // What the panel reads: the item's tooltip on the bus.
        QCOMPARE(app->desktop()->tray()->systemTrayIcon()->toolTip(), QString("Lumora Folder Uploader\nWatching"));
        QVERIFY(!service.isEmpty());
        app.reset();
        QApplication::setQuitOnLastWindowClosed(true);
    }

private:
    QThread watcherThread_;
    LoopbackWatcher watcher_;
};

QTEST_MAIN(TraySessionTest)
#include "tray_session_test.moc"
