/*
 * Builds the on-disk situations the hostile file-system tests need and drives a scanner over them.
 * HostileTree sets up a watched and a staging folder under one temporary root, and files reach the
 * watched one by rename. ScannerRun configures and starts a PollingScanner in its constructor,
 * collects what it signals in two lists, and its wait methods run the event loop until the scanner
 * has got far enough. The free functions create or probe special files with plain system calls.
 */
#include "hostile_tree.h"

#include "privileges.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumora::test {

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

ScanConfig photoConfig(const QString& folder)
{
    ScanConfig config;
    config.folder = folder;
    config.recursive = true;
    config.extensions = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                         QStringLiteral(".svg")};
    config.minSizeBytes = 1024;
    return config;
}

HostileTree::HostileTree()
    : root(QStringLiteral("/tmp/lumora-hostile-XXXXXX"))
    , watched(root.path() + QStringLiteral("/watched"))
    , staging(root.path() + QStringLiteral("/staging"))
{
    ::chmod(nativePath(root.path()).constData(), 0755);
    QDir().mkpath(watched);
    QDir().mkpath(staging);
}

QString HostileTree::place(const QString& relative, qint64 size)
{
    const QString target = watched + QLatin1Char('/') + relative;
    // counter_ is shared with placeAsRoot(), so staged names stay unique however the two are
    // mixed, and staging stays flat even for a target like "a/b.jpg".
    const QString staged = staging + QStringLiteral("/file") + QString::number(counter_++);
    writeFile(staged, size);
    // rename() creates no folders, so the part before the last slash is made first: for "a/b.jpg"
    // that is watched + "/a".
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    QDir().mkpath(target.left(slash));
    if (::rename(nativePath(staged).constData(), nativePath(target).constData()) != 0) {
        qFatal("cannot move %s into place: %s", qPrintable(target), std::strerror(errno));
    }
    return target;
}

// Unlike place(), this creates no folders: the parent of each target must exist already, or the
// rename fails and qFatal ends the test program.
QStringList HostileTree::placeAsRoot(const QStringList& relatives, qint64 size)
{
    QStringList targets;
    QList<std::pair<QByteArray, QByteArray>> moves;
    for (const QString& relative : relatives) {
        const QString target = watched + QLatin1Char('/') + relative;
        const QString staged = staging + QStringLiteral("/file") + QString::number(counter_++);
        writeFile(staged, size);
        targets.append(target);
        // Encoded here, so the child is left with nothing but the renames.
        moves.append({nativePath(staged), nativePath(target)});
    }
    const bool moved = runInRootChild([&moves] {
        for (const auto& [from, to] : std::as_const(moves)) {
            if (::rename(from.constData(), to.constData()) != 0) {
                return false;
            }
        }
        return true;
    });
    if (!moved) {
        qFatal("cannot move files into place as root");
    }
    return targets;
}

bool HostileTree::giveToNobody() const
{
    return handToUnprivilegedUser(root.path(), true);
}

ScannerRun::ScannerRun(ScanConfig config, Watching watching, std::chrono::milliseconds interval)
    : scanner(interval)
{
    // The factory and both connections come before start(), so nothing the scanner delivers can be
    // missed.
    scanner.setChangeNotifierFactory(watching == Watching::notifications ? &makeSystemChangeNotifier
                                                                         : ChangeNotifierFactory{});
    QObject::connect(&scanner, &PollingScanner::candidateFound,
                     [this](const ScanCandidate& candidate) { candidates.append(candidate); });
    QObject::connect(&scanner, &PollingScanner::scanFailed, [this](const lumora::AppError& error) { failures.append(error.describe()); });
    scanner.start(std::move(config));
}

bool ScannerRun::waitPolls(std::uint64_t count)
{
    // Counted from the polls already finished: with 7 done and a count of 2 it waits for 9. A poll
    // under way at the call is one of the two.
    const std::uint64_t target = scanner.finishedPollCount() + count;
    // The poll count alone is not enough, since the events of a finished poll may still be on
    // their way to the lists. False means the time limit ran out.
    return QTest::qWaitFor(
        [&] { return scanner.finishedPollCount() >= target && !scanner.hasUndeliveredEvents(); }, hostileWaitLimitMs);
}

bool ScannerRun::waitBaseline()
{
    return QTest::qWaitFor([&] { return scanner.isBaselineDone() && !scanner.hasUndeliveredEvents(); },
                           hostileWaitLimitMs);
}

QStringList ScannerRun::paths() const
{
    QStringList result;
    for (const ScanCandidate& candidate : candidates) {
        result.append(candidate.path);
    }
    return result;
}

qsizetype ScannerRun::timesReported(const QString& fingerprint) const
{
    qsizetype count = 0;
    for (const ScanCandidate& candidate : candidates) {
        count += candidate.fingerprint == fingerprint ? 1 : 0;
    }
    return count;
}

bool pipeHasReader(const QString& path)
{
    // Opened for writing with O_NONBLOCK, a pipe that nobody reads fails at once with ENXIO;
    // without the flag the probe itself would block until a reader came.
    const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno != ENXIO;
}

int bindSocketAt(const QString& path, const QString& shortFolder)
{
    const QByteArray shortPath = nativePath(shortFolder + QStringLiteral("/s.sock"));
    sockaddr_un address{};
    // sun_path is a small fixed array. The >= keeps one byte for the closing zero, which the
    // zeroed address supplies.
    if (shortPath.size() >= qsizetype(sizeof address.sun_path)) {
        return -1;
    }
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, shortPath.constData(), std::size_t(shortPath.size()));
    // bind() creates the socket file under the short name, and the rename moves it while the
    // socket stays bound. Both names must be on one file system. The caller closes the returned
    // descriptor.
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::rename(shortPath.constData(), nativePath(path).constData()) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

QString currentFingerprint(const QString& path)
{
    struct stat status {};
    // lstat() does not follow links, so a symbolic link gives an empty text even when it points to
    // a plain file.
    if (::lstat(nativePath(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};
    }
    // Nanoseconds are cut, not rounded, to milliseconds: 12 s and 345,678,901 ns give 12345.
    const qint64 modifiedMs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
    return makeFingerprint(path, status.st_size, modifiedMs);
}

} // namespace lumora::test
