#pragma once
// Starts scanner_probe on a folder as an unprivileged user (root is never denied
// access) and collects the lines it prints.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <functional>

struct ProbeLine {
    QByteArray kind; // candidate, failed, end, mark
    std::uint64_t poll = 0;
    QString text;
};

class ProbeRun {
public:
    ~ProbeRun();

    // Call mark at most once per run.
    bool start(const QString& folder, int intervalMs, int maxPolls);
    // Reads lines until one satisfies `done` (true) or the time is up (false).
    bool waitFor(const std::function<bool(const ProbeLine&)>& done, int timeoutMs = 30000);
    // The number of polls that may have begun before this call: later ones began after it.
    std::uint64_t mark();
    bool waitFinished(int timeoutMs = 30000);
    void quit();
    QString log();

    QList<ProbeLine> lines;
    // The probe's scanner lists the whole tree at every poll (else it follows change
    // notifications); set before start().
    bool pollOnly = false;

private:
    bool readLines();

    QProcess process_;
    QByteArray buffer_;
};
