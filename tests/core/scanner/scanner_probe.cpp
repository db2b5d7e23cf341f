// Runs one scanner on a folder and prints what it reports, one event per line, so a
// test can watch a scanner that runs under another user (denied access cannot be
// shown to root). Usage: scanner_probe <folder> <interval-ms> <max-polls> [poll-only|notifications]
// Lines: "candidate\t<poll>\t<fileName>", "failed\t<poll>\t<text>",
//        "end\t<poll>\t<baselineDone 0|1>", and on "mark" from standard input
//        "mark\t<finished polls>\t<poll in flight 0|1>". "quit" or end of input stops it.

#include "core/scanner/polling_scanner.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

// Keeps one event on one line: a newline inside a file name or error text becomes a backslash and
// an n, since the reader splits at newlines. The flush matters because stdout to a pipe is
// block-buffered, and a waiting test would not see the line in time.
void printLine(const QString& line)
{
    QString escaped = line;
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    std::fputs(escaped.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name counts as an argument, so 4 means the mode was left out.
    if (args.size() != 4 && args.size() != 5) {
        std::fputs("usage: scanner_probe <folder> <interval-ms> <max-polls> [poll-only|notifications]\n", stderr);
        return 2;
    }
    const std::chrono::milliseconds interval(args.at(2).toInt());
    const std::uint64_t maxPolls = args.at(3).toULongLong();

    lumora::PollingScanner scanner(interval);
    // Any other mode word, or none, leaves the scanner's own notifier factory in place.
    if (args.size() == 5 && args.at(4) == QLatin1String("poll-only")) {
        scanner.setChangeNotifierFactory({});
    }
    QObject::connect(&scanner, &lumora::PollingScanner::candidateFound, [&](const lumora::ScanCandidate& c) {
        printLine(QStringLiteral("candidate\t%1\t%2").arg(scanner.finishedPollCount()).arg(c.fileName));
    });
    QObject::connect(&scanner, &lumora::PollingScanner::scanFailed, [&](const lumora::AppError& error) {
        printLine(QStringLiteral("failed\t%1\t%2").arg(scanner.finishedPollCount()).arg(error.describe()));
    });

    std::uint64_t reported = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const std::uint64_t finished = scanner.finishedPollCount();
        // Holds the end line back until the events are delivered, so the candidate and failed
        // lines of a poll are printed before its end. If two polls finish between ticks, say 3 and
        // 4, only "end\t4" appears.
        if (finished == reported || scanner.hasUndeliveredEvents()) {
            return;
        }
        reported = finished;
        printLine(QStringLiteral("end\t%1\t%2").arg(finished).arg(scanner.isBaselineDone() ? 1 : 0));
        // Compares with >= because the count can jump past maxPolls between two ticks.
        if (finished >= maxPolls) {
            app.quit();
        }
    });
    watch.start(1);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffered;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // End of input or a read error stops the probe, so it does not outlive a test that closes
        // the pipe.
        if (n <= 0) {
            app.quit();
            return;
        }
        buffered.append(chunk, n);
        qsizetype newline = 0;
        // One read may hold several commands or only part of one; the incomplete rest waits in
        // buffered. Unknown commands are dropped.
        while ((newline = buffered.indexOf('\n')) >= 0) {
            const QByteArray command = buffered.left(newline).trimmed();
            buffered.remove(0, newline + 1);
            if (command == "mark") {
                printLine(QStringLiteral("mark\t%1\t%2").arg(scanner.finishedPollCount()).arg(scanner.isPolling() ? 1 : 0));
            } else if (command == "quit") {
                app.quit();
            }
        }
    });

    lumora::ScanConfig config;
    config.folder = args.at(1);
    config.recursive = true;
    config.extensions = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".svg")};
    config.minSizeBytes = 1024;
    // Started last, once the signal handlers, timer and input notifier are connected, so that no
    // early event is missed.
    scanner.start(config);
    return app.exec();
}
