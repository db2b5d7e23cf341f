// One scanner poll over a generated tree next to `find` over the same tree, the
// longest stall of the event loop (a 1 ms timer) during the polls, and the resident
// memory the scanner keeps per tracked file.
//
// Usage: lumora_bench_poll [files=100000] [tree-folder]
// Without a folder a tree of `files` files is generated under /tmp and removed at the
// end: 100 files per folder, four folder levels deep; 80 % accepted photos and videos
// (several extensions and cases), the rest hidden files, .tmp files, other extensions
// and photos below the least size. Files are sparse (a size without disk blocks): a
// poll reads only their status.
//
// Run one size per process, so memory freed by an earlier size cannot hide growth.

#include "bench_support.h"
#include "core/scanner/polling_scanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;
using namespace lumora::bench;

namespace {

constexpr int filesPerFolder = 100;

struct Tree {
    qint64 accepted = 0;
    qint64 acceptedPathBytes = 0; // UTF-8 bytes of the accepted files' full paths
};

// Name of file `i`: mostly accepted media, some of each kind the filters reject.
QString fileName(int i, qint64* size, bool* accepted)
{
    const QString number = QStringLiteral("%1").arg(i, 7, 10, QLatin1Char('0'));
    *size = 2048 + i % 4096;
    *accepted = false;
    switch (i % 20) {
    case 0:
        return QStringLiteral(".IMG_%1.jpg").arg(number); // hidden
    case 1:
        return QStringLiteral("IMG_%1.jpg.tmp").arg(number); // being copied
    case 2:
        return QStringLiteral("IMG_%1.xmp").arg(number); // other extension
    case 3:
        *size = 512; // below the least size
        return QStringLiteral("IMG_%1.jpg").arg(number);
    default:
        break;
    }
    *accepted = true;
    switch (i % 10) {
    case 4:
        *size = 8 << 20;
        return QStringLiteral("MVI_%1.MOV").arg(number);
    case 5:
        *size = 8 << 20;
        return QStringLiteral("clip_%1.mp4").arg(number);
    case 6:
        return QStringLiteral("IMG_%1.JPG").arg(number);
    case 7:
        return QStringLiteral("shot_%1.png").arg(number);
    default:
        return QStringLiteral("IMG_%1.jpg").arg(number);
    }
}

Tree generate(const QString& root, int files)
{
    Tree tree;
    QString dir;
    for (int i = 0; i < files; ++i) {
        if (i % filesPerFolder == 0) {
            const int folder = i / filesPerFolder;
            dir = QStringLiteral("%1/%2/day%3/card%4/DCIM%5")
                      .arg(root)
                      .arg(folder / 1000)
                      .arg(folder / 100 % 10)
                      .arg(folder / 10 % 10)
                      .arg(folder % 10);
            QDir().mkpath(dir);
        }
        qint64 size = 0;
        bool accepted = false;
        const QString path = dir + QLatin1Char('/') + fileName(i, &size, &accepted);
        writeSparseFile(path, size);
        if (accepted) {
            ++tree.accepted;
            tree.acceptedPathBytes += path.toUtf8().size();
        }
    }
    return tree;
}

// The calling thread's time waiting on a run queue (runnable, but no processor given),
// in nanoseconds, as the Linux scheduler accounts it; 0 where that is not available.
class RunQueueWait {
public:
    RunQueueWait()
        : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {
    }
    ~RunQueueWait()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RunQueueWait(const RunQueueWait&) = delete;
    RunQueueWait& operator=(const RunQueueWait&) = delete;

