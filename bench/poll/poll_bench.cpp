// Times scanner polls over a generated tree next to `find` over the same tree, the
// longest stall of the event loop during a poll, and the memory kept per file.
//
// Usage: lumora_bench_poll [files=100000] [tree-folder]
// Without a folder the tree is generated under /tmp and removed at the end. Files
// are sparse (size without disk blocks), 100 per folder, three folder levels deep.

#include "core/scanner/polling_scanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int filesPerFolder = 100;

void generate(const QString& root, int files)
{
    for (int i = 0; i < files; ++i) {
        const int folder = i / filesPerFolder;
        const QString dir = QStringLiteral("%1/d%2/e%3/f%4").arg(root).arg(folder / 100).arg(folder / 10 % 10).arg(folder % 10);
        if (i % filesPerFolder == 0) {
            QDir().mkpath(dir);
        }
        const QByteArray path = QFile::encodeName(QStringLiteral("%1/IMG_%2.jpg").arg(dir).arg(i, 7, 10, QLatin1Char('0')));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, 2048 + i % 4096) != 0) {
            qFatal("cannot create %s", path.constData());
        }
        ::close(fd);
    }
}

double cpuMs(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double findCpu = 0;

double findMs(const QString& root)
{
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                                        QStringLiteral("%s %T@\\n")});
    find.waitForFinished(-1);
    findCpu = cpuMs(RUSAGE_CHILDREN) - cpuBefore;
    return double(clock.nsecsElapsed()) / 1e6;
}

double threadCpuNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

struct PollFigures {
    double longestStepCpuMs = 0;
    double ms = 0;
    double cpuMs = 0;
    double longestStallMs = 0;
};

// Runs one poll of a (re)started scanner with a 1 ms timer on the same event loop.
PollFigures timePoll(lumora::PollingScanner& scanner, const lumora::ScanConfig& config)
{
    // The gap between ticks also counts time the system gave to other processes;
    // the processor time this thread used between two ticks is the stall the
    // scanner's own steps cause.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    double lastTickCpu = threadCpuNs();
    double longestStepCpu = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        sinceTick.restart();
        const double cpu = threadCpuNs();
        longestStepCpu = std::max(longestStepCpu, cpu - lastTickCpu);
        lastTickCpu = cpu;
    });
    const std::uint64_t before = scanner.finishedPollCount();
    ticker.start(1);
    sinceTick.start();
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    scanner.start(config);
    while (scanner.finishedPollCount() == before || scanner.hasUndeliveredEvents()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    PollFigures figures;
    figures.ms = double(clock.nsecsElapsed()) / 1e6;
    figures.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
    figures.longestStallMs = double(longestGap) / 1e6;
    figures.longestStepCpuMs = std::max(longestStepCpu, threadCpuNs() - lastTickCpu) / 1e6;
    // Let the freeing of replaced maps finish before the next measurement.
    QThreadPool::globalInstance()->waitForDone();
    return figures;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = args.size() > 1 ? args.at(1).toInt() : 100000;
    QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-XXXXXX"));
    QString root = args.size() > 2 ? args.at(2) : scratch.path() + QStringLiteral("/tree");
    if (args.size() <= 2) {
        QElapsedTimer clock;
        clock.start();
        generate(root, files);
        std::printf("generated %d files in %.1f s under %s\n", files, double(clock.elapsed()) / 1000, qPrintable(root));
    }

    lumora::ScanConfig config;
    config.folder = root;
    config.recursive = true;
    config.extensions = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".svg")};
    config.minSizeBytes = 1024;

    findMs(root); // warm the caches for both
    const auto heapBefore = mallinfo2().uordblks;
    lumora::PollingScanner scanner(1h);

    std::vector<double> find;
    std::vector<double> findCpuMs;
    std::vector<double> polls;
    std::vector<double> pollCpuMs;
    double baselineMs = 0;
    double longestStall = 0;
    double longestStepCpu = 0;
    for (int round = 0; round < 5; ++round) {
        find.push_back(findMs(root));
        findCpuMs.push_back(findCpu);
        // Round 0 is a first baseline (nothing known); later rounds restart on a
        // tree whose every file is known and unchanged, as at each 2-second tick.
        const PollFigures poll = timePoll(scanner, config);
        longestStall = std::max(longestStall, poll.longestStallMs);
        longestStepCpu = std::max(longestStepCpu, poll.longestStepCpuMs);
        if (round == 0) {
            baselineMs = poll.ms;
        } else {
            polls.push_back(poll.ms);
            pollCpuMs.push_back(poll.cpuMs);
        }
    }
    QThreadPool::globalInstance()->waitForDone();
    const auto heapAfter = mallinfo2().uordblks;

    // Heap kept by the scanner per tracked file, everything included: the name is
    // stored once per file ("IMG_0000000.jpg", 15 bytes), its folder once per folder.
    const double perFile = double(heapAfter - heapBefore) / files;

    std::printf("files tracked: %lld\n", static_cast<long long>(scanner.knownFileCount()));
    std::printf("find -type f -printf '%%s %%T@\\n' (median of 5): %.1f ms\n", median(find));
    std::printf("poll, first baseline: %.1f ms\n", baselineMs);
    std::printf("poll, all known (median of 4): %.1f ms  (%.2f x find)\n", median(polls), median(polls) / median(find));
    std::printf("processor time (user+system), median: find %.1f ms, poll %.1f ms (%.2f x find; includes the 1 ms timer)\n",
                median(findCpuMs), median(pollCpuMs), median(pollCpuMs) / median(findCpuMs));
    std::printf("longest gap of a 1 ms timer during polls: %.2f ms (wall clock)\n", longestStall);
    std::printf("most processor time of the timer's thread between two ticks: %.2f ms\n", longestStepCpu);
    std::printf("heap per tracked file, all included (name 15 bytes): %.0f bytes\n", perFile);
    return 0;
}
