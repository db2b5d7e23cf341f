// The upload queue: records, notifications, the order in which items are processed,
// the retry schedule and its limit, and the status screen's reads.

#include "core/queue/upload_queue_item.h"
#include "core/queue/upload_queue_repository.h"
#include "fake_clock.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace lumora {

namespace {

// A failure as words from elsewhere (what the queue and journal keep as they are).
AppError failure(const QString& text)
{
    // The text lands in the `detail` field, which itemFoundGoneFollowsALateMove reads back. The
    // other fields are the same for each call, so two failures with the same text compare equal,
    // and the lastError checks below rely on that.
    return AppError{ErrorKind::other, text, {}, 0, false};
}

// What the scanner would report for this file version.
ScanCandidate candidate(const QString& id, const QString& path, const QString& fileName, std::int64_t sizeBytes,
                        std::int64_t modifiedMs)
{
    // The id comes first in the helper's parameters but last in the record. The fields are filled
    // by position and several are strings, so a swapped pair would still compile.
    return ScanCandidate{path, fileName, {}, {}, sizeBytes, modifiedMs, id};
}

// A repository on a clock that stands still until the test moves it.
struct QueueFixture {
    // The order of these three members matters: they are initialised as declared, the queue needs
    // the clock, and the spy needs the queue. The fixture keeps its own pointer to the clock so
    // that a test can move the time the repository reads.
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    UploadQueueRepository queue{clock};
    // Listens from the start, so the enqueues a test makes while setting up are counted too. Tests
    // that count a single step clear the spy first.
    QSignalSpy changes{&queue, &UploadQueueRepository::changed};

    // Enqueues an item whose id is its name, like a fingerprint would be.
    void add(const QString& name)
    {
        // Each name gets a path of its own under /photos/, so two names never meet as versions of
        // one file. The result of enqueue is not looked at: adding a known name again is a silent
        // no-op, which the random test makes use of.
        queue.enqueue(candidate(name, QStringLiteral("/photos/") + name, name, 2048, 1'700'000'000'000));
    }

    // Brings a fresh item to `attempts` upload attempts, the way the pipeline does.
    void uploadTimes(const QString& name, int attempts)
    {
        // Each markUploading adds one attempt, even when the item is already uploading, so no
        // failures are needed in between. With 0 attempts the loop does nothing and the item stays
        // queued; otherwise it is left uploading.
        for (int i = 0; i < attempts; ++i) {
            queue.markUploading(name);
        }
    }

    // Returns a copy, so a test can hold the state from before an operation and compare it with
    // the state afterwards.
    UploadQueueItem get(const QString& name) const
    {
        const auto item = queue.item(name);
        // QVERIFY leaves a function with a plain return, which a function with a return value
        // can't use. A missing item therefore ends the whole test program here, with its name in
        // the message.
        if (!item) {
            qFatal("no item %s", qPrintable(name));
        }
        return *item;
    }

    QString nextId() const
    {
        // An empty string stands for "nothing to process", so a comparison with an expected name
        // fails normally instead of reading an empty optional.
        const auto next = queue.nextProcessableItem();
        return next ? next->id : QString();
    }
};

// An item with both optionals filled and a different time in each date field, so that
// copyWithAppliesFlagsAndValues can tell a kept value from a replaced or a mixed-up one.
UploadQueueItem sampleItem()
{
    UploadQueueItem item;
    item.id = QStringLiteral("/p/a.jpg|2048|1000");
    item.path = QStringLiteral("/p/a.jpg");
    item.fileName = QStringLiteral("a.jpg");
    item.sizeBytes = 2048;
    item.modifiedMs = 1000;
    item.status = UploadStatus::failed;
    item.attempts = 3;
    item.createdAt = QDateTime(QDate(2026, 1, 1), QTime(8, 0));
    item.updatedAt = QDateTime(QDate(2026, 1, 1), QTime(8, 30));
    item.nextRetryAt = QDateTime(QDate(2026, 1, 1), QTime(8, 32));
    item.lastError = failure(QStringLiteral("old error"));
    return item;
}

} // namespace

} // namespace lumora

// The macro has to stand in the global namespace and before the type's first use in a test table,
// which is why the namespace is closed and opened again around it.
Q_DECLARE_METATYPE(lumora::UploadCounters)

namespace lumora {

// Qt Test runs each private slot as a test, except that a slot named like another plus `_data`
// fills the table for that one; renaming one of a pair without the other breaks the link. Tests
// that need a repository build their own QueueFixture, so no state passes from one test or row to
// the next.
class TestUploadQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void copyWithAppliesFlagsAndValues_data();
    void copyWithAppliesFlagsAndValues();

    void retrySchedule_data();
    void retrySchedule();

    void newRepositoryIsEmpty();
    void enqueueAddsQueuedItemOnceAndNotifiesOnce();
    void enqueueKeepsTheKindOfTheFile_data();
    void enqueueKeepsTheKindOfTheFile();
    void newerVersionOfAFile_data();
    void newerVersionOfAFile();
    void adoptedVersionIsTheItemsFromThenOn();
    void marksOnUnknownIdChangeNothing_data();
    void marksOnUnknownIdChangeNothing();
    void marksMoveItemThroughItsStates();

    void queuedItemGoesBeforeLongDueFailedItem();
    void failedItemComesDueWhenTheClockReachesItsRetryTime();
    void dueFailedItemsComeInTheOrderTheyFailed();
    void tiesGoToTheItemEnqueuedFirst();
    void earliestCreatedAtWinsEvenWhenTheClockWentBack();

    void itemIsTriedTenTimesAtMost();
    void retryFailedNowRequeuesAndKeepsAttemptsAndLastError();
    void retryFailedNowWithNothingToRetryDoesNotNotify();
    void retryLeavesASpentVersionWhoseFileHasANewerOne();
    void removedItemLeavesTheQueue_data();
    void removedItemLeavesTheQueue();
    void itemFoundGoneFollowsALateMove_data();
    void itemFoundGoneFollowsALateMove();

    void recentItemsAreTheTwentyLatestChanged();
    void countersFollowEveryChange();
    void answersMatchTheRulesAfterRandomOperations();
};

// --- records ---

void TestUploadQueue::copyWithAppliesFlagsAndValues_data()
{
    QTest::addColumn<bool>("giveValues");
    QTest::addColumn<bool>("clearFlags");
    // Attempts have a column of their own because they have no clear flag: they are either given
    // or kept.
    QTest::addColumn<bool>("giveAttempts");
    QTest::addColumn<QString>("expected"); // "old", "new" or "none" for both optionals

    QTest::addRow("nothing given keeps the old values") << false << false << false << "old";
    QTest::addRow("values given replace them") << true << false << true << "new";
    QTest::addRow("clear flags remove them") << false << true << false << "none";
    // Both optionals get a value and a clear flag, and must end up empty. The attempts in the same
    // row are still replaced by 7, since no flag concerns them.
    QTest::addRow("a clear flag wins over a value") << true << true << true << "none";
}

