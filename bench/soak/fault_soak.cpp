/*
 * Drives the upload controller against a development service that is told to fail a share of its
 * requests, and judges whether the planned files still arrive with their bytes intact. One seeded
 * generator yields the plan and the file contents. A 20 ms tick on a single event loop drops files
 * when they fall due, looks for the end of the run, moves the fixture clock forward to the next
 * retry and notices a deadline or a hang. Afterwards the controller is disposed, and the queue
 * items, the service's upload list and its request log are folded into one report. Files and
 * uploads are matched by bare name, so names must stay unique.
 */
#include "fault_soak.h"

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "core/queue/upload_queue_repository.h"
#include "core/scanner/polling_scanner.h"
#include "dev_service_process.h"
#include "run_task.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator64>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace lumora::soak {

namespace {

using namespace std::chrono_literals;

const QString kApiKey = QStringLiteral("demo-key-123");
const QString kEvent = QStringLiteral("evt-summer-2024");

struct PlannedFile {
    QString relativeDir;
    QString name;
    qint64 size = 0;
    // Milliseconds of real time after the drop timer starts, not a time on the fixture clock.
    qint64 dropAtMs = 0;
    QByteArray sha256; // hex, known once written
    bool dropped = false;
};

// One upload as the service lists it; a file that was sent again has several of these under the
// same name.
struct Arrival {
    QByteArray sha256;
    bool confirmed = false;
};

// Draws folder, kind, extension, size and drop time for each file in that order from the shared
// generator. Adding, removing or reordering a draw changes the plan, and the file contents drawn
// later, for a given seed.
std::vector<PlannedFile> planFiles(const SoakOptions& options, QRandomGenerator64& random)
{
    // The empty entry is the watched folder itself. "new/later" is not created before watching
    // starts, so the scanner has to pick up a folder that appears with its first file.
    static const QStringList folders{QString(),   QStringLiteral("2024"),         QStringLiteral("2024/summer"),
                                     QStringLiteral("2024/summer/day 1"), QStringLiteral("raw"),
                                     QStringLiteral("phone/DCIM/Camera"), QStringLiteral("new/later")};
    static const QStringList photoExtensions{".jpg", ".JPG", ".jpeg", ".png", ".svg"};
    static const QStringList videoExtensions{".mp4", ".mov", ".MOV"};
    // Spreads sizes evenly over their logarithm, so small files are as well represented as large
    // ones: between 1024 bytes and 1 MiB a draw of 0.5 gives about 32 KiB, not 512 KiB. If `high`
    // is below `low` the range shrinks to a point and the size comes out at about `low`.
    const auto logUniform = [&random](qint64 low, qint64 high) {
        const double lo = std::log(double(low));
        const double hi = std::log(double(std::max(low, high)));
        return qint64(std::exp(lo + random.generateDouble() * (hi - lo)));
    };

    std::vector<PlannedFile> files;
    for (int i = 0; i < options.files; ++i) {
        PlannedFile file;
        file.relativeDir = folders.at(int(random.bounded(quint64(folders.size()))));
        const bool video = random.generateDouble() < options.videoShare;
        const QStringList& extensions = video ? videoExtensions : photoExtensions;
        const QString extension = extensions.at(int(random.bounded(quint64(extensions.size()))));
        // Unique names: the service records only the last path component.
        file.name = QStringLiteral("%1_%2%3").arg(video ? "VID" : "IMG").arg(i, 4, 10, QLatin1Char('0')).arg(extension);
        file.size = video ? logUniform(256 * 1024, options.maxVideoBytes) : logUniform(1024, options.maxPhotoBytes);
        file.dropAtMs = qint64(random.generateDouble() * double(options.dropSpan.count()));
        files.push_back(file);
    }
    // The tick stops at the first file that is not yet due, so it relies on this order; an early
    // file behind a late one would be held back.
    std::sort(files.begin(), files.end(), [](const PlannedFile& a, const PlannedFile& b) { return a.dropAtMs < b.dropAtMs; });
    return files;
}

// Random bytes written beside the tree, then moved in, so the file appears whole.
void dropFile(PlannedFile& file, const QString& watch, const QString& staging, QRandomGenerator64& random)
{
    const QString target = QDir(watch).filePath(file.relativeDir.isEmpty() ? file.name : file.relativeDir + '/' + file.name);
    // Staging is flat, without the relative folder; this works because names are unique across the
    // whole plan.
    const QString staged = QDir(staging).filePath(file.name);
    QFile out(staged);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("soak: cannot write %s", qPrintable(staged));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // 32 * 1024 values of 8 bytes make a 256 KiB chunk. The chunk is refilled whole even when only
    // part of it is used: a file of 300000 bytes takes 262144 bytes from the first fill and 37856
    // from the second.
    std::vector<quint64> chunk(32 * 1024);
    qint64 left = file.size;
    while (left > 0) {
        random.fillRange(chunk.data(), qsizetype(chunk.size()));
        const qint64 n = std::min<qint64>(left, qint64(chunk.size() * sizeof(quint64)));
        const char* bytes = reinterpret_cast<const char*>(chunk.data());
        out.write(bytes, n);
        // Hashes the same bytes that go to the file, so the expected sum needs no second read of
        // it.
        hash.addData(QByteArrayView(bytes, n));
        left -= n;
    }
    // Closing flushes buffered bytes; it has to come before the rename, or the scanner could see a
    // file that is still short.
    out.close();
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (!QFile::rename(staged, target)) {
        qFatal("soak: cannot move %s into place", qPrintable(target));
    }
    // Stored in the caller's plan entry as lower-case hex text; the check against the service's
    // list at the end compares it as text.
    file.sha256 = hash.result().toHex();
    file.dropped = true;
}

// One --fault per endpoint and kind. "The first matching fault wins" and each draws on
// its own, so later ones get a higher conditional rate: every kind ends up with an
// equal share of `requestRate`.
QStringList faultArguments(double requestRate)
{
    static const QStringList endpoints{"getuploadurl", "upload", "confirmupload"};
    static const QStringList kinds{"status=500", "status=503", "kind=reset", "kind=drop", "kind=stall", "kind=garbage"};
    QStringList args;
    const double share = requestRate / double(kinds.size());
    for (const QString& endpoint : endpoints) {
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            // For a request rate of 0.06 the share is 0.01: the first kind gets 0.01, the second
            // 0.01 / 0.99 = 0.010101 and the sixth 0.01 / 0.95 = 0.010526. At a request rate of 1
            // the last kind reaches 1, and the cap keeps rounding from pushing it above that.
            const double rate = std::min(1.0, share / (1.0 - double(i) * share));
            args << QStringLiteral("--fault")
                 << QStringLiteral("endpoint=%1,%2,rate=%3").arg(endpoint, kinds.at(i), QString::number(rate, 'f', 6));
        }
    }
    return args;
}

