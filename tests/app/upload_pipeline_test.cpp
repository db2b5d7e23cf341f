// The upload pipeline against a fake of the upload service: real files in a
// temporary folder, the real queue and readiness checker with rules of milliseconds,
// the clock injected. Each row is what the service answers, one upload after another,
// and what the queue, its counters and its changes (what the journal writes) must
// then show. The end-to-end run against the local service is in
// test_upload_pipeline_end_to_end.cpp.

#include "app/connectivity_monitor.h"
#include "app/upload_pipeline.h"
#include "core/queue/upload_queue_repository.h"
#include "fake_clock.h"
#include "fake_upload_service.h"
#include "platform/file_access.h"
#include "platform/system_error.h"
#include "run_task.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

// The real file system, except that reading the status of a file whose name contains
// `failing` fails as a name past PATH_MAX does.
class StatusFailsFor final : public FileAccess {
public:
    explicit StatusFailsFor(QByteArray failing)
        : failing_(std::move(failing))
    {
    }

    std::optional<FileVersion> status(const QByteArray& path) const override
    {
        if (path.contains(failing_)) {
            throw FileSystemError::fromErrno(QStringLiteral("stat"), QString::fromUtf8(path), ENAMETOOLONG);
        }
        return FileAccess::status(path);
    }

private:
    QByteArray failing_;
};

// The real file system, except that a file whose name contains `writing` is held
// open for writing by a local process until letGo().
class WriterHolds final : public FileAccess {
public:
    explicit WriterHolds(QByteArray writing)
        : writing_(std::move(writing))
    {
    }

    void letGo() { held_ = false; }

    LocalWriter localWriter(const QByteArray& path) const override
    {
        if (held_ && path.contains(writing_)) {
            return LocalWriter::open;
        }
        return FileAccess::localWriter(path);
    }

private:
    QByteArray writing_;
    std::atomic<bool> held_{true};
};

// What the service answers, by a short name the rows use.
UploadOutcome outcomeNamed(const QString& name)
{
    const auto status = [](int code) {
        return AppError{ErrorKind::serviceStatus, QStringLiteral("POST /getuploadurl"), {}, code, false};
    };
    if (name == QLatin1String("confirmed")) {
        return UploadOutcome::confirmedAs(QStringLiteral("conf-") + name);
    }
    if (name == QLatin1String("not confirmed")) {
        return UploadOutcome::notConfirmed();
    }
    if (name == QLatin1String("500")) {
        return UploadOutcome::failedWith(status(500));
    }
    if (name == QLatin1String("401")) {
        return UploadOutcome::failedWith(status(401));
    }
    if (name == QLatin1String("untrusted")) {
        return UploadOutcome::failedWith(AppError{ErrorKind::serviceUntrusted, QStringLiteral("GET"), {}, 0, false});
    }
    if (name == QLatin1String("changed")) {
        return UploadOutcome::failedWith(AppError{ErrorKind::fileChanged, {}, QStringLiteral("/x"), 0, false});
    }
    if (name == QLatin1String("unreachable")) {
        return UploadOutcome::failedWith(
            AppError{ErrorKind::serviceUnreachable, QStringLiteral("POST /getuploadurl"), {}, 0, false});
    }
    qFatal("unknown outcome %s", qPrintable(name));
}

const char* statusName(UploadStatus status)
{
    switch (status) {
    case UploadStatus::queued:
        return "queued";
    case UploadStatus::uploading:
        return "uploading";
    case UploadStatus::done:
        return "done";
    case UploadStatus::failed:
        break;
    }
    return "failed";
}

