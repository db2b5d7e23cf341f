// Watching with change notifications next to watching by polls alone, on the same
// trees in one run:
//
// 1. Idle: a real AppController (production intervals) watches an unchanged tree of
//    300,000 files for 60 s after its baseline, once polling only and once following
//    notifications, next to `find DIR -type f -printf '%s %T@ %p\n'` every 2 s for
//    the same span. The safety net's full polls are added to the notifications'
//    figure at the rate the scanner chose (a full poll costs about what the baseline
//    did), so the figure holds on average, not only between two full polls.
// 2. Memory per watched folder: 20,000 folders watched by one notifier; the growth
//    of resident memory per folder, the folder's path included.
// 3. Latency: one 3 MB photo at a time written and closed in a watched folder that
//    holds 100,000 files, at a random point of the poll cycle; the time until the
//    controller has the local service's confirmation, 20 times, in both modes.
//
// Usage: lumora_bench_watch [files=300000] [seconds=60] [folderFiles=100000] [drops=20]

#include "bench_support.h"
#include "run_task.h"

#include "core/scanner/polling_scanner.h"
#include "platform/change_notifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

using namespace lumora;
using namespace lumora::bench;
using namespace std::chrono_literals;

namespace {

// The mode is set once per controller, in startController, and the rest of each run is the same
// code, so a difference between two runs comes from the notifier alone.
enum class Mode { pollOnly, notifications };

// The text ends up in the file names of dropPhotos, such as drop_poll-only_3.jpg. Both modes write
// into the same folder, so the two names have to differ, or the second run would overwrite the
// photos of the first.
const char* nameOf(Mode mode)
{
    return mode == Mode::pollOnly ? "poll-only" : "notifications";
}

// Returns a controller that is already watching, though its baseline may still be running; callers
// wait for isBaselineDone() themselves. The setup owns the temporary folder with the preferences,
// so callers declare it before the controller, which makes it outlive the controller.
std::unique_ptr<AppController> startController(const ControllerSetup& setup, const QUrl& service, Mode mode)
{
    auto controller = std::make_unique<AppController>(setup.dependencies(service));
    if (mode == Mode::pollOnly) {
        // An empty factory leaves the scanner without a notifier. This comes before initialize()
        // and startWatching(), so the baseline is already taken in the chosen mode. The lookup
        // relies on the scanner being a QObject descendant of the controller.
        controller->findChild<PollingScanner*>()->setChangeNotifierFactory({});
    }
    lumora::test::runTask(controller->initialize());
    if (!lumora::test::runTask(controller->startWatching())) {
        throw std::runtime_error("watching did not start: " + (controller->errorCode() ? controller->errorCode()->describe() : QString()).toStdString());
    }
    return controller;
}

// Takes the caller's pointer by reference and leaves it null. Counters and scanner values must be
// read before this call, because the scanner goes with the controller.
void stopController(std::unique_ptr<AppController>& controller)
{
    lumora::test::runTask(controller->pauseWatching());
    controller->dispose();
    controller.reset();
}

// Processor times are milliseconds of this whole process. The baseline and the watched span are
// measured separately, so the one-time cost of starting never enters the idle figure.
struct IdleFigures {
    double baselineCpuMs = 0;
    double watchCpuMs = 0;
    std::chrono::milliseconds fullPollInterval{0};
    std::uint64_t fullPolls = 0;
};

// Measures one mode on a tree that nobody changes. No service is started for it: an unchanged tree
// must not lead to uploads, and the counters are checked for that at the end.
IdleFigures watchIdle(const QString& root, int seconds, Mode mode)
{
    ControllerSetup setup;
    setup.saveSetup(root);
    IdleFigures figures;
    // Read before the controller exists, so the baseline figure also holds construction,
    // initialize() and, when following notifications, setting up the watches.
    const double cpuStart = processCpuMs();
    auto controller = startController(setup, QUrl(QStringLiteral("http://127.0.0.1:9")), mode);
    PollingScanner* scanner = controller->findChild<PollingScanner*>();
    if (!waitUntil([&] { return scanner->isBaselineDone(); }, 300s)) {
        throw std::runtime_error("no baseline within 300 s");
    }
    figures.baselineCpuMs = processCpuMs() - cpuStart;
    // These two seconds belong to neither figure, so work that trails the baseline does not count
    // as idle cost.
    runFor(2000ms);
    // The scanner's count runs on from its start, so the polls of the span are the difference of
    // two readings.
    const std::uint64_t fullBefore = scanner->fullPollCount();
    const double cpuBefore = processCpuMs();
    runFor(std::chrono::seconds(seconds));
    figures.watchCpuMs = processCpuMs() - cpuBefore;
    figures.fullPolls = scanner->fullPollCount() - fullBefore;
    figures.fullPollInterval = scanner->fullPollInterval();
    // Without this check, a scanner that had fallen back to polling would have its cost printed as
    // that of notifications.
    if (mode == Mode::notifications && !scanner->isFollowingChanges()) {
        throw std::runtime_error("the scanner does not follow notifications here");
    }
    // Copied now, because stopController destroys the controller that holds the counters.
    const UploadCounters counters = controller->counters();
    stopController(controller);
    if (counters.queued + counters.uploading + counters.done + counters.failed != 0) {
        throw std::runtime_error("an unchanged tree produced uploads");
    }
    return figures;
}

// Runs find, then poll-only, then notifications over the same tree for the same span, so their
// processor times can be divided by each other directly.
void measureIdle(const QString& scratch, int files, int seconds)
{
    const QString root = scratch + QStringLiteral("/tree");
    generateCameraTree(root, files);
    figure(QStringLiteral("idle: files in tree"), QString::number(files));
    figure(QStringLiteral("idle: duration of each phase"), seconds, 0, QStringLiteral("s"));

    double findCpu = 0;
    {
        QElapsedTimer clock;
        clock.start();
        // One find per two seconds: 60 s gives 30 runs, and runFind adds the processor time of
        // each to findCpu.
        for (int tick = 0; tick < seconds / 2; ++tick) {
            runFind(root, &findCpu);
            // Deadlines count from the one clock start, so delays do not add up. If the first find
            // takes 2.5 s, the second starts at once and the third still starts at 4 s.
            const qint64 next = qint64(tick + 1) * 2000;
            if (clock.elapsed() < next) {
                QThread::msleep(static_cast<unsigned long>(next - clock.elapsed()));
            }
        }
    }
    figure(QStringLiteral("idle: machine load after find"), loadAverage());
    const IdleFigures polling = watchIdle(root, seconds, Mode::pollOnly);
    figure(QStringLiteral("idle: machine load after poll-only"), loadAverage());
    const IdleFigures following = watchIdle(root, seconds, Mode::notifications);
    figure(QStringLiteral("idle: machine load after notifications"), loadAverage());

    const double spanMs = seconds * 1000.0;
    // The safety net's full polls, at the rate the scanner chose, each costing what
    // the baseline (start, full listing and all watches) cost.
    const double safetyNetMs =
        following.baselineCpuMs * spanMs / double(std::max<qint64>(following.fullPollInterval.count(), 1));
    // For example, a baseline of 3000 ms and a chosen interval of 600 s over a 60 s span give 3000
    // * 60000 / 600000 = 300 ms. With 60 ms of watching, the average is 360 ms, or 0.6 % of one
    // core.
    const double averageMs = following.watchCpuMs + safetyNetMs;
    figure(QStringLiteral("idle: find every 2 s, processor time"), findCpu, 1, QStringLiteral("ms"));
    figure(QStringLiteral("idle: poll-only, processor time"), polling.watchCpuMs, 1, QStringLiteral("ms"));
    figure(QStringLiteral("idle: notifications, processor time"), following.watchCpuMs, 1, QStringLiteral("ms"));
    figure(QStringLiteral("idle: poll-only vs find"), polling.watchCpuMs / findCpu, 3, QStringLiteral("x"));
    figure(QStringLiteral("idle: notifications vs find"), following.watchCpuMs / findCpu, 4, QStringLiteral("x"));
    figure(QStringLiteral("idle: poll-only, share of one core"), 100 * polling.watchCpuMs / spanMs, 2,
           QStringLiteral("%"));
    figure(QStringLiteral("idle: notifications, share of one core"), 100 * following.watchCpuMs / spanMs, 3,
           QStringLiteral("%"));
    figure(QStringLiteral("idle: baseline (full poll + watches), processor time, poll-only / notifications"),
           QStringLiteral("%1 / %2 ms").arg(polling.baselineCpuMs, 0, 'f', 0).arg(following.baselineCpuMs, 0, 'f', 0));
    figure(QStringLiteral("idle: safety-net full poll interval chosen"), double(following.fullPollInterval.count()) / 1000,
           1, QStringLiteral("s"));
    // Tells whether the measured span itself contained full polls, whose cost is then already part
    // of the notifications' processor time.
    figure(QStringLiteral("idle: full polls during the span, notifications"), QString::number(following.fullPolls));
    figure(QStringLiteral("idle: notifications with the safety net on average, share of one core"),
           100 * averageMs / spanMs, 3, QStringLiteral("%"));
    ratio(QStringLiteral("idle: notifications vs find every 2 s (budget 0.02 x)"), following.watchCpuMs / findCpu, 0.02);
    ratio(QStringLiteral("idle: notifications, share of one core (budget 1 %)"), 100 * following.watchCpuMs / spanMs,
          1.0);
    ratio(QStringLiteral("idle: notifications with the safety net on average, share of one core (budget 1 %)"),
          100 * averageMs / spanMs, 1.0);
}

// Growth is the difference of two readings of resident memory, so whatever the loop needs besides
// the notifier has to be allocated before the first one.
void measureWatchMemory(const QString& scratch)
{
    constexpr int folders = 20000;
    const QString root = scratch + QStringLiteral("/folders");
    std::vector<QByteArray> keys;
    keys.reserve(folders);
    qint64 pathBytes = 0;
    for (int i = 0; i < folders; ++i) {
        // Spreads the folders over 200 parents with 100 each: number 12345 becomes day123/card045.
        // The padding keeps all paths equally long.
        const QString path = QStringLiteral("%1/day%2/card%3").arg(root).arg(i / 100, 3, 10, QLatin1Char('0')).arg(i % 100, 3, 10, QLatin1Char('0'));
        QDir().mkpath(path);
        keys.push_back(QFile::encodeName(path) + '/');
        pathBytes += keys.back().size();
    }
    // The keys are complete by now and live past the second reading, so their own memory cancels
    // out.
    const std::int64_t before = residentBytes();
    const std::shared_ptr<ChangeNotifier> notifier = makeSystemChangeNotifier();
    if (!notifier) {
        throw std::runtime_error("no change notifications on this system");
    }
    int watched = 0;
    for (const QByteArray& key : keys) {
        // Each descriptor is closed right after its watch() call, so the loop holds one at a time
        // and 20,000 folders do not run into the limit on open files.
        const int fd = ::open(key.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        watched += notifier->watch(fd, key) == ChangeNotifier::WatchResult::watching ? 1 : 0;
        ::close(fd);
    }
    // Divides by the folders really watched, so refused ones do not make the figure look smaller.
    // A growth of 10,000,000 bytes over 20,000 watches is 500 B each.
    const double perFolder = double(residentBytes() - before) / watched;
    figure(QStringLiteral("memory: folders watched"), QString::number(watched));
    figure(QStringLiteral("memory: path bytes per folder, average"), double(pathBytes) / folders, 1, QStringLiteral("B"));
    figure(QStringLiteral("memory: resident growth per watched folder, path included"), perFolder, 1,
           QStringLiteral("B"));
    ratio(QStringLiteral("memory per watched folder (budget 1024 B)"), perFolder, 1024);
}

// Returns one latency in milliseconds per photo, in the order of the drops. Each photo is
// confirmed before the next is written, so a rise of the done counter belongs to the current one.
std::vector<double> dropPhotos(const QString& watched, const QUrl& service, Mode mode, int drops)
{
    ControllerSetup setup;
    setup.saveSetup(watched);
    auto controller = startController(setup, service, mode);
    PollingScanner* scanner = controller->findChild<PollingScanner*>();
    if (!waitUntil([&] { return scanner->isBaselineDone(); }, 300s)) {
        throw std::runtime_error("no baseline within 300 s");
    }
    QElapsedTimer latency;
    qint64 confirmedNs = 0;
    int doneBefore = 0;
    // Keeps only the first confirmation of a drop. The clock is invalid between invalidate() and
    // start(), so a signal in that gap cannot record a time.
    QObject::connect(controller.get(), &AppController::changed, [&] {
        if (confirmedNs == 0 && latency.isValid() && controller->counters().done > doneBefore) {
            confirmedNs = latency.nsecsElapsed();
        }
    });
    std::vector<double> latencies;
    // The fixed seed gives both modes the same series of waits. Each is 0 to 1999 ms, which covers
    // the whole two-second poll cycle.
    QRandomGenerator phase(7);
    for (int i = 0; i < drops; ++i) {
        runFor(std::chrono::milliseconds(phase.bounded(2000)));
        doneBefore = controller->counters().done;
        confirmedNs = 0;
        latency.invalidate();
        // The clock starts only after the write has returned, so the time to produce the 3 MB is
        // left out.
        writeDataFile(QStringLiteral("%1/drop_%2_%3.jpg").arg(watched, QLatin1String(nameOf(mode))).arg(i), 3'000'000);
        latency.start();
        // Waiting has to run the event loop, since the controller does its work and sends its
        // signals there.
        if (!waitUntil([&] { return confirmedNs != 0; }, 60s)) {
            throw std::runtime_error("a photo was not confirmed within 60 s");
        }
        latencies.push_back(double(confirmedNs) / 1e6);
    }
    stopController(controller);
    return latencies;
}

// Both modes share one folder and one service. Poll-only goes first and its photos stay, so the
// second run starts with that many more files.
void measureLatency(const QString& scratch, int folderFiles, int drops)
{
    const QString watched = scratch + QStringLiteral("/big");
    QDir().mkpath(watched);
    for (int i = 0; i < folderFiles; ++i) {
        // Sizes go from 2048 to 6143 bytes and repeat after 4096 files. Sparse files are enough
        // because the scanner reads only their status.
        writeSparseFile(QStringLiteral("%1/IMG_%2.jpg").arg(watched).arg(i, 6, 10, QLatin1Char('0')), 2048 + i % 4096);
    }
    DevService service;
    service.start();
    figure(QStringLiteral("latency: files in the watched folder"), QString::number(folderFiles));
    const std::vector<double> polling = dropPhotos(watched, service.baseUrl(), Mode::pollOnly, drops);
    figure(QStringLiteral("latency: machine load after poll-only"), loadAverage());
    const std::vector<double> following = dropPhotos(watched, service.baseUrl(), Mode::notifications, drops);
    figure(QStringLiteral("latency: machine load after notifications"), loadAverage());
    figure(QStringLiteral("latency: 3 MB photo closed to confirmed, poll-only, median / worst"),
           QStringLiteral("%1 / %2 ms").arg(median(polling), 0, 'f', 0).arg(maximum(polling), 0, 'f', 0));
    figure(QStringLiteral("latency: 3 MB photo closed to confirmed, notifications, median / worst"),
           QStringLiteral("%1 / %2 ms").arg(median(following), 0, 'f', 0).arg(maximum(following), 0, 'f', 0));
    // Only notifications have a latency budget, and it applies to the median; the poll-only times
    // are printed for comparison.
    ratio(QStringLiteral("latency: notifications, median of %1 drops (budget 1000 ms)").arg(drops), median(following),
          1000);
}

} // namespace

// Arguments are positional, so setting a later one means giving those before it. The first
// exception ends the run with exit code 1, but figures already printed remain, as each is flushed
// at once.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args.at(1).toInt() : 300000;
    const int seconds = args.size() > 2 ? args.at(2).toInt() : 60;
    const int folderFiles = args.size() > 3 ? args.at(3).toInt() : 100000;
    const int drops = args.size() > 4 ? args.at(4).toInt() : 20;
    try {
        figure(QStringLiteral("machine load at start"), loadAverage());
        // Holds the trees of all three parts. It lives inside the try block, so it is removed on
        // failure too, before the error is printed.
        QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-watch-XXXXXX"));
        measureIdle(scratch.path(), files, seconds);
        measureWatchMemory(scratch.path());
        measureLatency(scratch.path(), folderFiles, drops);
        figure(QStringLiteral("machine load at end"), loadAverage());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