// Blocks in a local event loop until the service answers or 30 seconds pass. An answer that is
// missing, cut short or not JSON gives an empty array, which the caller then reports as files not
// confirmed.
QJsonArray fetchUploads(const QUrl& baseUrl)
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(baseUrl.resolved(QUrl("/_dev/uploads")))));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30s, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        loop.exec();
    }
    return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("uploads")).toArray();
}

// Expects one JSON object per line. A line that does not parse has an empty endpoint and is passed
// over, like those of endpoints outside the three steps of an upload.
void readRequestLog(const QString& path, SoakReport& report)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly)) {
        report.problems << QStringLiteral("request log missing");
        return;
    }
    while (!log.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(log.readLine()).object();
        const QString endpoint = line.value(QStringLiteral("endpoint")).toString();
        if (endpoint != QLatin1String("getuploadurl") && endpoint != QLatin1String("upload")
            && endpoint != QLatin1String("confirmupload")) {
            continue;
        }
        ++report.requests;
        const QString fault = line.value(QStringLiteral("fault")).toString();
        if (fault.isEmpty()) {
            continue;
        }
        ++report.faultsInjected;
        // Takes the second comma-separated part of the fault text:
        // "endpoint=upload,kind=reset,rate=0.01" is counted under "upload/reset", and "status=500"
        // in that place under "upload/status 500".
        QString kind = fault.section(',', 1, 1);
        kind.remove(QStringLiteral("kind="));
        kind.replace(QStringLiteral("status="), QStringLiteral("status "));
        report.faultsByKind[endpoint + '/' + kind] += 1;
    }
}

} // namespace

