// The desktop side of the window: thumbnails and the tray.
//
// 1. Status redraw with thumbnails (offscreen): a real AppController watches a folder
//    into which 20 real JPEG photos arrive; once every card shows its thumbnail
//    (decoded and cached), the screen's redraw() alone and with the window painted,
//    median of 50.
// 2. Thumbnails off the window thread (offscreen): 100 photos of 12 megapixels asked of
//    a ThumbnailProvider at once while the status window is redrawn and painted after
//    each finished decode, as the screen does (watching paused); a 1 ms timer on the window thread
//    gives the longest gap (wall) and the most processor time the thread used between
//    two ticks (its longest step), next to the same timer's longest gap with nothing
//    running (the machine's own noise).
// 3. Idle in the tray (needs a display and a session bus: xvfb-run -a
//    scripts/with-keyring): the real lumora-folder-uploader, set up and watching an
//    unchanged folder of 1,000 photos, its processor time over S seconds with the
//    window open next to started hidden in the tray (a StatusNotifierWatcher of this
//    program's own on the session bus stands in for the desktop's panel), alternately,
//    twice each. The app's service address is fixed at build time (127.0.0.1:8787):
//    the bundled service is started there, so run this where that port is free
//    (scripts/bench runs it in a private network namespace).
//
// Usage: lumora_bench_desktop [seconds=30]      (parts 1 and 2 only: seconds=0)

#include "bench_support.h"
#include "run_task.h"
#include "ui/thumbnail_provider.h"
#include "features/status/item_card.h"
#include "features/status/status_screen.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

using namespace lumora;
using namespace lumora::bench;
using namespace std::chrono_literals;

namespace {

// A photo-like picture (sky, sun, hill and fine detail, so it compresses like one).
QImage photo(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 120, 250));
    sky.setColorAt(1, QColor::fromHsv((seed * 37 + 40) % 360, 60, 255));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 210, 90));
    painter.drawEllipse(QPoint(width * 2 / 3, height / 3), width / 10, width / 10);
    QRandomGenerator random{quint32(seed)};
    for (int i = 0; i < 4000; ++i) {
        painter.setBrush(QColor::fromHsv(int(random.bounded(360)), 140, int(random.bounded(80, 200))));
        painter.drawRect(int(random.bounded(width)), height / 2 + int(random.bounded(height / 2)),
                         int(random.bounded(4, 40)), int(random.bounded(4, 40)));
    }
    return image;
}

void saveJpeg(const QImage& image, const QString& path)
{
    if (!image.save(path, "JPEG", 88)) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

int total(const UploadCounters& counters)
{
    return counters.queued + counters.uploading + counters.done + counters.failed;
}

int cardsWithThumbnails(const StatusScreen* screen)
{
    int count = 0;
    for (const ItemCard* card : screen->findChildren<ItemCard*>()) {
        count += card->isVisibleTo(screen) && card->hasThumbnail() ? 1 : 0;
    }
    return count;
}

struct Gaps {
    double longestGapMs = 0;
    double longestStepCpuMs = 0;
    int ticks = 0;
};

// Runs the event loop with a 1 ms timer until `done`; the longest gap between ticks
// and the most processor time this thread used between two.
Gaps tickUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    Gaps gaps;
    QElapsedTimer sinceTick;
    double lastCpu = threadCpuNs();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        gaps.longestGapMs = std::max(gaps.longestGapMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
        const double cpu = threadCpuNs();
        gaps.longestStepCpuMs = std::max(gaps.longestStepCpuMs, (cpu - lastCpu) / 1e6);
        lastCpu = cpu;
        ++gaps.ticks;
    });
    ticker.start(1);
    sinceTick.start();
    if (!waitUntil(done, limit)) {
        throw std::runtime_error("timed out");
    }
    gaps.longestGapMs = std::max(gaps.longestGapMs, double(sinceTick.nsecsElapsed()) / 1e6);
    gaps.longestStepCpuMs = std::max(gaps.longestStepCpuMs, (threadCpuNs() - lastCpu) / 1e6);
    return gaps;
}

