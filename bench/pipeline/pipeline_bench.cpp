// The upload pipeline end to end: a real AppController (production readiness rules
// and 2-second intervals) watches a folder and uploads to the bundled service.
//
// 1. A burst: N photos of 3 MB dropped into the folder at once (renamed in from a
//    folder beside it). Our own overhead per file is the total time minus the waits
//    the rules impose: the delay until the poll that sees them, and per photo the
//    readiness check's two 400 ms pauses between its three samples.
//    Then the same three requests made by the client alone, one photo after the
//    other: what the burst spends per file beyond that is the pipeline's own
//    overhead (the transfer and the service's work are the floor, not overhead).
// 2. Latency: one 3 MB photo at a time is written and closed in the folder, at a
//    random point of the poll cycle; the time until the controller has its
//    confirmation from the service, M times.
//
// 3. Slow copy: 50 videos of 20 MB, each written in 10 steps over 5 s by a writer
//    that holds it open, four at a time, as a card reader or a file manager copies.
//    Uploads per file (goal 1.00) and bytes the storage received per byte of final
//    content (goal <= 1.01).
//
// Usage: lumora_bench_pipeline [photos=200] [single=20]
//        lumora_bench_pipeline slow-copy     (only the slow copy)

#include "bench_support.h"
#include "run_task.h"
#include "core/uploader/lumora_api_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

using namespace lumora;
using namespace lumora::bench;
using namespace std::chrono_literals;

namespace {

constexpr qint64 photoBytes = 3'000'000;

// Writes `files` files of `fileBytes` into `watched`, `parallel` at a time, each in
// `steps` writes `stepPause` apart while it stays open; then waits until the
// controller has nothing left and reports what the service received.
void slowCopy(const QString& watched, int files, qint64 fileBytes, int steps, std::chrono::milliseconds stepPause,
              int parallel)
{
    // A service of its own: it counts only what this part sends.
    DevService service;
    service.start();
    ControllerSetup setup;
    setup.saveSetup(watched);
    auto controller = std::make_unique<AppController>(setup.dependencies(service.baseUrl()));
    lumora::test::runTask(controller->initialize());
    if (!lumora::test::runTask(controller->startWatching())) {
        throw std::runtime_error("watching did not start");
    }
    runFor(1000ms);
    QElapsedTimer clock;
    clock.start();
    const qint64 stepBytes = fileBytes / steps;
    for (int first = 0; first < files; first += parallel) {
        std::vector<std::unique_ptr<QFile>> open;
        for (int i = first; i < std::min(files, first + parallel); ++i) {
            auto file = std::make_unique<QFile>(QStringLiteral("%1/CLIP_%2.mp4").arg(watched).arg(i, 4, 10, QLatin1Char('0')));
            if (!file->open(QIODevice::WriteOnly)) {
                throw std::runtime_error("cannot create a file in the watched folder");
            }
            open.push_back(std::move(file));
        }
        for (int step = 0; step < steps; ++step) {
            for (std::size_t i = 0; i < open.size(); ++i) {
                QByteArray bytes(stepBytes, char('a' + (first + int(i) + step) % 26));
                bytes.prepend(QByteArray::number(first + int(i)) + ':' + QByteArray::number(step));
                bytes.truncate(stepBytes);
                open[i]->write(bytes);
                open[i]->flush();
            }
            runFor(stepPause);
        }
        open.clear();
    }
    const double writtenS = double(clock.elapsed()) / 1000;
    const bool finished = waitUntil(
        [&] {
            const UploadCounters counters = controller->counters();
            return counters.done >= files && counters.queued + counters.uploading == 0;
        },
        std::chrono::milliseconds(files * 10000 + 60000));
    const double totalS = double(clock.elapsed()) / 1000;
    runFor(3000ms); // later polls: nothing more may arrive
    const UploadCounters counters = controller->counters();
    controller.reset();

    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(service.baseUrl().resolved(QUrl(QStringLiteral("/_dev/uploads")))));
    waitUntil([&] { return reply->isFinished(); }, 30s);
    const QJsonArray uploads =
        QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("uploads")).toArray();
    reply->deleteLater();
    int confirmed = 0;
    double bytesReceived = 0;
    for (const QJsonValue& value : uploads) {
        const QJsonObject upload = value.toObject();
        confirmed += upload.value(QStringLiteral("confirmed")).toBool() ? 1 : 0;
        bytesReceived += upload.value(QStringLiteral("size")).toDouble();
    }
    figure(QStringLiteral("slow copy: files x size, steps over time, at a time"),
           QStringLiteral("%1 x %2 MB, %3 steps over %4 s, %5 at a time")
               .arg(files)
               .arg(double(fileBytes) / 1e6)
               .arg(steps)
               .arg(double(steps * stepPause.count()) / 1000)
               .arg(parallel));
    figure(QStringLiteral("slow copy: writing took"), writtenS, 1, QStringLiteral("s"));
    figure(QStringLiteral("slow copy: first write to last confirmation"), totalS, 1, QStringLiteral("s"));
    figure(QStringLiteral("slow copy: finished"), finished ? QStringLiteral("yes") : QStringLiteral("no"));
    figure(QStringLiteral("slow copy: items done / failed"),
           QStringLiteral("%1 / %2").arg(counters.done).arg(counters.failed));
    figure(QStringLiteral("slow copy: uploads received / confirmed"),
           QStringLiteral("%1 / %2").arg(uploads.size()).arg(confirmed));
    const double perFile = double(confirmed) / files;
    const double bytesPerByte = bytesReceived / (double(files) * double(fileBytes));
    figure(QStringLiteral("slow copy: confirmed uploads per file"), perFile, 2);
    figure(QStringLiteral("slow copy: bytes received per byte of final content"), bytesPerByte, 3);
    ratio(QStringLiteral("slow copy: uploads per file (goal 1.00)"), perFile, 1.0);
    ratio(QStringLiteral("slow copy: bytes sent per final byte (budget 1.01)"), bytesPerByte, 1.01);
}

