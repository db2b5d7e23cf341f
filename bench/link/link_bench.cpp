// Uploads over a link: a real AppController (production readiness rules and
// intervals, a journal and a history in a scratch folder) watches a folder and uploads
// over HTTPS to the bundled service, directly on loopback or through LinkRelay, a
// user-space link with a round-trip time, a total uplink rate and a rate per
// connection (in a child process of its own, so its work is not counted as ours).
// "Uploads at the same time" is set through the preference `uploads_at_once`.
//
// 1. loopback: N finished photos of 2 MB appear at once (renamed into the folder),
//    one upload at a time; the last confirmation next to the protocol's floor, a
//    plain keep-alive libcurl client making the three requests per file back to back
//    for the same files in the same run. Processor time per uploaded byte next to
//    that client's (which spends its time in libcurl); memory per upload in flight.
// 2. venue: the link at 60 ms round trip, 40 Mbit/s in total, 8 Mbit/s per
//    connection; 60 photos of 8 MB at once, one at a time and with the default (3).
// 3. video: a 2 GB video copied into the folder over 60 s while 50 photos of 2 MB
//    arrive; how many photos are confirmed before the copy ends.
// Connections and TLS handshakes of each run come from the service's request log.
//
// Usage: lumora_bench_link [--quick] [--sparse-video] [--photos N] [loopback] [venue] [video]
//        (all three when none is named; --quick: smaller sizes, to check it runs;
//        --sparse-video: the video grows without disk blocks; --photos: loopback's N)
//        lumora_bench_link relay ADDRESS PORT TARGET_PORT RTT_MS TOTAL_MBIT CONNECTION_MBIT
//        (the link alone, until SIGTERM; used by the benchmark itself)

#include "bench_support.h"
#include "link_relay.h"
#include "plain_client.h"
#include "run_task.h"

#include "app/app_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

using namespace lumora;
using namespace lumora::bench;
using namespace std::chrono_literals;

namespace {

const QString kUploadsAtOnce = QStringLiteral("uploads_at_once");
constexpr int kDefaultUploadsAtOnce = 3;

struct Budget {
    QString name;
    bool met = false;
};
std::vector<Budget> budgets;

void budget(const QString& name, double measured, double limit, bool isCeiling = true)
{
    ratio(name, measured, limit, isCeiling);
    const double value = limit == 0 ? 0 : measured / limit;
    budgets.push_back(Budget{name, isCeiling ? value <= 1.0 : value >= 1.0});
}

// ---- the link in a child process

LinkRelay* runningRelay = nullptr;

void stopRelay(int)
{
    if (runningRelay) {
        runningRelay->stop();
    }
}

int relayMain(const QStringList& args)
{
    if (args.size() < 8) {
        std::fprintf(stderr, "relay ADDRESS PORT TARGET_PORT RTT_MS TOTAL_MBIT CONNECTION_MBIT\n");
        return 2;
    }
    LinkShape shape;
    shape.roundTrip = std::chrono::milliseconds(args.at(5).toInt());
    shape.totalBitsPerSecond = args.at(6).toDouble() * 1e6;
    shape.perConnectionBitsPerSecond = args.at(7).toDouble() * 1e6;
    LinkRelay relay(args.at(2), quint16(args.at(3).toUInt()), quint16(args.at(4).toUInt()), shape);
    runningRelay = &relay;
    std::signal(SIGTERM, &stopRelay);
    std::printf("ready\n");
    std::fflush(stdout);
    relay.run();
    runningRelay = nullptr;
    std::printf("connections %lld\nbytes up %lld\n", static_cast<long long>(relay.connectionsAccepted()),
                static_cast<long long>(relay.bytesUp()));
    std::fflush(stdout);
    return 0;
}

class RelayProcess {
public:
    RelayProcess(const QString& address, int port, const LinkShape& shape)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("relay"), address, QString::number(port), QString::number(port),
                        QString::number(shape.roundTrip.count()), QString::number(shape.totalBitsPerSecond / 1e6),
                        QString::number(shape.perConnectionBitsPerSecond / 1e6)});
        if (!process_.waitForReadyRead(10000) || !process_.readLine().startsWith("ready")) {
            throw std::runtime_error("the link relay did not start: " + process_.readAllStandardError().toStdString());
        }
    }
    ~RelayProcess() { stop(); }

    // Stops the relay; its closing figures.
    QByteArray stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            process_.waitForFinished(10000);
            closing_ = process_.readAllStandardOutput();
        }
        return closing_;
    }