void TestUploadQueue::copyWithAppliesFlagsAndValues()
{
    QFETCH(bool, giveValues);
    QFETCH(bool, clearFlags);
    QFETCH(bool, giveAttempts);
    QFETCH(QString, expected);

    const UploadQueueItem old = sampleItem();
    const QDateTime newUpdatedAt(QDate(2026, 1, 1), QTime(9, 0));
    const QDateTime newRetryAt(QDate(2026, 1, 1), QTime(9, 10));

    // Status and time are given in each row; whatever is not named here stays at its default,
    // which must mean "leave it as it was".
    UploadQueueItem::Changes changes{.status = UploadStatus::uploading, .updatedAt = newUpdatedAt};
    if (giveValues) {
        changes.nextRetryAt = newRetryAt;
        changes.lastError = failure(QStringLiteral("new error"));
    }
    if (giveAttempts) {
        changes.attempts = 7;
    }
    changes.clearNextRetryAt = clearFlags;
    changes.clearLastError = clearFlags;

    const UploadQueueItem next = old.copyWith(changes);

    // Changes made here touch none of these six fields, so the copy has to carry over the item's
    // identity, file data and creation time from the old record.
    QCOMPARE(next.id, old.id);
    QCOMPARE(next.path, old.path);
    QCOMPARE(next.fileName, old.fileName);
    QCOMPARE(next.sizeBytes, old.sizeBytes);
    QCOMPARE(next.modifiedMs, old.modifiedMs);
    QCOMPARE(next.createdAt, old.createdAt);
    QCOMPARE(next.status, UploadStatus::uploading);
    QCOMPARE(next.updatedAt, newUpdatedAt);
    QCOMPARE(next.attempts, giveAttempts ? 7 : old.attempts);

    if (expected == QLatin1String("old")) {
        QCOMPARE(next.nextRetryAt, old.nextRetryAt);
        QCOMPARE(next.lastError, old.lastError);
    } else if (expected == QLatin1String("new")) {
        QCOMPARE(next.nextRetryAt, std::optional<QDateTime>(newRetryAt));
        QCOMPARE(next.lastError, std::optional<AppError>(failure(QStringLiteral("new error"))));
    } else {
        QVERIFY(!next.nextRetryAt.has_value());
        QVERIFY(!next.lastError.has_value());
    }
}

// --- retry schedule ---

void TestUploadQueue::retrySchedule_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("delaySeconds"); // -1: no automatic retry

    // The index is the number of attempts made so far. A failure before the first attempt (0)
    // waits 10 seconds like the first one, 3 attempts give 120, and from 5 to 9 the wait stays at
    // 1800. At 10 the automatic retries end. The loop's upper bound has to match the length of
    // this table.
    const int expected[] = {10, 10, 30, 120, 600, 1800, 1800, 1800, 1800, 1800, -1, -1};
    for (int attempts = 0; attempts <= 11; ++attempts) {
        QTest::addRow("%d attempts", attempts) << attempts << expected[attempts];
    }
}

void TestUploadQueue::retrySchedule()
{
    QFETCH(int, attempts);
    QFETCH(int, delaySeconds);

    const auto delay = UploadQueueRepository::retryDelay(attempts);
    // An empty delay is the schedule's way to say "no more retries"; it stands for the -1 in the
    // table.
    QCOMPARE(delay.has_value(), delaySeconds >= 0);
    if (delay) {
        QCOMPARE(delay->count(), delaySeconds);
    }
    // The limit and the schedule must end at the same number: 9 attempts still have a delay and an
    // attempt left, 10 have neither. If they drifted apart, an item could be left with a retry
    // time but no attempt, or the reverse.
    QCOMPARE(hasAttemptsLeft(attempts), delaySeconds >= 0);

    // markFailed applies the schedule to the item's attempts and leaves them as they are.
    QueueFixture f;
    f.add(QStringLiteral("a"));
    // The rows with 10 and 11 attempts work because markUploading itself does not enforce the
    // limit; it only counts.
    f.uploadTimes(QStringLiteral("a"), attempts);
    // Moves the failure away from the enqueue and the uploads, so the checks below show that the
    // wait runs from the failure. With 2 attempts, the retry is due 5 + 30 = 35 seconds after the
    // enqueue.
    f.clock->advance(5s);
    f.queue.markFailed(QStringLiteral("a"), failure(QStringLiteral("boom")));

    const UploadQueueItem item = f.get(QStringLiteral("a"));
    QCOMPARE(item.status, UploadStatus::failed);
    QCOMPARE(item.attempts, attempts);
    QCOMPARE(item.updatedAt, f.clock->now());
    QCOMPARE(item.lastError, std::optional<AppError>(failure(QStringLiteral("boom"))));
    if (delaySeconds >= 0) {
        QCOMPARE(item.nextRetryAt, std::optional<QDateTime>(f.clock->now().addSecs(delaySeconds)));
    } else {
        QVERIFY(!item.nextRetryAt.has_value());
    }
}

// --- enqueue and marks ---

void TestUploadQueue::newRepositoryIsEmpty()
{
    QueueFixture f;
    // With no items the reads give zeros, an empty list and empty optionals, so callers can ask at
    // any time without checking the size first.
    QCOMPARE(f.queue.counters(), UploadCounters{});
    QVERIFY(f.queue.recentItems().isEmpty());
    QVERIFY(!f.queue.hasFailedItems());
    QVERIFY(!f.queue.nextQueuedItem());
    QVERIFY(!f.queue.nextProcessableItem());
}

// The kind decides which readiness rule the pipeline waits by; it comes from the
// name's ending alone, in any letter case, and a newer version keeps it right.
void TestUploadQueue::enqueueKeepsTheKindOfTheFile_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<MediaType>("kind");
    QTest::addColumn<QString>("mimeType");
    QTest::addRow("clip.MOV") << QStringLiteral("clip.MOV") << MediaType::video << QStringLiteral("video/quicktime");
    QTest::addRow("CLIP.mp4") << QStringLiteral("CLIP.mp4") << MediaType::video << QStringLiteral("video/mp4");
    QTest::addRow("photo.JPG") << QStringLiteral("photo.JPG") << MediaType::photo << QStringLiteral("image/jpeg");
    QTest::addRow("photo.jpeg") << QStringLiteral("photo.jpeg") << MediaType::photo << QStringLiteral("image/jpeg");
    // Only the last ending counts: the `.mov` in the middle must not turn this into a video.
    QTest::addRow("movie.mov.jpg") << QStringLiteral("movie.mov.jpg") << MediaType::photo
                                   << QStringLiteral("image/jpeg");
    QTest::addRow("drawing.Svg") << QStringLiteral("drawing.Svg") << MediaType::photo
                                 << QStringLiteral("image/svg+xml");
    QTest::addRow("scan.png") << QStringLiteral("scan.png") << MediaType::photo << QStringLiteral("image/png");
}

void TestUploadQueue::enqueueKeepsTheKindOfTheFile()
{
    QFETCH(QString, fileName);
    QFETCH(MediaType, kind);
    QFETCH(QString, mimeType);
    QueueFixture f;
    const QString path = QStringLiteral("/w/") + fileName;
    // The id is built from path, size and modification time, so the second enqueue below has the
    // same path but another id and is taken as a newer version.
    QVERIFY(f.queue.enqueue(candidate(path + QStringLiteral("|2048|1"), path, fileName, 2048, 1)));
    QCOMPARE(f.get(path + QStringLiteral("|2048|1")).mediaType, kind);
    QVERIFY(f.queue.enqueue(candidate(path + QStringLiteral("|4096|2"), path, fileName, 4096, 2)));
    // The first version was still queued, so the newer one took its item over; the kind has to be
    // right on that path as well as on a fresh item.
    QCOMPARE(f.get(path + QStringLiteral("|4096|2")).mediaType, kind);
    // The same table gives the scanner its extensions and the upload its media type.
    const QString extension = fileName.mid(fileName.lastIndexOf(QLatin1Char('.'))).toLower();
    // The two flags ask for photo and video endings. The first call asks only for the item's own
    // kind and must list the ending, the second only for the other kind and must not. The endings
    // are compared with their dot and in lower case: "clip.MOV" gives ".mov".
    QVERIFY(extensionsFor(kind == MediaType::photo, kind == MediaType::video).contains(extension));
    QVERIFY(!extensionsFor(kind != MediaType::photo, kind != MediaType::video).contains(extension));
    QCOMPARE(mimeTypeForFileName(fileName), std::optional<QString>(mimeType));
}