// Stands in for the desktop panel: where a tray icon registers.
class LoopbackWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    QStringList registered;
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) { registered.append(service); }
    void RegisterStatusNotifierHost(const QString&) {}
};

double processCpuMsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the app is gone");
    }
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// The app set up and watching `watched`, started with `hidden` or not; its processor
// time over `seconds` after it has settled.
double idleCpuMs(const QString& home, bool hidden, int seconds, LoopbackWatcher& watcher)
{
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());
    watcher.registered.clear();
    app.start(QStringLiteral(LUMORA_APP_PATH), hidden ? QStringList{QStringLiteral("--hidden")} : QStringList{});
    if (!app.waitForStarted(10000)) {
        throw std::runtime_error("the app did not start");
    }
    runFor(8s); // start, key check, first poll
    if (hidden && watcher.registered.isEmpty()) {
        throw std::runtime_error("the hidden app showed no tray icon");
    }
    const double before = processCpuMsOf(app.processId());
    runFor(std::chrono::seconds(seconds));
    const double used = processCpuMsOf(app.processId()) - before;
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    return used;
}

struct IdleFigures {
    double windowMs = 0;
    double trayMs = 0;
};

IdleFigures idleInTray(int seconds)
{
    if (!QDBusConnection::sessionBus().isConnected() || qEnvironmentVariableIsEmpty("DISPLAY")) {
        throw std::runtime_error("idle in the tray needs a display and a session bus "
                                 "(xvfb-run -a scripts/with-keyring), or seconds=0");
    }
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), 8787);
    if (probe.waitForConnected(500)) {
        throw std::runtime_error("127.0.0.1:8787 is taken; run in a private network namespace (scripts/bench desktop)");
    }
    LoopbackWatcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        throw std::runtime_error("cannot serve a StatusNotifierWatcher on the session bus");
    }
    QTemporaryDir home(QStringLiteral("/tmp/lumora-bench-desktop-home-XXXXXX"));
    const QString watched = home.filePath(QStringLiteral("Pictures"));
    for (int i = 0; i < 1000; ++i) {
        if (i % 100 == 0) {
            QDir().mkpath(QStringLiteral("%1/day%2").arg(watched).arg(i / 100));
        }
        writeSparseFile(QStringLiteral("%1/day%2/IMG_%3.jpg").arg(watched).arg(i / 100).arg(i, 4, 10, QLatin1Char('0')),
                        2'000'000 + i);
    }
    QDir().mkpath(home.filePath(QStringLiteral("config/Lumora")));
    QFile config(home.filePath(QStringLiteral("config/Lumora/lumora-folder-uploader.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write the app's preferences");
    }
    // The key as earlier versions kept it: the app moves it into the keyring at its first start.
    config.write(QStringLiteral("[General]\nwatch_folder=%1\nlink_id=%2\napi_key_backup=%3\nstart_watching_on_open=true\n")
                     .arg(watched, kDemoEvent, kDemoKey)
                     .toUtf8());
    config.close();

    QTemporaryDir serviceData(QStringLiteral("/tmp/lumora-bench-desktop-service-XXXXXX"));
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.setStandardOutputFile(QProcess::nullDevice());
    service.start(QStringLiteral(LUMORA_DEV_SERVICE_PATH),
                  {QStringLiteral("--port"), QStringLiteral("8787"), QStringLiteral("--bind"),
                   QStringLiteral("127.0.0.1"), QStringLiteral("--data"), serviceData.path(), QStringLiteral("--quiet")});
    if (!service.waitForStarted(10000)) {
        throw std::runtime_error("cannot start lumora-dev-service");
    }
    runFor(500ms);

    std::vector<double> windowMs;
    std::vector<double> trayMs;
    for (int round = 0; round < 4; ++round) {
        const bool hidden = round % 2 == 1;
        const double ms = idleCpuMs(home.path(), hidden, seconds, watcher);
        (hidden ? trayMs : windowMs).push_back(ms);
        figure(QStringLiteral("idle %1 s, %2, processor time").arg(seconds).arg(hidden ? QStringLiteral("in the tray")
                                                                                        : QStringLiteral("window open")),
               ms, 0, QStringLiteral("ms"));
    }
    service.terminate();
    service.waitForFinished(10000);
    figure(QStringLiteral("idle with the window open, median"), median(windowMs), 0, QStringLiteral("ms"));
    figure(QStringLiteral("idle in the tray, median"), median(trayMs), 0, QStringLiteral("ms"));
    return IdleFigures{median(windowMs), median(trayMs)};
}

} // namespace

