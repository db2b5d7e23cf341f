#include "platform/file_access.h"

#include "platform/system_error.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace lumora {

namespace {

const QString openOperation = QStringLiteral("Cannot open file");

QString displayName(const QByteArray& path)
{
    return QString::fromUtf8(path);
}

std::int64_t modifiedMsOf(const struct stat& status)
{
#ifdef Q_OS_DARWIN
    return modifiedMsFrom(status.st_mtimespec.tv_sec, status.st_mtimespec.tv_nsec);
#else
    return modifiedMsFrom(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
#endif
}

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value)
        : fd(value)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int release()
    {
        const int value = fd;
        fd = -1;
        return value;
    }
};

// A plain file, ready for blocking reads; anything else is refused and closed.
int keepPlainFile(int fd, const QString& displayPath)
{
    Descriptor owned(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw FileSystemError::fromErrno(openOperation, displayPath, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        throw FileSystemError::fromErrno(openOperation, displayPath, EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        throw FileSystemError::notPlainFile(openOperation, displayPath);
    }
    // Opened without blocking so that a FIFO swapped in cannot hang the open; the
    // reads of a plain file may block as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return owned.release();
}

constexpr int fileOpenFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

#ifdef Q_OS_LINUX
// Kernels before 5.6 (and sandboxes that filter the call) lack openat2; then every
// later open takes the walk at once.
std::atomic<bool> openat2Missing{false};

// -1 with errno set; errno ENOSYS when openat2 cannot be used here.
int openBeneathAtomically(int folderFd, const QByteArray& relative)
{
#ifdef SYS_openat2
    if (!openat2Missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(fileOpenFlags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, folderFd, relative.constData(), &how, sizeof how);
        if (fd >= 0) {
            return static_cast<int>(fd);
        }
        if (errno != ENOSYS && errno != EPERM) {
            return -1;
        }
        openat2Missing.store(true, std::memory_order_relaxed);
    }
#else
    Q_UNUSED(folderFd);
    Q_UNUSED(relative);
#endif
    errno = ENOSYS;
    return -1;
}
#endif

// One openat per component, none of them following a link.
int openBeneathByWalk(int folderFd, const QList<QByteArray>& components)
{
    int current = folderFd;
    Descriptor step(-1);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        const int flags = last ? fileOpenFlags : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int next = ::openat(current, components[i].constData(), flags);
        if (next < 0) {
            // A link as a folder component fails O_DIRECTORY|O_NOFOLLOW with ENOTDIR;
            // say what it is.
            if (!last && errno == ENOTDIR) {
                struct stat status {};
                if (::fstatat(current, components[i].constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                    && S_ISLNK(status.st_mode)) {
                    errno = ELOOP;
                } else {
                    errno = ENOTDIR;
                }
            }
            return -1;
        }
        if (last) {
            return next;
        }
        if (step.fd >= 0) {
            ::close(step.fd);
        }
        step.fd = next;
        current = next;
    }
    errno = ENOENT;
    return -1;
}

void ignoreLeaseBreakSignal()
{
    // A writer that opens the file in the microseconds the probe's lease exists makes
    // the kernel signal the lease holder with SIGIO, whose default action ends the
    // process. Nothing here uses SIGIO; ignore it unless someone installed a handler.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGIO, &ignore, nullptr);
        }
    });
}

} // namespace

std::int64_t modifiedMsFrom(std::int64_t seconds, std::int64_t nanoseconds)
{
    // tv_nsec is never negative, so the division rounds towards negative infinity
    // also for times before 1970.
    return seconds * 1000 + nanoseconds / 1'000'000;
}

