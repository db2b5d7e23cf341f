#pragma once
// The file system as the upload side reads it: a file's status, whether a local
// process still holds a file open for writing, and opening a file beneath the watched
// folder. Every call may block for as long as the medium does (a stalled network
// mount), so callers run them on a worker thread; the class keeps no state and may
// be called from any thread. Tests override single calls to make them fail or wait.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

#include <dirent.h>
#include <sys/stat.h>

namespace lumora {

// One version of a file: what the scanner's fingerprint and the readiness check compare.
struct FileVersion {
    std::int64_t sizeBytes = -1;
    std::int64_t modifiedMs = 0;

    bool operator==(const FileVersion&) const = default;
};

// What the platform can tell about writers of a file.
enum class LocalWriter {
    none,    // no local process has the file open for writing
    open,    // a local process has it open for writing: it may not be finished
    unknown, // the platform cannot tell (see FileAccess::localWriter)
};

class FileAccess {
public:
    // `openat2`: false takes the component-wise walk even where the kernel has
    // openat2 (the path kernels before 5.6 take).
    explicit FileAccess(bool openat2 = true)
        : openat2_(openat2)
    {
    }
    virtual ~FileAccess() = default;

    // Size and modification time of `path` (a link as the last component is followed,
    // as the scanner only reports plain files). None when nothing, or a folder, is
    // there; FileSystemError for any other failure (a folder on the way that denies
    // access, a name too long, a broken medium).
    virtual std::optional<FileVersion> status(const QByteArray& path) const;

    // Linux: a read lease (F_SETLEASE, F_RDLCK) on a read-only descriptor of its own,
    // released at once, is refused with EAGAIN while any descriptor of the file is open
    // for writing on this machine. The lease cannot answer, and the result is unknown,
    // when the file is not the user's (EACCES: only the owner or CAP_LEASE may take
    // one), on file systems without leases (network and FUSE mounts answer EINVAL),
    // when leases are switched off, or when the file cannot be opened for reading.
    // Other systems: unknown. Callers then rely on the samples alone.
    virtual LocalWriter localWriter(const QByteArray& path) const;

    // Opens the plain file `relative` (a path below `folder`, without "." or ".."
    // components) for reading, following no link anywhere below `folder`: a subfolder
    // swapped for a link after the scan is refused (ELOOP), not followed. Uses
    // openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has it, else a
    // walk of openat(O_NOFOLLOW) per component. Returns the descriptor; throws
    // FileSystemError (named by `displayPath`) when it cannot be opened or is not a
    // plain file.
    virtual int openBeneath(const QByteArray& folder, const QByteArray& relative, const QString& displayPath) const;

    // Opens `path` for reading, not following a link as its last component; the same
    // failures as openBeneath.
    virtual int openPlain(const QByteArray& path, const QString& displayPath) const;

    // The version of an open descriptor; FileSystemError when it cannot be read.
    virtual FileVersion versionOf(int descriptor, const QString& displayPath) const;

    // Whether `path` names a folder (links followed).
    virtual bool isDirectory(const QString& path) const;

    // Lists at most the first entry of the folder `path`: 0 when it can be listed, else
    // the errno of the failure (EACCES for a folder the user may not read).
    virtual int listError(const QString& path) const;

    // The scanner's two looks at each listed entry, called on its worker thread for
    // every entry of every poll (so they stay plain calls). The kind the listing
    // gives (DT_UNKNOWN on file systems that do not say), and the entry's status
    // without following a link: fstatat's result, errno set on failure.
    virtual unsigned char listedType(const dirent& entry) const { return entry.d_type; }
    virtual int entryStatus(int folderFd, const char* name, struct stat* status) const;

private:
    bool openat2_;
};

// Milliseconds since the epoch, rounded towards negative infinity.
std::int64_t modifiedMsFrom(std::int64_t seconds, std::int64_t nanoseconds);

} // namespace lumora
