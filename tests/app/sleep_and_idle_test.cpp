// Suspends and the idle inhibitor against a loopback imitation of logind on a private
// bus: a transfer cut by a suspend confirms nothing and starts again on the wake, and
// the idle inhibitor is held exactly while uploads are pending (the imitation records
// each Inhibit and the release of its descriptor).

#include "app/app_controller.h"
#include "app/idle_inhibition.h"
#include "controller_fixture.h"
#include "core/scanner/polling_scanner.h"
#include "core/task_utils.h"
#include "logind_imitation.h"
#include "offline_rig.h"
#include "platform/logind_session.h"
#include "run_task.h"
#include "test_support.h"

#include <QDir>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

class TestSleepAndIdle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void sleepCutsTheTransferAndWakeRestartsIt();
    void inhibitorHeldExactlyWhileUploadsArePending_data();
    void inhibitorHeldExactlyWhileUploadsArePending();

private:
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<LogindImitation> logind_;
    std::shared_ptr<LogindSession> session_;
};

void TestSleepAndIdle::init()
{
    bus_ = std::make_unique<PrivateBus>();
    QVERIFY2(bus_->start(), qPrintable(bus_->errorText()));
    logind_ = std::make_unique<LogindImitation>(bus_->connect(QStringLiteral("logind-imitation")));
    QVERIFY(logind_->registered());
    session_ = std::make_shared<LogindSession>(bus_->connect(QStringLiteral("application")));
    QVERIFY(session_->isConnected());
}

void TestSleepAndIdle::cleanup()
{
    session_.reset();
    logind_.reset();
    bus_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("application"));
    QDBusConnection::disconnectFromBus(QStringLiteral("logind-imitation"));
}

void TestSleepAndIdle::sleepCutsTheTransferAndWakeRestartsIt()
{
    OfflineRig rig;
    // The first storage PUT hangs after half the body: the transfer is running when
    // the computer is told to sleep.
    QVERIFY(rig.start({QStringLiteral("--fault"), QStringLiteral("endpoint=upload,kind=stall,count=1")}));
    rig.monitor->watchSleep(session_.get());
    QList<UploadStatus> seen;
    connect(&rig.pipeline->queue(), &UploadQueueRepository::itemChanged, this,
            [&seen](const UploadQueueItem& item, const QString&) { seen << item.status; });
    QSignalSpy progress(rig.pipeline.get(), &UploadPipeline::uploadProgress);

    // Large enough that the socket buffers cannot hide the stall: the client still has
    // bytes to send when the service stops reading.
    constexpr qint64 size = 48 * 1024 * 1024;
    runDetached(rig.pipeline->takeCandidate(rig.photo(QStringLiteral("IMG_1.jpg"), size)));
    const bool sending =
        QTest::qWaitFor([&] { return rig.pipeline->counters().uploading == 1 && !progress.isEmpty(); }, 10000);
    QVERIFY2(sending, qPrintable(QStringLiteral("uploading %1, progress reports %2, last error %3")
                                     .arg(rig.pipeline->counters().uploading)
                                     .arg(progress.size())
                                     .arg(rig.items().value(0).lastError ? rig.items().value(0).lastError->describe()
                                                                         : QString())));

    logind_->sendPrepareForSleep(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.pipeline->counters().queued == 1, 10000);
    const UploadQueueItem cut = rig.items().at(0);
    QCOMPARE(cut.attempts, 0);
    QVERIFY(!cut.lastError);
    QVERIFY(rig.monitor->isAsleep());
    QVERIFY(!rig.monitor->isOffline());
    QVERIFY(!seen.contains(UploadStatus::failed));
    QVERIFY(rig.storedUploads().isEmpty()); // nothing of the cut transfer was kept, nor confirmed

    logind_->sendPrepareForSleep(false);
    QTRY_COMPARE_WITH_TIMEOUT(rig.pipeline->counters().done, 1, 10000);
    QCOMPARE(rig.items().at(0).attempts, 1);
    QVERIFY(!seen.contains(UploadStatus::failed));
    const QJsonArray stored = rig.storedUploads();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("size")).toInteger(), size);
    QVERIFY(stored.at(0).toObject().value(QStringLiteral("confirmed")).toBool());
}