// Duplicate uploads do not fail a run, nor does an item that succeeded on its last permitted
// attempt; they are only reported. Any entry in `problems` does fail it, so put nothing there that
// is merely informative.
bool SoakReport::ok() const
{
    return problems.isEmpty() && !hung && !timedOut && corruptUploads == 0 && filesConfirmedIntact == files;
}

void SoakReport::print(QTextStream& out) const
{
    out << "files: " << files << '\n'
        << "bytes: " << bytes << '\n'
        << "queue_items: " << items << '\n'
        << "files_confirmed_intact: " << filesConfirmedIntact << '\n'
        << "corrupt_uploads: " << corruptUploads << '\n'
        << "attempts_total: " << totalAttempts << '\n'
        << "attempts_max_per_file: " << maxAttemptsPerFile << '\n'
        << "items_at_attempt_limit: " << itemsAtAttemptLimit << '\n'
        << "items_given_up: " << itemsGivenUp << '\n'
        << "duplicate_uploads: " << duplicateUploads << '\n'
        << "duplicate_confirmed_uploads: " << duplicateConfirmedUploads << '\n'
        << "files_with_duplicates: " << filesWithDuplicates << '\n'
        << "requests: " << requests << '\n'
        << "request_fault_rate_configured: " << QString::number(requestFaultRate, 'f', 4) << '\n'
        << "faults_injected: " << faultsInjected << '\n';
    for (auto it = faultsByKind.cbegin(); it != faultsByKind.cend(); ++it) {
        out << "fault " << it.key() << ": " << it.value() << '\n';
    }
    out << "clock_advanced_s: " << clockAdvancedSeconds << '\n'
        << "hung: " << (hung ? "yes" : "no") << '\n'
        << "timed_out: " << (timedOut ? "yes" : "no") << '\n'
        << "wall_time_s: " << QString::number(double(wallMs) / 1000.0, 'f', 1) << '\n';
    for (const QString& problem : problems) {
        out << "problem: " << problem << '\n';
    }
    out << "result: " << (ok() ? "ok" : "FAILED") << '\n';
    out.flush();
}