// A pipeline as the controller wires it, over the fake service and a temporary folder.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeUploadService service;
    AppSettings settings;
    std::unique_ptr<ConnectivityMonitor> monitor;
    std::unique_ptr<UploadPipeline> pipeline;
    QStringList journal; // "name: status" for every change the queue reports
    QList<AppError> shown; // uploadFailed
    QStringList confirmations; // uploadConfirmed's ids

    explicit Rig(std::shared_ptr<const FileAccess> files = nullptr)
    {
        settings.apiKey = QStringLiteral("key-1");
        settings.linkId = QStringLiteral("evt-1");
        ReadinessRules rules;
        rules.photo = ReadinessRule{5s, 2, 0ms, 1ms};
        rules.video = ReadinessRule{5s, 2, 0ms, 1ms};
        rules.unstableQuiet = 5ms;
        pipeline = std::make_unique<UploadPipeline>(clock, rules, std::move(files), &service,
                                                    [this] { return settings; });
        QObject::connect(&pipeline->queue(), &UploadQueueRepository::itemChanged,
                         [this](const UploadQueueItem& item, const QString&) {
                             journal << item.fileName + QStringLiteral(": ") + QLatin1String(statusName(item.status));
                         });
        QObject::connect(&pipeline->queue(), &UploadQueueRepository::itemRemoved,
                         [this](const QString&) { journal << QStringLiteral("removed"); });
        QObject::connect(pipeline.get(), &UploadPipeline::uploadFailed, [this](const AppError& error) { shown << error; });
        QObject::connect(pipeline.get(), &UploadPipeline::uploadConfirmed,
                         [this](const QString&, const QString& id) { confirmations << id; });
        pipeline->setHeld(false); // as after Start
    }

    // A monitor whose probe never reaches the service, as while offline.
    void goOfflineAware()
    {
        monitor = std::make_unique<ConnectivityMonitor>([]() -> QCoro::Task<bool> { co_return false; },
                                                        ConnectivityMonitor::Backoff{1h, 1h, 1h});
        pipeline->setConnectivity(monitor.get());
    }

    QString path(const QString& name) const { return dir.filePath(QStringLiteral("watch/") + name); }

    // Writes the file and reports it as the scanner would.
    ScanCandidate file(const QString& name, qint64 size = 2048) const
    {
        writeFile(path(name), size, name.at(0).toLatin1());
        return candidateFor(name);
    }

    ScanCandidate candidateFor(const QString& name) const
    {
        ScanCandidate candidate;
        candidate.path = path(name);
        candidate.fileName = name;
        candidate.nativePath = QFile::encodeName(candidate.path);
        candidate.watchedFolder = QFile::encodeName(dir.filePath(QStringLiteral("watch")));
        const std::optional<FileVersion> version = FileAccess().status(candidate.nativePath);
        candidate.sizeBytes = version ? version->sizeBytes : 0;
        candidate.modifiedMs = version ? version->modifiedMs : 0;
        candidate.fingerprint = makeFingerprint(candidate.nativePath, candidate.sizeBytes, candidate.modifiedMs);
        return candidate;
    }

    void add(const QString& name) { runTask(pipeline->takeCandidate(file(name))); }

    std::optional<UploadQueueItem> item(const QString& name) const
    {
        const std::optional<UploadQueueItem> live = pipeline->queue().liveItem(QFile::encodeName(path(name)));
        if (live) {
            return live;
        }
        for (const UploadQueueItem& each : pipeline->recentItems()) {
            if (each.fileName == name) {
                return each;
            }
        }
        return std::nullopt;
    }
};

} // namespace

