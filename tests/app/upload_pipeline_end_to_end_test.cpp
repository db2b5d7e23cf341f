// The upload pipeline end to end: the real scanner on a temporary folder, the real
// readiness checker and service client, and the bundled local service over loopback.
// What the pipeline decides is in test_upload_pipeline.cpp, against a fake service;
// here are the uploads that must arrive intact, real writers, real failures of the
// service and the file system.

#include "app/app_controller.h"
#include "app/upload_pipeline.h"
#include "controller_fixture.h"
#include "core/history/upload_history.h"
#include "core/journal/upload_journal.h"
#include "core/scanner/polling_scanner.h"
#include "core/uploader/lumora_api_client.h"
#include "dev_service_process.h"
#include "platform/file_access.h"
#include "core/error.h"
#include "platform/system_error.h"
#include "run_task.h"
#include "test_http_server.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QLoggingCategory>
#include <QMutex>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

const QString kDemoKey = QStringLiteral("demo-key-123");
const QString kEvent = QStringLiteral("evt-summer-2024");
const QString kOtherEvent = QStringLiteral("evt-no-albums");

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Writes a file next to the folder, then moves it in: it appears complete.
QByteArray dropFile(const QString& folder, const QString& name, qint64 size, char fill)
{
    const QString staging = folder + QStringLiteral("/../staging-") + name;
    writeFile(staging, size, fill);
    QFile file(staging);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(folder + QLatin1Char('/') + name);
    if (!QFile::rename(staging, folder + QLatin1Char('/') + name)) {
        qFatal("cannot move %s into place", qPrintable(name));
    }
    return bytes;
}

// The real file system, except that one kind of call on a name containing "blocked"
// waits until the test lets it go, as a call on a stalled network mount does.
class BlockingCall : public FileAccess {
public:
    explicit BlockingCall(QString call)
        : call_(std::move(call))
    {
    }

    std::atomic<bool> entered{false};
    // The call gave up waiting: nothing let it go, because the thread that would have
    // (the window's) was the one waiting for it.
    std::atomic<bool> gaveUp{false};

    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

    bool isDirectory(const QString& path) const override
    {
        block(QStringLiteral("folder check"), path.toUtf8());
        return FileAccess::isDirectory(path);
    }

    std::optional<FileVersion> status(const QByteArray& path) const override
    {
        block(QStringLiteral("readiness status"), path);
        return FileAccess::status(path);
    }

    int openBeneath(const QByteArray& folder, const QByteArray& relative, const QString& displayPath) const override
    {
        block(QStringLiteral("upload open"), relative);
        return FileAccess::openBeneath(folder, relative, displayPath);
    }

private:
    void block(const QString& call, const QByteArray& path) const
    {
        if (call != call_ || !path.contains("blocked")) {
            return;
        }
        auto* self = const_cast<BlockingCall*>(this);
        self->entered = true;
        std::unique_lock lock(self->mutex_);
        if (!self->wake_.wait_for(lock, std::chrono::seconds(3), [self] { return self->released_; })) {
            self->gaveUp = true;
        }
    }

    QString call_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

std::optional<UploadQueueItem> itemNamed(const AppController& controller, const QString& fileName)
{
    for (const UploadQueueItem& item : controller.recentItems()) {
        if (item.fileName == fileName) {
            return item;
        }
    }
    return std::nullopt;
}

} // namespace

namespace {

// Every log line of the suite, debug included, as the code wrote it (before the log
// file's own redaction): none may hold the key, a presigned URL's signature or an
// Authorization header.
QMutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        const QMutexLocker lock(&logMutex);
        logLines << QString::fromLatin1(context.category ? context.category : "default") + QStringLiteral(": ")
                        + message;
    }
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

} // namespace

