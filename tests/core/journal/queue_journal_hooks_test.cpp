// What the queue tells the journal, and how it takes an item back from a journal.

#include "core/queue/upload_queue_repository.h"
#include "fake_clock.h"
#include "journal_test_support.h"

#include <QSignalSpy>
#include <QtTest>

using namespace lumora;
using namespace lumora::test;

// Drives an upload queue on a fake clock with no journal behind it and watches two of its signals,
// itemChanged and changed, through spies. The first test follows one path through enqueue,
// replacement, upload and completion, and checks that each real change is reported once, with the
// id the item had before. The second hands the queue items as a journal would hold them and checks
// status, attempts and retry time after restore, then which further items for the same path it
// refuses.
class TestQueueJournalHooks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyChangeIsReportedWithTheFormerId()
    {
        auto clock = std::make_shared<FakeClock>();
        UploadQueueRepository queue(clock);
        QSignalSpy items(&queue, &UploadQueueRepository::itemChanged);
        QVERIFY(queue.enqueue(ScanCandidate{"/w/a.jpg", "a.jpg", "/w/a.jpg", "/w", 2000, 1, "/w/a.jpg|2000|1"}));
        QCOMPARE(items.count(), 1);
        QCOMPARE(items.last().at(1).toString(), QString());
        QVERIFY(!queue.enqueue(ScanCandidate{"/w/a.jpg", "a.jpg", "/w/a.jpg", "/w", 2000, 1, "/w/a.jpg|2000|1"}));
        QCOMPARE(items.count(), 1); // nothing changed, nothing to write
        // A newer version takes the queued item over: the journal must drop the old id.
        QVERIFY(queue.enqueue(ScanCandidate{"/w/a.jpg", "a.jpg", "/w/a.jpg", "/w", 3000, 2, "/w/a.jpg|3000|2"}));
        QCOMPARE(items.count(), 2);
        QCOMPARE(items.last().at(0).value<UploadQueueItem>().id, QStringLiteral("/w/a.jpg|3000|2"));
        QCOMPARE(items.last().at(1).toString(), QStringLiteral("/w/a.jpg|2000|1"));
        queue.markUploading(QStringLiteral("/w/a.jpg|3000|2"));
        queue.markDone(QStringLiteral("/w/a.jpg|3000|2"));
        // Two accepted enqueues plus markUploading and markDone make four reports; the refused
        // duplicate added none.
        QCOMPARE(items.count(), 4);
        QCOMPARE(items.last().at(0).value<UploadQueueItem>().status, UploadStatus::done);
    }

    void restore_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("withRetry");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<int>("expectedAttempts");
        QTest::addColumn<bool>("expectedRetry");
        QTest::addRow("queued") << int(UploadStatus::queued) << 2 << false << int(UploadStatus::queued) << 2 << false;
        QTest::addRow("failed, waiting") << int(UploadStatus::failed) << 3 << true << int(UploadStatus::failed) << 3 << true;
        QTest::addRow("failed for good") << int(UploadStatus::failed) << 10 << true << int(UploadStatus::failed) << 10 << false;
        // An upload that was cut off does not count as an attempt: it returns as queued with one
        // attempt fewer, so 1 becomes 0 here and 10 becomes 9 in the next row, which leaves it one
        // more try.
        QTest::addRow("cut off while uploading") << int(UploadStatus::uploading) << 1 << false << int(UploadStatus::queued) << 0 << false;
        QTest::addRow("cut off at the last attempt") << int(UploadStatus::uploading) << 10 << false << int(UploadStatus::queued) << 9 << false;
    }

    void restore()
    {
        QFETCH(int, status);
        QFETCH(int, attempts);
        QFETCH(bool, withRetry);
        QFETCH(int, expectedStatus);
        QFETCH(int, expectedAttempts);
        QFETCH(bool, expectedRetry);
        auto clock = std::make_shared<FakeClock>();
        UploadQueueRepository queue(clock);
        // Created a day before the clock's now, so a restore that stamped the item afresh would
        // fail the createdAt comparison below.
        UploadQueueItem item = journalItem("/w/r.jpg", 2048, UploadStatus(status), clock->now().addDays(-1));
        item.attempts = attempts;
        if (withRetry) {
            item.nextRetryAt = clock->now().addSecs(60);
        }
        QSignalSpy changed(&queue, &UploadQueueRepository::changed);
        QVERIFY(queue.restore(item));
        QCOMPARE(changed.count(), 1);
        const UploadQueueItem back = *queue.item(item.id);
        QCOMPARE(int(back.status), expectedStatus);
        QCOMPARE(back.attempts, expectedAttempts);
        QCOMPARE(back.nextRetryAt.has_value(), expectedRetry);
        QCOMPARE(back.createdAt, item.createdAt); // its place among what comes back
        if (expectedStatus == int(UploadStatus::queued)) {
            QCOMPARE(queue.nextProcessableItem()->id, item.id);
        }

        // The same item, or another version of a path the queue holds live, is refused.
        QVERIFY(!queue.restore(item));
        UploadQueueItem other = item;
        // Only the id differs; the path stays the same, so a refusal must come from the path being
        // held.
        other.id = item.id + QStringLiteral("-other");
        // A failed item without attempts left is history: another version is welcome.
        const bool live = back.status == UploadStatus::queued || back.attempts < kMaxUploadAttempts;
        QCOMPARE(queue.restore(other), !live);
        // Each accepted restore signals once and adds one item, and a refused one does neither:
        // both numbers are 1 when the path is live, and 2 when the item had failed for good.
        QCOMPARE(changed.count(), queue.size());
    }
};

QTEST_GUILESS_MAIN(TestQueueJournalHooks)

#include "queue_journal_hooks_test.moc"
