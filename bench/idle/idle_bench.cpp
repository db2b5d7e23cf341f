// The processor time of watching an unchanged tree: a real AppController with
// production intervals watches 10,000 files for a while, next to running
// `find DIR -type f -printf '%s %T@ %p\n'` every 2 seconds for the same while.
//
// Usage: lumora_bench_idle [seconds=60] [files=10000]

#include "bench_support.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>

#include <cstdio>

using namespace lumora;
using namespace lumora::bench;

namespace {

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args.at(1).toInt() : 60;
    const int files = args.size() > 2 ? args.at(2).toInt() : 10000;
    QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-idle-XXXXXX"));
    const QString root = scratch.path() + QStringLiteral("/tree");
    generateCameraTree(root, files);
    figure(QStringLiteral("machine load at start"), loadAverage());
    figure(QStringLiteral("files in tree"), QString::number(files));
    figure(QStringLiteral("duration of each phase"), seconds, 0, QStringLiteral("s"));

    // Phase 1: find every 2 seconds.
    double findCpu = 0;
    {
        QElapsedTimer clock;
        clock.start();
        for (int tick = 0; tick < seconds / 2; ++tick) {
            runFind(root, &findCpu);
            const qint64 next = qint64(tick + 1) * 2000;
            if (clock.elapsed() < next) {
                QThread::msleep(static_cast<unsigned long>(next - clock.elapsed()));
            }
        }
    }

    // Phase 2: the controller watches; the baseline poll is done before measuring,
    // as the tree was there when watching started.
    ControllerSetup setup;
    setup.saveSetup(root);
    auto controller = std::make_unique<AppController>(setup.dependencies(QUrl(QStringLiteral("http://127.0.0.1:9"))));
    lumora::test::runTask(controller->initialize());
    if (!lumora::test::runTask(controller->startWatching())) {
        std::fprintf(stderr, "watching did not start: %s\n", qPrintable(controller->errorCode() ? controller->errorCode()->describe() : QString()));
        return 1;
    }
    runFor(std::chrono::milliseconds(3000));
    const double cpuBefore = processCpuMs();
    runFor(std::chrono::seconds(seconds));
    const double watchCpu = processCpuMs() - cpuBefore;
    const UploadCounters counters = controller->counters();
    lumora::test::runTask(controller->pauseWatching());
    controller->dispose();
    controller.reset();
    if (counters.queued + counters.uploading + counters.done + counters.failed != 0) {
        std::fprintf(stderr, "an unchanged tree produced uploads\n");
        return 1;
    }

    figure(QStringLiteral("find every 2 s, processor time"), findCpu, 1, QStringLiteral("ms"));
    figure(QStringLiteral("watching, processor time of the whole process"), watchCpu, 1, QStringLiteral("ms"));
    figure(QStringLiteral("watching, processor time per poll"), watchCpu / (seconds / 2.0), 2, QStringLiteral("ms"));
    figure(QStringLiteral("machine load at end"), loadAverage());
    ratio(QStringLiteral("idle processor time vs find (budget 1.3 x find)"), watchCpu / findCpu, 1.3);
    return 0;
}