int total(const UploadCounters& counters)
{
    return counters.queued + counters.uploading + counters.done + counters.failed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == QLatin1String("slow-copy")) {
        try {
            QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-pipeline-XXXXXX"));
            const QString watched = scratch.filePath(QStringLiteral("watched"));
            QDir().mkpath(watched);
            slowCopy(watched, 50, 20'000'000, 10, 500ms, 4);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "pipeline benchmark failed: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    const int photos = args.size() > 1 ? args.at(1).toInt() : 200;
    const int singles = args.size() > 2 ? args.at(2).toInt() : 20;
    try {
        figure(QStringLiteral("machine load at start"), loadAverage());
        QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-pipeline-XXXXXX"));
        const QString watched = scratch.filePath(QStringLiteral("watched"));
        const QString staging = scratch.filePath(QStringLiteral("staging"));
        QDir().mkpath(watched);
        QDir().mkpath(staging);
        for (int i = 0; i < photos; ++i) {
            writeDataFile(QStringLiteral("%1/IMG_%2.jpg").arg(staging).arg(i, 4, 10, QLatin1Char('0')), photoBytes);
        }

        DevService service;
        service.start();
        ControllerSetup setup;
        setup.saveSetup(watched);
        const AppController::Dependencies deps = setup.dependencies(service.baseUrl());
        const double pauseMs = double(deps.readinessRules.photo.pause.count());
        const int pausesPerPhoto = deps.readinessRules.photo.equalSamplesNeeded - 1;
        auto controller = std::make_unique<AppController>(deps);
        lumora::test::runTask(controller->initialize());
        if (!lumora::test::runTask(controller->startWatching())) {
            throw std::runtime_error("watching did not start");
        }
        // The first poll of the empty folder is the baseline.
        runFor(1000ms);

        // 1. The burst.
        QElapsedTimer sinceDrop;
        qint64 firstEnqueuedNs = -1;
        const double cpuBefore = processCpuMs();
        // Where each file's time goes: from the previous file's confirmation (or the
        // enqueue) to its upload's start (readiness), and from there to its confirmation.
        std::vector<double> settleMs;
        std::vector<double> uploadMs;
        qint64 phaseStartNs = 0;
        int uploadingBefore = 0;
        int doneSoFar = 0;
        const auto connection = QObject::connect(controller.get(), &AppController::changed, [&] {
            const UploadCounters now = controller->counters();
            const qint64 at = sinceDrop.nsecsElapsed();
            if (firstEnqueuedNs < 0 && total(now) > 0) {
                firstEnqueuedNs = at;
                phaseStartNs = at;
            }
            if (now.uploading > uploadingBefore) {
                settleMs.push_back(double(at - phaseStartNs) / 1e6);
                phaseStartNs = at;
            }
            if (now.done > doneSoFar) {
                uploadMs.push_back(double(at - phaseStartNs) / 1e6);
                phaseStartNs = at;
            }
            uploadingBefore = now.uploading;
            doneSoFar = now.done;
        });
        sinceDrop.start();
        for (int i = 0; i < photos; ++i) {
            const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            if (!QFile::rename(staging + QLatin1Char('/') + name, watched + QLatin1Char('/') + name)) {
                throw std::runtime_error("cannot move a photo into the watched folder");
            }
        }
        const bool finished = waitUntil(
            [&] {
                const UploadCounters counters = controller->counters();
                return counters.done + counters.failed >= photos;
            },
            std::chrono::milliseconds(photos * 2000 + 60000));
        const double totalMs = double(sinceDrop.nsecsElapsed()) / 1e6;
        const double cpuMs = processCpuMs() - cpuBefore;
        QObject::disconnect(connection);
        const UploadCounters burst = controller->counters();
        if (!finished || burst.done != photos) {
            throw std::runtime_error(QStringLiteral("burst ended with %1 done, %2 failed")
                                         .arg(burst.done)
                                         .arg(burst.failed)
                                         .toStdString());
        }
        const double detectionMs = double(firstEnqueuedNs) / 1e6;
        const double readinessMs = photos * pausesPerPhoto * pauseMs;
        const double overheadPerFile = (totalMs - detectionMs - readinessMs) / photos;
        figure(QStringLiteral("photos dropped at once"), QString::number(photos));
        figure(QStringLiteral("photo size"), double(photoBytes) / 1e6, 1, QStringLiteral("MB"));
        figure(QStringLiteral("burst total, drop to last confirmation"), totalMs / 1000, 2, QStringLiteral("s"));
        figure(QStringLiteral("burst wait until the poll saw them (measured)"), detectionMs, 0, QStringLiteral("ms"));
        figure(QStringLiteral("burst readiness pauses imposed (photos x 2 x 400 ms)"), readinessMs / 1000, 1,
               QStringLiteral("s"));
        figure(QStringLiteral("burst processor time of the whole process, per file"), cpuMs / photos, 2,
               QStringLiteral("ms"));
        figure(QStringLiteral("burst per file: settling (readiness, 800 ms imposed), median"), median(settleMs), 1,
               QStringLiteral("ms"));
        figure(QStringLiteral("burst per file: settling, max"), maximum(settleMs), 1, QStringLiteral("ms"));
        figure(QStringLiteral("burst per file: upload (URL, PUT, confirmation), median"), median(uploadMs), 1,
               QStringLiteral("ms"));
        figure(QStringLiteral("burst per file: upload, max"), maximum(uploadMs), 1, QStringLiteral("ms"));
        figure(QStringLiteral("burst own overhead per file (total - waits) / photos"), overheadPerFile, 2,
               QStringLiteral("ms"));

        // 2. One at a time.
        std::vector<double> latencies;
        QElapsedTimer latency;
        qint64 confirmedNs = 0;
        int doneBefore = 0;
        QObject::connect(controller.get(), &AppController::changed, [&] {
            if (confirmedNs == 0 && latency.isValid() && controller->counters().done > doneBefore) {
                confirmedNs = latency.nsecsElapsed();
            }
        });
        QRandomGenerator phase(7);
        for (int i = 0; i < singles; ++i) {
            // A photo that follows the confirmation of the previous one at once would
            // always land at the same point of the 2-second poll cycle.
            runFor(std::chrono::milliseconds(phase.bounded(2000)));
            doneBefore = controller->counters().done;
            confirmedNs = 0;
            latency.invalidate();
            const QString path = QStringLiteral("%1/single_%2.jpg").arg(watched).arg(i, 3, 10, QLatin1Char('0'));
            writeDataFile(path, photoBytes); // closed on return
            latency.start();
            if (!waitUntil([&] { return confirmedNs != 0; }, 60s)) {
                throw std::runtime_error("a single photo was not confirmed within 60 s");
            }
            latencies.push_back(double(confirmedNs) / 1e6);
        }
        lumora::test::runTask(controller->pauseWatching());
        controller->dispose();
        controller.reset();

        // The floor set by the machine and the service: curl -T of one such photo to a
        // presigned URL of the same service, one at a time.
        std::vector<double> curlMs;
        {
            LumoraApiClient client(service.baseUrl());
            const QString photo = scratch.filePath(QStringLiteral("reference.jpg"));
            writeDataFile(photo, photoBytes);
            for (int i = 0; i < 10; ++i) {
                const UploadUrlResponse target = lumora::test::runTask(client.getUploadUrl(
                    kDemoKey, kDemoEvent, QStringLiteral("reference.jpg"), 1700000000000, std::nullopt));
                QProcess curl;
                curl.setProcessChannelMode(QProcess::ForwardedChannels);
                QElapsedTimer clock;
                clock.start();
                curl.start(QStringLiteral("curl"),
                           {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-o"),
                            QStringLiteral("/dev/null"), QStringLiteral("-H"), QStringLiteral("Content-Type: image/jpeg"),
                            QStringLiteral("-H"), QStringLiteral("Expect:"), QStringLiteral("-T"), photo,
                            target.uploadUrl.toString(QUrl::FullyEncoded)});
                if (!curl.waitForFinished(60000) || curl.exitCode() != 0) {
                    throw std::runtime_error("curl failed");
                }
                curlMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
        }
        // The same three requests made by the client directly, one photo after the
        // other: the transfer and the service's own work, which no pipeline can avoid.
        // What the burst spends per file beyond this is the pipeline's own overhead.
        std::vector<double> directMs;
        std::vector<double> urlMs;
        std::vector<double> putMs;
        std::vector<double> confirmMs;
        {
            LumoraApiClient client(service.baseUrl());
            const QString photo = scratch.filePath(QStringLiteral("direct.jpg"));
            writeDataFile(photo, photoBytes);
            for (int i = 0; i < 20; ++i) {
                QElapsedTimer clock;
                clock.start();
                const UploadUrlResponse target = lumora::test::runTask(client.getUploadUrl(
                    kDemoKey, kDemoEvent, QStringLiteral("direct.jpg"), 1700000000000, std::nullopt));
                const qint64 urlNs = clock.nsecsElapsed();
                lumora::test::runTask(client.uploadFileToPresignedUrl(photo, target.uploadUrl));
                const qint64 putNs = clock.nsecsElapsed();
                if (!lumora::test::runTask(client.confirmUpload(kDemoKey, target.confirmationId))) {
                    throw std::runtime_error("a direct upload was not confirmed");
                }
                const qint64 allNs = clock.nsecsElapsed();
                urlMs.push_back(double(urlNs) / 1e6);
                putMs.push_back(double(putNs - urlNs) / 1e6);
                confirmMs.push_back(double(allNs - putNs) / 1e6);
                directMs.push_back(double(allNs) / 1e6);
            }
        }
        const double pipelineOverhead = overheadPerFile - median(directMs);

        figure(QStringLiteral("single photo closed to confirmed, samples"), QString::number(singles));
        figure(QStringLiteral("single photo closed to confirmed, median"), median(latencies), 0, QStringLiteral("ms"));
        figure(QStringLiteral("single photo closed to confirmed, worst"), maximum(latencies), 0, QStringLiteral("ms"));
        figure(QStringLiteral("single photo, of which imposed: poll wait 0-2000 ms + readiness"),
               QStringLiteral("%1 ms").arg(pausesPerPhoto * pauseMs, 0, 'f', 0));
        figure(QStringLiteral("reference: curl -T of one 3 MB photo to a presigned URL, median of 10"),
               median(curlMs), 1, QStringLiteral("ms"));
        figure(QStringLiteral("burst per file beyond that curl PUT"), overheadPerFile - median(curlMs), 2,
               QStringLiteral("ms"));
        figure(QStringLiteral("reference: the client's own URL + PUT + confirmation of one photo, median of 20"),
               median(directMs), 1, QStringLiteral("ms"));
        figure(QStringLiteral("  of which upload URL, median"), median(urlMs), 1, QStringLiteral("ms"));
        figure(QStringLiteral("  of which PUT, median"), median(putMs), 1, QStringLiteral("ms"));
        figure(QStringLiteral("  of which confirmation, median"), median(confirmMs), 1, QStringLiteral("ms"));
        figure(QStringLiteral("pipeline's own overhead per file (burst per file - that upload)"), pipelineOverhead,
               2, QStringLiteral("ms"));
        {
            const QString slowWatched = scratch.filePath(QStringLiteral("slow-copy"));
            QDir().mkpath(slowWatched);
            slowCopy(slowWatched, 50, 20'000'000, 10, 500ms, 4);
        }
        figure(QStringLiteral("machine load at end"), loadAverage());
        ratio(QStringLiteral("burst per file, waits taken out, transfer and service included (budget 15 ms)"),
              overheadPerFile, 15);
        ratio(QStringLiteral("pipeline's own overhead per file (budget 15 ms)"), std::max(pipelineOverhead, 0.0), 15);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pipeline benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