void TestUploadQueue::enqueueAddsQueuedItemOnceAndNotifiesOnce()
{
    QueueFixture f;
    const QString id = QStringLiteral("/photos/a.jpg|2048|1700000000000");
    QVERIFY(f.queue.enqueue(candidate(id, QStringLiteral("/photos/a.jpg"), QStringLiteral("a.jpg"), 2048, 1'700'000'000'000)));
    QCOMPARE(f.changes.count(), 1);

    f.clock->advance(3s);
    // The id alone decides what a duplicate is. Everything else differs here, and none of it may
    // reach the stored item; the checks below find the first path, size and times.
    QVERIFY(!f.queue.enqueue(candidate(id, QStringLiteral("/elsewhere.jpg"), QStringLiteral("elsewhere.jpg"), 1, 2)));
    QCOMPARE(f.changes.count(), 1);
    QCOMPARE(f.queue.size(), 1);

    const UploadQueueItem item = f.get(id);
    QCOMPARE(item.path, QStringLiteral("/photos/a.jpg"));
    QCOMPARE(item.fileName, QStringLiteral("a.jpg"));
    QCOMPARE(item.sizeBytes, 2048);
    QCOMPARE(item.modifiedMs, 1'700'000'000'000);
    QCOMPARE(item.status, UploadStatus::queued);
    QCOMPARE(item.attempts, 0);
    // The creation time is still that of the first enqueue, 3 seconds ago, so the refused
    // duplicate did not refresh it.
    QCOMPARE(item.createdAt, f.clock->now().addSecs(-3));
    QCOMPARE(item.updatedAt, item.createdAt);
    QVERIFY(!item.nextRetryAt);
    QVERIFY(!item.lastError);

    // Another version of the same file takes the queued item over (see newerVersionOfAFile).
    QVERIFY(f.queue.enqueue(candidate(QStringLiteral("/photos/a.jpg|4096|1700000000500"), QStringLiteral("/photos/a.jpg"),
                            QStringLiteral("a.jpg"), 4096, 1'700'000'000'500)));
    QCOMPARE(f.changes.count(), 2);
    // Still one queued item: the newer version replaced the older one instead of standing beside
    // it.
    QCOMPARE(f.queue.counters().queued, 1);
}

// What has happened to the first version when the second is reported. The two uploading cases have
// the same state at that moment and differ only in how the upload ends afterwards.
enum class Before { queued, failedWaiting, uploadingThenFails, uploadingThenConfirmed, done, failedWithoutAttempts };

void TestUploadQueue::newerVersionOfAFile_data()
{
    QTest::addColumn<int>("beforeValue");
    // The count includes other.jpg, which the test adds to each row. So 2 means that the file has
    // one item, and 3 that the old and the new version both have one.
    QTest::addColumn<int>("items");           // in the queue at the end
    QTest::addColumn<int>("newStatus");       // of the newer version's item
    QTest::addColumn<int>("newAttempts");
    QTest::addColumn<bool>("keepsPlace");     // the newer version has the old item's createdAt
    QTest::addColumn<UploadCounters>("counters");
    const auto q = int(UploadStatus::queued);
    // The four counters are queued, uploading, done and failed, in that order. Here the two queued
    // are the newer version and other.jpg.
    QTest::addRow("queued: taken over in place") << int(Before::queued) << 2 << q << 0 << true << UploadCounters{2, 0, 0, 0};
    // Two uploads were made before the new version came. They stay counted, so a file that keeps
    // changing does not get a fresh set of attempts each time, while the retry time is dropped and
    // the item can go at once.
    QTest::addRow("failed, waiting for its retry: taken over, queued again, attempts kept")
        << int(Before::failedWaiting) << 2 << q << 2 << true << UploadCounters{2, 0, 0, 0};
    // The upload had raised the attempts to 1, but that attempt was spent on a version that has
    // been replaced, so the newer one starts at 0.
    QTest::addRow("uploading, then the upload fails: replaced, attempt not counted")
        << int(Before::uploadingThenFails) << 2 << q << 0 << true << UploadCounters{2, 0, 0, 0};
    QTest::addRow("uploading, then confirmed: the newer version is an item of its own")
        << int(Before::uploadingThenConfirmed) << 3 << q << 0 << false << UploadCounters{2, 0, 1, 0};
    QTest::addRow("done: a new item") << int(Before::done) << 3 << q << 0 << false << UploadCounters{2, 0, 1, 0};
    QTest::addRow("failed without attempts left: a new item")
        << int(Before::failedWithoutAttempts) << 3 << q << 0 << false << UploadCounters{2, 0, 0, 1};
}