private:
    QProcess process_;
    QByteArray closing_;
};

// ---- helpers

void removeFiles(const QString& dir)
{
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile::remove(it.next());
    }
}

QStringList stagePhotos(const QString& staging, int count, qint64 bytes, const QString& prefix)
{
    QDir().mkpath(staging);
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << QStringLiteral("%1_%2.jpg").arg(prefix).arg(i, 4, 10, QLatin1Char('0'));
        writeDataFile(staging + QLatin1Char('/') + names.last(), bytes);
    }
    return names;
}

// Connections and TLS handshakes seen by the service since `fromLine` of its log.
struct Handshakes {
    int connections = 0;
    int full = 0;
    int resumed = 0;
    int requests = 0;
    int lines = 0; // where the next count starts
};

int logLines(const QString& logPath)
{
    QFile log(logPath);
    return log.open(QIODevice::ReadOnly) ? int(log.readAll().count('\n')) : 0;
}

// The service writes a request's line once its reply is out: the client may have
// its reply first. Waits (a few seconds at most) until `lines` are there.
Handshakes countHandshakes(const QString& logPath, int fromLine, int requests)
{
    waitUntil([&] { return logLines(logPath) >= fromLine + requests; }, 5s);
    Handshakes count;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) {
        return count;
    }
    const QList<QByteArray> lines = log.readAll().split('\n');
    QSet<QString> seen;
    int index = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) {
            continue;
        }
        if (index++ < fromLine) {
            continue;
        }
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        ++count.requests;
        const QString connection = entry.value(QStringLiteral("tcp")).toString();
        if (!seen.contains(connection)) {
            seen.insert(connection);
            ++count.connections;
            const QString tls = entry.value(QStringLiteral("tls")).toString();
            count.full += tls == QLatin1String("full") ? 1 : 0;
            count.resumed += tls == QLatin1String("resumed") ? 1 : 0;
        }
    }
    count.lines = index;
    return count;
}

void printHandshakes(const QString& name, const Handshakes& count, int files)
{
    figure(name + QStringLiteral(" requests / TCP connections / full TLS handshakes / resumed, for ") +
               QString::number(files) + QStringLiteral(" files"),
           QStringLiteral("%1 / %2 / %3 / %4").arg(count.requests).arg(count.connections).arg(count.full).arg(count.resumed));
}

// ---- the application

struct AppRun {
    double seconds = 0; // files appearing to the last confirmation
    double cpuMs = 0;
    double peakGrowthMiB = 0;
    int mostInFlight = 0;
    int done = 0;
    int failed = 0;
};

struct AppSetup {
    ControllerSetup setup;
    std::unique_ptr<AppController> controller;

    AppSetup(const QUrl& base, const Certificates& certs, int uploadsAtOnce, const QString& watched)
    {
        setup.saveSetup(watched);
        setup.preferences->setText(kUploadsAtOnce, QString::number(uploadsAtOnce));
        AppController::Dependencies deps = setup.dependencies(base, certs.trustingConfiguration());
        deps.journalPath = setup.dir.filePath(QStringLiteral("state/journal.sqlite"));
        deps.historyPath = setup.dir.filePath(QStringLiteral("state/history.log"));
        QDir().mkpath(setup.dir.filePath(QStringLiteral("state")));
        controller = std::make_unique<AppController>(deps);
        lumora::test::runTask(controller->initialize());
        if (!lumora::test::runTask(controller->startWatching())) {
            throw std::runtime_error("watching did not start");
        }
        // The first poll of the empty folder is the baseline.
        runFor(1000ms);
    }

    ~AppSetup()
    {
        if (controller) {
            controller->dispose();
        }
    }
};

