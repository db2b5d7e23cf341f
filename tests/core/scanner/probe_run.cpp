/*
 * Drives the probe program from a test: start launches it, commands go to its standard input, and
 * its tab-separated output is parsed into lines. All reading of that output goes through
 * readLines, which waitFor and waitFinished call, so lines grows only while one of them runs.
 * Since lines is never cleared, a wait can also be met by an event that arrived earlier.
 */
#include "probe_run.h"

#include "privileges.h"

#include <QDeadlineTimer>

ProbeRun::~ProbeRun()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool ProbeRun::start(const QString& folder, int intervalMs, int maxPolls)
{
    // Must come before start, as it prepares the process object that is about to be launched.
    lumora::test::dropPrivilegesOf(process_);
    process_.start(QStringLiteral(LUMORA_SCANNER_PROBE),
                   {folder, QString::number(intervalMs), QString::number(maxPolls),
                    pollOnly ? QStringLiteral("poll-only") : QStringLiteral("notifications")});
    return process_.waitForStarted(10000);
}

bool ProbeRun::readLines()
{
    // Output arrives in arbitrary pieces, so an unfinished last line stays in buffer_ until its
    // newline comes.
    buffer_ += process_.readAllStandardOutput();
    bool any = false;
    qsizetype newline = 0;
    while ((newline = buffer_.indexOf('\n')) >= 0) {
        const QList<QByteArray> fields = buffer_.left(newline).split('\t');
        buffer_.remove(0, newline + 1);
        ProbeLine line;
        line.kind = fields.value(0);
        line.poll = fields.value(1).toULongLong();
        line.text = QString::fromUtf8(fields.value(2));
        lines.append(line);
        any = true;
    }
    return any;
}

bool ProbeRun::waitFor(const std::function<bool(const ProbeLine&)>& done, int timeoutMs)
{
    qsizetype checked = 0;
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        readLines();
        for (; checked < lines.size(); ++checked) {
            if (done(lines.at(checked))) {
                return true;
            }
        }
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) {
            return false;
        }
        // Waits at least 1 ms, even if the deadline ran out just after the check above.
        process_.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

std::uint64_t ProbeRun::mark()
{
    process_.write("mark\n");
    if (!waitFor([](const ProbeLine& line) { return line.kind == "mark"; })) {
        return 0;
    }
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->kind == "mark") {
            // A reply of "mark\t7\t1" gives 7 + 1 = 8, counting the poll in flight; 0 means that
            // no reply came.
            return it->poll + it->text.toULongLong();
        }
    }
    return 0;
}

bool ProbeRun::waitFinished(int timeoutMs)
{
    const bool finished = process_.waitForFinished(timeoutMs);
    readLines();
    return finished && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

void ProbeRun::quit()
{
    process_.write("quit\n");
    waitFinished();
}

QString ProbeRun::log()
{
    QStringList text;
    for (const ProbeLine& line : lines) {
        text.append(QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(line.kind)).arg(line.poll).arg(line.text));
    }
    text.append(QString::fromUtf8(process_.readAllStandardError()));
    return text.join(QLatin1Char('\n'));
}