void TestUploadQueue::newerVersionOfAFile()
{
    QFETCH(int, beforeValue);
    QFETCH(int, items);
    QFETCH(int, newStatus);
    QFETCH(int, newAttempts);
    QFETCH(bool, keepsPlace);
    QFETCH(UploadCounters, counters);
    const auto before = Before(beforeValue);

    QueueFixture f;
    const QString path = QStringLiteral("/photos/a.jpg");
    const QString v1 = path + QStringLiteral("|2048|1000");
    const QString v2 = path + QStringLiteral("|4096|2000");
    QVERIFY(f.queue.enqueue(candidate(v1, path, QStringLiteral("a.jpg"), 2048, 1000)));
    // Gives other.jpg a later creation time than the first version. The order of the two at the
    // end then shows whether the newer version inherited the old place or went to the back.
    f.clock->advance(1s);
    f.add(QStringLiteral("other.jpg"));
    switch (before) {
    case Before::queued:
        break;
    case Before::failedWaiting:
        f.uploadTimes(v1, 2);
        f.queue.markFailed(v1, failure(QStringLiteral("boom")));
        break;
    case Before::uploadingThenFails:
    case Before::uploadingThenConfirmed:
        f.queue.markUploading(v1);
        break;
    case Before::done:
        f.queue.markUploading(v1);
        f.queue.markDone(v1);
        break;
    case Before::failedWithoutAttempts:
        f.uploadTimes(v1, int(kMaxUploadAttempts));
        f.queue.markFailed(v1, failure(QStringLiteral("boom")));
        break;
    }
    // Taken before the newer version is reported, because a takeover removes the old id and the
    // record could not be read afterwards.
    const UploadQueueItem old = f.get(v1);
    // A new item would be created at 2 seconds, the old one at 0. Without this step and the one
    // above, equal times would make the keepsPlace check pass whether or not the place was
    // inherited.
    f.clock->advance(1s);
    QVERIFY(f.queue.enqueue(candidate(v2, path, QStringLiteral("a.jpg"), 4096, 2000)));
    if (before == Before::uploadingThenFails || before == Before::uploadingThenConfirmed) {
        // One card while it uploads: the newer version waits beside it.
        QCOMPARE(f.queue.counters(), (UploadCounters{1, 1, 0, 0}));
        QVERIFY(f.queue.hasNewerVersion(v1));
        // The waiting version has no item of its own yet, so it can't be found by its id; it
        // becomes one only when the upload of the first version ends, in either way.
        QVERIFY(!f.queue.item(v2));
        if (before == Before::uploadingThenFails) {
            // A failure ends the upload of the old version, and the waiting one takes its item
            // over. The message speaks of the old version and is not passed on, as the lastError
            // check below shows.
            f.queue.markFailed(v1, failure(QStringLiteral("The file changed while it was being uploaded")));
        } else {
            // A confirmed upload stays in the queue as done, so the waiting version can't take
            // that item over and gets a new one, created now.
            f.queue.markDone(v1);
        }
    }

    QCOMPARE(int(f.queue.size()), items);
    const UploadCounters actual = f.queue.counters();
    // The message prints the four actual numbers, so a failing row shows at once which state an
    // item ended up in.
    QVERIFY2(actual == counters, qPrintable(QStringLiteral("%1 %2 %3 %4").arg(actual.queued).arg(actual.uploading)
                                                 .arg(actual.done).arg(actual.failed)));
    const UploadQueueItem newer = f.get(v2);
    QCOMPARE(int(newer.status), newStatus);
    QCOMPARE(newer.attempts, newAttempts);
    QCOMPARE(newer.sizeBytes, 4096);
    QCOMPARE(newer.modifiedMs, 2000);
    QCOMPARE(newer.createdAt == old.createdAt, keepsPlace);
    // This lookup goes by the encoded path, not by the id. Where the file has two items, it must
    // give the newer one.
    QCOMPARE(f.queue.liveItem(QByteArrayLiteral("/photos/a.jpg"))->id, v2);
    if (keepsPlace) {
        QVERIFY(!f.queue.item(v1)); // one card per file
        QVERIFY(!newer.nextRetryAt);
        QCOMPARE(f.nextId(), v2); // still ahead of the file enqueued after it
        // Only an item that was waiting for a retry passes its message on; in the other two rows
        // there is nothing to keep.
        QCOMPARE(newer.lastError, before == Before::failedWaiting ? old.lastError : std::nullopt);
    } else {
        // History stays as it was (the confirmed upload is done).
        QCOMPARE(f.get(v1).status, before == Before::uploadingThenConfirmed ? UploadStatus::done : old.status);
        // The new item was created after other.jpg and therefore waits behind it.
        QCOMPARE(f.nextId(), QStringLiteral("other.jpg"));
    }
    // The same version reported again changes nothing.
    const int notified = int(f.changes.count());
    QVERIFY(!f.queue.enqueue(candidate(v2, path, QStringLiteral("a.jpg"), 4096, 2000)));
    QCOMPARE(int(f.changes.count()), notified);
}

void TestUploadQueue::adoptedVersionIsTheItemsFromThenOn()
{
    QueueFixture f;
    const QString path = QStringLiteral("/photos/a.jpg");
    QVERIFY(f.queue.enqueue(candidate(path + QStringLiteral("|2048|1000"), path, QStringLiteral("a.jpg"), 2048, 1000)));
    // The readiness check accepted a later version than the scanner reported.
    const QString adopted =
        f.queue.adoptVersion(path + QStringLiteral("|2048|1000"), path + QStringLiteral("|9000|3000"), 9000, 3000);
    QCOMPARE(adopted, path + QStringLiteral("|9000|3000"));
    QCOMPARE(f.get(adopted).sizeBytes, 9000);
    f.queue.markUploading(adopted);
    // The scanner reporting that same version during the upload is no news.
    QVERIFY(!f.queue.enqueue(candidate(adopted, path, QStringLiteral("a.jpg"), 9000, 3000)));
    // Had the repeated report been noted as a waiting version, markDone would turn it into a
    // second queued item and the same file would be uploaded twice. The counters and the size
    // below exclude that.
    QVERIFY(!f.queue.hasNewerVersion(adopted));
    f.queue.markDone(adopted);
    QCOMPARE(f.queue.counters(), (UploadCounters{0, 0, 1, 0}));
    QCOMPARE(f.queue.size(), 1);
}

void TestUploadQueue::marksOnUnknownIdChangeNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addRow("markUploading") << "uploading";
    QTest::addRow("markDone") << "done";
    QTest::addRow("markFailed") << "failed";
}

void TestUploadQueue::marksOnUnknownIdChangeNothing()
{
    QFETCH(QString, operation);
    QueueFixture f;
    f.add(QStringLiteral("known"));
    const UploadQueueItem before = f.get(QStringLiteral("known"));
    // The enqueue above has already notified once; clearing the spy makes the count below that of
    // the mark alone.
    f.changes.clear();
    // With the time moved on, a mark that wrongly stamped another item would show up as a changed
    // updatedAt in the comparison of the whole record.
    f.clock->advance(1s);

    const QString unknown = QStringLiteral("unknown");
    if (operation == QLatin1String("uploading")) {
        f.queue.markUploading(unknown);
    } else if (operation == QLatin1String("done")) {
        f.queue.markDone(unknown);
    } else {
        f.queue.markFailed(unknown, failure(QStringLiteral("boom")));
    }

    QCOMPARE(f.changes.count(), 0);
    QCOMPARE(f.queue.size(), 1);
    QVERIFY(!f.queue.item(unknown));
    QCOMPARE(f.get(QStringLiteral("known")), before);
    QCOMPARE(f.queue.counters(), (UploadCounters{.queued = 1}));
}

void TestUploadQueue::marksMoveItemThroughItsStates()
{
    QueueFixture f;
    const QString a = QStringLiteral("a");
    f.add(a);
    const QDateTime created = f.clock->now();

    // Failed before any attempt (file never became ready): attempts stay 0.
    f.clock->advance(1s);
    f.queue.markFailed(a, failure(QStringLiteral("File not ready (timeout).")));
    QCOMPARE(f.get(a).attempts, 0);
    QCOMPARE(f.get(a).nextRetryAt, std::optional<QDateTime>(f.clock->now().addSecs(10)));

    f.clock->advance(10s);
    // The 10 seconds of the first failure have just passed. Starting the upload counts the attempt
    // and clears both the retry time and the message, so a running item shows no old error.
    f.queue.markUploading(a);
    UploadQueueItem item = f.get(a);
    QCOMPARE(item.status, UploadStatus::uploading);
    QCOMPARE(item.attempts, 1);
    QCOMPARE(item.updatedAt, f.clock->now());
    QVERIFY(!item.nextRetryAt);
    QVERIFY(!item.lastError);

    f.clock->advance(2s);
    f.queue.markDone(a);
    item = f.get(a);
    QCOMPARE(item.status, UploadStatus::done);
    // Success adds no attempt; the one counted at the start of the upload is the one that
    // succeeded.
    QCOMPARE(item.attempts, 1);
    QCOMPARE(item.updatedAt, f.clock->now());
    QCOMPARE(item.createdAt, created);
    QVERIFY(!item.nextRetryAt);
    QVERIFY(!item.lastError);

    QCOMPARE(f.changes.count(), 4); // enqueue + three marks
    // A done item is never offered again, so with nothing else in the queue there is no next item.
    QVERIFY(!f.queue.nextProcessableItem());
}

// --- selection ---

