// Notifications from a real controller to a small notification service of the test's
// own on its session bus: an upload's last attempt, scan errors once per distinct
// error, at most one per 10 s by the clock, none while the window is active.

#include "shell/desktop_notifier.h"
#include "app/upload_pipeline.h"
#include "controller_fixture.h"
#include "dev_service_process.h"
#include "platform/desktop_notifications.h"
#include "privileges.h"
#include "run_task.h"
#include "test_support.h"
#include "use_language.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

using namespace lumora;
using namespace std::chrono_literals;

namespace {

struct Received {
    QString app;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
};

// org.freedesktop.Notifications as a desktop serves it, recording each call.
class LoopbackNotifications final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Received> received;

public Q_SLOTS:
    uint Notify(const QString& app, uint /*replaces*/, const QString& icon, const QString& summary, const QString& body,
                const QStringList& /*actions*/, const QVariantMap& hints, int /*timeout*/)
    {
        received.append(Received{app, icon, summary, body, hints});
        Q_EMIT notified();
        return static_cast<uint>(received.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

Q_SIGNALS:
    void notified();
};

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The service on a connection of its own, so calls to it travel through the bus.
class NotificationServer {
public:
    NotificationServer()
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("loopback-notifications")))
    {
        registered_ = connection_.isConnected()
            && connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                          QDBusConnection::ExportAllSlots)
            && connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NotificationServer()
    {
        connection_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("loopback-notifications"));
    }
    bool registered() const { return registered_; }
    LoopbackNotifications service;

private:
    QDBusConnection connection_;
    bool registered_ = false;
};

struct NotifierFixture {
    test::ControllerFixture fixture;
    QString watch;
    std::shared_ptr<AppController> controller;
    QWidget window;
    std::unique_ptr<DesktopNotifier> notifier;

    explicit NotifierFixture(QUrl service = QUrl(QStringLiteral("http://127.0.0.1:9")))
    {
        watch = fixture.dir.filePath(QStringLiteral("watch"));
        QDir().mkpath(watch);
        fixture.saveCompleteSetup(watch, QStringLiteral("evt-summer-2024"), QStringLiteral("demo-key-123"));
        controller = std::make_shared<AppController>(fixture.dependencies(std::move(service)));
        useLanguage(&window, QLocale(QLocale::English, QLocale::UnitedStates));
        notifier = std::make_unique<DesktopNotifier>(controller, std::make_shared<FreedesktopNotifications>(),
                                                     fixture.clock, &window);
    }
    ~NotifierFixture() { controller->dispose(); }

    // The watch folder belongs to "nobody", so that a test acting as nobody can make
    // it unreadable (permission bits deny root nothing).
    bool handWatchToNobody() const
    {
        return ::chmod(QFile::encodeName(fixture.dir.path()).constData(), 0755) == 0
            && test::handToUnprivilegedUser(watch);
    }

    bool startWatching() const
    {
        test::runTask(controller->initialize());
        return test::runTask(controller->startWatching());
    }
};

} // namespace

class DesktopNotifierTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("no session bus (run under scripts/with-keyring)");
        }
    }

    void scanErrorsOncePerErrorAndOnePerGap()
    {
        if (!test::UnprivilegedScope::possible()) {
            QSKIP("needs root to act as an unprivileged user");
        }
        NotificationServer server;
        QVERIFY(server.registered());
        QSignalSpy notified(&server.service, &LoopbackNotifications::notified);
        NotifierFixture shell;
        QVERIFY(shell.handWatchToNobody());
        test::UnprivilegedScope nobody;
        QVERIFY(nobody.active());
        QVERIFY(shell.startWatching());
        // The subfolder comes only after the first error: a poll that lists the folder
        // while it loses its rights would otherwise fail on the subfolder first.
        const QString sub = shell.watch + QStringLiteral("/sub");

        QVERIFY(setMode(shell.watch, 0));
        QVERIFY(notified.wait(5000));
        const Received first = server.service.received.at(0);
        QCOMPARE(first.app, QString("Lumora Folder Uploader"));
        QCOMPARE(first.icon, QString("lumora-folder-uploader"));
        QCOMPARE(first.hints.value("desktop-entry").toString(), QString("lumora-folder-uploader"));
        QCOMPARE(first.summary, QString("The watch folder cannot be read"));
        QVERIFY2(first.body.contains(shell.watch), qPrintable(first.body));
        // Every poll reports it again: no second notification.
        QTest::qWait(400);
        QCOMPARE(server.service.received.size(), 1);

        // Another error within 10 s waits for the gap to end.
        QVERIFY(setMode(shell.watch, 0755));
        QVERIFY(QDir().mkdir(sub));
        QVERIFY(setMode(sub, 0));
        QTRY_VERIFY(shell.controller->errorCode() && shell.controller->errorCode()->path == sub);
        QTest::qWait(200);
        QCOMPARE(server.service.received.size(), 1);
        shell.fixture.clock->advance(9s);
        QTest::qWait(200);
        QCOMPARE(server.service.received.size(), 1);
        shell.fixture.clock->advance(1s);
        QTRY_COMPARE(server.service.received.size(), 2);
        QVERIFY2(server.service.received.at(1).body.contains(sub), qPrintable(server.service.received.at(1).body));
        shell.fixture.clock->advance(60s);
        QTest::qWait(400);
        QCOMPARE(server.service.received.size(), 2);
        QVERIFY(setMode(sub, 0755));
    }

    void nothingWhileTheWindowIsActive()
    {
        if (!test::UnprivilegedScope::possible()) {
            QSKIP("needs root to act as an unprivileged user");
        }
        NotificationServer server;
        QVERIFY(server.registered());
        NotifierFixture shell;
        QVERIFY(shell.handWatchToNobody());
        shell.window.show();
        shell.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&shell.window));
        test::UnprivilegedScope nobody;
        QVERIFY(nobody.active());
        QVERIFY(shell.startWatching());
        QVERIFY(setMode(shell.watch, 0));
        QTRY_VERIFY(shell.controller->errorCode().has_value());
        QTest::qWait(400);
        QCOMPARE(server.service.received.size(), 0);
        // What the window showed is not told later either.
        shell.window.hide();
        shell.fixture.clock->advance(60s);
        QTest::qWait(400);
        QCOMPARE(server.service.received.size(), 0);
        QVERIFY(setMode(shell.watch, 0755));
    }

    void lastAttemptIsTold()
    {
        NotificationServer server;
        QVERIFY(server.registered());
        // A service that answers every try with an error: a refused connection would
        // only make the upload wait for the connection, using up no attempt.
        test::DevServiceProcess service;
        QVERIFY2(service.start({QStringLiteral("--fault"), QStringLiteral("endpoint=getuploadurl,status=500")}),
                 qPrintable(service.errorText()));
        NotifierFixture shell(service.baseUrl());
        QVERIFY(shell.startWatching());
        QTest::qWait(150); // past the first look, which only notes what is there
        test::writeFile(shell.watch + QStringLiteral("/IMG_1.jpg"), 2048);
        const auto attempts = [&shell] { return shell.controller->recentItems().value(0).attempts; };
        for (std::int64_t attempt = 1; attempt <= kMaxUploadAttempts; ++attempt) {
            QTRY_COMPARE_WITH_TIMEOUT(attempts(), attempt, 10000);
            QTRY_COMPARE(shell.controller->counters().failed, 1);
            if (attempt < kMaxUploadAttempts) {
                QCOMPARE(server.service.received.size(), 0);
                shell.fixture.clock->advance(24h); // the next retry is due
            }
        }
        QTRY_COMPARE(server.service.received.size(), 1);
        QCOMPARE(server.service.received.at(0).summary, QString("IMG_1.jpg could not be uploaded"));
        QVERIFY(!server.service.received.at(0).body.isEmpty());
    }

    // A refused key fails every upload: told at the first failure, not at the tenth
    // attempt, and once, however many files meet it, until an upload went through.
    void failureOfEveryUploadIsToldAtOnceAndOnce()
    {
        NotificationServer server;
        QVERIFY(server.registered());
        test::DevServiceProcess service;
        QVERIFY2(service.start({"--fault", "endpoint=getuploadurl,status=401,count=2"}), qPrintable(service.errorText()));
        NotifierFixture shell(service.baseUrl());
        QVERIFY(shell.startWatching());
        QTest::qWait(150); // past the first look, which only notes what is there
        const auto told = [&server] {
            int count = 0;
            for (const Received& received : server.service.received) {
                count += received.summary == QLatin1String("Uploads are failing") ? 1 : 0;
            }
            return count;
        };
        test::writeFile(shell.watch + QStringLiteral("/IMG_1.jpg"), 2048);
        QTRY_COMPARE_WITH_TIMEOUT(told(), 1, 10000);
        QCOMPARE(shell.controller->recentItems().value(0).attempts, 1);
        QCOMPARE(server.service.received.at(0).body,
                 QString("The service refuses the API key (HTTP 401). Open Setup and enter a valid API key."));

        test::writeFile(shell.watch + QStringLiteral("/IMG_2.jpg"), 2048);
        QTRY_COMPARE_WITH_TIMEOUT(shell.controller->counters().failed, 2, 10000);
        shell.fixture.clock->advance(11s); // past the gap, and the retries are due
        QTRY_COMPARE_WITH_TIMEOUT(shell.controller->counters().done, 2, 10000);
        QCOMPARE(shell.controller->pipeline().lastingFailure(), std::nullopt);
        QTest::qWait(200);
        QCOMPARE(told(), 1);
    }

    // A burst of uploads that all arrive at the local service ends in one summary.
    void burstEndsInOneSummary()
    {
        NotificationServer server;
        QVERIFY(server.registered());
        test::DevServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.errorText()));
        NotifierFixture shell(service.baseUrl());
        useLanguage(&shell.window, QLocale(QLocale::German, QLocale::Germany));
        QVERIFY(shell.startWatching());
        QTest::qWait(150); // past the first look, which only notes what is there
        for (const char* name : {"a.jpg", "b.jpg", "c.png"}) {
            test::writeFile(shell.watch + QLatin1Char('/') + QString::fromLatin1(name), 4096);
        }
        QTRY_COMPARE_WITH_TIMEOUT(shell.controller->counters().done, 3, 20000);
        QTRY_COMPARE(server.service.received.size(), 1);
        QCOMPARE(server.service.received.at(0).summary, QString("3 Dateien hochgeladen"));
        QTest::qWait(300);
        QCOMPARE(server.service.received.size(), 1);
    }
};
QTEST_MAIN(DesktopNotifierTest)

#include "desktop_notifier_test.moc"