void TestSleepAndIdle::inhibitorHeldExactlyWhileUploadsArePending_data()
{
    QTest::addColumn<bool>("keepAwake");
    QTest::addRow("keep awake (the default)") << true;
    QTest::addRow("turned off") << false;
}

void TestSleepAndIdle::inhibitorHeldExactlyWhileUploadsArePending()
{
    QFETCH(bool, keepAwake);
    DevServiceProcess service;
    // Each upload is held a while, so "pending" lasts long enough to be seen.
    QVERIFY2(service.start({QStringLiteral("--fault"), QStringLiteral("endpoint=getuploadurl,kind=delay,ms=300")}),
             qPrintable(service.errorText()));
    ControllerFixture fixture;
    const QString watch = fixture.dir.filePath(QStringLiteral("watch"));
    QDir().mkpath(watch);
    fixture.saveCompleteSetup(watch, QStringLiteral("evt-summer-2024"), QStringLiteral("demo-key-123"));
    if (!keepAwake) {
        fixture.preferences->setBoolean(IdleInhibition::kKeepAwake, false);
    }
    AppController::Dependencies deps = fixture.dependencies(service.baseUrl());
    deps.logind = session_;
    AppController controller(deps);
    QCOMPARE(controller.keepAwake(), keepAwake);
    // Whatever was pending when the imitation saw the descriptor closed.
    QList<int> pendingAtRelease;
    connect(logind_.get(), &LogindImitation::released, this, [&] {
        const UploadCounters now = controller.counters();
        pendingAtRelease << now.queued + now.uploading;
    });
    runTask(controller.initialize());
    QVERIFY(runTask(controller.startWatching()));
    PollingScanner* scanner = controller.findChild<PollingScanner*>();
    QTRY_VERIFY(scanner->isBaselineDone());
    const std::uint64_t polls = scanner->finishedPollCount();
    QTRY_VERIFY(scanner->finishedPollCount() >= polls + 2); // two more looks with nothing new
    QCOMPARE(logind_->inhibitions().size(), 0); // watching, nothing pending

    for (int i = 0; i < 3; ++i) {
        writeFile(watch + QStringLiteral("/IMG_%1.jpg").arg(i), 4096, char('a' + i));
    }
    QTRY_VERIFY(controller.counters().queued + controller.counters().uploading > 0);
    if (keepAwake) {
        QTRY_COMPARE(logind_->held(), 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 3, 20000);
    QTRY_COMPARE(logind_->held(), 0);
    if (!keepAwake) {
        QCOMPARE(logind_->inhibitions().size(), 0);
        return;
    }
    QCOMPARE(logind_->inhibitions().size(), 1); // taken once for the whole batch
    const LogindImitation::Inhibition& taken = logind_->inhibitions().at(0);
    QCOMPARE(taken.what, QStringLiteral("idle"));
    QCOMPARE(taken.why, QStringLiteral("Uploading photos"));
    QCOMPARE(taken.mode, QStringLiteral("block"));
    QVERIFY(taken.released);
    QCOMPARE(pendingAtRelease, QList<int>{0});

    // Pausing with an upload pending lets go too: no watching, no promise to keep.
    writeFile(watch + QStringLiteral("/IMG_9.jpg"), 4096, 'z');
    QTRY_COMPARE(logind_->held(), 1);
    runTask(controller.pauseWatching());
    QTRY_COMPARE(logind_->held(), 0);
    QCOMPARE(logind_->inhibitions().size(), 2);
}

QTEST_GUILESS_MAIN(TestSleepAndIdle)
#include "sleep_and_idle_test.moc"
