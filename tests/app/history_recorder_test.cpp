// The history as the queue's changes write it: a confirmed upload becomes a line with
// its path below the watched folder and the event it went to; a failure shows until
// the item is tried again.

#include "app/history_recorder.h"
#include "core/history/upload_history.h"
#include "core/queue/upload_queue_repository.h"
#include "fake_clock.h"
#include "run_task.h"

#include <QCoroFuture>
#include <QTemporaryDir>
#include <QtTest>

using namespace lumora;
using namespace lumora::test;

namespace {

// Keeps the raw bytes beside the decoded path, because fromUtf8 turns a byte that is not valid
// UTF-8 into U+FFFD for good. The name is what follows the last slash: in "/photos/b\xff.jpg" the
// slash is at index 7, so the name starts at 8.
ScanCandidate candidate(const QByteArray& nativePath)
{
    const QString path = QString::fromUtf8(nativePath);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return ScanCandidate{path, name, nativePath, "/photos", 2048, 1'700'000'000'000, makeFingerprint(path, 2048, 1'700'000'000'000)};
}

QCoro::Task<HistorySlice> awaited(QFuture<HistorySlice> future)
{
    co_return co_await future;
}

} // namespace

class HistoryRecorderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queueChangesWriteTheHistory()
    {
        QTemporaryDir dir;
        const auto clock = std::make_shared<FakeClock>();
        UploadQueueRepository queue(clock);
        UploadHistory history(dir.filePath(QStringLiteral("history.sqlite")), clock);
        HistoryRecorder::Target target{QStringLiteral("evt-wedding"), QStringLiteral("ceremony")};
        // The lambda holds target by reference, so a later change to target is what the recorder
        // gets on its next call.
        HistoryRecorder recorder(&queue, &history, [&target] { return target; }, clock);

        const ScanCandidate uploaded = candidate("/photos/ceremony/IMG_0001.JPG");
        const ScanCandidate failing = candidate("/photos/b\xff.jpg");
        QVERIFY(queue.enqueue(uploaded));
        QVERIFY(queue.enqueue(failing));
        queue.markUploading(uploaded.fingerprint);
        // The id has to be noted before markDone, so that the recorder has it when the queue
        // reports the item done.
        recorder.noteConfirmation(uploaded.fingerprint, QStringLiteral("conf-77"));
        // Time passes between the confirmation and the end of the upload, so the check of done.at
        // tells the two apart.
        clock->advance(std::chrono::seconds(5));
        queue.markDone(uploaded.fingerprint);
        // The album goes between the two outcomes: the done line must keep "ceremony" while the
        // failed line has none.
        target.albumId.reset();
        queue.markUploading(failing.fingerprint);
        queue.markFailed(failing.fingerprint, AppError{ErrorKind::serviceStatus, QStringLiteral("PUT"), {}, 503});

        HistorySlice slice = runTask(awaited(history.page({}, 10)));
        QCOMPARE(slice.lines.size(), size_t(2));
        // The clock does not move between the two outcomes, yet the later one is expected first.
        const HistoryEntry& failed = slice.lines[0];
        QCOMPARE(failed.state, HistoryEntry::State::failed);
        QCOMPARE(failed.fileName, QStringLiteral("b\uFFFD.jpg"));
        QCOMPARE(failed.relativePath, QByteArray("b\xff.jpg"));
        QCOMPARE(failed.lastError->code, 503);
        QCOMPARE(failed.albumId, std::nullopt);
        const HistoryEntry& done = slice.lines[1];
        QCOMPARE(done.state, HistoryEntry::State::uploaded);
        QCOMPARE(done.watchedFolder, QByteArray("/photos"));
        QCOMPARE(done.relativePath, QByteArray("ceremony/IMG_0001.JPG"));
        QCOMPARE(done.fileName, QStringLiteral("IMG_0001.JPG"));
        QCOMPARE(done.linkId, QStringLiteral("evt-wedding"));
        QCOMPARE(done.albumId, std::optional<QString>(QStringLiteral("ceremony")));
        QCOMPARE(done.confirmationId, QStringLiteral("conf-77"));
        QCOMPARE(done.at, clock->now());
        QCOMPARE(done.sizeBytes, 2048);

        // Retried: the failed line goes, the upload stays.
        queue.retryFailedNow();
        // This assignment replaces the lines that failed and done refer to, so neither may be read
        // from here on.
        slice = runTask(awaited(history.page({}, 10)));
        QCOMPARE(slice.lines.size(), size_t(1));
        QCOMPARE(slice.lines[0].fileName, QStringLiteral("IMG_0001.JPG"));
    }
};

QTEST_GUILESS_MAIN(HistoryRecorderTest)
#include "history_recorder_test.moc"
