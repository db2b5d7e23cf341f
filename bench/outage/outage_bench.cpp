// Back after an outage: a real AppController (production readiness rules, 2-second
// intervals, the probe's production back-off) watches a folder while the bundled
// service refuses every connection (its run-time switch, as a service that is down:
// the kernel resets each attempt). Photos arrive during the outage; then the service
// accepts again. Measured: the time from the service's return to the confirmation of
// the last photo (budget 5 s), and that the outage used up no attempt.
//
// Usage: lumora_bench_outage [photos=20] [outage-seconds=90]

#include "bench_support.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <stdexcept>

using namespace lumora;
using namespace lumora::bench;
using namespace std::chrono_literals;

namespace {

constexpr qint64 photoBytes = 3'000'000;

bool refuses(const QUrl& service)
{
    QTcpSocket socket;
    socket.connectToHost(service.host(), quint16(service.port()));
    socket.waitForConnected(2000);
    return socket.state() != QAbstractSocket::ConnectedState;
}

void run(int photos, std::chrono::seconds outage)
{
    QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-outage-XXXXXX"));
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
    auto controller = std::make_unique<AppController>(setup.dependencies(service.baseUrl()));
    lumora::test::runTask(controller->initialize());
    if (!lumora::test::runTask(controller->startWatching())) {
        throw std::runtime_error("watching did not start");
    }
    runFor(1000ms); // the baseline poll of the empty folder

    service.signal(SIGUSR1);
    if (!waitUntil([&] { return refuses(service.baseUrl()); }, 15s)) {
        throw std::runtime_error("the service did not start refusing");
    }
    QElapsedTimer outageClock;
    outageClock.start();
    // The photos arrive over the first half of the outage.
    const auto spacing = std::chrono::milliseconds(outage) / 2 / std::max(1, photos);
    for (int i = 0; i < photos; ++i) {
        const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        QFile::rename(staging + QLatin1Char('/') + name, watched + QLatin1Char('/') + name);
        runFor(spacing);
    }
    runFor(std::max(0ms, std::chrono::milliseconds(outage) - std::chrono::milliseconds(outageClock.elapsed())));
    const UploadCounters during = controller->counters();
    int attemptsUsed = 0;
    for (const UploadQueueItem& item : controller->recentItems()) {
        attemptsUsed += int(item.attempts);
    }
    figure(QStringLiteral("outage"), double(outageClock.elapsed()) / 1000.0, 1, QStringLiteral("s"));
    figure(QStringLiteral("offline at the end of the outage"), controller->isOffline() ? QStringLiteral("yes")
                                                                                       : QStringLiteral("no"));
    figure(QStringLiteral("queued / failed at the end of the outage"),
           QStringLiteral("%1 / %2").arg(during.queued).arg(during.failed));
    figure(QStringLiteral("attempts used during the outage"), double(attemptsUsed), 0);

    QElapsedTimer sinceReturn;
    sinceReturn.start();
    service.signal(SIGUSR2);
    // Where the time goes: noticing the return (the probe's wait), then the transfers.
    if (!waitUntil([&] { return controller->counters().done > 0; }, 300s)) {
        throw std::runtime_error("nothing was confirmed after the service came back");
    }
    const double firstConfirmationMs = double(sinceReturn.elapsed());
    if (!waitUntil([&] { return controller->counters().done == photos; }, 300s)) {
        throw std::runtime_error("not every photo was confirmed after the service came back");
    }
    const double lastConfirmationMs = double(sinceReturn.elapsed());
    figure(QStringLiteral("first confirmation after the service came back"), firstConfirmationMs, 0,
           QStringLiteral("ms"));
    figure(QStringLiteral("last confirmation after the service came back"), lastConfirmationMs, 0,
           QStringLiteral("ms"));
    figure(QStringLiteral("machine load at the end"), loadAverage());
    ratio(QStringLiteral("outage: failed items (goal 0)"), double(during.failed), 0.0);
    ratio(QStringLiteral("outage: last confirmation after return (ms)"), lastConfirmationMs, 5000.0);
    controller->dispose();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int photos = args.size() > 1 ? args.at(1).toInt() : 20;
    const int outageSeconds = args.size() > 2 ? args.at(2).toInt() : 90;
    try {
        figure(QStringLiteral("machine load at start"), loadAverage());
        run(photos, std::chrono::seconds(outageSeconds));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "outage benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