void TestUploadQueue::queuedItemGoesBeforeLongDueFailedItem()
{
    QueueFixture f;
    f.add(QStringLiteral("failed"));
    f.queue.markUploading(QStringLiteral("failed"));
    f.queue.markFailed(QStringLiteral("failed"), failure(QStringLiteral("boom")));
    // One attempt means a 10 second wait, so after an hour the failed item is long due. It is also
    // the older of the two, and the queued item must still go first.
    f.clock->advance(1h);
    f.add(QStringLiteral("queued"));

    QCOMPARE(f.nextId(), QStringLiteral("queued"));
    QCOMPARE(f.queue.nextQueuedItem()->id, QStringLiteral("queued"));

    f.queue.markUploading(QStringLiteral("queued"));
    // nextQueuedItem looks at queued items only, while nextProcessableItem falls back to due
    // failures. That is the difference between the two reads.
    QVERIFY(!f.queue.nextQueuedItem());
    QCOMPARE(f.nextId(), QStringLiteral("failed"));
}

void TestUploadQueue::failedItemComesDueWhenTheClockReachesItsRetryTime()
{
    QueueFixture f;
    f.add(QStringLiteral("a"));
    f.queue.markUploading(QStringLiteral("a"));
    f.queue.markUploading(QStringLiteral("a")); // attempts 2: 30 s
    f.queue.markFailed(QStringLiteral("a"), failure(QStringLiteral("boom")));

    // One millisecond short of the 30 seconds the item has to wait.
    f.clock->advance(29'999ms);
    QVERIFY(!f.queue.nextProcessableItem());
    f.clock->advance(1ms); // exactly the retry time counts as due
    QCOMPARE(f.nextId(), QStringLiteral("a"));
    f.clock->advance(1h);
    QCOMPARE(f.nextId(), QStringLiteral("a"));
}

void TestUploadQueue::dueFailedItemsComeInTheOrderTheyFailed()
{
    QueueFixture f;
    f.add(QStringLiteral("first-enqueued"));
    f.add(QStringLiteral("second-enqueued"));
    // The items fail in the opposite order to their enqueueing, so the result shows which of the
    // two orders decides.
    f.queue.markUploading(QStringLiteral("second-enqueued"));
    f.queue.markFailed(QStringLiteral("second-enqueued"), failure(QStringLiteral("boom")));
    f.clock->advance(1s);
    f.queue.markUploading(QStringLiteral("first-enqueued"));
    f.queue.markFailed(QStringLiteral("first-enqueued"), failure(QStringLiteral("boom")));

    // Only the earlier failure is due yet; later both are, and it still goes first.
    f.clock->advance(9s);
    // The clock is 10 seconds past the first failure. That item is due now; the other one failed a
    // second later and is due at 11.
    QCOMPARE(f.nextId(), QStringLiteral("second-enqueued"));
    f.clock->advance(1h);
    QCOMPARE(f.nextId(), QStringLiteral("second-enqueued"));

    // A failed item at the attempt limit is never chosen, however early it failed.
    f.add(QStringLiteral("exhausted"));
    // Finishing this item takes it out of the way, so that only the older due failure and the new
    // queued item are left to choose from.
    f.queue.markUploading(QStringLiteral("second-enqueued"));
    f.queue.markDone(QStringLiteral("second-enqueued"));
    QCOMPARE(f.nextId(), QStringLiteral("exhausted"));
    f.uploadTimes(QStringLiteral("exhausted"), 10);
    f.queue.markFailed(QStringLiteral("exhausted"), failure(QStringLiteral("boom")));
    QCOMPARE(f.nextId(), QStringLiteral("first-enqueued"));
}

void TestUploadQueue::tiesGoToTheItemEnqueuedFirst()
{
    QueueFixture f; // the clock stands still: equal createdAt and equal updatedAt
    for (const char* name : {"a", "b", "c"}) {
        f.add(QString::fromLatin1(name));
    }
    QCOMPARE(f.nextId(), QStringLiteral("a"));

    // The failures are marked in reverse at one and the same moment. The tie must go by the order
    // of enqueueing, not by the order in which the marks were made.
    for (const char* name : {"c", "b", "a"}) {
        f.queue.markUploading(QString::fromLatin1(name));
        f.queue.markFailed(QString::fromLatin1(name), failure(QStringLiteral("boom")));
    }
    f.clock->advance(10s);
    QCOMPARE(f.nextId(), QStringLiteral("a"));
    // An uploading item is out of the selection, which lets the next one in the tie come forward.
    f.queue.markUploading(QStringLiteral("a"));
    QCOMPARE(f.nextId(), QStringLiteral("b"));
}

void TestUploadQueue::earliestCreatedAtWinsEvenWhenTheClockWentBack()
{
    QueueFixture f;
    f.add(QStringLiteral("a"));
    // The later two items get a creation time an hour before the first. The stored time decides,
    // so they go ahead of it, and between themselves the order of enqueueing breaks the tie.
    f.clock->advance(-1h);
    f.add(QStringLiteral("b"));
    f.add(QStringLiteral("c"));
    QCOMPARE(f.nextId(), QStringLiteral("b"));
    f.queue.markUploading(QStringLiteral("b"));
    QCOMPARE(f.nextId(), QStringLiteral("c"));
    f.queue.markUploading(QStringLiteral("c"));
    QCOMPARE(f.nextId(), QStringLiteral("a"));
}

// --- the attempt limit ---

void TestUploadQueue::itemIsTriedTenTimesAtMost()
{
    QueueFixture f;
    const QString a = QStringLiteral("a");
    f.add(a);

    // The wait after each failure, in seconds. Ten attempts give nine waits, because the tenth
    // failure schedules nothing.
    QList<qint64> waits;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        QCOMPARE(f.nextId(), a);
        f.queue.markUploading(a);
        // Lets the upload take some time, so that the wait is measured from the failure and not
        // from the start of the upload.
        f.clock->advance(1500ms);
        f.queue.markFailed(a, failure(QStringLiteral("failure %1").arg(attempt)));
        const UploadQueueItem item = f.get(a);
        QCOMPARE(item.attempts, attempt);
        // Only the tenth failure should leave the loop here. An earlier end would leave the list
        // of waits too short and fail the comparison below.
        if (!item.nextRetryAt) {
            break;
        }
        waits.append(item.updatedAt.secsTo(*item.nextRetryAt));
        QVERIFY(!f.queue.nextProcessableItem());
        // Jumps to the exact retry time, at which the item counts as due. The check at the top of
        // the next round then finds it again.
        f.clock->set(*item.nextRetryAt);
    }
    QCOMPARE(waits, (QList<qint64>{10, 30, 120, 600, 1800, 1800, 1800, 1800, 1800}));

    const UploadQueueItem exhausted = f.get(a);
    QCOMPARE(exhausted.attempts, 10);
    QCOMPARE(exhausted.status, UploadStatus::failed);
    QVERIFY(!exhausted.nextRetryAt);
    QCOMPARE(exhausted.lastError, std::optional<AppError>(failure(QStringLiteral("failure 10"))));

    // No amount of waiting brings a spent item back by itself; only retryFailedNow does.
    f.clock->advance(std::chrono::hours(24 * 7));
    QVERIFY(!f.queue.nextProcessableItem());

    QVERIFY(f.queue.hasFailedItems());
    QCOMPARE(f.queue.counters(), (UploadCounters{.failed = 1}));
    QCOMPARE(f.queue.outOfAttemptsCount(), 1);

    // By hand it goes again, with ten attempts of its own: the user asked for it.
    f.changes.clear();
    // The call returns the ids it has put back in the queue.
    QCOMPARE(f.queue.retryFailedNow(), QList<QString>{a});
    QCOMPARE(f.changes.count(), 1);
    const UploadQueueItem again = f.get(a);
    QCOMPARE(again.status, UploadStatus::queued);
    // The attempts start again at 0 only because they were used up. An item below the limit keeps
    // its count, as the next test shows.
    QCOMPARE(again.attempts, 0);
    QCOMPARE(again.lastError, exhausted.lastError);
    QCOMPARE(f.queue.outOfAttemptsCount(), 0);
    QCOMPARE(f.nextId(), a);
    f.queue.markUploading(a);
    f.queue.markFailed(a, failure(QStringLiteral("once more")));
    // The first failure after the restart is attempt 1 again, and the wait is back at 10 seconds.
    QCOMPARE(f.get(a).nextRetryAt, std::optional<QDateTime>(f.clock->now().addSecs(10)));
}