// The staged photos appear in the watched folder at once; until the last is confirmed.
AppRun uploadBurst(const QUrl& base, const Certificates& certs, int uploadsAtOnce, const QString& staging,
                   const QStringList& names, const QString& watched, std::chrono::milliseconds limit)
{
    QDir().mkpath(watched);
    AppSetup app(base, certs, uploadsAtOnce, watched);
    AppController& controller = *app.controller;
    AppRun run;
    QElapsedTimer clock;
    qint64 lastDoneNs = 0;
    const auto connection = QObject::connect(&controller, &AppController::changed, [&] {
        const UploadCounters counters = controller.counters();
        run.mostInFlight = std::max(run.mostInFlight, counters.uploading);
        if (counters.done > run.done) {
            run.done = counters.done;
            lastDoneNs = clock.nsecsElapsed();
        }
        run.failed = counters.failed;
    });
    const std::int64_t rssBefore = residentBytes();
    resetPeakRss();
    const double cpuBefore = processCpuMs();
    clock.start();
    for (const QString& name : names) {
        if (!QFile::rename(staging + QLatin1Char('/') + name, watched + QLatin1Char('/') + name)) {
            throw std::runtime_error("cannot move a photo into the watched folder");
        }
    }
    const int files = int(names.size());
    const bool finished = waitUntil([&] { return run.done + run.failed >= files; }, limit);
    run.cpuMs = processCpuMs() - cpuBefore;
    run.peakGrowthMiB = double(peakResidentBytes() - rssBefore) / (1 << 20);
    run.seconds = double(lastDoneNs) / 1e9;
    QObject::disconnect(connection);
    if (!finished || run.done != files) {
        throw std::runtime_error(QStringLiteral("the burst ended with %1 of %2 done, %3 failed")
                                     .arg(run.done)
                                     .arg(files)
                                     .arg(run.failed)
                                     .toStdString());
    }
    // The photos go back for the next run.
    for (const QString& name : names) {
        QFile::rename(watched + QLatin1Char('/') + name, staging + QLatin1Char('/') + name);
    }
    return run;
}

void printRun(const QString& name, const AppRun& run, qint64 bytes)
{
    figure(name + QStringLiteral(": appearing to last confirmation"), run.seconds, 2, QStringLiteral("s"));
    figure(name + QStringLiteral(": throughput"), double(bytes) * 8 / 1e6 / run.seconds, 1, QStringLiteral("Mbit/s"));
    figure(name + QStringLiteral(": most uploads in flight"), QString::number(run.mostInFlight));
    figure(name + QStringLiteral(": processor time, whole process"), run.cpuMs, 0, QStringLiteral("ms"));
    figure(name + QStringLiteral(": peak resident memory growth"), run.peakGrowthMiB, 1, QStringLiteral("MiB"));
}

// ---- the scenarios

struct Sizes {
    int loopbackPhotos = 300;
    qint64 loopbackBytes = 2'000'000;
    int venuePhotos = 60;
    qint64 venueBytes = 8'000'000;
    qint64 videoBytes = 2'000'000'000;
    int videoSeconds = 60;
    int videoPhotos = 50;
    qint64 videoPhotoBytes = 2'000'000;
    bool sparseVideo = false;
};

double memoryPerUpload = 0; // the worst of all runs, MiB per upload in flight

void notePeak(const AppRun& run)
{
    memoryPerUpload = std::max(memoryPerUpload, run.peakGrowthMiB / std::max(1, run.mostInFlight));
}

