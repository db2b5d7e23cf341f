#pragma once
// Fixtures of the hostile file-system tests: a temporary tree the unprivileged user
// can reach, a scanner run that records what it delivered, and probes for special
// files (whether a pipe is held open for reading).

#include "core/scanner/polling_scanner.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>

namespace lumora::test {

inline constexpr int hostileWaitLimitMs = 20000;

QByteArray nativePath(const QString& path);

// The photo extensions, recursive, 1024 bytes at least.
ScanConfig photoConfig(const QString& folder);

// A watched folder below a fresh temporary folder in /tmp (mode 0755, so "nobody"
// can reach it), and beside it a staging folder on the same file system: place()
// writes a file there in full and renames it into place, so no poll sees it half
// written.
class HostileTree {
public:
    HostileTree();

    QString place(const QString& relative, qint64 size);
    // As place(), for a process that has given up root with seteuid: the files are
    // written as the current user and moved into place by a child process that takes
    // root back, so no thread of this process (a running poll) ever acts as root.
    QStringList placeAsRoot(const QStringList& relatives, qint64 size);
    // Lets the unprivileged user own the whole tree (it may then change modes).
    bool giveToNobody() const;

    QTemporaryDir root;
    QString watched;
    QString staging;

private:
    int counter_ = 0;
};

// How a scanner learns of changes: every poll lists the whole tree, or change
// notifications name what a poll looks at. The scanner tests run in both.
enum class Watching { polling, notifications };

inline const char* nameOf(Watching watching)
{
    return watching == Watching::polling ? "polling" : "notifications";
}

// A started scanner and everything it delivered.
class ScannerRun {
public:
    explicit ScannerRun(ScanConfig config, Watching watching,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(20));

    // Waits until `count` more polls have ended and their events arrived.
    [[nodiscard]] bool waitPolls(std::uint64_t count);
    [[nodiscard]] bool waitBaseline();

    QStringList paths() const;
    // How often `fingerprint` was reported.
    qsizetype timesReported(const QString& fingerprint) const;

    PollingScanner scanner;
    QList<ScanCandidate> candidates;
    QStringList failures;
};

// Whether some process holds the pipe at `path` open for reading. A reader that
// opened it with no writer would still be blocked inside open().
bool pipeHasReader(const QString& path);

// A Unix socket bound at `path` (any length: it is bound at a short name and moved).
// Returns the descriptor, or -1.
int bindSocketAt(const QString& path, const QString& shortFolder);

// The fingerprint the scanner would give the file at `path` now, or an empty text
// when no plain file is there.
QString currentFingerprint(const QString& path);

} // namespace lumora::test