class TestUploadPipeline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One file and the service's answers to its uploads, one per due time.
    void answersToOneFile_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("lastError"); // an ErrorKind, -1: none
        QTest::addColumn<int>("shown"); // failures told to the user
        QTest::addColumn<bool>("lasting");
        QTest::addColumn<int>("retryInSeconds"); // -1: no retry pending
        QTest::addColumn<QStringList>("journal");

        const QString q = QStringLiteral("a.jpg: queued");
        const QString u = QStringLiteral("a.jpg: uploading");
        const QString d = QStringLiteral("a.jpg: done");
        const QString f = QStringLiteral("a.jpg: failed");
        QTest::addRow("confirmed") << QStringList{"confirmed"} << int(UploadStatus::done) << 1 << -1 << 0 << false
                                   << -1 << QStringList{q, u, d};
        QTest::addRow("not confirmed") << QStringList{"not confirmed"} << int(UploadStatus::failed) << 1
                                       << int(ErrorKind::notConfirmed) << 0 << false << 10 << QStringList{q, u, f};
        QTest::addRow("server error") << QStringList{"500"} << int(UploadStatus::failed) << 1
                                      << int(ErrorKind::serviceStatus) << 1 << false << 10 << QStringList{q, u, f};
        QTest::addRow("server error, then confirmed")
            << QStringList{"500", "confirmed"} << int(UploadStatus::done) << 2 << -1 << 1 << false << -1
            << QStringList{q, u, f, u, d};
        QTest::addRow("key refused") << QStringList{"401"} << int(UploadStatus::failed) << 1
                                     << int(ErrorKind::serviceStatus) << 1 << true << 10 << QStringList{q, u, f};
        QTest::addRow("key refused, then taken again")
            << QStringList{"401", "confirmed"} << int(UploadStatus::done) << 2 << -1 << 1 << false << -1
            << QStringList{q, u, f, u, d};
        QTest::addRow("connection not trusted") << QStringList{"untrusted"} << int(UploadStatus::failed) << 1
                                                << int(ErrorKind::serviceUntrusted) << 1 << true << 10
                                                << QStringList{q, u, f};
        QTest::addRow("changed while it was sent") << QStringList{"changed"} << int(UploadStatus::failed) << 1
                                                   << int(ErrorKind::fileChanged) << 0 << false << 10
                                                   << QStringList{q, u, f};
        QTest::addRow("three server errors") << QStringList{"500", "500", "500"} << int(UploadStatus::failed) << 3
                                             << int(ErrorKind::serviceStatus) << 3 << false << 120
                                             << QStringList{q, u, f, u, f, u, f};
        QStringList spent;
        QStringList spentJournal{q};
        for (int i = 0; i < kMaxUploadAttempts; ++i) {
            spent << QStringLiteral("500");
            spentJournal << u << f;
        }
        QTest::addRow("server error at every attempt")
            << spent << int(UploadStatus::failed) << int(kMaxUploadAttempts) << int(ErrorKind::serviceStatus)
            << int(kMaxUploadAttempts) << false << -1 << spentJournal;
        // Unreachable without a connectivity monitor counts as any failure.
        QTest::addRow("unreachable, nobody watching the connection")
            << QStringList{"unreachable"} << int(UploadStatus::failed) << 1 << int(ErrorKind::serviceUnreachable) << 1
            << false << 10 << QStringList{q, u, f};
    }

    void answersToOneFile()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, status);
        QFETCH(int, attempts);
        QFETCH(int, lastError);
        QFETCH(int, shown);
        QFETCH(bool, lasting);
        QFETCH(int, retryInSeconds);
        QFETCH(QStringList, journal);

        Rig rig;
        QList<UploadOutcome> outcomes;
        for (const QString& answer : answers) {
            outcomes << outcomeNamed(answer);
        }
        rig.service.script(QStringLiteral("a.jpg"), outcomes);
        rig.add(QStringLiteral("a.jpg"));
        for (qsizetype i = 1; i < answers.size(); ++i) {
            // Not due yet: nothing goes.
            runTask(rig.pipeline->processDueItems());
            QCOMPARE(rig.service.calls().size(), i);
            rig.clock->advance(1h);
            runTask(rig.pipeline->processDueItems());
        }
        // However long one waits now, nothing more goes.
        rig.clock->advance(24h);
        if (status == int(UploadStatus::failed) && retryInSeconds < 0) {
            runTask(rig.pipeline->processDueItems());
        }
        QCOMPARE(rig.service.calls().size(), answers.size());

        const UploadQueueItem item = *rig.item(QStringLiteral("a.jpg"));
        QCOMPARE(int(item.status), status);
        QCOMPARE(item.attempts, attempts);
        QCOMPARE(item.lastError ? int(item.lastError->kind) : -1, lastError);
        QCOMPARE(item.nextRetryAt.has_value(), retryInSeconds >= 0);
        if (item.nextRetryAt) {
            QCOMPARE(item.updatedAt.secsTo(*item.nextRetryAt), retryInSeconds);
        }
        QCOMPARE(rig.shown.size(), shown);
        QCOMPARE(rig.pipeline->lastingFailure().has_value(), lasting);
        QCOMPARE(rig.pipeline->hasFailedUploads(), status == int(UploadStatus::failed));
        UploadCounters counters;
        (status == int(UploadStatus::done) ? counters.done : counters.failed) = 1;
        QCOMPARE(rig.pipeline->counters(), counters);
        QCOMPARE(rig.journal, journal);
        QCOMPARE(rig.confirmations.size(), status == int(UploadStatus::done) ? 1 : 0);
        // What was sent: the version the readiness check accepted, the photo's time.
        const FakeUploadService::Call& call = rig.service.calls().last();
        QCOMPARE(call.expected, std::optional<FileVersion>(FileVersion{item.sizeBytes, item.modifiedMs}));
        QCOMPARE(call.takenAt, item.modifiedMs);
        QCOMPARE(call.target.apiKey, QStringLiteral("key-1"));
        QCOMPARE(call.target.linkId, QStringLiteral("evt-1"));
    }

    // Queued files go each to the event the settings name when its upload starts.
    void queuedFilesGoInOrderWithTheSettingsOfTheirTime()
    {
        Rig rig;
        rig.pipeline->setHeld(true);
        for (const QString& name : QStringList{"one.jpg", "two.mp4", "three.png"}) {
            rig.add(name);
        }
        QCOMPARE(rig.service.calls().size(), 0); // held: only queued
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.queued = 3}));
        connect(&rig.service, &FakeUploadService::started, this, [&rig](const QString&) {
            rig.settings.linkId = QStringLiteral("evt-2");
        });
        rig.pipeline->setHeld(false);
        runTask(rig.pipeline->processDueItems());
        // All three are checked at once; each goes as soon as it is ready, one at a time.
        QStringList called = rig.service.calledNames();
        called.sort();
        QCOMPARE(called, (QStringList{"one.jpg", "three.png", "two.mp4"}));
        QCOMPARE(rig.service.calls().at(0).target.linkId, QStringLiteral("evt-1"));
        QCOMPARE(rig.service.calls().at(1).target.linkId, QStringLiteral("evt-2"));
        QCOMPARE(rig.service.maxInFlight(), 1);
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.done = 3}));
        QCOMPARE(rig.confirmations.size(), 3);
    }

    void missingSettingAtUploadTime_data()
    {
        QTest::addColumn<bool>("keyMissing");
        QTest::addColumn<int>("kind");
        QTest::addRow("no API key") << true << int(ErrorKind::apiKeyMissing);
        QTest::addRow("no event") << false << int(ErrorKind::eventMissing);
    }

    void missingSettingAtUploadTime()
    {
        QFETCH(bool, keyMissing);
        QFETCH(int, kind);
        Rig rig;
        (keyMissing ? rig.settings.apiKey : rig.settings.linkId) = QString();
        rig.add(QStringLiteral("a.jpg"));
        QCOMPARE(rig.service.calls().size(), 0);
        const UploadQueueItem item = *rig.item(QStringLiteral("a.jpg"));
        QCOMPARE(item.status, UploadStatus::failed);
        QCOMPARE(int(item.lastError->kind), kind);
        QCOMPARE(item.attempts, 1);
        QCOMPARE(rig.shown.size(), 1);
    }

    // A file deleted before its turn leaves the queue; one whose folder went with it
    // (a drive unplugged) waits as not ready, its attempts untouched.
    void fileGoneBeforeItsTurn_data()
    {
        QTest::addColumn<bool>("folderGoes");
        QTest::addRow("file deleted") << false;
        QTest::addRow("its folder gone too") << true;
    }

    void fileGoneBeforeItsTurn()
    {
        QFETCH(bool, folderGoes);
        Rig rig;
        rig.pipeline->setHeld(true);
        rig.add(QStringLiteral("gone.jpg"));
        rig.add(QStringLiteral("kept.jpg"));
        if (folderGoes) {
            QVERIFY(QDir(rig.dir.filePath(QStringLiteral("watch"))).removeRecursively());
        } else {
            QVERIFY(QFile::remove(rig.path(QStringLiteral("gone.jpg"))));
        }
        rig.pipeline->setHeld(false);
        runTask(rig.pipeline->processDueItems());
        if (folderGoes) {
            const UploadQueueItem gone = *rig.item(QStringLiteral("gone.jpg"));
            QCOMPARE(gone.status, UploadStatus::failed);
            QCOMPARE(gone.lastError, std::optional<AppError>(AppError{ErrorKind::fileNotReady, {}, {}, 0, false}));
            QCOMPARE(gone.attempts, 0);
            QCOMPARE(gone.nextRetryAt, std::optional<QDateTime>(gone.updatedAt.addSecs(10)));
            QCOMPARE(rig.pipeline->queue().removedCount(), 0);
            QCOMPARE(rig.service.calls().size(), 0);
            return;
        }
        QCOMPARE(rig.pipeline->queue().removedCount(), 1);
        QVERIFY(!rig.item(QStringLiteral("gone.jpg")));
        QCOMPARE(rig.service.calledNames(), QStringList{"kept.jpg"});
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.done = 1}));
        QVERIFY(rig.journal.contains(QStringLiteral("removed")));
        QVERIFY(rig.shown.isEmpty());
        // Not retried: every retry time passes and nothing comes back.
        rig.clock->advance(1h);
        runTask(rig.pipeline->processDueItems());
        QCOMPARE(rig.service.calls().size(), 1);
    }

    // A status that cannot be read fails its item and counts the attempt; the files
    // behind it still go.
    void unreadableFileFailsOnlyItsItem()
    {
        Rig rig(std::make_shared<StatusFailsFor>("broken"));
        rig.pipeline->setHeld(true);
        rig.add(QStringLiteral("broken.jpg"));
        rig.add(QStringLiteral("after.jpg"));
        rig.pipeline->setHeld(false);
        runTask(rig.pipeline->processDueItems());
        QCOMPARE(rig.service.calledNames(), QStringList{"after.jpg"});
        const UploadQueueItem broken = *rig.item(QStringLiteral("broken.jpg"));
        QCOMPARE(broken.status, UploadStatus::failed);
        QCOMPARE(broken.lastError->kind, ErrorKind::fileSystem);
        QCOMPARE(broken.lastError->code, ENAMETOOLONG);
        QCOMPARE(broken.attempts, 1);
        QCOMPARE(broken.nextRetryAt, std::optional<QDateTime>(broken.updatedAt.addSecs(10)));
        QCOMPARE(rig.shown.size(), 1);
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.done = 1, .failed = 1}));
    }

    // Held (paused): the upload in hand completes, nothing new starts, new files are
    // queued; a retry by hand sends only what failed.
    void pauseAndRetryByHand()
    {
        Rig rig;
        rig.service.script(QStringLiteral("failed.jpg"), {outcomeNamed(QStringLiteral("500"))});
        rig.add(QStringLiteral("failed.jpg"));
        QCOMPARE(rig.pipeline->counters().failed, 1);

        rig.service.setHolding(true);
        auto pass = rig.pipeline->takeCandidate(rig.file(QStringLiteral("inhand.jpg")));
        QTRY_COMPARE(rig.service.inFlight(), 1);
        rig.pipeline->setHeld(true);
        runTask(rig.pipeline->takeCandidate(rig.file(QStringLiteral("waiting.jpg"))));
        QVERIFY(rig.service.release(QStringLiteral("inhand.jpg")));
        runTask(std::move(pass));
        QCOMPARE(rig.item(QStringLiteral("inhand.jpg"))->status, UploadStatus::done);
        QCOMPARE(rig.item(QStringLiteral("waiting.jpg"))->status, UploadStatus::queued);
        rig.clock->advance(1h);
        runTask(rig.pipeline->processDueItems());
        QCOMPARE(rig.service.calledNames(), (QStringList{"failed.jpg", "inhand.jpg"}));

        rig.service.setHolding(false);
        runTask(rig.pipeline->retryFailedNow());
        QCOMPARE(rig.service.calledNames(), (QStringList{"failed.jpg", "inhand.jpg", "failed.jpg"}));
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.queued = 1, .done = 2}));
        QCOMPARE(rig.item(QStringLiteral("failed.jpg"))->attempts, 2);

        rig.pipeline->setHeld(false);
        runTask(rig.pipeline->processDueItems());
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.done = 3}));
    }

    // An item out of attempts goes again by hand, its attempts starting again.
    void retryByHandRevivesAnItemOutOfAttempts()
    {
        Rig rig;
        QList<UploadOutcome> failures;
        for (int i = 0; i < kMaxUploadAttempts; ++i) {
            failures << outcomeNamed(QStringLiteral("500"));
        }
        rig.service.script(QStringLiteral("spent.jpg"), failures);
        rig.add(QStringLiteral("spent.jpg"));
        for (int i = 1; i < kMaxUploadAttempts; ++i) {
            rig.clock->advance(1h);
            runTask(rig.pipeline->processDueItems());
        }
        QCOMPARE(rig.pipeline->queue().outOfAttemptsCount(), 1);
        runTask(rig.pipeline->retryFailedNow());
        QCOMPARE(rig.item(QStringLiteral("spent.jpg"))->status, UploadStatus::done);
        QCOMPARE(rig.item(QStringLiteral("spent.jpg"))->attempts, 1);
        QCOMPARE(rig.pipeline->queue().outOfAttemptsCount(), 0);
    }

    // A newer version that arrives while a file is sent: when the send is not
    // confirmed the item becomes that version and goes next; when it is, the newer
    // version is an item of its own.
    void newerVersionDuringTheUpload_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("journal");
        QTest::addRow("not confirmed: replaced")
            << QStringLiteral("changed")
            << QStringList{"a.jpg: queued", "a.jpg: uploading", "a.jpg: queued", "a.jpg: uploading", "a.jpg: done"};
        QTest::addRow("confirmed: both sent")
            << QStringLiteral("confirmed")
            << QStringList{"a.jpg: queued", "a.jpg: uploading", "a.jpg: done", "a.jpg: queued", "a.jpg: uploading",
                           "a.jpg: done"};
    }

    void newerVersionDuringTheUpload()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, journal);
        Rig rig;
        rig.service.script(QStringLiteral("a.jpg"), {outcomeNamed(answer)});
        rig.service.setHolding(true);
        auto pass = rig.pipeline->takeCandidate(rig.file(QStringLiteral("a.jpg"), 2048));
        QTRY_COMPARE(rig.service.inFlight(), 1);
        const ScanCandidate newer = rig.file(QStringLiteral("a.jpg"), 4096);
        runTask(rig.pipeline->takeCandidate(newer)); // a pass runs: only queued beside it
        QCOMPARE(rig.service.calls().size(), 1);
        rig.service.setHolding(false);
        QVERIFY(rig.service.release(QStringLiteral("a.jpg")));
        runTask(std::move(pass));
        QCOMPARE(rig.service.calls().size(), 2);
        QCOMPARE(rig.service.calls().last().expected->sizeBytes, 4096);
        QCOMPARE(rig.journal, journal);
        QVERIFY(rig.shown.isEmpty()); // a copy going on is no fault to show
        QCOMPARE(rig.item(QStringLiteral("a.jpg"))->id, newer.fingerprint);
        QCOMPARE(rig.item(QStringLiteral("a.jpg"))->attempts, 1);
    }

    // Every report of the service reaches the listeners with the item's id.
    void progressCarriesTheItemId()
    {
        Rig rig;
        QSignalSpy progress(rig.pipeline.get(), &UploadPipeline::uploadProgress);
        rig.add(QStringLiteral("big.mov"));
        const QString id = rig.item(QStringLiteral("big.mov"))->id;
        QCOMPARE(progress.size(), 2);
        QCOMPARE(progress.at(0), (QList<QVariant>{id, qint64(1024), qint64(2048)}));
        QCOMPARE(progress.at(1), (QList<QVariant>{id, qint64(2048), qint64(2048)}));
    }

    // A try that cannot reach the service is no fault of the file: the item waits in
    // its place, uncounted, and nothing new starts until the connection is back.
    void unreachableServiceWaitsForTheConnection()
    {
        Rig rig;
        rig.goOfflineAware();
        rig.service.script(QStringLiteral("a.jpg"), {outcomeNamed(QStringLiteral("unreachable"))});
        rig.add(QStringLiteral("a.jpg"));
        QVERIFY(rig.monitor->isOffline());
        rig.add(QStringLiteral("b.jpg"));
        QCOMPARE(rig.service.calledNames(), QStringList{"a.jpg"});
        const UploadQueueItem waiting = *rig.item(QStringLiteral("a.jpg"));
        QCOMPARE(waiting.status, UploadStatus::queued);
        QCOMPARE(waiting.attempts, 0);
        QCOMPARE(waiting.lastError, std::nullopt);
        QVERIFY(rig.shown.isEmpty());
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.queued = 2}));
    }

    // Disposed while an upload runs: no signal after, and the end of the upload
    // touches nothing.
    void disposingDuringAnUploadEndsQuietly()
    {
        Rig rig;
        rig.service.setHolding(true);
        auto pass = rig.pipeline->takeCandidate(rig.file(QStringLiteral("a.jpg")));
        QTRY_COMPARE(rig.service.inFlight(), 1);
        QSignalSpy changed(&rig.pipeline->queue(), &UploadQueueRepository::changed);
        QSignalSpy confirmed(rig.pipeline.get(), &UploadPipeline::uploadConfirmed);
        rig.pipeline->dispose();
        rig.service.releaseAll();
        runTask(std::move(pass));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(confirmed.size(), 0);
        runTask(rig.pipeline->takeCandidate(rig.file(QStringLiteral("b.jpg"))));
        QCOMPARE(rig.service.calls().size(), 1);
    }

    // A file still being written, or a video in its longer wait, holds back no
    // finished file: those go while it settles, and it goes once it has.
    void readyFilesGoWhileAnotherSettles()
    {
        const auto files = std::make_shared<WriterHolds>("writing");
        Rig rig(files);
        rig.pipeline->setHeld(true);
        rig.add(QStringLiteral("writing.mov"));
        rig.add(QStringLiteral("a.jpg"));
        rig.add(QStringLiteral("b.jpg"));
        rig.pipeline->setHeld(false);
        auto pass = rig.pipeline->processDueItems();
        QTRY_COMPARE(rig.pipeline->counters().done, 2);
        QStringList first = rig.service.calledNames();
        first.sort(); // each as soon as it is ready
        QCOMPARE(first, (QStringList{"a.jpg", "b.jpg"}));
        QCOMPARE(rig.item(QStringLiteral("writing.mov"))->status, UploadStatus::queued);
        files->letGo();
        runTask(std::move(pass));
        QCOMPARE(rig.service.calledNames().last(), QStringLiteral("writing.mov"));
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.done = 3}));
    }

    // Among ready files the one queued first goes first: with one upload at a time,
    // files that were all ready go strictly in queue order.
    void readyFilesGoInQueueOrder()
    {
        Rig rig;
        rig.service.setHolding(true);
        auto pass = rig.pipeline->takeCandidate(rig.file(QStringLiteral("first.jpg")));
        QTRY_COMPARE(rig.service.inFlight(), 1);
        const QStringList later{"e.jpg", "c.jpg", "a.jpg", "d.mp4", "b.png"};
        for (const QString& name : later) {
            runTask(rig.pipeline->takeCandidate(rig.file(name)));
        }
        QTRY_COMPARE(rig.pipeline->readyCount(), int(later.size()));
        rig.service.setHolding(false);
        QVERIFY(rig.service.release(QStringLiteral("first.jpg")));
        runTask(std::move(pass));
        QCOMPARE(rig.service.calledNames(), QStringList{"first.jpg"} + later);
        QCOMPARE(rig.service.maxInFlight(), 1);
    }

    // At most the chosen number of uploads run at once; the rest wait queued, and the
    // counters say so at every step.
    void uploadsInFlightStayWithinTheCap_data()
    {
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("files");
        for (const int cap : {1, 2, 3, 6}) {
            QTest::addRow("%d at once, 8 files", cap) << cap << 8;
        }
        QTest::addRow("3 at once, 2 files") << 3 << 2;
    }

    void uploadsInFlightStayWithinTheCap()
    {
        QFETCH(int, cap);
        QFETCH(int, files);
        Rig rig;
        rig.pipeline->setUploadsAtOnce(cap);
        rig.service.setHolding(true);
        rig.pipeline->setHeld(true);
        for (int i = 0; i < files; ++i) {
            rig.add(QStringLiteral("IMG_%1.jpg").arg(i));
        }
        rig.pipeline->setHeld(false);
        auto pass = rig.pipeline->processDueItems();
        int done = 0;
        while (done < files) {
            const int running = std::min(cap, files - done);
            QTRY_COMPARE(rig.service.inFlight(), running);
            QCOMPARE(rig.pipeline->counters(),
                     (UploadCounters{.queued = files - done - running, .uploading = running, .done = done}));
            // The first of the running ones ends; the next ready file takes its place.
            QVERIFY(rig.service.release(rig.service.runningNames().first()));
            ++done;
            QTRY_COMPARE(rig.pipeline->counters().done, done);
        }
        runTask(std::move(pass));
        QCOMPARE(rig.service.maxInFlight(), std::min(cap, files));
        QCOMPARE(rig.service.calls().size(), files);
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.done = files}));
    }

    // A change of the number applies to the next upload that starts.
    void aChangedCapAppliesToTheNextUpload()
    {
        Rig rig;
        rig.pipeline->setUploadsAtOnce(1);
        rig.service.setHolding(true);
        rig.pipeline->setHeld(true);
        for (const QString& name : QStringList{"a.jpg", "b.jpg", "c.jpg"}) {
            rig.add(name);
        }
        rig.pipeline->setHeld(false);
        auto pass = rig.pipeline->processDueItems();
        QTRY_COMPARE(rig.service.inFlight(), 1);
        QTRY_COMPARE(rig.pipeline->readyCount(), 2);
        rig.pipeline->setUploadsAtOnce(3);
        QTRY_COMPARE(rig.service.inFlight(), 3);
        rig.service.setHolding(false);
        rig.service.releaseAll();
        runTask(std::move(pass));
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.done = 3}));
    }

    // The same file is never sent twice at once: a newer version that arrives while
    // it is sent waits for that upload to end, whatever the number allowed.
    void oneFileIsNeverSentTwiceAtOnce()
    {
        Rig rig;
        rig.pipeline->setUploadsAtOnce(6);
        rig.service.setHolding(true);
        auto pass = rig.pipeline->takeCandidate(rig.file(QStringLiteral("a.jpg"), 2048));
        QTRY_COMPARE(rig.service.inFlight(), 1);
        for (const qint64 size : {3000, 4000, 5000}) {
            runTask(rig.pipeline->takeCandidate(rig.file(QStringLiteral("a.jpg"), size)));
            QCOMPARE(rig.service.inFlight(), 1);
        }
        rig.service.setHolding(false);
        rig.service.releaseAll();
        runTask(std::move(pass));
        QCOMPARE(rig.service.maxInFlight(), 1);
        QCOMPARE(rig.service.calls().last().expected->sizeBytes, 5000);
    }

    // What ends one upload in flight touches none of the others: a failure, an item
    // that cannot reach the service (it waits, uncounted, and nothing new starts).
    void oneEndingTouchesNoOtherUploadInFlight_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("shown");
        QTest::addRow("server error") << QStringLiteral("500") << int(UploadStatus::failed) << 1 << 1;
        QTest::addRow("not confirmed") << QStringLiteral("not confirmed") << int(UploadStatus::failed) << 1 << 0;
        QTest::addRow("key refused") << QStringLiteral("401") << int(UploadStatus::failed) << 1 << 1;
        QTest::addRow("unreachable") << QStringLiteral("unreachable") << int(UploadStatus::queued) << 0 << 0;
    }

    void oneEndingTouchesNoOtherUploadInFlight()
    {
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(int, attempts);
        QFETCH(int, shown);
        Rig rig;
        rig.goOfflineAware();
        rig.pipeline->setUploadsAtOnce(3);
        rig.service.script(QStringLiteral("b.jpg"), {outcomeNamed(answer)});
        rig.service.setHolding(true);
        rig.pipeline->setHeld(true);
        const QStringList first{"a.jpg", "b.jpg", "c.jpg"};
        for (const QString& name : first) {
            rig.add(name);
        }
        rig.pipeline->setHeld(false);
        auto pass = rig.pipeline->processDueItems();
        QTRY_COMPARE(rig.service.inFlight(), 3);
        runTask(rig.pipeline->takeCandidate(rig.file(QStringLiteral("d.jpg")))); // waits for a free upload
        QTRY_COMPARE(rig.pipeline->readyCount(), 1);
        QVERIFY(rig.service.release(QStringLiteral("b.jpg")));
        QTRY_COMPARE(int(rig.item(QStringLiteral("b.jpg"))->status), status);
        QCOMPARE(rig.item(QStringLiteral("b.jpg"))->attempts, attempts);
        QCOMPARE(rig.shown.size(), shown);
        const bool offline = answer == QLatin1String("unreachable");
        QCOMPARE(rig.monitor->isOffline(), offline);
        QCOMPARE(rig.pipeline->lastingFailure().has_value(), answer == QLatin1String("401"));
        // The other two are still in flight, untouched; d.jpg takes the free place
        // unless the service is out of reach.
        QTRY_COMPARE(rig.service.inFlight(), offline ? 2 : 3);
        for (const QString& name : first) {
            if (name != QLatin1String("b.jpg")) {
                QCOMPARE(rig.item(name)->status, UploadStatus::uploading);
            }
        }
        rig.service.setHolding(false);
        rig.service.releaseAll();
        runTask(std::move(pass));
        for (const QString& name : first) {
            if (name != QLatin1String("b.jpg")) {
                QCOMPARE(rig.item(name)->status, UploadStatus::done);
            }
        }
        // Offline, nothing new started after the failure: d.jpg waits with b.jpg.
        const UploadCounters counters = rig.pipeline->counters();
        QCOMPARE(counters.done, offline ? 2 : 3);
        QCOMPARE(counters.queued, offline ? 2 : 0);
        QCOMPARE(counters.failed, offline ? 0 : 1);
        QCOMPARE(rig.pipeline->lastingFailure(), std::nullopt); // later uploads went through
    }

    // Pause with several in flight: they complete, no new one begins; the rest go
    // after Start.
    void pauseWithSeveralInFlight()
    {
        Rig rig;
        rig.pipeline->setUploadsAtOnce(3);
        rig.service.setHolding(true);
        rig.pipeline->setHeld(true);
        for (int i = 0; i < 5; ++i) {
            rig.add(QStringLiteral("IMG_%1.jpg").arg(i));
        }
        rig.pipeline->setHeld(false);
        auto pass = rig.pipeline->processDueItems();
        QTRY_COMPARE(rig.service.inFlight(), 3);
        rig.pipeline->setHeld(true);
        rig.service.setHolding(false);
        rig.service.releaseAll();
        runTask(std::move(pass));
        QCOMPARE(rig.service.calls().size(), 3);
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.queued = 2, .done = 3}));
        rig.pipeline->setHeld(false);
        runTask(rig.pipeline->processDueItems());
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.done = 5}));
    }

    // A suspend cuts every running transfer: each item waits in its place, the cut
    // attempt not counted, and goes again whole.
    void suspendCutsEveryUploadInFlight()
    {
        Rig rig;
        rig.goOfflineAware();
        rig.pipeline->setUploadsAtOnce(3);
        rig.service.setHolding(true);
        rig.pipeline->setHeld(true);
        for (const QString& name : QStringList{"a.jpg", "b.jpg", "c.jpg"}) {
            rig.add(name);
        }
        rig.pipeline->setHeld(false);
        auto pass = rig.pipeline->processDueItems();
        QTRY_COMPARE(rig.service.inFlight(), 3);
        rig.service.setHolding(false);
        Q_EMIT rig.monitor->sleepStarting();
        runTask(std::move(pass));
        QCOMPARE(rig.service.calls().size(), 6); // each cut once, then sent again whole
        QCOMPARE(rig.pipeline->counters(), (UploadCounters{.done = 3}));
        for (const QString& name : QStringList{"a.jpg", "b.jpg", "c.jpg"}) {
            QCOMPARE(rig.item(name)->attempts, 1);
        }
        QVERIFY(rig.shown.isEmpty());
    }

    // Disposed (the application quits) with several in flight: their ends touch
    // nothing, and the pipeline can go at once.
    void quitWithSeveralInFlight()
    {
        auto rig = std::make_unique<Rig>();
        rig->pipeline->setUploadsAtOnce(3);
        rig->service.setHolding(true);
        rig->pipeline->setHeld(true);
        for (const QString& name : QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
            rig->add(name);
        }
        rig->pipeline->setHeld(false);
        auto pass = rig->pipeline->processDueItems();
        QTRY_COMPARE(rig->service.inFlight(), 3);
        QSignalSpy changed(&rig->pipeline->queue(), &UploadQueueRepository::changed);
        rig->pipeline->dispose();
        runTask(std::move(pass)); // the pass ends at once
        rig->service.releaseAll();
        QTRY_COMPARE(rig->service.inFlight(), 0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(rig->service.calls().size(), 3);
        rig->pipeline.reset();
    }
};

QTEST_GUILESS_MAIN(TestUploadPipeline)
#include "upload_pipeline_test.moc"