void TestUploadQueue::retryFailedNowRequeuesAndKeepsAttemptsAndLastError()
{
    QueueFixture f;
    f.add(QStringLiteral("failed-twice"));
    f.add(QStringLiteral("exhausted"));
    f.add(QStringLiteral("done"));
    f.add(QStringLiteral("never-ready"));
    const QDateTime created = f.clock->now();

    // The four items cover the cases a retry has to tell apart: failed with attempts left, failed
    // at the limit, done, and failed before any attempt was made.
    f.uploadTimes(QStringLiteral("failed-twice"), 2);
    f.queue.markFailed(QStringLiteral("failed-twice"), failure(QStringLiteral("HTTP 500")));
    f.uploadTimes(QStringLiteral("exhausted"), 10);
    f.queue.markFailed(QStringLiteral("exhausted"), failure(QStringLiteral("HTTP 502")));
    f.queue.markUploading(QStringLiteral("done"));
    f.queue.markDone(QStringLiteral("done"));
    f.queue.markFailed(QStringLiteral("never-ready"), failure(QStringLiteral("File not ready (timeout).")));
    const UploadQueueItem exhaustedBefore = f.get(QStringLiteral("exhausted"));
    const UploadQueueItem doneBefore = f.get(QStringLiteral("done"));

    f.clock->advance(5s);
    f.changes.clear();
    QCOMPARE(f.queue.outOfAttemptsCount(), 1);
    // The done item is not in the list, and the three requeued ones share a single notification,
    // so a listener refreshes once and not once per item.
    QCOMPARE(f.queue.retryFailedNow(), (QList<QString>{"failed-twice", "exhausted", "never-ready"}));
    QCOMPARE(f.changes.count(), 1);
    QCOMPARE(f.queue.outOfAttemptsCount(), 0);

    const UploadQueueItem requeued = f.get(QStringLiteral("failed-twice"));
    QCOMPARE(requeued.status, UploadStatus::queued);
    QCOMPARE(requeued.attempts, 2);
    QCOMPARE(requeued.lastError, std::optional<AppError>(failure(QStringLiteral("HTTP 500"))));
    QVERIFY(!requeued.nextRetryAt);
    // Requeueing is a change and moves updatedAt, but the creation time stays, and with it the
    // item's place among the queued ones.
    QCOMPARE(requeued.updatedAt, f.clock->now());
    QCOMPARE(requeued.createdAt, created);
    QCOMPARE(f.get(QStringLiteral("never-ready")).status, UploadStatus::queued);
    QCOMPARE(f.get(QStringLiteral("never-ready")).attempts, 0);
    // Out of attempts: queued with its attempts starting again, its message kept.
    const UploadQueueItem exhausted = f.get(QStringLiteral("exhausted"));
    QCOMPARE(exhausted.status, UploadStatus::queued);
    QCOMPARE(exhausted.attempts, 0);
    QCOMPARE(exhausted.lastError, exhaustedBefore.lastError);
    QCOMPARE(f.get(QStringLiteral("done")), doneBefore);
    QCOMPARE(f.queue.counters(), (UploadCounters{.queued = 3, .done = 1}));

    // Requeued items are taken in enqueue order, before any merely due failure.
    QCOMPARE(f.nextId(), QStringLiteral("failed-twice"));
    f.queue.markUploading(QStringLiteral("failed-twice"));
    // The count goes on from 2 to 3, so another failure would wait 120 seconds. The old message
    // stays visible while the item is queued and goes only now, when the upload starts.
    QCOMPARE(f.get(QStringLiteral("failed-twice")).attempts, 3);
    QVERIFY(!f.get(QStringLiteral("failed-twice")).lastError);
    QCOMPARE(f.nextId(), QStringLiteral("exhausted"));
}

void TestUploadQueue::retryLeavesASpentVersionWhoseFileHasANewerOne()
{
    QueueFixture f;
    // Both versions name the same path here, unlike items made with add(); that shared path is
    // what links them.
    f.queue.enqueue(candidate(QStringLiteral("v1"), QStringLiteral("/photos/a.jpg"), QStringLiteral("a.jpg"), 2048, 1));
    f.uploadTimes(QStringLiteral("v1"), int(kMaxUploadAttempts));
    f.queue.markFailed(QStringLiteral("v1"), failure(QStringLiteral("HTTP 500")));
    // Touched on disk: a new item for the same file, on its way.
    f.queue.enqueue(candidate(QStringLiteral("v2"), QStringLiteral("/photos/a.jpg"), QStringLiteral("a.jpg"), 4096, 2));
    // The first version has no attempts left and can't be taken over, so the second stands beside
    // it as an item of its own.
    QCOMPARE(f.get(QStringLiteral("v2")).status, UploadStatus::queued);

    // The spent version is the file's only failure, but a newer one is already queued. Putting the
    // old one back as well would give the file two items to upload, so nothing is requeued and the
    // list is empty.
    QCOMPARE(f.queue.retryFailedNow(), QList<QString>());
    QCOMPARE(f.get(QStringLiteral("v1")).status, UploadStatus::failed);
    QCOMPARE(f.queue.liveItem("/photos/a.jpg")->id, QStringLiteral("v2"));
}

void TestUploadQueue::removedItemLeavesTheQueue_data()
{
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QStringList>("nextInOrder"); // what the pass takes afterwards
    QTest::addRow("first") << "a" << QStringList{"b", "c", "d"};
    QTest::addRow("middle") << "b" << QStringList{"a", "c", "d"};
    QTest::addRow("last") << "d" << QStringList{"a", "b", "c"};
}

void TestUploadQueue::removedItemLeavesTheQueue()
{
    QFETCH(QString, removed);
    QFETCH(QStringList, nextInOrder);
    QueueFixture f;
    for (const char* name : {"a", "b", "c", "d"}) {
        f.add(QString::fromLatin1(name));
        // Spreads the creation times, so the expected order rests on age and not on the tie rule.
        f.clock->advance(1s);
    }
    QSignalSpy removals(&f.queue, &UploadQueueRepository::itemRemoved);
    f.changes.clear();

    f.queue.remove(removed);
    QCOMPARE(removals.count(), 1);
    QCOMPARE(removals.at(0).at(0).toString(), removed);
    QCOMPARE(f.changes.count(), 1);
    QVERIFY(!f.queue.item(removed));
    // The path has to be forgotten along with the id; a lookup by path must not lead to an item
    // that is no longer there.
    QVERIFY(!f.queue.liveItem(QFile::encodeName(QStringLiteral("/photos/") + removed)));
    QCOMPARE(f.queue.size(), 3);
    QCOMPARE(f.queue.removedCount(), 1);
    QCOMPARE(f.queue.counters(), (UploadCounters{.queued = 3}));
    QCOMPARE(f.queue.recentItems().size(), 3);

    // An unknown id changes nothing.
    f.queue.remove(removed);
    QCOMPARE(f.changes.count(), 1);
    QCOMPARE(f.queue.removedCount(), 1);

    // The rest keeps its order and its states.
    QStringList taken;
    while (const auto next = f.queue.nextProcessableItem()) {
        taken.append(next->id);
        // An uploading item is no longer offered, so each round takes one item out of the
        // selection and the loop comes to an end.
        f.queue.markUploading(next->id);
        f.queue.markDone(next->id);
    }
    QCOMPARE(taken, nextInOrder);
    QCOMPARE(f.queue.counters(), (UploadCounters{.done = 3}));
    // The file comes back: a new item.
    f.add(removed);
    QCOMPARE(f.get(removed).status, UploadStatus::queued);
}