class TestUploadPipelineEndToEnd : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ControllerFixture> fixture_;
    std::unique_ptr<DevServiceProcess> service_;
    std::unique_ptr<AppController> controller_;
    QString watch_;
    QString historyPath_; // set: the controller keeps its history there
    int maxUploadingSeen_ = 0;

    QJsonArray uploads()
    {
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(service_->baseUrl().resolved(QUrl("/_dev/uploads")))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished() && !finished.wait(10000)) {
            return {};
        }
        return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("uploads")).toArray();
    }

    QStringList uploadedNames()
    {
        QStringList names;
        for (const QJsonValue& upload : uploads()) {
            names << upload.toObject().value(QStringLiteral("fileName")).toString();
        }
        return names;
    }

    bool startService(const QStringList& args = {})
    {
        service_ = std::make_unique<DevServiceProcess>();
        if (!service_->start(args)) {
            qWarning() << service_->errorText();
            return false;
        }
        return true;
    }

    // Drops `first`, waits until it is uploading (a service started with a delayed
    // upload holds it there), then drops `second` and waits until it is queued.
    bool secondQueuedBehindFirst(AppController& controller, const QString& first, const QString& second)
    {
        dropFile(watch_, first, 3000, first.at(0).toLatin1());
        if (!QTest::qWaitFor([&] { return controller.counters().uploading == 1; })) {
            return false;
        }
        dropFile(watch_, second, 3000, second.at(0).toLatin1());
        return QTest::qWaitFor([&] { return itemNamed(controller, second).has_value(); });
    }

    // A watching controller against the running service, its baseline taken.
    AppController& startWatching(std::optional<ReadinessRules> rules = std::nullopt,
                                 std::shared_ptr<const FileAccess> files = nullptr, QString journalPath = {})
    {
        fixture_->saveCompleteSetup(watch_, kEvent, kDemoKey);
        AppController::Dependencies deps = fixture_->dependencies(service_->baseUrl());
        deps.platform.fileAccess = std::move(files);
        deps.journalPath = std::move(journalPath);
        deps.historyPath = historyPath_;
        if (rules) {
            deps.readinessRules = *rules;
        }
        deps.inactivityLimit = 3s;
        controller_ = std::make_unique<AppController>(deps);
        connect(controller_.get(), &AppController::changed, this, [this] {
            maxUploadingSeen_ = std::max(maxUploadingSeen_, controller_->counters().uploading);
        });
        runTask(controller_->initialize());
        if (!runTask(controller_->startWatching())) {
            qFatal("watching did not start: %s", qPrintable(controller_->errorCode() ? controller_->errorCode()->describe() : QString()));
        }
        PollingScanner* scanner = controller_->findChild<PollingScanner*>();
        QDeadlineTimer deadline(10000);
        while (!scanner->isBaselineDone() && !deadline.hasExpired()) {
            QTest::qWait(10);
        }
        return *controller_;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("lumora.*.debug=true"));
        previousHandler = qInstallMessageHandler(captureLog);
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(previousHandler);
        const QMutexLocker lock(&logMutex);
        // The suite uploads: its outcomes were logged, so the scan had lines to read.
        QVERIFY2(logLines.filter(QStringLiteral("lumora.upload: Uploaded:")).size() > 0, qPrintable(logLines.join('\n')));
        for (const QString& line : std::as_const(logLines)) {
            for (const QString& secret : {kDemoKey, QStringLiteral("sig="), QStringLiteral("expires="),
                                          QStringLiteral("Authorization"), QStringLiteral("Bearer "),
                                          QStringLiteral("X-API-Key")}) {
                QVERIFY2(!line.contains(secret, Qt::CaseInsensitive), qPrintable(line));
            }
        }
    }

    void init()
    {
        fixture_ = std::make_unique<ControllerFixture>();
        watch_ = fixture_->dir.filePath(QStringLiteral("watch"));
        QDir().mkpath(watch_);
        maxUploadingSeen_ = 0;
        historyPath_.clear();
        // The cases below were written for one upload at a time; several at once have
        // their own rows.
        fixture_->preferences->setText(AppController::kUploadsAtOnceKey, QStringLiteral("1"));
    }

    void cleanup()
    {
        controller_.reset();
        service_.reset();
        fixture_.reset();
    }

    void newFilesArriveIntact_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::addRow("one at a time") << 1;
        QTest::addRow("three at once") << 3;
    }

    void newFilesArriveIntact()
    {
        QFETCH(int, atOnce);
        fixture_->preferences->setText(AppController::kUploadsAtOnceKey, QString::number(atOnce));
        QVERIFY(startService());
        dropFile(watch_, QStringLiteral("already-there.jpg"), 5000, 'a');
        historyPath_ = fixture_->dir.filePath(QStringLiteral("history.sqlite"));
        AppController& controller = startWatching();

        QHash<QString, QByteArray> hashes;
        const QStringList names{"IMG_0001.JPG", "clip.MOV", "IMG_0002.png", "movie.mp4", "vector.svg"};
        char fill = 'b';
        for (const QString& name : names) {
            hashes.insert(name, sha256Hex(dropFile(watch_, name, 200 * 1024 + fill, fill)));
            ++fill;
            QTest::qWait(60); // one poll apart, so enqueue order is the drop order
        }
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, int(names.size()), 30000);
        QCOMPARE(controller.counters().failed, 0);
        QVERIFY2(maxUploadingSeen_ >= 1 && maxUploadingSeen_ <= atOnce, qPrintable(QString::number(maxUploadingSeen_)));

        const QJsonArray arrived = uploads();
        // A file that is ready goes before one still settling (the video's longer
        // rule), so the order may differ from the drop order; the old file never goes.
        QStringList arrivedNames = uploadedNames();
        arrivedNames.sort();
        QStringList expectedNames = names;
        expectedNames.sort();
        QCOMPARE(arrivedNames, expectedNames);
        for (const QJsonValue& value : arrived) {
            const QJsonObject upload = value.toObject();
            const QString name = upload.value(QStringLiteral("fileName")).toString();
            QCOMPARE(upload.value(QStringLiteral("sha256")).toString().toLatin1(), hashes.value(name));
            QCOMPARE(upload.value(QStringLiteral("linkId")).toString(), kEvent);
            QVERIFY(upload.value(QStringLiteral("confirmed")).toBool());
            const std::optional<UploadQueueItem> item = itemNamed(controller, name);
            QVERIFY(item);
            QCOMPARE(upload.value(QStringLiteral("takenAt")).toInteger(), item->modifiedMs);
            QCOMPARE(item->attempts, 1);
        }

        // Each confirmed upload is a history line with the service's confirmation.
        QFuture<HistorySlice> page = controller.history()->page({}, 100);
        QTRY_VERIFY_WITH_TIMEOUT(page.isFinished(), 10000);
        const HistorySlice history = page.result();
        QCOMPARE(int(history.lines.size()), int(names.size()));
        QSet<QString> confirmations;
        for (const HistoryEntry& line : history.lines) {
            QVERIFY2(names.contains(line.fileName), qPrintable(line.fileName));
            QCOMPARE(line.linkId, kEvent);
            QCOMPARE(line.relativePath, line.fileName.toUtf8());
            QVERIFY(!line.confirmationId.isEmpty());
            confirmations.insert(line.confirmationId);
        }
        QCOMPARE(int(confirmations.size()), int(names.size()));
    }

    void fileStillBeingWrittenWaitsUntilSettled()
    {
        QVERIFY(startService());
        ReadinessRules rules;
        rules.photo = ReadinessRule{10s, 3, 0ms, 150ms};
        AppController& controller = startWatching(rules);
        QFile file(watch_ + QStringLiteral("/growing.jpg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray written;
        for (int i = 0; i < 40; ++i) {
            const QByteArray piece(4096, char('a' + i % 26));
            file.write(piece);
            file.flush();
            written += piece;
            QTest::qWait(15);
        }
        file.close();
        QTRY_VERIFY_WITH_TIMEOUT(controller.counters().queued == 0 && controller.counters().uploading == 0
                                     && controller.counters().done > 0,
                                 30000);
        // Every version the scanner saw is uploaded on its own, each with the final bytes.
        const QJsonArray arrived = uploads();
        QVERIFY(!arrived.isEmpty());
        for (const QJsonValue& upload : arrived) {
            QCOMPARE(upload.toObject().value(QStringLiteral("sha256")).toString().toLatin1(), sha256Hex(written));
        }
        QCOMPARE(controller.counters().failed, 0);
    }

    // A queued file deleted before its turn leaves the queue and the journal and is
    // counted; one whose folder went with it (a drive unplugged) waits as not ready.
    void deletedFileLeavesTheQueue_data()
    {
        QTest::addColumn<bool>("folderGoes");
        QTest::addRow("file deleted") << false;
        QTest::addRow("its folder gone too") << true;
    }

    void deletedFileLeavesTheQueue()
    {
        QFETCH(bool, folderGoes);
        // Hold the pass on a first upload (the service answers two of its requests late,
        // each within the inactivity limit), so the second file is gone before its turn
        // however quickly uploads go otherwise.
        QVERIFY(startService({"--fault", "endpoint=getuploadurl,kind=delay,ms=2000,count=1", "--fault",
                              "endpoint=confirmupload,kind=delay,ms=2000,count=1"}));
        const QString journalPath = fixture_->dir.filePath(QStringLiteral("journal.sqlite"));
        AppController& controller = startWatching(std::nullopt, nullptr, journalPath);
        dropFile(watch_, QStringLiteral("first.jpg"), 4096, 'x');
        QTRY_VERIFY(controller.counters().uploading > 0);
        dropFile(watch_, QStringLiteral("gone.jpg"), 4096, 'y');
        QTRY_VERIFY(itemNamed(controller, QStringLiteral("gone.jpg")));
        if (folderGoes) {
            // The watched folder is what a drive takes away.
            QVERIFY(QDir(watch_).removeRecursively());
        } else {
            QVERIFY(QFile::remove(watch_ + QStringLiteral("/gone.jpg")));
        }
        if (folderGoes) {
            QTRY_COMPARE_WITH_TIMEOUT(itemNamed(controller, QStringLiteral("gone.jpg"))->status, UploadStatus::failed,
                                      10000);
            const UploadQueueItem gone = *itemNamed(controller, QStringLiteral("gone.jpg"));
            QCOMPARE(gone.lastError, std::optional<AppError>(AppError{ErrorKind::fileNotReady, {}, {}, 0, false}));
            QCOMPARE(gone.attempts, 0);
            QCOMPARE(controller.removedCount(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(controller.removedCount(), 1, 10000);
        QVERIFY(!itemNamed(controller, QStringLiteral("gone.jpg")));
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 1, 10000);
        QCOMPARE(controller.counters(), (UploadCounters{.done = 1}));
        QCOMPARE(controller.errorCode(), std::nullopt);
        // Not retried: the clock passes every retry time and nothing comes back.
        fixture_->clock->advance(1h);
        PollingScanner* scanner = controller.findChild<PollingScanner*>();
        const std::uint64_t polls = scanner->finishedPollCount();
        QTRY_VERIFY_WITH_TIMEOUT(scanner->finishedPollCount() >= polls + 2, 10000); // processing ticks beside them
        QCOMPARE(controller.counters(), (UploadCounters{.done = 1}));

        // Nor does a restart bring it back from the journal.
        controller_.reset();
        UploadJournal journal(journalPath);
        QSignalSpy opened(&journal, &UploadJournal::opened);
        journal.open();
        QVERIFY(opened.wait(10000));
        QCOMPARE(journal.entriesAtOpen().size(), std::size_t(0));
    }

    // Writers as cameras, card readers and copy tools write, against the production
    // readiness rules: a file is uploaded once it is finished, and only what was
    // really in it is confirmed.
    void writersUploadFinishedFiles_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<bool>("onlyFinal"); // exactly one upload, the final bytes
        // Held open and written in steps: the read lease sees the writer, however long it pauses.
        for (const int pause : {500, 1200, 3000, 10000}) {
            QTest::addRow("held open, pauses of %d ms", pause) << QStringLiteral("held-open") << pause << true;
        }
        // cp from a pipe fed in steps (a 20 MB sparse file: the 200 MB of a real card
        // copy would only make the test longer, the writer behaves the same).
        QTest::addRow("cp of a sparse file, throttled") << QStringLiteral("cp") << 1000 << true;
        // Closed and reopened to append: short pauses never settle; long ones make
        // stable versions, each of which may be uploaded once.
        QTest::addRow("reopen-append, pauses shorter than the readiness window")
            << QStringLiteral("append") << 150 << false;
        QTest::addRow("reopen-append, pauses longer than the readiness window")
            << QStringLiteral("append") << 2500 << false;
        QTest::addRow("temporary name, then renamed") << QStringLiteral("rename") << 500 << true;
        QTest::addRow("truncated and rewritten in place, held open") << QStringLiteral("rewrite") << 1200 << true;
    }

    void writersUploadFinishedFiles()
    {
        QFETCH(QString, writer);
        QFETCH(int, pauseMs);
        QFETCH(bool, onlyFinal);
        QVERIFY(startService());
        const QString name = QStringLiteral("IMG_4711.JPG");
        const QString path = watch_ + QLatin1Char('/') + name;
        if (writer == QLatin1String("rewrite")) {
            writeFile(path, 50 * 1024, 'o'); // there before watching starts
        }
        AppController& controller = startWatching(ReadinessRules{});

        const int steps = writer == QLatin1String("held-open") && pauseMs >= 10000 ? 2 : 4;
        QByteArray finalBytes;
        QSet<QByteArray> versions; // every content the file had between two writes
        auto piece = [](int step, qsizetype size) {
            QByteArray bytes(size, char('a' + step));
            bytes[0] = char(0xFF);
            return bytes;
        };
        if (writer == QLatin1String("held-open") || writer == QLatin1String("rewrite")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            for (int step = 0; step < steps; ++step) {
                finalBytes += piece(step, 64 * 1024);
                QCOMPARE(file.write(piece(step, 64 * 1024)), 64 * 1024);
                QVERIFY(file.flush());
                QTest::qWait(pauseMs);
            }
            file.close();
        } else if (writer == QLatin1String("cp")) {
            QProcess copy;
            copy.start(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), QStringLiteral("/dev/stdin"), path});
            QVERIFY(copy.waitForStarted());
            for (int step = 0; step < 10; ++step) {
                QByteArray chunk(2 * 1024 * 1024, '\0'); // holes, as in a sparse source
                chunk.replace(0, 16, QByteArray(16, char('A' + step)));
                finalBytes += chunk;
                copy.write(chunk);
                QVERIFY(copy.waitForBytesWritten(10000));
                QTest::qWait(pauseMs);
            }
            copy.closeWriteChannel();
            QVERIFY(copy.waitForFinished(10000));
            QCOMPARE(copy.exitCode(), 0);
        } else if (writer == QLatin1String("append")) {
            for (int step = 0; step < steps; ++step) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::Append));
                finalBytes += piece(step, 40 * 1024);
                QCOMPARE(file.write(piece(step, 40 * 1024)), 40 * 1024);
                file.close();
                versions.insert(sha256Hex(finalBytes));
                QTest::qWait(pauseMs);
            }
        } else if (writer == QLatin1String("rename")) {
            const QString temporary = path + QStringLiteral(".tmp");
            QFile file(temporary);
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int step = 0; step < steps; ++step) {
                finalBytes += piece(step, 64 * 1024);
                file.write(piece(step, 64 * 1024));
                file.flush();
                QTest::qWait(pauseMs);
            }
            file.close();
            QVERIFY(QFile::rename(temporary, path));
        }
        const QByteArray finalHash = sha256Hex(finalBytes);
        QCOMPARE(sha256Hex([&] {
                     QFile file(path);
                     file.open(QIODevice::ReadOnly);
                     return file.readAll();
                 }()),
                 finalHash);

        // Until the final version is confirmed and nothing is left to do.
        auto confirmed = [&] {
            QList<QByteArray> hashes;
            for (const QJsonValue& value : uploads()) {
                const QJsonObject upload = value.toObject();
                if (upload.value(QStringLiteral("confirmed")).toBool()) {
                    hashes << upload.value(QStringLiteral("sha256")).toString().toLatin1();
                }
            }
            return hashes;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!confirmed().isEmpty() && confirmed().last() == finalHash
                                     && controller.counters().queued + controller.counters().uploading == 0,
                                 60000);
        QTest::qWait(1500); // a few more polls and passes: nothing else arrives
        const QList<QByteArray> hashes = confirmed();
        if (onlyFinal) {
            QCOMPARE(hashes, QList<QByteArray>{finalHash});
        } else {
            QCOMPARE(hashes.last(), finalHash);
            QCOMPARE(QSet<QByteArray>(hashes.begin(), hashes.end()).size(), hashes.size()); // once per version
            for (const QByteArray& hash : hashes) {
                QVERIFY2(versions.contains(hash), "a confirmed upload is not a version the file had");
            }
        }
        // One card for the file.
        int cards = 0;
        for (const UploadQueueItem& item : controller.recentItems()) {
            cards += item.fileName == name && item.status != UploadStatus::done ? 1 : 0;
        }
        QCOMPARE(cards, 0);
        QCOMPARE(controller.counters().failed, 0);
    }

    void blockingFileCallsLeaveTheWindowResponsive_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addRow("folder check when watching starts") << QStringLiteral("folder check");
        QTest::addRow("readiness status read") << QStringLiteral("readiness status");
        QTest::addRow("upload open") << QStringLiteral("upload open");
    }

    void blockingFileCallsLeaveTheWindowResponsive()
    {
        QFETCH(QString, call);
        QVERIFY(startService());
        const auto files = std::make_shared<BlockingCall>(call);
        const auto release = qScopeGuard([files] { files->release(); });
        if (call == QLatin1String("folder check")) {
            watch_ = fixture_->dir.filePath(QStringLiteral("blocked"));
            QDir().mkpath(watch_);
            fixture_->saveCompleteSetup(watch_, kEvent, kDemoKey);
            AppController::Dependencies deps = fixture_->dependencies(service_->baseUrl());
            deps.platform.fileAccess = files;
            controller_ = std::make_unique<AppController>(deps);
            runTask(controller_->initialize());
        } else {
            startWatching(std::nullopt, files);
        }
        std::optional<QCoro::Task<bool>> starting;
        if (call == QLatin1String("folder check")) {
            starting.emplace(controller_->startWatching());
        } else {
            dropFile(watch_, QStringLiteral("blocked.jpg"), 3000, 'b');
        }
        QTRY_VERIFY_WITH_TIMEOUT(files->entered.load(), 10000);

        // The call hangs; the window's thread goes on handling events.
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        QTest::qWait(300);
        QVERIFY2(ticks >= 15, qPrintable(QString::number(ticks)));

        files->release();
        QVERIFY2(!files->gaveUp, "the call blocked the window's thread");
        if (call == QLatin1String("folder check")) {
            QVERIFY(runTask(std::move(*starting)));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(controller_->counters().done, 1, 10000);
        }
    }

    void fileChangedDuringItsUploadIsNotConfirmed_data()
    {
        QTest::addColumn<bool>("sameSize");
        QTest::addRow("grown") << false;
        QTest::addRow("rewritten in place, same size") << true;
    }

    void fileChangedDuringItsUploadIsNotConfirmed()
    {
        QFETCH(bool, sameSize);
        // The storage holds its answer, so the file changes while its upload is under way.
        QVERIFY(startService({"--fault", "endpoint=upload,kind=delay,ms=800,count=1"}));
        AppController& controller = startWatching();
        const QString path = watch_ + QStringLiteral("/changing.jpg");
        const QByteArray first = dropFile(watch_, QStringLiteral("changing.jpg"), 64 * 1024, 'a');
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().uploading, 1, 10000);
        QByteArray final = first;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (sameSize) {
                final.fill('z');
                QCOMPARE(file.write(final), final.size());
            } else {
                QVERIFY(file.seek(file.size()));
                QCOMPARE(file.write(QByteArray(4096, 'b')), 4096);
                final += QByteArray(4096, 'b');
            }
            // A time the readiness check accepted can never come back.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        }
        QTRY_VERIFY_WITH_TIMEOUT(controller.counters().done == 1 && controller.counters().queued == 0
                                     && controller.counters().uploading == 0,
                                 20000);
        QTest::qWait(300);
        QList<QByteArray> confirmed;
        for (const QJsonValue& value : uploads()) {
            if (value.toObject().value(QStringLiteral("confirmed")).toBool()) {
                confirmed << value.toObject().value(QStringLiteral("sha256")).toString().toLatin1();
            }
        }
        QCOMPARE(confirmed, QList<QByteArray>{sha256Hex(final)});
        QCOMPARE(controller.counters().failed, 0);
        QCOMPARE(controller.errorCode(), std::nullopt); // a copy still going on is no fault
    }

    void serviceErrorThenScheduledRetry()
    {
        QVERIFY(startService({"--fault", "endpoint=getuploadurl,status=500,count=1"}));
        AppController& controller = startWatching();
        QSignalSpy changed(&controller, &AppController::changed);
        const QByteArray bytes = dropFile(watch_, QStringLiteral("retry.jpg"), 3000, 'r');
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().failed, 1, 10000);
        const UploadQueueItem failed = *itemNamed(controller, QStringLiteral("retry.jpg"));
        QVERIFY(failed.lastError);
        QCOMPARE(failed.lastError->kind, ErrorKind::serverFailed);
        QCOMPARE(failed.lastError->code, 500);
        QVERIFY2(failed.lastError->detail.contains(QStringLiteral("/getuploadurl")), qPrintable(failed.lastError->detail));
        QCOMPARE(controller.errorCode(), failed.lastError);
        QCOMPARE(failed.attempts, 1);
        QVERIFY(!failed.lastError->describe().contains(kDemoKey));
        // Enqueue, uploading, failed, then the controller's own notice for the error.
        QCOMPARE(changed.count(), 4);

        // Not due yet: the timer keeps ticking, nothing happens.
        QTest::qWait(200);
        QCOMPARE(controller.counters().failed, 1);
        fixture_->clock->advance(10s);
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 1, 10000);
        QCOMPARE(itemNamed(controller, QStringLiteral("retry.jpg"))->attempts, 2);
        QCOMPARE(uploads().first().toObject().value(QStringLiteral("sha256")).toString().toLatin1(), sha256Hex(bytes));
        // A later success leaves the earlier error in place.
        QCOMPARE(controller.errorCode(), failed.lastError);
    }

    // Pause lets the upload in hand finish, starts no other, and keeps noticing files:
    // they go up after Start, in the order they came.
    void pauseFinishesTheUploadInHandAndQueuesWhatComes()
    {
        QVERIFY(startService({"--fault", "endpoint=upload,kind=delay,ms=400,count=1"}));
        AppController& controller = startWatching();
        QVERIFY(secondQueuedBehindFirst(controller, QStringLiteral("one.jpg"), QStringLiteral("two.jpg")));
        runTask(controller.pauseWatching());
        QVERIFY(!controller.isWatching());
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 1, 10000);

        dropFile(watch_, QStringLiteral("three.jpg"), 3000, '3');
        QTRY_VERIFY_WITH_TIMEOUT(itemNamed(controller, QStringLiteral("three.jpg")), 10000);
        fixture_->clock->advance(1h);
        QTest::qWait(300);
        QCOMPARE(controller.counters(), (UploadCounters{.queued = 2, .done = 1}));
        QCOMPARE(controller.waitingCount(), 2);
        QCOMPARE(uploadedNames(), QStringList{"one.jpg"});

        QVERIFY(runTask(controller.startWatching()));
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 3, 10000);
        // Both waiting files are checked at once after Start; the first ready goes first.
        const QStringList names = uploadedNames();
        QCOMPARE(names.size(), 3);
        QCOMPARE(names.first(), QStringLiteral("one.jpg"));
        QCOMPARE(QSet<QString>(names.begin(), names.end()), (QSet<QString>{"one.jpg", "two.jpg", "three.jpg"}));
        QCOMPARE(maxUploadingSeen_, 1);
    }

    // A failure that every upload would meet is told at the first one, not at the
    // tenth attempt hours later; it goes once an upload succeeds.
    void failureOfEveryUploadIsToldAtOnce_data()
    {
        QTest::addColumn<QStringList>("serviceArgs");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("lasting");
        QTest::addColumn<int>("kind");
        QTest::addRow("key revoked (401)") << QStringList{"--fault", "endpoint=getuploadurl,status=401,count=1"}
                                           << false << true << int(ErrorKind::apiKeyRejected);
        QTest::addRow("key refused (403)") << QStringList{"--fault", "endpoint=getuploadurl,status=403,count=1"}
                                           << false << true << int(ErrorKind::apiKeyRejected);
        QTest::addRow("event deleted (404)") << QStringList{"--fault", "endpoint=getuploadurl,status=404,count=1"}
                                             << false << true << int(ErrorKind::serviceStatus);
        QTest::addRow("confirmation refused (401)")
            << QStringList{"--fault", "endpoint=confirmupload,status=401,count=1"} << false << true
            << int(ErrorKind::apiKeyRejected);
        QTest::addRow("certificate not trusted") << QStringList{} << true << true << int(ErrorKind::serviceUntrusted);
        QTest::addRow("storage URL refused once (403)") << QStringList{"--fault", "endpoint=upload,status=403,count=1"}
                                                        << false << false << int(ErrorKind::serviceStatus);
        QTest::addRow("server error (500)") << QStringList{"--fault", "endpoint=getuploadurl,status=500,count=1"}
                                            << false << false << int(ErrorKind::serverFailed);
    }

    void failureOfEveryUploadIsToldAtOnce()
    {
        QFETCH(QStringList, serviceArgs);
        QFETCH(bool, tls);
        QFETCH(bool, lasting);
        QFETCH(int, kind);
        service_ = std::make_unique<DevServiceProcess>();
        QVERIFY2(service_->start(serviceArgs, tls), qPrintable(service_->errorText()));
        AppController& controller = startWatching();
        dropFile(watch_, QStringLiteral("first.jpg"), 3000, 'f');
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().failed, 1, 10000);
        const UploadQueueItem failed = *itemNamed(controller, QStringLiteral("first.jpg"));
        QCOMPARE(failed.attempts, 1);
        QVERIFY(failed.lastError);
        QCOMPARE(int(failed.lastError->kind), kind);
        QCOMPARE(controller.pipeline().lastingFailure().has_value(), lasting);
        if (lasting) {
            QCOMPARE(controller.pipeline().lastingFailure(), failed.lastError);
        }
        if (tls) {
            return; // nothing trusts this service: no upload can succeed
        }
        fixture_->clock->advance(10s);
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 1, 10000);
        QCOMPARE(controller.pipeline().lastingFailure(), std::nullopt);
    }

    // A file that changes at every send is sent whole again three times at most; then
    // it must stay unchanged for the longer quiet time first.
    void fileChangingAtEverySendWaitsLongerAfterThreeResends()
    {
        QVERIFY(startService());
        ReadinessRules rules = fixture_->dependencies().readinessRules;
        rules.unstableQuiet = 1500ms;
        AppController& controller = startWatching(rules);
        const QString path = watch_ + QStringLiteral("/busy.jpg");
        // Each send meets a new version: the writer appends as the upload starts.
        QList<qint64> startedAt;
        QList<qint64> endedAt;
        QElapsedTimer clock;
        clock.start();
        bool uploading = false;
        connect(&controller, &AppController::changed, this, [&] {
            const bool now = controller.counters().uploading > 0;
            if (now == uploading) {
                return;
            }
            uploading = now;
            (now ? startedAt : endedAt).append(clock.elapsed());
            if (now && startedAt.size() <= 4) {
                QFile file(path);
                if (file.open(QIODevice::Append)) {
                    file.write(QByteArray(512, 'm'));
                }
            }
        });
        dropFile(watch_, QStringLiteral("busy.jpg"), 3000, 'b');
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 1, 30000);
        QCOMPARE(startedAt.size(), 5);
        // The first three re-sends follow at once; the fourth waited for the quiet time.
        QVERIFY2(startedAt[3] - endedAt[2] >= 1500, qPrintable(QString::number(startedAt[3] - endedAt[2])));
        QVERIFY2(startedAt[4] - endedAt[3] >= 1500, qPrintable(QString::number(startedAt[4] - endedAt[3])));
        const QJsonArray arrived = uploads();
        QCOMPARE(arrived.last().toObject().value(QStringLiteral("sha256")).toString().toLatin1(),
                 sha256Hex([&] {
                     QFile file(path);
                     file.open(QIODevice::ReadOnly);
                     return file.readAll();
                 }()));
        QCOMPARE(controller.errorCode(), std::nullopt);
    }

    void unconfirmedUploadFails()
    {
        // A service that takes the bytes but does not confirm.
        TestHttpServer server;
        const QUrl putUrl = server.url(QStringLiteral("/put/x?sig=1"));
        server.route("POST", "/getuploadurl",
                     TestResponse::json(QJsonDocument(QJsonObject{{"uploadUrl", putUrl.toString()},
                                                                  {"confirmationId", "c-1"}})
                                            .toJson()));
        server.route("PUT", "/put/x", TestResponse::empty(200));
        server.route("POST", "/confirmupload", TestResponse::json(R"({"success":"true"})"));
        fixture_->saveCompleteSetup(watch_, kEvent, kDemoKey);
        controller_ = std::make_unique<AppController>(fixture_->dependencies(server.baseUrl()));
        AppController& controller = *controller_;
        runTask(controller.initialize());
        QVERIFY(runTask(controller.startWatching()));
        QTRY_VERIFY(controller.findChild<PollingScanner*>()->isBaselineDone());
        dropFile(watch_, QStringLiteral("u.jpg"), 2048, 'u');
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().failed, 1, 10000);
        const UploadQueueItem item = *itemNamed(controller, QStringLiteral("u.jpg"));
        QCOMPARE(item.lastError, std::optional<AppError>(AppError{ErrorKind::notConfirmed, {}, {}, 0, false}));
        QCOMPARE(controller.errorCode(), std::nullopt);
        // The storage host never saw the key.
        for (const RecordedRequest& request : server.requests("/put/x")) {
            QVERIFY(!request.hasHeader("authorization"));
            QVERIFY(!request.hasHeader("x-api-key"));
        }
    }

    void uploadProgressIsPublished()
    {
        QVERIFY(startService());
        AppController& controller = startWatching();
        QSignalSpy progress(&controller, &AppController::uploadProgress);
        dropFile(watch_, QStringLiteral("big.mp4"), 8 * 1024 * 1024, 'v');
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 1, 30000);
        QVERIFY(!progress.isEmpty());
        const QList<QVariant> last = progress.last();
        QCOMPARE(last.at(0).toString(), itemNamed(controller, QStringLiteral("big.mp4"))->id);
        QCOMPARE(last.at(1).toLongLong(), 8 * 1024 * 1024);
        QCOMPARE(last.at(2).toLongLong(), 8 * 1024 * 1024);
    }

};

QTEST_GUILESS_MAIN(TestUploadPipelineEndToEnd)
#include "upload_pipeline_end_to_end_test.moc"