    double ns() const
    {
        char text[128] = {};
        if (fd_ < 0 || ::pread(fd_, text, sizeof text - 1, 0) <= 0) {
            return 0;
        }
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        std::sscanf(text, "%llu %llu", &running, &waiting);
        return double(waiting);
    }

private:
    int fd_;
};

struct PollFigures {
    double ms = 0;
    double cpuMs = 0;
    double longestGapMs = 0;
    // Of the longest gap: how long the thread was runnable without a processor, and
    // how much processor time it used itself. The rest it slept or was blocked.
    double longestGapWaitMs = 0;
    double longestGapCpuMs = 0;
    double longestStepCpuMs = 0;
    int ticks = 0;
    int gapsOver8Ms = 0;
};

// Runs one poll of a (re)started scanner with a 1 ms timer on the same event loop.
PollFigures timePoll(lumora::PollingScanner& scanner, const lumora::ScanConfig& config)
{
    // The gap between ticks also counts time the system gave to other processes; the
    // processor time this thread used between two ticks is the stall our own steps cause.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    double lastTickCpu = threadCpuNs();
    double longestStepCpu = 0;
    const RunQueueWait runQueueWait;
    double lastTickWait = runQueueWait.ns();
    PollFigures figures;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.nsecsElapsed();
        sinceTick.restart();
        const double cpu = threadCpuNs();
        const double wait = runQueueWait.ns();
        ++figures.ticks;
        if (gap > 8'000'000) {
            ++figures.gapsOver8Ms;
        }
        if (gap > longestGap) {
            longestGap = gap;
            figures.longestGapWaitMs = (wait - lastTickWait) / 1e6;
            figures.longestGapCpuMs = (cpu - lastTickCpu) / 1e6;
        }
        longestStepCpu = std::max(longestStepCpu, cpu - lastTickCpu);
        lastTickCpu = cpu;
        lastTickWait = wait;
    });
    const std::uint64_t before = scanner.finishedPollCount();
    ticker.start(1);
    sinceTick.start();
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = processCpuMs();
    scanner.start(config);
    while (scanner.finishedPollCount() == before || scanner.hasUndeliveredEvents()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    figures.ms = double(clock.nsecsElapsed()) / 1e6;
    figures.cpuMs = processCpuMs() - cpuBefore;
    longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
    figures.longestGapMs = double(longestGap) / 1e6;
    figures.longestStepCpuMs = std::max(longestStepCpu, threadCpuNs() - lastTickCpu) / 1e6;
    // Let the freeing of replaced maps finish before the next measurement.
    QThreadPool::globalInstance()->waitForDone();
    return figures;
}

