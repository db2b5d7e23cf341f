// Going offline and coming back, end to end: the real pipeline and service client
// against the bundled local service, which the tests stop and start (a stopped
// service's port refuses connections), the injected clock for the retry schedule.

#include "offline_rig.h"
#include "run_task.h"

#include <QSignalSpy>
#include <QtTest>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

bool allQueuedUnattempted(const QList<UploadQueueItem>& items)
{
    for (const UploadQueueItem& item : items) {
        if (item.status != UploadStatus::queued || item.attempts != 0 || item.lastError) {
            return false;
        }
    }
    return true;
}

} // namespace

class TestOfflineUploads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hoursOfOutageUseNoAttempt();
    void failuresAfterConnectingCount_data();
    void failuresAfterConnectingCount();
    void anyFailureWaitsWhileTheDesktopIsCutOff();
};

void TestOfflineUploads::hoursOfOutageUseNoAttempt()
{
    OfflineRig rig;
    QVERIFY(rig.start());
    rig.stopService();
    const QDateTime outageStart = rig.clock->now();

    constexpr int files = 5;
    for (int i = 0; i < files; ++i) {
        runTask(rig.pipeline->takeCandidate(rig.photo(QStringLiteral("IMG_%1.jpg").arg(i))));
    }
    QVERIFY(rig.monitor->isOffline());
    QCOMPARE(rig.monitor->lastTry(), std::optional<QDateTime>(outageStart));
    QCOMPARE(rig.items().size(), files);
    QVERIFY(allQueuedUnattempted(rig.items()));

    // Three hours of processing ticks: every one would have been a retry before.
    for (int step = 0; step < 18; ++step) {
        rig.clock->advance(10min);
        runTask(rig.pipeline->processDueItems());
        QVERIFY(allQueuedUnattempted(rig.items()));
        QCOMPARE(rig.pipeline->counters().failed, 0);
    }
    // The probe kept asking meanwhile, and found nobody.
    QTRY_VERIFY(*rig.probes >= 3);
    QVERIFY(rig.monitor->isOffline());
    QVERIFY(allQueuedUnattempted(rig.items()));

    // Back: the probe notices, and every waiting item goes at once, in queue order.
    QSignalSpy back(rig.monitor.get(), &ConnectivityMonitor::connectionBack);
    QVERIFY(rig.restartService());
    QVERIFY(back.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(rig.pipeline->counters().done, files, 20000);
    for (const UploadQueueItem& item : rig.items()) {
        QCOMPARE(item.attempts, 1);
    }
    QVERIFY(!rig.monitor->isOffline());
    QCOMPARE(rig.storedUploads().size(), files);
}

void TestOfflineUploads::failuresAfterConnectingCount_data()
{
    QTest::addColumn<QString>("fault");

    QTest::addRow("status 500") << QStringLiteral("endpoint=getuploadurl,status=500");
    QTest::addRow("status 503 on the confirmation") << QStringLiteral("endpoint=confirmupload,status=503");
    QTest::addRow("reset before the answer") << QStringLiteral("endpoint=getuploadurl,kind=reset");
    QTest::addRow("dropped mid-body") << QStringLiteral("endpoint=upload,kind=drop");
    QTest::addRow("stalled mid-body") << QStringLiteral("endpoint=upload,kind=stall");
}

// A service that takes the connection and then fails is no outage: each try counts,
// and the item ends at the attempt limit instead of waiting for ever.
void TestOfflineUploads::failuresAfterConnectingCount()
{
    QFETCH(QString, fault);
    OfflineRig rig;
    QVERIFY(rig.start({QStringLiteral("--fault"), fault}));
    rig.client->setInactivityLimit(300ms);

    runTask(rig.pipeline->takeCandidate(rig.photo(QStringLiteral("IMG_1.jpg"))));
    for (int attempt = 1; attempt < kMaxUploadAttempts; ++attempt) {
        QVERIFY(!rig.monitor->isOffline());
        const UploadQueueItem item = rig.items().at(0);
        QCOMPARE(item.status, UploadStatus::failed);
        QCOMPARE(item.attempts, attempt);
        rig.clock->advance(31min);
        runTask(rig.pipeline->processDueItems());
    }
    const UploadQueueItem last = rig.items().at(0);
    QCOMPARE(last.status, UploadStatus::failed);
    QCOMPARE(last.attempts, kMaxUploadAttempts);
    QVERIFY(!last.nextRetryAt);
    QVERIFY(!rig.monitor->isOffline());
}

// A captive portal answers with its own pages: while the desktop says there is no way
// to the internet, whatever comes back is no fault of the file.
void TestOfflineUploads::anyFailureWaitsWhileTheDesktopIsCutOff()
{
    OfflineRig rig;
    rig.backoff = {1h, 1h}; // only the desktop's word brings it back here
    QVERIFY(rig.start({QStringLiteral("--fault"), QStringLiteral("endpoint=getuploadurl,status=500,count=1")}));
    rig.network.set(Reachability::site);

    runTask(rig.pipeline->takeCandidate(rig.photo(QStringLiteral("IMG_1.jpg"))));
    QVERIFY(rig.monitor->isOffline());
    QVERIFY(allQueuedUnattempted(rig.items()));

    rig.network.set(Reachability::online);
    QTRY_COMPARE_WITH_TIMEOUT(rig.pipeline->counters().done, 1, 10000);
    QCOMPARE(rig.items().at(0).attempts, 1);
}

QTEST_GUILESS_MAIN(TestOfflineUploads)
#include "offline_uploads_test.moc"