void TestUploadQueue::itemFoundGoneFollowsALateMove_data()
{
    QTest::addColumn<bool>("foundGone"); // the upload looked for the file before the poll reported its move
    QTest::addColumn<int>("minutesToMove"); // from that look to the poll's report
    QTest::addColumn<bool>("newPathQueued"); // a file of its own is queued at the new path
    QTest::addColumn<bool>("follows");
    QTest::addRow("move reported first") << false << 0 << false << true;
    QTest::addRow("found gone, move reported by the next poll") << true << 1 << false << true;
    // A removed item is remembered for a limited time only: a move reported after 1 minute still
    // finds it, one after 11 minutes does not.
    QTest::addRow("found gone, move reported too late") << true << 11 << false << false;
    // The file at the new path already has its own item. Following the move would give that path
    // two, so the removed one stays removed.
    QTest::addRow("found gone, the new path has an item") << true << 1 << true << false;
}

// A photo sorted into a folder while it waits for the connection: the upload may find
// its old path empty before a poll reports the move. It is no deleted photo; its item
// comes back under the new path with its attempts and its place.
void TestUploadQueue::itemFoundGoneFollowsALateMove()
{
    QFETCH(bool, foundGone);
    QFETCH(int, minutesToMove);
    QFETCH(bool, newPathQueued);
    QFETCH(bool, follows);
    QueueFixture f;
    f.add(QStringLiteral("a"));
    f.clock->advance(1s);
    f.add(QStringLiteral("b"));
    f.queue.markUploading(QStringLiteral("a"));
    // Gives the item something to lose: one attempt, a message and a place a second ahead of "b".
    // All three are looked for again after the move.
    f.queue.markFailed(QStringLiteral("a"), failure(QStringLiteral("no connection")));
    const QByteArray from = QFile::encodeName(QStringLiteral("/photos/a"));
    const QString newPath = QStringLiteral("/photos/sorted/a");
    if (newPathQueued) {
        f.queue.enqueue(candidate(QStringLiteral("other"), newPath, QStringLiteral("a"), 999, 5));
    }
    if (foundGone) {
        // Removes by path, as the upload knows it, and returns the id of the item that was there.
        QCOMPARE(f.queue.removeGone(from), QStringLiteral("a"));
    }
    f.clock->advance(std::chrono::minutes(minutesToMove));
    // Created after the setup, so it records only what follow() announces.
    QSignalSpy recorded(&f.queue, &UploadQueueRepository::itemChanged);

    // The size and modification time are those add() gave to "a"; only the id and the path are
    // new.
    const ScanCandidate to = candidate(QStringLiteral("sorted-a"), newPath, QStringLiteral("a"), 2048, 1'700'000'000'000);
    QCOMPARE(f.queue.follow(from, to), follows);
    // Holds in each row: after the report nothing is left under the old path, whether the item
    // moved on or stayed removed.
    QVERIFY(!f.queue.liveItem(from));
    if (!follows) {
        QVERIFY(!f.queue.item(QStringLiteral("sorted-a")));
        // The rows that do not follow are ones where the file was found gone first, so that one
        // removal stays counted.
        QCOMPARE(f.queue.removedCount(), 1);
        QCOMPARE(f.queue.follow(from, to), false); // and no later report brings it back
        return;
    }
    const UploadQueueItem moved = f.get(QStringLiteral("sorted-a"));
    QCOMPARE(moved.path, newPath);
    QCOMPARE(f.queue.liveItem(QFile::encodeName(newPath))->id, QStringLiteral("sorted-a"));
    // The move keeps the item failed and does not queue it at once; it still waits for its retry.
    QCOMPARE(moved.status, UploadStatus::failed);
    QCOMPARE(moved.attempts, 1);
    QCOMPARE(moved.lastError->detail, QStringLiteral("no connection"));
    // Where the file was found gone first, the removal had been counted; bringing the item back
    // takes that count back too.
    QCOMPARE(f.queue.removedCount(), 0);
    QCOMPARE(f.queue.counters(), (UploadCounters{.queued = 1, .failed = 1}));
    QCOMPARE(recorded.count(), 1); // the journal records the item under its new path
    // Retried, it goes before the photo queued after it.
    f.queue.retryFailedNow();
    // Both items are queued now. The moved one was created a second before "b", and it goes first
    // only because the move kept that time.
    QCOMPARE(f.nextId(), QStringLiteral("sorted-a"));
}

void TestUploadQueue::retryFailedNowWithNothingToRetryDoesNotNotify()
{
    QueueFixture f;
    // On an empty queue the call must simply do nothing.
    f.queue.retryFailedNow();
    f.add(QStringLiteral("queued"));
    f.add(QStringLiteral("done"));
    f.queue.markUploading(QStringLiteral("done"));
    f.queue.markDone(QStringLiteral("done"));
    const UploadQueueItem queuedBefore = f.get(QStringLiteral("queued"));
    f.changes.clear();

    // If the retry touched the queued item after all, its updatedAt would now differ and the
    // comparison of the records would fail.
    f.clock->advance(1s);
    f.queue.retryFailedNow();
    QCOMPARE(f.changes.count(), 0);
    QCOMPARE(f.get(QStringLiteral("queued")), queuedBefore);
}

// --- status screen reads ---

void TestUploadQueue::recentItemsAreTheTwentyLatestChanged()
{
    QueueFixture f;
    QStringList ids;
    // Item i is changed last at second i, so before the marks below the newest twenty would be
    // items 5 to 24.
    for (int i = 0; i < 25; ++i) {
        ids.append(QStringLiteral("item-%1").arg(i));
        f.add(ids.last());
        f.clock->advance(1s);
    }
    // Change a few old items so that the latest changes are not simply the latest enqueues.
    f.queue.markUploading(ids[0]);
    f.clock->advance(1s);
    f.queue.markFailed(ids[3], failure(QStringLiteral("boom")));
    f.clock->advance(1s);
    f.queue.markUploading(ids[1]);
    f.queue.markDone(ids[1]);

    const QStringList expected{ids[1], ids[3], ids[0], ids[24], ids[23], ids[22], ids[21],
                               ids[20], ids[19], ids[18], ids[17], ids[16], ids[15], ids[14],
                               ids[13], ids[12], ids[11], ids[10], ids[9], ids[8]};
    const QList<UploadQueueItem> recent = f.queue.recentItems();
    QStringList actual;
    for (const UploadQueueItem& item : recent) {
        actual.append(item.id);
        // The list must hold the current records, not copies from the time when the item was
        // added.
        QCOMPARE(item, f.get(item.id));
    }
    QCOMPARE(actual, expected);
}