std::optional<FileVersion> FileAccess::status(const QByteArray& path) const
{
    struct stat status {};
    if (::stat(path.constData(), &status) != 0) {
        const int errorNumber = errno;
        if (errorNumber == ENOENT || errorNumber == ENOTDIR) {
            return std::nullopt;
        }
        throw FileSystemError::fromErrno(QStringLiteral("stat"), displayName(path), errorNumber);
    }
    if (S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return FileVersion{static_cast<std::int64_t>(status.st_size), modifiedMsOf(status)};
}

LocalWriter FileAccess::localWriter(const QByteArray& path) const
{
#ifdef Q_OS_LINUX
    ignoreLeaseBreakSignal();
    // Only plain files are opened: opening a pipe would make us its reader, and
    // opening a device node may act on the device.
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return LocalWriter::unknown;
    }
    // A read-only descriptor of our own: a read lease is refused on a descriptor open
    // for writing. O_NONBLOCK: the open itself must not wait for someone's lease, nor
    // for a pipe swapped in since the look above.
    const Descriptor probe(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (probe.fd < 0 || ::fstat(probe.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return LocalWriter::unknown;
    }
    if (::fcntl(probe.fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(probe.fd, F_SETLEASE, F_UNLCK);
        return LocalWriter::none;
    }
    // EAGAIN (also EBUSY on some kernels): a descriptor open for writing exists.
    // EACCES: not our file; EINVAL: no leases on this file system or leases switched off.
    return errno == EAGAIN || errno == EBUSY ? LocalWriter::open : LocalWriter::unknown;
#else
    Q_UNUSED(path);
    return LocalWriter::unknown;
#endif
}

int FileAccess::openBeneath(const QByteArray& folder, const QByteArray& relative, const QString& displayPath) const
{
    QList<QByteArray> components;
    for (const QByteArray& component : relative.split('/')) {
        if (component.isEmpty()) {
            continue;
        }
        if (component == "." || component == "..") {
            throw FileSystemError::fromErrno(openOperation, displayPath, EXDEV);
        }
        components.append(component);
    }
    if (components.isEmpty() || relative.contains('\0') || folder.contains('\0')) {
        throw FileSystemError::fromErrno(openOperation, displayPath, ENOENT);
    }
    // The watched folder itself may be reached through a link, as the scanner does.
    const Descriptor root(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) {
        throw FileSystemError::fromErrno(openOperation, displayPath, errno);
    }
    int fd = -1;
#ifdef Q_OS_LINUX
    if (openat2_) {
        fd = openBeneathAtomically(root.fd, components.join('/'));
        if (fd < 0 && errno != ENOSYS) {
            throw FileSystemError::fromErrno(openOperation, displayPath, errno);
        }
    }
#endif
    if (fd < 0) {
        fd = openBeneathByWalk(root.fd, components);
        if (fd < 0) {
            throw FileSystemError::fromErrno(openOperation, displayPath, errno);
        }
    }
    return keepPlainFile(fd, displayPath);
}

int FileAccess::openPlain(const QByteArray& path, const QString& displayPath) const
{
    const int fd = ::open(path.constData(), fileOpenFlags);
    if (fd < 0) {
        throw FileSystemError::fromErrno(openOperation, displayPath, errno);
    }
    return keepPlainFile(fd, displayPath);
}

FileVersion FileAccess::versionOf(int descriptor, const QString& displayPath) const
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        throw FileSystemError::fromErrno(QStringLiteral("File status"), displayPath, errno);
    }
    return FileVersion{static_cast<std::int64_t>(status.st_size), modifiedMsOf(status)};
}

int FileAccess::entryStatus(int folderFd, const char* name, struct stat* status) const
{
    return ::fstatat(folderFd, name, status, AT_SYMLINK_NOFOLLOW);
}

bool FileAccess::isDirectory(const QString& path) const
{
    return QFileInfo(path).isDir();
}

int FileAccess::listError(const QString& path) const
{
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (dir == nullptr) {
        return errno;
    }
    errno = 0;
    ::readdir(dir);
    const int readError = errno;
    ::closedir(dir);
    return readError;
}

} // namespace lumora