int main(int argc, char** argv)
{
    // Parts 1 and 2 draw offscreen; part 3's app uses the display it finds.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    qunsetenv("QT_QPA_PLATFORM");
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args.at(1).toInt() : 30;
    try {
        figure(QStringLiteral("machine load at start"), loadAverage());
        QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-desktop-XXXXXX"));
        const QString watched = scratch.filePath(QStringLiteral("watched"));
        const QString staging = scratch.filePath(QStringLiteral("staging/batch"));
        QDir().mkpath(watched);
        QDir().mkpath(staging);
        constexpr int cards = StatusScreen::kMaxItemCards;
        for (int i = 0; i < cards; ++i) {
            saveJpeg(photo(1600, 1200, i), QStringLiteral("%1/IMG_%2.jpg").arg(staging).arg(i, 4, 10, QLatin1Char('0')));
        }

        // 1. Redraw with 20 thumbnailed cards. Uploads fail at once (nothing listens
        // there), so the cards change only slowly.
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
        runFor(2500ms); // the baseline of the empty folder
        if (!QDir().rename(staging, watched + QStringLiteral("/batch"))) {
            throw std::runtime_error("cannot move the photos into the watched folder");
        }
        if (!waitUntil([&] { return total(controller->counters()) >= cards && cardsWithThumbnails(screen) >= cards; },
                       120s)) {
            throw std::runtime_error(QStringLiteral("the cards did not all get thumbnails (%1 of %2)")
                                         .arg(cardsWithThumbnails(screen))
                                         .arg(cards)
                                         .toStdString());
        }
        std::vector<double> redrawMs;
        std::vector<double> paintedMs;
        for (int i = 0; i < 50; ++i) {
            QElapsedTimer clock;
            clock.start();
            screen->redraw();
            redrawMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            clock.restart();
            screen->redraw();
            window.repaint();
            paintedMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents();
        }
        figure(QStringLiteral("cards with a thumbnail"), QString::number(cardsWithThumbnails(screen)));
        figure(QStringLiteral("redraw with thumbnails, median of 50"), median(redrawMs), 2, QStringLiteral("ms"));
        figure(QStringLiteral("redraw with thumbnails, max of 50"), maximum(redrawMs), 2, QStringLiteral("ms"));
        figure(QStringLiteral("redraw and paint with thumbnails, median of 50"), median(paintedMs), 2,
               QStringLiteral("ms"));

        // 2. 100 decodes of 12-megapixel photos while the window keeps drawing. Watching
        // is paused, so that the window thread's steps are the thumbnails' and the
        // screen's alone (a failing upload's retry or a poll's result are not theirs).
        lumora::test::runTask(controller->pauseWatching());
        constexpr int decodes = 100;
        const QString big = scratch.filePath(QStringLiteral("big"));
        QDir().mkpath(big);
        QStringList sources;
        for (int i = 0; i < 4; ++i) {
            sources << QStringLiteral("%1/source%2.jpg").arg(big).arg(i);
            saveJpeg(photo(4000, 3000, 100 + i), sources.last());
        }
        QStringList paths;
        for (int i = 0; i < decodes; ++i) {
            paths << QStringLiteral("%1/IMG_%2.jpg").arg(big).arg(i, 4, 10, QLatin1Char('0'));
            QFile::copy(sources.at(i % sources.size()), paths.last());
        }
        figure(QStringLiteral("photo for the decodes"), QStringLiteral("4000 x 3000 JPEG, %1 KiB")
                                                            .arg(QFileInfo(sources.first()).size() / 1024));
        const Gaps idle = tickUntil(
            [deadline = QDeadlineTimer(2000)] { return deadline.hasExpired(); }, 10s);
        ThumbnailProvider thumbnails;
        int ready = 0;
        int empty = 0;
        double longestReadyCpuMs = 0; // a finished decode taken in, the window redrawn and painted
        double requestsCpuMs = 0;
        QObject::connect(&thumbnails, &ThumbnailProvider::thumbnailReady, [&](const QString& fingerprint) {
            const double before = threadCpuNs();
            ++ready;
            empty += thumbnails.thumbnail(fingerprint, fingerprint).isNull() ? 1 : 0;
            screen->redraw();
            window.repaint();
            longestReadyCpuMs = std::max(longestReadyCpuMs, (threadCpuNs() - before) / 1e6);
        });
        QElapsedTimer decodeClock;
        // Asked for on the first turn of the timed loop, as a redraw asks for its cards'.
        QTimer::singleShot(0, [&] {
            decodeClock.start();
            const double before = threadCpuNs();
            for (const QString& path : std::as_const(paths)) {
                thumbnails.thumbnail(path, path); // the path stands for the fingerprint
            }
            requestsCpuMs = (threadCpuNs() - before) / 1e6;
        });
        const Gaps busy = tickUntil([&] { return ready >= decodes; }, 300s);
        const double decodeSeconds = double(decodeClock.nsecsElapsed()) / 1e9;
        if (empty > 0) {
            throw std::runtime_error("a decode gave no thumbnail");
        }
        controller->dispose();
        figure(QStringLiteral("thumbnails decoded"), QString::number(ready));
        figure(QStringLiteral("time for all decodes"), decodeSeconds, 2, QStringLiteral("s"));
        figure(QStringLiteral("1 ms timer ticks during the decodes"), QString::number(busy.ticks));
        figure(QStringLiteral("longest gap of the window thread's 1 ms timer during the decodes (wall)"),
               busy.longestGapMs, 2, QStringLiteral("ms"));
        figure(QStringLiteral("longest gap of the same timer with nothing running (machine noise)"), idle.longestGapMs,
               2, QStringLiteral("ms"));
        figure(QStringLiteral("most processor time of the window thread between two ticks"), busy.longestStepCpuMs, 2,
               QStringLiteral("ms"));
        figure(QStringLiteral("of which at most: asking for all 100 thumbnails at once"), requestsCpuMs, 2,
               QStringLiteral("ms"));
        figure(QStringLiteral("of which at most: one finished decode taken in, window redrawn and painted"),
               longestReadyCpuMs, 2, QStringLiteral("ms"));

        const IdleFigures idleFigures = seconds > 0 ? idleInTray(seconds) : IdleFigures{};
        figure(QStringLiteral("machine load at end"), loadAverage());
        ratio(QStringLiteral("redraw with 20 thumbnailed cards, median (budget 5 ms)"), median(redrawMs), 5);
        ratio(QStringLiteral("redraw and paint with 20 thumbnailed cards, median (budget 5 ms)"), median(paintedMs), 5);
        ratio(QStringLiteral("longest window-thread step during %1 decodes (budget 16 ms)").arg(decodes),
              busy.longestStepCpuMs, 16);
        ratio(QStringLiteral("longest window-thread gap during %1 decodes, wall (budget 16 ms)").arg(decodes),
              busy.longestGapMs, 16);
        if (seconds > 0) {
            ratio(QStringLiteral("idle in the tray vs with the window open (budget 1.0)"),
                  idleFigures.trayMs / idleFigures.windowMs, 1.0);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "desktop benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}

#include "desktop_bench.moc"