void TestUploadQueue::countersFollowEveryChange()
{
    QueueFixture f;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        f.add(QString::fromLatin1(name));
    }
    QCOMPARE(f.queue.counters(), (UploadCounters{.queued = 5}));
    f.queue.markUploading(QStringLiteral("a"));
    f.queue.markUploading(QStringLiteral("b"));
    f.queue.markDone(QStringLiteral("b"));
    // An item can fail straight from the queue. That has to lower the queued count, just as a
    // start does: of five items, "d" and "e" are left queued.
    f.queue.markFailed(QStringLiteral("c"), failure(QStringLiteral("boom")));
    QCOMPARE(f.queue.counters(), (UploadCounters{.queued = 2, .uploading = 1, .done = 1, .failed = 1}));
    QVERIFY(f.queue.hasFailedItems());

    f.queue.retryFailedNow();
    // Only "c" goes back to the queue. The uploading and the done item keep their states.
    QCOMPARE(f.queue.counters(), (UploadCounters{.queued = 3, .uploading = 1, .done = 1, .failed = 0}));
    QVERIFY(!f.queue.hasFailedItems());
}

// Drives the queue through many random operations on a clock that moves both ways and
// checks every answer against the rules applied literally to all items in map order.
void TestUploadQueue::answersMatchTheRulesAfterRandomOperations()
{
    QueueFixture f;
    // The fixed seed gives the same operations in each run, so a failure can be repeated. Adding
    // or reordering draws changes everything after them.
    QRandomGenerator random(20260601);
    // The test's own model of the queue: the known ids in the order they were enqueued. It has to
    // follow each add and remove exactly, because ties are judged by it. An id that is removed and
    // added again goes to the end.
    QStringList order; // map order
    auto all = [&] {
        QList<UploadQueueItem> items;
        for (const QString& id : order) {
            // Reads each item by its id, so an item the repository lost ends the test here.
            items.append(f.get(id));
        }
        return items;
    };

    for (int step = 0; step < 3000; ++step) {
        const int action = random.bounded(100);
        // With nothing enqueued yet the marks get an id that does not exist, which also tries them
        // on an empty queue.
        const QString someId = order.isEmpty() ? QStringLiteral("none") : order[random.bounded(int(order.size()))];
        if (action < 15) {
            // Ids are drawn from 400, so over the run some come up again while still in the queue,
            // and then both the model and the queue must stay as they are.
            const QString id = QStringLiteral("f%1").arg(random.bounded(400));
            if (!order.contains(id)) {
                order.append(id);
            }
            f.add(id);
        } else if (action < 35) {
            // The marks go to an item in any state, for example from done back to uploading. The
            // reads must hold for such sequences too, not only for those the pipeline makes.
            f.queue.markUploading(someId);
        } else if (action < 50) {
            f.queue.markDone(someId);
        } else if (action < 75) {
            // The step in the text makes each failure different, so an outdated lastError shows
            // when records are compared.
            f.queue.markFailed(someId, failure(QStringLiteral("e%1").arg(step)));
        } else if (action < 77) {
            f.queue.retryFailedNow();
        } else if (action < 78) {
            f.queue.remove(someId);
            order.removeOne(someId);
        } else if (action < 95) {
            f.clock->advance(std::chrono::milliseconds(random.bounded(40'000)));
        } else {
            // Steps back make later changes carry earlier times, and a failed item that was due
            // may stop being due. Any answer that relied on time moving forward would come out
            // wrong.
            f.clock->advance(-std::chrono::milliseconds(random.bounded(20'000)));
        }

        const QList<UploadQueueItem> items = all();
        const QDateTime now = f.clock->now();

        // nextQueuedItem: strictly earliest createdAt, ties by map order.
        std::optional<UploadQueueItem> queued;
        for (const UploadQueueItem& item : items) {
            // The strict comparison keeps the first item found when times are equal, and the list
            // is in enqueue order; `<=` would hand ties to the last one.
            if (item.status == UploadStatus::queued && (!queued || item.createdAt < queued->createdAt)) {
                queued = item;
            }
        }
        QCOMPARE(f.queue.nextQueuedItem(), queued);

        // nextProcessableItem: that, else the due failed item with the strictly earliest updatedAt.
        std::optional<UploadQueueItem> processable = queued;
        if (!processable) {
            for (const UploadQueueItem& item : items) {
                // The limit is written as a number here and in the outOfAttemptsCount check, so
                // both need changing if the limit does. The retry time counts as due when it
                // equals the current time.
                const bool due = item.status == UploadStatus::failed && item.attempts < 10 && item.nextRetryAt
                    && *item.nextRetryAt <= now;
                if (due && (!processable || item.updatedAt < processable->updatedAt)) {
                    processable = item;
                }
            }
        }
        QCOMPARE(f.queue.nextProcessableItem(), processable);

        UploadCounters counters;
        for (const UploadQueueItem& item : items) {
            // Only a failed item may carry a retry time; uploading, finishing and requeueing must
            // each clear it.
            QVERIFY(item.status == UploadStatus::failed || !item.nextRetryAt);
            // An item becomes queued either new, with 0 attempts, or by a retry, which resets a
            // count that has reached 10. So a queued item has at least one attempt left.
            QVERIFY(item.status != UploadStatus::queued || item.attempts <= 9);
            switch (item.status) {
            case UploadStatus::queued: ++counters.queued; break;
            case UploadStatus::uploading: ++counters.uploading; break;
            case UploadStatus::done: ++counters.done; break;
            case UploadStatus::failed: ++counters.failed; break;
            }
        }
        QCOMPARE(f.queue.counters(), counters);
        QCOMPARE(f.queue.hasFailedItems(), counters.failed > 0);
        QCOMPARE(f.queue.outOfAttemptsCount(), std::count_if(items.cbegin(), items.cend(), [](const UploadQueueItem& item) {
                     return item.status == UploadStatus::failed && item.attempts >= 10;
                 }));

        // recentItems: latest first; nothing left out is later than the last one shown.
        const QList<UploadQueueItem> recent = f.queue.recentItems();
        QCOMPARE(recent.size(), std::min<qsizetype>(20, items.size()));
        for (qsizetype i = 0; i < recent.size(); ++i) {
            QCOMPARE(recent[i], f.get(recent[i].id));
            if (i > 0) {
                // Equal times are allowed, and nothing here says which of them comes first.
                QVERIFY(recent[i - 1].updatedAt >= recent[i].updatedAt);
            }
        }
        if (!recent.isEmpty()) {
            QSet<QString> shown;
            for (const UploadQueueItem& item : recent) {
                shown.insert(item.id);
            }
            // A set drops repeats, so equal sizes prove that no item is shown twice.
            QCOMPARE(shown.size(), recent.size());
            for (const UploadQueueItem& item : items) {
                // Items left out may be as recent as the last one shown, since a tie at the cut
                // can go either way, but not more recent.
                QVERIFY(shown.contains(item.id) || item.updatedAt <= recent.last().updatedAt);
            }
        }
    }
}

} // namespace lumora

// Runs the tests with a QCoreApplication, so no display is needed. The include after it brings in
// the generated code for the Q_OBJECT class, which is needed because the class is declared in a
// source file and not in a header.
QTEST_GUILESS_MAIN(lumora::TestUploadQueue)
#include "upload_queue_test.moc"
