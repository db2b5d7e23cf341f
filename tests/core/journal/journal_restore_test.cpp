// The controller and its journal: what it accepted survives the end of the process and
// comes back when the same folder and event are watched again, checked against the
// files as they are now; a journal that cannot be used leaves the uploads working.

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "core/scanner/polling_scanner.h"
#include "core/scanner/scan_candidate.h"
#include "core/settings/settings_repository.h"
#include "dev_service_process.h"
#include "journal_test_support.h"
#include "run_task.h"
#include "test_support.h"
#include "watch_helpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

// A failure as words from elsewhere (what the queue and journal keep as they are).
AppError failure(const QString& text)
{
    return AppError{ErrorKind::other, text, {}, 0, false};
}

const QString kKey = QStringLiteral("demo-key-123");
const QString kEvent = QStringLiteral("evt-summer-2024");

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(lumora::AppController::CatchUp)

class TestJournalRestore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ControllerFixture> fixture_;
    std::unique_ptr<DevServiceProcess> service_;
    std::unique_ptr<AppController> controller_;
    QString watch_;
    QString journalPath_;
    QString event_ = kEvent; // the event the next controller's settings name

    AppController& makeController(QUrl serviceUrl, QString journalPath = {})
    {
        fixture_->saveCompleteSetup(watch_, event_, kKey);
        AppController::Dependencies deps = fixture_->dependencies(std::move(serviceUrl));
        deps.journalPath = journalPath.isEmpty() ? journalPath_ : journalPath;
        deps.inactivityLimit = 3s;
        controller_ = std::make_unique<AppController>(deps);
        runTask(controller_->initialize());
        return *controller_;
    }

    void startAndWaitForBaseline(AppController& controller)
    {
        if (!runTask(controller.startWatching())) {
            qFatal("watching did not start: %s", qPrintable((controller.errorCode() ? controller.errorCode()->describe() : QString())));
        }
        waitForBaseline(controller);
    }

    // A journal entry for a file in the watched folder as it is on disk now.
    JournalEntry entryFor(const QString& name, UploadStatus status, int createdOffsetS, const JournalContext& context)
    {
        const QByteArray path = QFile::encodeName(watch_ + QLatin1Char('/') + name);
        const std::optional<FileVersion> version = FileAccess().status(path);
        UploadQueueItem item = journalItem(path, version ? version->sizeBytes : 4096, status,
                                           fixture_->clock->now().addSecs(createdOffsetS - 600));
        if (version) {
            item.modifiedMs = version->modifiedMs;
        }
        item.watchedFolder = QFile::encodeName(watch_);
        item.id = makeFingerprint(path, item.sizeBytes, item.modifiedMs);
        return JournalEntry{item, context, 0};
    }

    JournalContext here() const { return {QFile::encodeName(watch_), watch_, kEvent, std::nullopt}; }

