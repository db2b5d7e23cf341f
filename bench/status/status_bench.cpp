// The status screen with a large queue, offscreen: a real AppController watches a
// folder into which a burst of files arrives at once (one folder renamed in), and the
// screen redraws from the controller.
//
// 1. A burst of B candidates enqueued at once: the controller's notifications, the
//    screen's redraws, and the turns of the event loop (a zero-interval timer fires
//    once per turn); at most one redraw per turn is the goal.
// 2. One redraw (counters, recent items, 20 cards) with N items in the queue: the
//    screen's redraw() alone, and redraw() with the window painted.
//
// Usage: QT_QPA_PLATFORM=offscreen lumora_bench_status [items=100000] [burst=10000]

#include "bench_support.h"
#include "run_task.h"
#include "features/status/status_screen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <stdexcept>

using namespace lumora;
using namespace lumora::bench;
using namespace std::chrono_literals;

namespace {

// B sparse photos in a new folder `name` under `staging`, 500 per subfolder.
QString makeBatch(const QString& staging, const QString& name, int files)
{
    const QString batch = staging + QLatin1Char('/') + name;
    QString dir;
    for (int i = 0; i < files; ++i) {
        if (i % 500 == 0) {
            dir = QStringLiteral("%1/part%2").arg(batch).arg(i / 500);
            QDir().mkpath(dir);
        }
        writeSparseFile(QStringLiteral("%1/IMG_%2.jpg").arg(dir).arg(i, 6, 10, QLatin1Char('0')), 2048 + i % 4096);
    }
    return batch;
}

int total(const UploadCounters& counters)
{
    return counters.queued + counters.uploading + counters.done + counters.failed;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int items = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int burstSize = std::min(items, args.size() > 2 ? args.at(2).toInt() : 10000);
    try {
        figure(QStringLiteral("machine load at start"), loadAverage());
        QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-status-XXXXXX"));
        const QString watched = scratch.filePath(QStringLiteral("watched"));
        const QString staging = scratch.filePath(QStringLiteral("staging"));
        QDir().mkpath(watched);
        const QString burstFolder = makeBatch(staging, QStringLiteral("burst"), burstSize);
        const QString restFolder = makeBatch(staging, QStringLiteral("rest"), items - burstSize);

        // Uploads fail at once (nothing listens there), so items only change slowly.
        ControllerSetup setup;
        setup.saveSetup(watched);
        auto controller = std::make_shared<AppController>(setup.dependencies(QUrl(QStringLiteral("http://127.0.0.1:9"))));
        lumora::test::runTask(controller->initialize());
        QWidget window;
        window.setLocale(QLocale(QLocale::English));
        auto* screen = new StatusScreen(controller, nullptr, &window);
        window.resize(700, 900);
        window.show();
        if (!lumora::test::runTask(controller->startWatching())) {
            throw std::runtime_error("watching did not start");
        }
        runFor(1000ms); // the baseline of the empty folder

        // 1. The burst.
        int notifications = 0;
        int redraws = 0;
        int turns = 0;
        int redrawsThisTurn = 0;
        int mostRedrawsInOneTurn = 0;
        std::vector<double> burstRedrawMs;
        QElapsedTimer redrawClock;
        QObject::connect(controller.get(), &AppController::changed, [&] {
            ++notifications;
            if (!redrawClock.isValid()) {
                redrawClock.start();
            }
        });
        QObject::connect(screen, &StatusScreen::redrawn, [&] {
            ++redraws;
            mostRedrawsInOneTurn = std::max(mostRedrawsInOneTurn, ++redrawsThisTurn);
        });
        QTimer turnMarker;
        turnMarker.setInterval(0);
        QObject::connect(&turnMarker, &QTimer::timeout, [&] {
            ++turns;
            redrawsThisTurn = 0;
        });
        turnMarker.start();
        if (!QDir().rename(burstFolder, watched + QStringLiteral("/burst"))) {
            throw std::runtime_error("cannot move the burst into the watched folder");
        }
        if (!waitUntil([&] { return total(controller->counters()) >= burstSize; }, 120s)) {
            throw std::runtime_error("the burst did not arrive");
        }
        runFor(50ms); // the last scheduled redraw
        turnMarker.stop();
        const int burstMostRedrawsInOneTurn = mostRedrawsInOneTurn;
        figure(QStringLiteral("burst candidates"), QString::number(burstSize));
        figure(QStringLiteral("burst controller notifications"), QString::number(notifications));
        figure(QStringLiteral("burst redraws"), QString::number(redraws));
        figure(QStringLiteral("burst event-loop turns"), QString::number(turns));
        figure(QStringLiteral("burst most redraws in one turn"), QString::number(mostRedrawsInOneTurn));

        // 2. Fill the queue, then time redraws.
        if (items > burstSize) {
            if (!QDir().rename(restFolder, watched + QStringLiteral("/rest"))) {
                throw std::runtime_error("cannot move the rest into the watched folder");
            }
            if (!waitUntil([&] { return total(controller->counters()) >= items; }, 300s)) {
                throw std::runtime_error("the queue did not fill");
            }
        }
        runFor(100ms);
        std::vector<double> redrawMs;
        std::vector<double> paintedMs;
        for (int i = 0; i < 50; ++i) {
            QElapsedTimer clock;
            clock.start();
            screen->redraw();
            redrawMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            clock.restart();
            screen->redraw();
            window.repaint(); // layout and paint of the whole window, now
            paintedMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents();
        }
        QElapsedTimer readClock;
        readClock.start();
        const QList<UploadQueueItem> recent = controller->recentItems();
        const UploadCounters counters = controller->counters();
        const double readMs = double(readClock.nsecsElapsed()) / 1e6;
        lumora::test::runTask(controller->pauseWatching());
        controller->dispose();

        figure(QStringLiteral("items in the queue"), QString::number(total(counters)));
        figure(QStringLiteral("recent items shown"), QString::number(recent.size()));
        figure(QStringLiteral("controller reads (recentItems + counters)"), readMs, 3, QStringLiteral("ms"));
        figure(QStringLiteral("redraw, median of 50"), median(redrawMs), 2, QStringLiteral("ms"));
        figure(QStringLiteral("redraw, max of 50"), maximum(redrawMs), 2, QStringLiteral("ms"));
        figure(QStringLiteral("redraw with the window painted, median of 50"), median(paintedMs), 2,
               QStringLiteral("ms"));
        figure(QStringLiteral("machine load at end"), loadAverage());
        ratio(QStringLiteral("redraws per event-loop turn during the burst (budget 1)"), burstMostRedrawsInOneTurn, 1);
        ratio(QStringLiteral("redraw with %1 items, median (budget 5 ms)").arg(items), median(redrawMs), 5);
        ratio(QStringLiteral("redraw and paint with %1 items, median (budget 5 ms)").arg(items), median(paintedMs), 5);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "status benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