// The same 1 ms timer for `duration` with nothing else to do: the gaps the machine
// itself causes (other processes on the same cores), beside which the gaps during
// polls are to be judged.
double idleLongestGapMs(std::chrono::milliseconds duration)
{
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    ticker.start(1);
    sinceTick.start();
    runFor(duration);
    return double(longestGap) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args.at(1).toInt() : 100000;
    QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-poll-XXXXXX"));
    const QString root = args.size() > 2 ? args.at(2) : scratch.path() + QStringLiteral("/tree");

    figure(QStringLiteral("machine load at start"), loadAverage());
    Tree tree;
    if (args.size() <= 2) {
        QElapsedTimer clock;
        clock.start();
        tree = generate(root, files);
        figure(QStringLiteral("files in tree"), QString::number(files));
        figure(QStringLiteral("tree generated in"), double(clock.elapsed()) / 1000, 1, QStringLiteral("s"));
    }

    lumora::ScanConfig config;
    config.folder = root;
    config.recursive = true;
    config.extensions = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                         QStringLiteral(".svg"), QStringLiteral(".mp4"), QStringLiteral(".mov")};
    config.minSizeBytes = 1024;

    runFind(root); // warm the caches for both
    malloc_trim(0);
    const std::int64_t rssBefore = residentBytes();
    auto scanner = std::make_unique<lumora::PollingScanner>(1h);

    constexpr int rounds = 7;
    std::vector<double> findMs;
    std::vector<double> findCpuMs;
    std::vector<double> pollMs;
    std::vector<double> pollCpuMs;
    std::vector<double> gaps;
    std::vector<double> steps;
    QStringList gapParts;
    int ticks = 0;
    int gapsOver8Ms = 0;
    double baselineMs = 0;
    for (int round = 0; round < rounds; ++round) {
        double cpu = 0;
        findMs.push_back(runFind(root, &cpu));
        findCpuMs.push_back(cpu);
        // Round 0 is the first baseline (nothing known); later rounds restart on a tree
        // whose every file is known and unchanged, as at each 2-second tick.
        const PollFigures poll = timePoll(*scanner, config);
        gaps.push_back(poll.longestGapMs);
        steps.push_back(poll.longestStepCpuMs);
        gapParts << QStringLiteral("%1/%2/%3")
                        .arg(poll.longestGapMs, 0, 'f', 1)
                        .arg(poll.longestGapWaitMs, 0, 'f', 1)
                        .arg(poll.longestGapCpuMs, 0, 'f', 1);
        ticks += poll.ticks;
        gapsOver8Ms += poll.gapsOver8Ms;
        if (round == 0) {
            baselineMs = poll.ms;
        } else {
            pollMs.push_back(poll.ms);
            pollCpuMs.push_back(poll.cpuMs);
        }
    }
    QThreadPool::globalInstance()->waitForDone();
    const double idleGap = idleLongestGapMs(std::chrono::milliseconds(qint64(std::max(1000.0, median(pollMs) * 3))));
    malloc_trim(0);
    const std::int64_t rssAfter = residentBytes();
    const qint64 tracked = scanner->knownFileCount();
    if (tree.accepted != 0 && tracked != tree.accepted) {
        std::fprintf(stderr, "the scanner tracks %lld files, the tree has %lld accepted\n",
                     static_cast<long long>(tracked), static_cast<long long>(tree.accepted));
        return 1;
    }

    const double perFile = double(rssAfter - rssBefore) / double(std::max<qint64>(tracked, 1));
    const double pathBytes = double(tree.acceptedPathBytes) / double(std::max<qint64>(tree.accepted, 1));
    figure(QStringLiteral("files tracked"), QString::number(tracked));
    figure(QStringLiteral("find median of 7 (wall)"), median(findMs), 1, QStringLiteral("ms"));
    figure(QStringLiteral("find processor time, median"), median(findCpuMs), 1, QStringLiteral("ms"));
    figure(QStringLiteral("poll first baseline (wall)"), baselineMs, 1, QStringLiteral("ms"));
    figure(QStringLiteral("poll all known, median of 6 (wall)"), median(pollMs), 1, QStringLiteral("ms"));
    figure(QStringLiteral("poll processor time, median (with the 1 ms timer)"), median(pollCpuMs), 1,
           QStringLiteral("ms"));
    figure(QStringLiteral("poll / find (wall)"), median(pollMs) / median(findMs), 2);
    figure(QStringLiteral("poll / find (processor time)"), median(pollCpuMs) / median(findCpuMs), 2);
    figure(QStringLiteral("longest gap of a 1 ms timer during polls (wall), max of 7"), maximum(gaps), 2,
           QStringLiteral("ms"));
    figure(QStringLiteral("longest gap of a 1 ms timer during polls (wall), median of 7"), median(gaps), 2,
           QStringLiteral("ms"));
    figure(QStringLiteral("longest gap per round, ms: wall/waiting for a processor/own processor time"),
           gapParts.join(QStringLiteral(", ")));
    figure(QStringLiteral("gaps over 8 ms during all polls"),
           QStringLiteral("%1 of %2 ticks").arg(gapsOver8Ms).arg(ticks));
    figure(QStringLiteral("longest gap of the same timer with no poll running (machine noise)"), idleGap, 2,
           QStringLiteral("ms"));
    figure(QStringLiteral("most processor time of the UI thread between two ticks, max of 7"), maximum(steps), 2,
           QStringLiteral("ms"));
    figure(QStringLiteral("most processor time of the UI thread between two ticks, per round (first: baseline)"),
           [&] {
               QStringList parts;
               for (const double step : steps) {
                   parts << QString::number(step, 'f', 2);
               }
               return parts.join(QStringLiteral(", "));
           }());
    figure(QStringLiteral("resident memory growth"), double(rssAfter - rssBefore) / (1 << 20), 1,
           QStringLiteral("MiB"));
    figure(QStringLiteral("resident memory per tracked file, all included"), perFile, 0, QStringLiteral("bytes"));
    figure(QStringLiteral("mean path length of a tracked file (UTF-8)"), pathBytes, 0, QStringLiteral("bytes"));
    figure(QStringLiteral("resident memory per tracked file on top of its path"), perFile - pathBytes, 0,
           QStringLiteral("bytes"));
    figure(QStringLiteral("machine load at end"), loadAverage());

    scanner.reset();
    ratio(QStringLiteral("poll vs find (budget 1.3 x find, set at 100000 files)"), median(pollMs) / median(findMs), 1.3);
    ratio(QStringLiteral("UI stall, wall (budget 16 ms, set at 300000 files)"), maximum(gaps), 16);
    ratio(QStringLiteral("UI thread processor time per step (budget 16 ms)"), maximum(steps), 16);
    ratio(QStringLiteral("memory per file on top of its path (budget 250 bytes, set at 300000 files)"),
          perFile - pathBytes, 250);
    return 0;
}