private Q_SLOTS:
    void init()
    {
        fixture_ = std::make_unique<ControllerFixture>();
        event_ = kEvent;
        watch_ = fixture_->dir.filePath(QStringLiteral("watch"));
        journalPath_ = fixture_->dir.filePath(QStringLiteral("state/lumora-folder-uploader/journal.sqlite"));
        QDir().mkpath(watch_);
    }

    void cleanup()
    {
        controller_.reset();
        service_.reset();
        fixture_.reset();
    }

    // Session one cannot reach the service: its items wait for the connection, without
    // using an attempt, and stay in the journal. Session two (a new controller, as
    // after a restart) uploads them at once.
    void acceptedFilesSurviveARestart()
    {
        {
            AppController& first = makeController(QUrl(QStringLiteral("http://127.0.0.1:9")));
            startAndWaitForBaseline(first);
            writeFile(watch_ + QStringLiteral("/a.jpg"), 3000, 'a');
            writeFile(watch_ + QStringLiteral("/b.jpg"), 4000, 'b');
            QTRY_VERIFY_WITH_TIMEOUT(first.isOffline() && first.counters().queued == 2, 20000);
            QCOMPARE(first.counters().failed, 0);
            QCOMPARE(first.journalError(), std::nullopt);
            controller_.reset(); // what a quit does; a kill is the black-box check's part
        }
        const JournalContents stored = readJournal(journalPath_);
        QCOMPARE(stored.entries.size(), 2u);
        for (const JournalEntry& entry : stored.entries) {
            QCOMPARE(entry.item.status, UploadStatus::queued);
            QCOMPARE(entry.item.attempts, 0);
            QVERIFY(!entry.item.nextRetryAt);
            QCOMPARE(entry.context.folderText, watch_);
            QCOMPARE(entry.context.linkId, kEvent);
        }

        service_ = std::make_unique<DevServiceProcess>();
        QVERIFY2(service_->start(), qPrintable(service_->errorText()));
        // One at a time, so that the order of arrival is the order of the queue.
        fixture_->preferences->setText(AppController::kUploadsAtOnceKey, QStringLiteral("1"));
        AppController& second = makeController(service_->baseUrl());
        startAndWaitForBaseline(second);
        QCOMPARE(second.lastRestore().restored, 2);
        QTRY_COMPARE_WITH_TIMEOUT(second.counters().done, 2, 20000);
        // In the order the first session accepted them, with their bytes.
        const auto arrived = confirmedUploads(service_->baseUrl());
        QCOMPARE(arrived.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QString name = stored.entries[std::size_t(i)].item.fileName;
            QCOMPARE(arrived[i], std::pair(name, sha256Hex(contentOf(watch_ + QLatin1Char('/') + name))));
        }
        QCOMPARE(itemNamed(second, QStringLiteral("a.jpg"))->attempts, 1);
        controller_.reset();
        QVERIFY(readJournal(journalPath_).entries.empty()); // done items leave
    }

    void restoreChecksEachFileAgain()
    {
        writeFile(watch_ + QStringLiteral("/keep.jpg"), 3000, 'k');
        writeFile(watch_ + QStringLiteral("/crash.jpg"), 3100, 'c');
        writeFile(watch_ + QStringLiteral("/changed.jpg"), 3200, 'x');
        writeFile(watch_ + QStringLiteral("/gone.jpg"), 3300, 'g');
        const JournalContext elsewhere{"/media/card", QStringLiteral("/media/card"), kEvent, std::nullopt};
        const JournalContext otherEvent{QFile::encodeName(watch_), watch_, QStringLiteral("evt-other"), std::nullopt};

        JournalEntry keep = entryFor(QStringLiteral("keep.jpg"), UploadStatus::failed, 0, here());
        keep.item.attempts = 3;
        keep.item.nextRetryAt = fixture_->clock->now().addSecs(120);
        keep.item.lastError = failure(QStringLiteral("HTTP 503"));
        JournalEntry crash = entryFor(QStringLiteral("crash.jpg"), UploadStatus::uploading, 1, here());
        crash.item.attempts = 1;
        const JournalEntry changed = entryFor(QStringLiteral("changed.jpg"), UploadStatus::queued, 2, here());
        const JournalEntry gone = entryFor(QStringLiteral("gone.jpg"), UploadStatus::queued, 3, here());
        {
            UploadJournal seed(journalPath_);
            QVERIFY(openJournal(seed));
            for (const JournalEntry& entry :
                 {keep, crash, changed, gone, entryFor("card1.jpg", UploadStatus::queued, 4, elsewhere),
                  entryFor("card2.jpg", UploadStatus::queued, 5, elsewhere),
                  entryFor("other.jpg", UploadStatus::queued, 6, otherEvent)}) {
                seed.setContext(entry.context);
                seed.recordItem(entry.item);
            }
        }
        const QByteArray changedBytes(5000, 'y');
        QFile changedFile(watch_ + QStringLiteral("/changed.jpg"));
        QVERIFY(changedFile.open(QIODevice::WriteOnly));
        changedFile.write(changedBytes);
        changedFile.close();
        QVERIFY(QFile::remove(watch_ + QStringLiteral("/gone.jpg")));

        service_ = std::make_unique<DevServiceProcess>();
        QVERIFY2(service_->start(), qPrintable(service_->errorText()));
        AppController& controller = makeController(service_->baseUrl());
        QTRY_COMPARE(controller.uploadsFromEarlierSession().size(), 3); // once the journal has opened
        QVERIFY(runTask(controller.startWatching()));

        QCOMPARE(controller.lastRestore().restored, 2);
        QCOMPARE(controller.lastRestore().requeued, 1);
        QCOMPARE(controller.lastRestore().dropped, 1);
        const std::optional<UploadQueueItem> kept = itemNamed(controller, QStringLiteral("keep.jpg"));
        QVERIFY(kept);
        QCOMPARE(kept->status, UploadStatus::failed);
        QCOMPARE(kept->attempts, 3);
        QCOMPARE(kept->nextRetryAt, keep.item.nextRetryAt);
        QCOMPARE(kept->lastError, keep.item.lastError);
        QVERIFY(!itemNamed(controller, QStringLiteral("gone.jpg")));

        const auto waiting = controller.uploadsFromEarlierSession();
        QCOMPARE(waiting.size(), 2);
        QCOMPARE(waiting[0].folder, QStringLiteral("/media/card"));
        QCOMPARE(waiting[0].count, 2);
        QCOMPARE(waiting[1].folder, watch_);
        QCOMPARE(waiting[1].linkId, QStringLiteral("evt-other"));
        QCOMPARE(waiting[1].count, 1);

        // The interrupted upload and the changed file go first, in their order; the
        // failed one when its retry time comes.
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 2, 20000);
        QCOMPARE(itemNamed(controller, QStringLiteral("crash.jpg"))->attempts, 1); // the cut-off attempt is not counted
        const std::optional<UploadQueueItem> requeued = itemNamed(controller, QStringLiteral("changed.jpg"));
        QCOMPARE(requeued->attempts, 1);
        QCOMPARE(requeued->sizeBytes, changedBytes.size());
        QVERIFY(requeued->id != changed.item.id);
        fixture_->clock->advance(121s);
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 3, 20000);
        const auto arrived = confirmedUploads(service_->baseUrl());
        QCOMPARE(arrived.size(), 3);
        QCOMPARE(arrived[0], std::pair(QStringLiteral("crash.jpg"), sha256Hex(contentOf(watch_ + "/crash.jpg"))));
        QCOMPARE(arrived[1], std::pair(QStringLiteral("changed.jpg"), sha256Hex(changedBytes)));
        QCOMPARE(arrived[2], std::pair(QStringLiteral("keep.jpg"), sha256Hex(contentOf(watch_ + "/keep.jpg"))));

        // Paused and started again, nothing comes back twice.
        runTask(controller.pauseWatching());
        QVERIFY(runTask(controller.startWatching()));
        QCOMPARE(controller.lastRestore().restored, 0);
        controller_.reset();

        // Only the other watchings' rows are left.
        const JournalContents left = readJournal(journalPath_);
        QStringList names;
        for (const JournalEntry& entry : left.entries) {
            names << entry.item.fileName;
        }
        QCOMPARE(names, QStringList({"card1.jpg", "card2.jpg", "other.jpg"}));
    }

    // The user gives up what an earlier session left for one folder/event: those rows
    // leave the journal for good; the other group, and what this session queued, stay.
    void clearingWaitingUploadsForgetsOnlyThatGroup()
    {
        writeFile(watch_ + QStringLiteral("/mine.jpg"), 3000, 'm');
        const JournalContext card{"/media/card", QStringLiteral("/media/card"), kEvent, std::nullopt};
        const JournalContext otherEvent{QFile::encodeName(watch_), watch_, QStringLiteral("evt-other"), std::nullopt};
        {
            UploadJournal seed(journalPath_);
            QVERIFY(openJournal(seed));
            for (const JournalEntry& entry :
                 {entryFor("card1.jpg", UploadStatus::queued, 1, card), entryFor("other.jpg", UploadStatus::failed, 2, otherEvent),
                  entryFor("card2.jpg", UploadStatus::queued, 3, card), entryFor("mine.jpg", UploadStatus::queued, 4, here())}) {
                seed.setContext(entry.context);
                seed.recordItem(entry.item);
            }
        }
        AppController& controller = makeController(QUrl(QStringLiteral("http://127.0.0.1:9")));
        QTRY_COMPARE(controller.uploadsFromEarlierSession().size(), 3); // once the journal has opened
        QVERIFY(runTask(controller.startWatching()));
        QCOMPARE(controller.lastRestore().restored, 1);

        QSignalSpy changed(&controller, &AppController::changed);
        QCOMPARE(controller.clearUploadsFromEarlierSession(QStringLiteral("/media/card"), kEvent), 2);
        QCOMPARE(changed.count(), 1);
        const auto waiting = controller.uploadsFromEarlierSession();
        QCOMPARE(waiting.size(), 1);
        QCOMPARE(waiting[0].linkId, QStringLiteral("evt-other"));
        // A group that is not there (any more): nothing happens.
        QCOMPARE(controller.clearUploadsFromEarlierSession(QStringLiteral("/media/card"), kEvent), 0);
        QCOMPARE(controller.clearUploadsFromEarlierSession(watch_, kEvent), 0);
        QCOMPARE(controller.uploadsFromEarlierSession().size(), 1);
        controller_.reset();

        QStringList names;
        for (const JournalEntry& entry : readJournal(journalPath_).entries) {
            names << entry.item.fileName;
        }
        QCOMPARE(names, QStringList({"other.jpg", "mine.jpg"}));

        // The next session does not bring them back.
        AppController& next = makeController(QUrl(QStringLiteral("http://127.0.0.1:9")));
        QTRY_COMPARE(next.uploadsFromEarlierSession().size(), 2);
        QCOMPARE(next.uploadsFromEarlierSession()[0].linkId, QStringLiteral("evt-other"));
        QCOMPARE(next.uploadsFromEarlierSession()[1].folder, watch_);
        QCOMPARE(next.uploadsFromEarlierSession()[1].linkId, kEvent);
    }

    // A photo sorted into a folder while it waits is no new photo: its item follows it
    // (with its attempts), here and in the journal, and nothing is queued twice.
    void movedFileTakesItsItemAlong()
    {
        AppController& controller = makeController(QUrl(QStringLiteral("http://127.0.0.1:9")));
        startAndWaitForBaseline(controller);
        writeFile(watch_ + QStringLiteral("/IMG_1.jpg"), 3000, 'a');
        // Nothing listens at the service's address: the item was tried and now waits
        // for the connection, in the queue and the journal.
        QTRY_VERIFY_WITH_TIMEOUT(controller.isOffline() && itemNamed(controller, QStringLiteral("IMG_1.jpg")), 20000);
        const std::int64_t attempts = itemNamed(controller, QStringLiteral("IMG_1.jpg"))->attempts;
        QVERIFY(QDir().mkpath(watch_ + QStringLiteral("/ceremony")));
        QVERIFY(QDir().rename(watch_ + QStringLiteral("/IMG_1.jpg"), watch_ + QStringLiteral("/ceremony/IMG_1.jpg")));
        const QString moved = watch_ + QStringLiteral("/ceremony/IMG_1.jpg");
        // The upload may look for the file between the move and the poll that reports it.
        QTRY_COMPARE_WITH_TIMEOUT(itemNamed(controller, QStringLiteral("IMG_1.jpg")).value_or(UploadQueueItem{}).path,
                                  moved, 20000);
        PollingScanner* scanner = controller.findChild<PollingScanner*>();
        const std::uint64_t polls = scanner->finishedPollCount();
        QTRY_VERIFY_WITH_TIMEOUT(scanner->finishedPollCount() >= polls + 2, 20000);
        const UploadCounters counters = controller.counters();
        QCOMPARE(counters.queued + counters.uploading + counters.failed + counters.done, 1);
        QCOMPARE(itemNamed(controller, QStringLiteral("IMG_1.jpg"))->attempts, attempts);
        controller_.reset();
        const JournalContents stored = readJournal(journalPath_);
        QCOMPARE(stored.entries.size(), 1u);
        QCOMPARE(stored.entries[0].item.path, moved);
    }

    // Saved with event B while watching for A: what is queued goes to B, so after a
    // restart for B every item comes back.
    void queuedItemsFollowTheEventSavedWhileWatching()
    {
        AppController& first = makeController(QUrl(QStringLiteral("http://127.0.0.1:9")));
        startAndWaitForBaseline(first);
        writeFile(watch_ + QStringLiteral("/before.jpg"), 3000, 'a');
        QTRY_VERIFY_WITH_TIMEOUT(first.isOffline() && itemNamed(first, QStringLiteral("before.jpg")), 20000);
        AppSettings switched = first.settings();
        switched.linkId = QStringLiteral("evt-b");
        switched.albumId = QStringLiteral("album-b");
        runTask(first.saveSettings(switched));
        writeFile(watch_ + QStringLiteral("/after.jpg"), 4000, 'b');
        QTRY_VERIFY_WITH_TIMEOUT(itemNamed(first, QStringLiteral("after.jpg")).has_value(), 20000);
        controller_.reset();

        const JournalContents stored = readJournal(journalPath_);
        QCOMPARE(stored.entries.size(), 2u);
        for (const JournalEntry& entry : stored.entries) {
            QCOMPARE(entry.context.linkId, QStringLiteral("evt-b"));
            QCOMPARE(entry.context.albumId, std::optional(QStringLiteral("album-b")));
        }
        event_ = QStringLiteral("evt-b");
        AppController& second = makeController(QUrl(QStringLiteral("http://127.0.0.1:9")));
        QVERIFY(runTask(second.startWatching()));
        QCOMPARE(second.lastRestore().restored, 2);
        QVERIFY(second.uploadsFromEarlierSession().isEmpty());
    }

    void catchUpAfterAStop_data()
    {
        QTest::addColumn<bool>("firstOn");
        QTest::addColumn<bool>("secondOn");
        QTest::addColumn<QString>("widened"); // what the second start watches beyond the first
        QTest::addColumn<QStringList>("uploadedAfterRestart");
        QTest::addColumn<AppController::CatchUp>("catchUp");
        using CatchUp = AppController::CatchUp;
        const QStringList all{"added.jpg", "added_clip.mp4", "added_in_sub.jpg", "changed.jpg"};
        QTest::addRow("on") << true << true << "" << all << CatchUp::complete;
        QTest::addRow("off") << false << false << "" << QStringList{} << CatchUp::none;
        QTest::addRow("on, but no snapshot kept before the stop") << false << true << "" << QStringList{} << CatchUp::none;
        QTest::addRow("switched off after the stop") << true << false << "" << QStringList{} << CatchUp::none;
        // What the kept list never looked at is there before, new or not.
        QTest::addRow("subfolders included after the stop")
            << true << true << "subfolders" << QStringList{"added.jpg", "added_clip.mp4", "changed.jpg"} << CatchUp::partial;
        QTest::addRow("videos included after the stop")
            << true << true << "videos" << QStringList{"added.jpg", "added_in_sub.jpg", "changed.jpg"} << CatchUp::partial;
        QTest::addRow("another event after the stop") << true << true << "event" << QStringList{} << CatchUp::notPossible;
    }

    // Files added or changed while watching was off are uploaded at the next start
    // only with the catch-up switched on and a snapshot kept by the last session; a
    // file that did not change never is.
    void catchUpAfterAStop()
    {
        QFETCH(bool, firstOn);
        QFETCH(bool, secondOn);
        QFETCH(QString, widened);
        QFETCH(QStringList, uploadedAfterRestart);
        QFETCH(AppController::CatchUp, catchUp);
        writeFile(watch_ + QStringLiteral("/old.jpg"), 3000, 'o');
        writeFile(watch_ + QStringLiteral("/changed.jpg"), 3100, 'c');
        QDir().mkpath(watch_ + QStringLiteral("/sub"));
        writeFile(watch_ + QStringLiteral("/sub/old_in_sub.jpg"), 3000, 's');
        writeFile(watch_ + QStringLiteral("/old_clip.mp4"), 5000, 'v');
        fixture_->preferences->setBoolean(SettingsRepository::kIncludeSubfolders, widened != QLatin1String("subfolders"));
        fixture_->preferences->setBoolean(SettingsRepository::kIncludeVideos, widened != QLatin1String("videos"));
        service_ = std::make_unique<DevServiceProcess>();
        QVERIFY2(service_->start(), qPrintable(service_->errorText()));
        auto names = [this] {
            QStringList uploaded;
            for (const auto& upload : confirmedUploads(service_->baseUrl())) {
                uploaded << upload.first;
            }
            uploaded.sort();
            return uploaded;
        };
        {
            fixture_->preferences->setBoolean(SettingsRepository::kUploadMissedFiles, firstOn);
            AppController& first = makeController(service_->baseUrl());
            QCOMPARE(first.settings().uploadMissedFiles, firstOn);
            startAndWaitForBaseline(first);
            writeFile(watch_ + QStringLiteral("/live.jpg"), 2500, 'l');
            QTRY_COMPARE_WITH_TIMEOUT(first.counters().done, 1, 20000);
            controller_.reset();
        }
        writeFile(watch_ + QStringLiteral("/added.jpg"), 2600, 'a');
        writeFile(watch_ + QStringLiteral("/changed.jpg"), 3300, 'C'); // another size
        writeFile(watch_ + QStringLiteral("/sub/added_in_sub.jpg"), 2700, 'S');
        writeFile(watch_ + QStringLiteral("/added_clip.mp4"), 5100, 'V');

        fixture_->preferences->setBoolean(SettingsRepository::kUploadMissedFiles, secondOn);
        fixture_->preferences->setBoolean(SettingsRepository::kIncludeSubfolders, true);
        fixture_->preferences->setBoolean(SettingsRepository::kIncludeVideos, true);
        if (widened == QLatin1String("event")) {
            event_ = QStringLiteral("evt-other");
        }
        AppController& second = makeController(service_->baseUrl());
        startAndWaitForBaseline(second);
        QCOMPARE(second.lastCatchUp(), catchUp);
        PollingScanner* scanner = second.findChild<PollingScanner*>();
        const std::uint64_t polls = scanner->finishedPollCount();
        QTRY_VERIFY_WITH_TIMEOUT(scanner->finishedPollCount() >= polls + 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(second.counters().done, int(uploadedAfterRestart.size()), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(second.counters().queued + second.counters().uploading, 0, 20000);
        QStringList expected = uploadedAfterRestart;
        expected << QStringLiteral("live.jpg");
        expected.sort();
        QCOMPARE(names(), expected);
        controller_.reset();
        // Kept only while the switch is on: an old one would bring back what a watch
        // without it uploaded.
        UploadJournal journal(journalPath_);
        QVERIFY(openJournal(journal));
        QCOMPARE(journal.knownFiles(QFile::encodeName(watch_)).result().has_value(), secondOn);
    }

    // A journal held by another program: reported, left alone, and uploads go on.
    void lockedJournalKeepsUploadsInMemory()
    {
        {
            UploadJournal seed(journalPath_);
            QVERIFY(openJournal(seed));
        }
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("controller-locker"));
        locker.setDatabaseName(journalPath_);
        QVERIFY(locker.open());
        QVERIFY(QSqlQuery(locker).exec(QStringLiteral("BEGIN EXCLUSIVE")));

        service_ = std::make_unique<DevServiceProcess>();
        QVERIFY2(service_->start(), qPrintable(service_->errorText()));
        AppController& controller = makeController(service_->baseUrl());
        startAndWaitForBaseline(controller);
        QVERIFY(controller.journalError());
        QCOMPARE(controller.journalError()->kind, ErrorKind::journalLocked);
        writeFile(watch_ + QStringLiteral("/live.jpg"), 2500, 'l');
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 1, 20000);
        QCOMPARE(confirmedUploads(service_->baseUrl()).size(), 1);

        controller_.reset();
        QSqlQuery(locker).exec(QStringLiteral("ROLLBACK"));
        locker.close();
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("controller-locker"));
        QCOMPARE(readJournal(journalPath_).error, std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestJournalRestore)

#include "journal_restore_test.moc"