// Failures during set-up return early with a problem in the report, so ok() is false even though
// no file was tried.
SoakReport runFaultSoak(const SoakOptions& options)
{
    SoakReport report;
    report.files = options.files;
    QElapsedTimer wall;
    wall.start();
    QTextStream console(stderr);

    QRandomGenerator64 random(options.seed);
    std::vector<PlannedFile> files = planFiles(options, random);
    for (const PlannedFile& file : files) {
        report.bytes += file.size;
    }

    // Declared before the service and the controller and therefore destroyed after them; the
    // controller works with the fixture's folder and clock.
    test::ControllerFixture fixture;
    const QString watch = fixture.dir.filePath(QStringLiteral("watch"));
    const QString staging = fixture.dir.filePath(QStringLiteral("staging"));
    QDir().mkpath(staging);
    // Part of the tree exists before watching starts; the rest appears with its files.
    for (const QString& folder : {QStringLiteral("2024/summer/day 1"), QStringLiteral("raw"), QStringLiteral("phone")}) {
        QDir().mkpath(QDir(watch).filePath(folder));
    }

    // An attempt is three requests; each fails on its own.
    report.requestFaultRate = 1.0 - std::pow(1.0 - options.attemptFaultRate, 1.0 / 3.0);
    test::DevServiceProcess service;
    QStringList serviceArgs = faultArguments(report.requestFaultRate);
    serviceArgs << QStringLiteral("--seed") << QString::number(options.seed);
    if (!service.start(serviceArgs)) {
        report.problems << QStringLiteral("service did not start: ") + service.errorText();
        return report;
    }

    fixture.saveCompleteSetup(watch, kEvent, kApiKey);
    AppController::Dependencies deps = fixture.dependencies(service.baseUrl());
    deps.inactivityLimit = options.inactivityLimit;
    deps.pollInterval = 100ms;
    deps.processingInterval = 50ms;
    deps.readinessRules.photo = ReadinessRule{10s, 3, 0ms, 20ms};
    deps.readinessRules.video = ReadinessRule{10s, 7, 100ms, 20ms};
    AppController controller(deps);
    test::runTask(controller.initialize());
    if (!test::runTask(controller.startWatching())) {
        report.problems << QStringLiteral("watching did not start: ") + (controller.errorCode() ? controller.errorCode()->describe() : QString());
        return report;
    }
    // Both objects are children of the controller and belong to it; do not delete them here.
    auto* scanner = controller.findChild<PollingScanner*>();
    auto* queue = controller.findChild<UploadQueueRepository*>();
    // No file is dropped before the first scan has ended or 30 seconds have passed. When the time
    // runs out the run goes on regardless.
    const QDeadlineTimer baselineDeadline(30s);
    while (!scanner->isBaselineDone() && !baselineDeadline.hasExpired()) {
        QEventLoop().processEvents(QEventLoop::AllEvents, 20);
    }

    QStringList itemIds;
    QObject::connect(scanner, &PollingScanner::candidateFound, &controller,
                     [&itemIds](const ScanCandidate& candidate) {
                         // The fingerprint doubles as the id of the queue item. A candidate
                         // reported again must not be added twice, since the end of the run is
                         // recognised by comparing this list's size with the number of files.
                         if (!itemIds.contains(candidate.fingerprint)) {
                             itemIds << candidate.fingerprint;
                         }
                     });
    // Time since anything last moved. Controller changes, upload progress, file drops and clock
    // jumps restart it, and only an unbroken pause longer than `hangLimit` counts as a hang. That
    // limit must therefore exceed the quiet stretches between drops.
    QElapsedTimer sinceMovement;
    sinceMovement.start();
    QObject::connect(&controller, &AppController::changed, &controller, [&sinceMovement] { sinceMovement.restart(); });
    QObject::connect(&controller, &AppController::uploadProgress, &controller,
                     [&sinceMovement] { sinceMovement.restart(); });

    QElapsedTimer run;
    // Drop times and the deadline count from here, so set-up and the first scan do not use them
    // up; `wall` covers those as well.
    run.start();
    std::size_t nextDrop = 0;
    const QDateTime clockStart = fixture.clock->now();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(20ms);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // Drops all files that have fallen due since the last tick, because writing a large file
        // can take longer than one tick.
        while (nextDrop < files.size() && files[nextDrop].dropAtMs <= run.elapsed()) {
            dropFile(files[nextDrop++], watch, staging, random);
            sinceMovement.restart();
        }
        // Checked before the settled test, so a run that settles only after the deadline is still
        // reported as timed out.
        if (run.elapsed() > options.deadline.count()) {
            report.timedOut = true;
            loop.quit();
            return;
        }
        const UploadCounters counters = controller.counters();
        // Starts true only when all files are dropped and at least as many candidates were seen;
        // the loop below then clears it for an item that still has work ahead.
        bool allSettled = nextDrop == files.size() && itemIds.size() >= qsizetype(files.size());
        std::optional<QDateTime> nextDue;
        for (const QString& id : std::as_const(itemIds)) {
            const std::optional<UploadQueueItem> item = queue->item(id);
            if (!item || item->status == UploadStatus::done) {
                continue;
            }
            // Failed with no attempts left is final. It ends the wait for this item here and is
            // reported as given up after the loop.
            if (item->status == UploadStatus::failed && !hasAttemptsLeft(item->attempts)) {
                continue;
            }
            allSettled = false;
            // Keeps the earliest retry: with items due at 12:05 and 12:02 the result is 12:02, so
            // the jump below never skips past a retry that should come first.
            if (item->status == UploadStatus::failed && item->nextRetryAt && (!nextDue || *item->nextRetryAt < *nextDue)) {
                nextDue = item->nextRetryAt;
            }
        }
        if (allSettled) {
            loop.quit();
            return;
        }
        // Only retries left: jump to the earliest one instead of waiting minutes for it.
        if (counters.queued == 0 && counters.uploading == 0 && nextDue && *nextDue > fixture.clock->now()) {
            fixture.clock->set(*nextDue);
            sinceMovement.restart();
        }
        if (sinceMovement.elapsed() > options.hangLimit.count()) {
            report.hung = true;
            for (const UploadQueueItem& item : controller.recentItems()) {
                if (item.status == UploadStatus::uploading || item.status == UploadStatus::queued) {
                    report.problems << QStringLiteral("stuck: %1 (%2 attempts)").arg(item.fileName).arg(item.attempts);
                }
            }
            loop.quit();
        }
    });
    tick.start();
    if (options.verbose) {
        console << "soak: " << files.size() << " files, " << report.bytes << " bytes, request fault rate "
                << report.requestFaultRate << '\n';
        console.flush();
    }
    loop.exec();
    tick.stop();
    report.clockAdvancedSeconds = clockStart.secsTo(fixture.clock->now());
    // Stops the controller before the results are read. The queue is still queried below, so
    // dispose() must leave the repository alive and readable.
    controller.dispose();

    // Outcome per queue item.
    report.items = int(itemIds.size());
    for (const QString& id : std::as_const(itemIds)) {
        const std::optional<UploadQueueItem> item = queue->item(id);
        if (!item) {
            continue;
        }
        report.totalAttempts += int(item->attempts);
        report.maxAttemptsPerFile = std::max(report.maxAttemptsPerFile, int(item->attempts));
        // Also counts items whose last permitted attempt succeeded; `itemsGivenUp` holds just
        // those that ended as failed.
        if (!hasAttemptsLeft(item->attempts)) {
            ++report.itemsAtAttemptLimit;
        }
        if (item->status == UploadStatus::failed && !hasAttemptsLeft(item->attempts)) {
            ++report.itemsGivenUp;
            report.problems << QStringLiteral("given up: %1: %2").arg(item->fileName, item->lastError ? item->lastError->describe() : QString());
        } else if (item->status != UploadStatus::done) {
            report.problems << QStringLiteral("not done: %1").arg(item->fileName);
        }
    }
    // Catches both directions: fewer items mean files the scanner did not report, more mean that
    // one file yielded several fingerprints.
    if (report.items != report.files) {
        report.problems << QStringLiteral("%1 queue items for %2 files").arg(report.items).arg(report.files);
    }

    // Outcome at the service: every file confirmed with its bytes, and the repeats.
    QHash<QString, QList<Arrival>> arrivals;
    for (const QJsonValue& value : fetchUploads(service.baseUrl())) {
        const QJsonObject upload = value.toObject();
        arrivals[upload.value(QStringLiteral("fileName")).toString()]
            << Arrival{upload.value(QStringLiteral("sha256")).toString().toLatin1(),
                       upload.value(QStringLiteral("confirmed")).toBool()};
    }
    // Walks the plan rather than the arrivals, so a file that never reached the service, or was
    // never dropped because the run ended early, is reported too.
    for (const PlannedFile& file : files) {
        const QList<Arrival> arrived = arrivals.value(file.name);
        bool intactAndConfirmed = false;
        int confirmed = 0;
        for (const Arrival& arrival : arrived) {
            if (arrival.sha256 != file.sha256) {
                ++report.corruptUploads;
                report.problems << QStringLiteral("corrupt upload of %1").arg(file.name);
            }
            confirmed += arrival.confirmed ? 1 : 0;
            // One and the same upload must be both confirmed and intact; a confirmed corrupt copy
            // beside an unconfirmed good one does not count.
            intactAndConfirmed = intactAndConfirmed || (arrival.confirmed && arrival.sha256 == file.sha256);
        }
        report.filesConfirmedIntact += intactAndConfirmed ? 1 : 0;
        if (!intactAndConfirmed) {
            report.problems << QStringLiteral("not confirmed intact: %1").arg(file.name);
        }
        // Three arrivals of which two are confirmed add 1 to the files with duplicates, 2 to the
        // duplicate uploads and 1 to the duplicate confirmed ones.
        if (arrived.size() > 1) {
            ++report.filesWithDuplicates;
            report.duplicateUploads += int(arrived.size()) - 1;
        }
        report.duplicateConfirmedUploads += std::max(0, confirmed - 1);
    }
    readRequestLog(service.requestLogPath(), report);
    report.wallMs = wall.elapsed();
    return report;
}

} // namespace lumora::soak