void loopback(const Sizes& sizes, const Certificates& certs, const QString& scratch)
{
    DevService service;
    service.start(certs.certPath(), certs.keyPath(), {QStringLiteral("--keep-alive"), QStringLiteral("60")});
    const QString staging = scratch + QStringLiteral("/loopback-staging");
    const QStringList names = stagePhotos(staging, sizes.loopbackPhotos, sizes.loopbackBytes, QStringLiteral("IMG"));
    const qint64 bytes = sizes.loopbackPhotos * sizes.loopbackBytes;

    const AppRun app = uploadBurst(service.baseUrl(), certs, 1, staging, names, scratch + QStringLiteral("/loopback"),
                                   std::chrono::milliseconds(sizes.loopbackPhotos * 5000 + 60000));
    notePeak(app);
    const Handshakes appConnections = countHandshakes(service.requestLogPath(), 0, 3 * sizes.loopbackPhotos);
    removeFiles(service.dataDir());

    QStringList paths;
    for (const QString& name : names) {
        paths << staging + QLatin1Char('/') + name;
    }
    const PlainRun plain = plainUpload(service.baseUrl(), certs.caPath(), kDemoKey, kDemoEvent, paths);
    const Handshakes plainConnections =
        countHandshakes(service.requestLogPath(), appConnections.lines, 3 * sizes.loopbackPhotos);
    removeFiles(service.dataDir());

    figure(QStringLiteral("loopback: photos x size"),
           QStringLiteral("%1 x %2 MB, https, uploads at once 1").arg(sizes.loopbackPhotos).arg(double(sizes.loopbackBytes) / 1e6));
    printRun(QStringLiteral("loopback app"), app, bytes);
    printHandshakes(QStringLiteral("loopback app"), appConnections, sizes.loopbackPhotos);
    figure(QStringLiteral("loopback plain client (floor): three requests per file, one after another"), plain.seconds, 2,
           QStringLiteral("s"));
    figure(QStringLiteral("loopback plain client: processor time"), plain.cpuMs, 0, QStringLiteral("ms"));
    printHandshakes(QStringLiteral("loopback plain client"), plainConnections, sizes.loopbackPhotos);
    const double appPerMiB = app.cpuMs / (double(bytes) / (1 << 20));
    const double plainPerMiB = plain.cpuMs / (double(plain.bytes) / (1 << 20));
    figure(QStringLiteral("loopback app processor time per MiB uploaded"), appPerMiB, 2, QStringLiteral("ms"));
    figure(QStringLiteral("loopback plain libcurl client processor time per MiB"), plainPerMiB, 2, QStringLiteral("ms"));
    budget(QStringLiteral("loopback, 1 at a time: last confirmation vs the plain client's (budget 1.15 x)"),
           app.seconds / plain.seconds, 1.15);
    budget(QStringLiteral("processor time per uploaded byte vs plain libcurl client (budget 1.1 x)"),
           appPerMiB / plainPerMiB, 1.1);
}

void venue(const Sizes& sizes, const Certificates& certs, const QString& scratch)
{
    DevService service;
    // Storage URLs name the relay's address, so the PUTs cross the link too.
    // Idle connections stay open as long as in front of a real service: one upload
    // of 8 MB at 8 Mbit/s leaves the service's connection idle for longer than the
    // service's default.
    service.start(certs.certPath(), certs.keyPath(),
                  {QStringLiteral("--storage-host"), QStringLiteral("127.0.0.2"), QStringLiteral("--keep-alive"),
                   QStringLiteral("60")});
    LinkShape shape;
    shape.roundTrip = 60ms;
    shape.totalBitsPerSecond = 40e6;
    shape.perConnectionBitsPerSecond = 8e6;
    QUrl base = service.baseUrl();
    base.setHost(QStringLiteral("127.0.0.2"));

    const QString staging = scratch + QStringLiteral("/venue-staging");
    const QStringList names = stagePhotos(staging, sizes.venuePhotos, sizes.venueBytes, QStringLiteral("DSC"));
    const qint64 bytes = sizes.venuePhotos * sizes.venueBytes;
    const double linkBoundS = double(bytes) * 8 / shape.totalBitsPerSecond;
    const auto limit = std::chrono::milliseconds(qint64(double(bytes) * 8 / shape.perConnectionBitsPerSecond * 1000 * 2) + 120000);

    int logLine = 0;
    std::vector<AppRun> runs;
    for (const int atOnce : {1, kDefaultUploadsAtOnce}) {
        RelayProcess relay(QStringLiteral("127.0.0.2"), service.port(), shape);
        const AppRun run = uploadBurst(base, certs, atOnce, staging, names,
                                       scratch + QStringLiteral("/venue-%1").arg(atOnce), limit);
        const QByteArray relayFigures = relay.stop();
        notePeak(run);
        const Handshakes connections = countHandshakes(service.requestLogPath(), logLine, 3 * sizes.venuePhotos);
        logLine += connections.requests;
        removeFiles(service.dataDir());
        const QString name = QStringLiteral("venue, %1 at once").arg(atOnce);
        printRun(name, run, bytes);
        printHandshakes(name, connections, sizes.venuePhotos);
        figure(name + QStringLiteral(": the link's own count"), QString::fromLatin1(relayFigures.simplified()));
        runs.push_back(run);
    }
    figure(QStringLiteral("venue: photos x size, link"),
           QStringLiteral("%1 x %2 MB; 60 ms round trip, 40 Mbit/s total, 8 Mbit/s per connection")
               .arg(sizes.venuePhotos)
               .arg(double(sizes.venueBytes) / 1e6));
    figure(QStringLiteral("venue: the link's bound (bytes / 40 Mbit/s)"), linkBoundS, 1, QStringLiteral("s"));
    figure(QStringLiteral("venue: the bound with 3 connections (bytes / min(40, 3 x 8) Mbit/s)"),
           double(bytes) * 8 / std::min(shape.totalBitsPerSecond, 3 * shape.perConnectionBitsPerSecond), 1,
           QStringLiteral("s"));
    budget(QStringLiteral("venue: default (3) vs 1 at a time, speed-up (budget at least 2.5 x)"),
           runs[0].seconds / runs[1].seconds, 2.5, false);
    budget(QStringLiteral("venue: default (3) vs the link's bound (budget 1.2 x)"), runs[1].seconds / linkBoundS, 1.2);
}

