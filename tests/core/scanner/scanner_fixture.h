#pragma once
// Fixtures of the scanner tests: real folders in which files appear whole, and a
// started scanner that keeps everything it delivered, in either way of watching
// (every poll lists the tree, or change notifications name what to look at).

#include "core/scanner/polling_scanner.h"
#include "platform/file_access.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace lumora::test::scanner {

using namespace std::chrono_literals;
using lumora::PollingScanner;
using lumora::ScanCandidate;
using lumora::ScanConfig;

enum class Mode {
    polling, // every poll lists the whole tree
    events,  // change notifications name what a poll looks at
};

// The mode the scanners of the running test class use.
inline Mode scannerMode = Mode::polling;

// Makes `scanner` watch in `mode`.
inline void useMode(PollingScanner& scanner, Mode mode)
{
    if (mode == Mode::polling) {
        scanner.setChangeNotifierFactory({});
    } else {
        scanner.setChangeNotifierFactory(&lumora::makeSystemChangeNotifier);
    }
}

constexpr auto pollInterval = 50ms;
constexpr int waitLimitMs = 20000;

inline QSet<QString> photoExtensions()
{
    return {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".svg")};
}

inline ScanConfig photoConfig(const QString& folder, bool recursive = true)
{
    ScanConfig config;
    config.folder = folder;
    config.recursive = recursive;
    config.extensions = photoExtensions();
    config.minSizeBytes = 1024;
    return config;
}

inline QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

inline bool setModified(const QString& path, qint64 seconds, long nanoseconds)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, nativePath(path).constData(), times, 0) == 0;
}

// A watched folder and, beside it, a staging folder: files are written there in
// full and then renamed into place, so a poll never sees one half written.
class Tree {
public:
    Tree() : Tree(QDir::tempPath() + QStringLiteral("/lumora-scanner-XXXXXX")) {}

    explicit Tree(const QString& rootTemplate)
        : root(rootTemplate)
        , watched(root.path() + QStringLiteral("/watched"))
        , staging_(root.path() + QStringLiteral("/staging"))
    {
        QDir().mkpath(watched);
        QDir().mkpath(staging_);
    }

    // Places a complete file at `relative` below the watched folder.
    QString place(const QString& relative, qint64 size, std::optional<std::pair<qint64, long>> modified = {})
    {
        const QString target = watched + QLatin1Char('/') + relative;
        const QString staged = staging_ + QStringLiteral("/file") + QString::number(counter_++);
        lumora::test::writeFile(staged, size);
        if (modified && !setModified(staged, modified->first, modified->second)) {
            qFatal("cannot set the modification time of %s", qPrintable(staged));
        }
        QDir().mkpath(target.section(QLatin1Char('/'), 0, -2));
        if (::rename(nativePath(staged).constData(), nativePath(target).constData()) != 0) {
            qFatal("cannot move %s into place", qPrintable(target));
        }
        return target;
    }

    QTemporaryDir root;
    QString watched;

private:
    QString staging_;
    int counter_ = 0;
};

// A started scanner and everything it delivered.
class Run {
public:
    explicit Run(ScanConfig config, std::chrono::milliseconds interval = pollInterval,
                 std::shared_ptr<const lumora::FileAccess> files = nullptr)
        : scanner(interval)
    {
        useMode(scanner, scannerMode);
        scanner.setFileAccess(std::move(files));
        QObject::connect(&scanner, &PollingScanner::candidateFound, [this](const ScanCandidate& c) { candidates.append(c); });
        QObject::connect(&scanner, &PollingScanner::scanFailed, [this](const lumora::AppError& error) {
            errors.append(error);
            failures.append(error.describe());
        });
        scanner.start(std::move(config));
    }

    // Waits until `count` more polls have ended and their events arrived. A change
    // made before the call is seen by the second of them at the latest.
    [[nodiscard]] bool waitPolls(std::uint64_t count)
    {
        const std::uint64_t target = scanner.finishedPollCount() + count;
        return QTest::qWaitFor([&] { return scanner.finishedPollCount() >= target && !scanner.hasUndeliveredEvents(); },
                               waitLimitMs);
    }

    [[nodiscard]] bool waitBaseline()
    {
        return QTest::qWaitFor([&] { return scanner.isBaselineDone() && !scanner.hasUndeliveredEvents(); }, waitLimitMs);
    }

    QStringList fileNames() const
    {
        QStringList names;
        for (const ScanCandidate& c : candidates) {
            names.append(c.fileName);
        }
        return names;
    }

    PollingScanner scanner;
    QList<ScanCandidate> candidates;
    QStringList failures;
    QList<lumora::AppError> errors;
};

} // namespace lumora::test::scanner
