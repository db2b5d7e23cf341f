// Start-up time of lumora-folder-uploader next to a minimal Qt Widgets program: the
// time from starting the process to the first window painted on the screen, read from
// outside. Both programs run with Qt's own painting log switched on
// (qt.widgets.painting); its first line about flushing a painted window to the screen
// marks the first paint, and the program is stopped then. Neither program has any
// code of its own for this.
//
// Run on a display, e.g. `xvfb-run -a lumora_bench_startup [rounds=10] [journal-items=500]`
// (0 items: no journal at all).
// The application runs with a scratch HOME and configuration folder, so the user's
// settings are neither read nor written. Its upload journal is there and holds items
// from an earlier session (for a folder not watched now), as after a quit with
// uploads pending.

#include "bench_support.h"
#include "core/journal/upload_journal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>

using namespace lumora::bench;

namespace {

double firstPaintMs(const QString& program, const QTemporaryDir& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    // One uploader per runtime folder: a start that finds the previous one still going
    // would only raise it and leave.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.setReadChannel(QProcess::StandardError);
    process.start(program, {});
    QByteArray seen;
    // The last lines the program wrote, to tell why a start failed.
    QByteArrayList lastLines;
    const QDeadlineTimer deadline(30000);
    double result = -1;
    while (result < 0 && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        if (process.waitForReadyRead(100)) {
            seen += process.readAllStandardError();
            qsizetype start = 0;
            qsizetype end = 0;
            while ((end = seen.indexOf('\n', start)) >= 0) {
                const QByteArray line = seen.mid(start, end - start);
                if (line.contains("Flushing")) {
                    result = double(clock.nsecsElapsed()) / 1e6;
                    break;
                }
                lastLines.append(line);
                if (lastLines.size() > 20) {
                    lastLines.removeFirst();
                }
                start = end + 1;
            }
            seen.remove(0, start);
        }
    }
    const double elapsedMs = double(clock.nsecsElapsed()) / 1e6;
    const bool exited = process.state() == QProcess::NotRunning;
    process.kill();
    process.waitForFinished(5000);
    if (result < 0) {
        lastLines.append(seen);
        std::string why = exited ? (process.exitStatus() == QProcess::CrashExit
                                        ? "it crashed"
                                        : "it exited with code " + std::to_string(process.exitCode()))
                                 : "it was still running";
        throw std::runtime_error("no first paint seen from " + program.toStdString() + " after "
                                 + std::to_string(int(elapsedMs)) + " ms (" + why + "); its last output:\n"
                                 + lastLines.join('\n').toStdString());
    }
    return result;
}

// A start that shows no paint (a program that died, or hung on something of the
// machine's) is told on stderr and tried once more; a second failure ends the run.
double measuredStart(const QString& program, const QTemporaryDir& home, int* retried)
{
    try {
        return firstPaintMs(program, home);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "start failed, trying once more: %s\n", error.what());
        ++*retried;
        return firstPaintMs(program, home);
    }
}

// A journal with `items` queued photos of an earlier session, where the application
// started with `home` looks for it.
void seedJournal(const QTemporaryDir& home, int items)
{
    const QString folder = home.filePath(QStringLiteral("Pictures/Earlier"));
    lumora::UploadJournal journal(home.filePath(QStringLiteral("state/lumora-folder-uploader/journal.sqlite")));
    journal.open();
    if (!waitUntil([&] { return journal.isOpened(); }, std::chrono::seconds(30)) || !journal.isPersistent()) {
        throw std::runtime_error("cannot make the journal");
    }
    journal.setContext(lumora::JournalContext{QFile::encodeName(folder), folder, kDemoEvent, std::nullopt});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < items; ++i) {
        lumora::UploadQueueItem item;
        item.fileName = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        item.path = folder + QLatin1Char('/') + item.fileName;
        item.nativePath = QFile::encodeName(item.path);
        item.watchedFolder = QFile::encodeName(folder);
        item.sizeBytes = 3'000'000 + i;
        item.modifiedMs = 1'720'000'000'000 + i;
        item.id = QStringLiteral("%1|%2|%3").arg(item.path).arg(item.sizeBytes).arg(item.modifiedMs);
        item.createdAt = now;
        item.updatedAt = now;
        journal.recordItem(item);
    }
    const QFuture<void> written = journal.flush();
    if (!waitUntil([&] { return written.isFinished(); }, std::chrono::seconds(60))) {
        throw std::runtime_error("the journal was not written");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? args.at(1).toInt() : 10;
    const int journaled = args.size() > 2 ? args.at(2).toInt() : 500;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no display: run under xvfb-run -a\n");
        return 1;
    }
    try {
        figure(QStringLiteral("machine load at start"), loadAverage());
        QTemporaryDir home(QStringLiteral("/tmp/lumora-bench-home-XXXXXX"));
        if (journaled > 0) {
            seedJournal(home, journaled);
        }
        figure(QStringLiteral("items in the journal from an earlier session"), QString::number(journaled));
        const QString ours = QStringLiteral(LUMORA_APP_PATH);
        const QString minimal = QStringLiteral(LUMORA_MINIMAL_PATH);
        int retried = 0;
        // One start of each warms the caches (libraries, fonts).
        measuredStart(ours, home, &retried);
        measuredStart(minimal, home, &retried);
        std::vector<double> oursMs;
        std::vector<double> minimalMs;
        for (int round = 0; round < rounds; ++round) {
            minimalMs.push_back(measuredStart(minimal, home, &retried));
            oursMs.push_back(measuredStart(ours, home, &retried));
        }
        figure(QStringLiteral("rounds"), QString::number(rounds));
        figure(QStringLiteral("starts without a paint, tried again"), QString::number(retried));
        figure(QStringLiteral("minimal Qt Widgets program, start to first paint, median"), median(minimalMs), 1,
               QStringLiteral("ms"));
        figure(QStringLiteral("lumora-folder-uploader, start to first paint, median"), median(oursMs), 1,
               QStringLiteral("ms"));
        figure(QStringLiteral("minimal, best"), *std::min_element(minimalMs.begin(), minimalMs.end()), 1,
               QStringLiteral("ms"));
        figure(QStringLiteral("lumora-folder-uploader, best"), *std::min_element(oursMs.begin(), oursMs.end()), 1,
               QStringLiteral("ms"));
        figure(QStringLiteral("machine load at end"), loadAverage());
        ratio(QStringLiteral("start-up vs minimal (budget 1.5 x minimal)"), median(oursMs) / median(minimalMs), 1.5);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "start-up benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