// The photos the service confirmed so far.
QSet<QString> confirmedNames(const QUrl& base, const Certificates& certs)
{
    QNetworkAccessManager network;
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("/_dev/uploads"))));
    request.setSslConfiguration(certs.trustingConfiguration());
    QNetworkReply* reply = network.get(request);
    waitUntil([&] { return reply->isFinished(); }, 30s);
    const QJsonArray uploads =
        QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("uploads")).toArray();
    reply->deleteLater();
    QSet<QString> names;
    for (const QJsonValue& value : uploads) {
        const QJsonObject upload = value.toObject();
        if (upload.value(QStringLiteral("confirmed")).toBool()) {
            names.insert(upload.value(QStringLiteral("fileName")).toString());
        }
    }
    return names;
}

void video(const Sizes& sizes, const Certificates& certs, const QString& scratch)
{
    DevService service;
    service.start(certs.certPath(), certs.keyPath());
    const QString staging = scratch + QStringLiteral("/video-staging");
    const QString watched = scratch + QStringLiteral("/video");
    QDir().mkpath(watched);
    const QStringList names = stagePhotos(staging, sizes.videoPhotos, sizes.videoPhotoBytes, QStringLiteral("IMG"));
    AppSetup app(service.baseUrl(), certs, kDefaultUploadsAtOnce, watched);

    const QString videoPath = watched + QStringLiteral("/MVI_0001.MP4");
    const int fd = ::open(QFile::encodeName(videoPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create the video");
    }
    QByteArray block(4 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i) {
        block[i] = char(i * 131 + (i >> 12));
    }
    const double copyMs = sizes.videoSeconds * 1000.0;
    // The photos arrive over the first two thirds of the copy.
    const double photoSpacingMs = copyMs * 2 / 3 / sizes.videoPhotos;
    qint64 written = 0;
    int arrived = 0;
    QElapsedTimer clock;
    clock.start();
    while (written < sizes.videoBytes) {
        const double now = double(clock.elapsed());
        const qint64 due = std::min<qint64>(sizes.videoBytes, qint64(double(sizes.videoBytes) * now / copyMs));
        while (written < due) {
            const qint64 piece = std::min<qint64>(due - written, block.size());
            if (sizes.sparseVideo) {
                if (::ftruncate(fd, written + piece) != 0) {
                    throw std::runtime_error("cannot grow the video");
                }
            } else if (::write(fd, block.constData(), size_t(piece)) != piece) {
                throw std::runtime_error("cannot write the video (disk full?)");
            }
            written += piece;
        }
        while (arrived < sizes.videoPhotos && now >= 1000 + arrived * photoSpacingMs) {
            const QString& name = names.at(arrived);
            QFile::rename(staging + QLatin1Char('/') + name, watched + QLatin1Char('/') + name);
            ++arrived;
        }
        runFor(50ms);
    }
    ::close(fd);
    const double copyEndS = double(clock.elapsed()) / 1000;
    const int confirmedAtEnd = int(confirmedNames(service.baseUrl(), certs).size());
    // A little longer, to say how late the rest came.
    double allConfirmedS = -1;
    const auto rest = std::chrono::milliseconds(sizes.videoSeconds * 500);
    if (waitUntil([&] { return app.controller->counters().done >= sizes.videoPhotos; }, rest)) {
        allConfirmedS = double(clock.elapsed()) / 1000;
    }
    const int confirmedLater = int(confirmedNames(service.baseUrl(), certs).size());
    app.controller->dispose();
    app.controller.reset();
    QFile::remove(videoPath);
    removeFiles(service.dataDir());

    figure(QStringLiteral("video: copy"),
           QStringLiteral("%1 MB over %2 s%3, %4 photos of %5 MB arriving meanwhile")
               .arg(double(sizes.videoBytes) / 1e6)
               .arg(sizes.videoSeconds)
               .arg(sizes.sparseVideo ? QStringLiteral(" (sparse)") : QString())
               .arg(sizes.videoPhotos)
               .arg(double(sizes.videoPhotoBytes) / 1e6));
    figure(QStringLiteral("video: the copy ended after"), copyEndS, 1, QStringLiteral("s"));
    figure(QStringLiteral("video: photos confirmed when the copy ended"),
           QStringLiteral("%1 of %2").arg(confirmedAtEnd).arg(sizes.videoPhotos));
    figure(QStringLiteral("video: photos confirmed by the end of the wait after it"),
           QStringLiteral("%1 of %2 (%3)")
               .arg(confirmedLater)
               .arg(sizes.videoPhotos)
               .arg(allConfirmedS < 0 ? QStringLiteral("not all within %1 s more").arg(double(rest.count()) / 1000)
                                      : QStringLiteral("all at %1 s").arg(allConfirmedS, 0, 'f', 1)));
    budget(QStringLiteral("video: photos confirmed before the copy ends (budget all)"),
           double(confirmedAtEnd) / sizes.videoPhotos, 1.0, false);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args.at(1) == QLatin1String("relay")) {
        return relayMain(args);
    }
    // One line per file would bury the figures; warnings still show.
    QLoggingCategory::setFilterRules(QStringLiteral("lumora.*.info=false"));
    Sizes sizes;
    QStringList selected;
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--quick")) {
            sizes.loopbackPhotos = 40;
            sizes.venuePhotos = 9;
            sizes.venueBytes = 3'000'000;
            sizes.videoBytes = 200'000'000;
            sizes.videoSeconds = 15;
            sizes.videoPhotos = 10;
        } else if (arg == QLatin1String("--sparse-video")) {
            sizes.sparseVideo = true;
        } else if (arg == QLatin1String("--photos") && i + 1 < args.size()) {
            sizes.loopbackPhotos = args.at(++i).toInt();
        } else {
            selected << arg;
        }
    }
    if (selected.isEmpty()) {
        selected = {QStringLiteral("loopback"), QStringLiteral("venue"), QStringLiteral("video")};
    }
    try {
        figure(QStringLiteral("machine load at start"), loadAverage());
        QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/lumora-bench-link-XXXXXX"));
        const Certificates certs;
        for (const QString& name : selected) {
            if (name == QLatin1String("loopback")) {
                loopback(sizes, certs, scratch.path());
            } else if (name == QLatin1String("venue")) {
                venue(sizes, certs, scratch.path());
            } else if (name == QLatin1String("video")) {
                video(sizes, certs, scratch.path());
            } else {
                throw std::runtime_error("unknown part: " + name.toStdString());
            }
        }
        if (memoryPerUpload > 0) {
            budget(QStringLiteral("peak memory growth per upload in flight (budget 8 MiB)"), memoryPerUpload, 8);
        }
        figure(QStringLiteral("machine load at end"), loadAverage());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "link benchmark failed: %s\n", error.what());
        return 1;
    }
    for (const Budget& entry : budgets) {
        std::printf("%s: %s\n", entry.met ? "PASS" : "FAIL", qPrintable(entry.name));
    }
    return 0;
}
