#pragma once
// One listing of a watched folder, compared with what the previous polls knew.
// Runs on a worker thread: it reads only its arguments and hands back a value,
// so the scanner's state stays with the thread that owns the scanner.

#include "core/scanner/scan_candidate.h"
#include "core/error.h"
#include "platform/change_notifier.h"
#include "platform/file_access.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lumora {

// Size and modification time of one accepted file: with its path, exactly what the
// fingerprint text says, at a fraction of the memory.
// Device and inode say which file it is (0: not known, as in a list kept on disk);
// they are not part of the version, which is all that equality compares.
struct FileStamp {
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedMs = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileStamp& other) const
    {
        return sizeBytes == other.sizeBytes && modifiedMs == other.modifiedMs;
    }
};

// One file as the file system knows it: where it lives and which version it is. The
// same identity under a new path is the same photo moved or renamed.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedMs = 0;

    bool operator==(const FileIdentity&) const = default;
    static std::optional<FileIdentity> of(const FileStamp& stamp);
};

inline size_t qHash(const FileIdentity& identity, size_t seed = 0) noexcept
{
    return qHashMulti(seed, identity.device, identity.inode, identity.sizeBytes, identity.modifiedMs);
}

// Accepted files of the last poll that saw them, by folder and then by the file's
// own name as the listing gives it (bytes). Folders are keyed by the bytes of their
// full path with a trailing separator. The files of a folder that did not change
// share one table between polls, and a poll allocates nothing for a file it knows.
using FolderFiles = QHash<QByteArray, FileStamp>;
using KnownFiles = QHash<QByteArray, FolderFiles>;

// Where a list of known files looked: with or without the folders below, for which
// extensions. A file outside it is not in the list because the list never looked for it.
struct ScanCoverage {
    bool recursive = false;
    QSet<QString> extensions;

    bool operator==(const ScanCoverage&) const = default;
    // Whether a file at `nativePath` below the folder keyed `rootKey` was looked for.
    bool covers(const QByteArray& rootKey, const QByteArray& nativePath) const;
    // Whether everything `wider` looks for was looked for here.
    bool includes(const ScanCoverage& wider) const;
};

struct ChangedFile {
    QString path;          // for people: the bytes read as UTF-8
    QByteArray nativePath; // the system's own bytes
    FileStamp stamp;
};

// A folder below the watched one that could not be read: left out of the poll, what
// was known of it kept as it was.
struct SkippedFolder {
    QByteArray key; // as the known files name it
    QString path;   // for people

    bool operator==(const SkippedFolder&) const = default;
};

// A known file that went from one path and came back under another in the same poll.
struct MovedFile {
    QByteArray fromNativePath;
    ChangedFile to;
};

// Files known before (`snapshot`) and gone from their path now, by identity, with the
// path they had; `stillKnown` says whether a folder's file is still at its path.
using VanishedFiles = QHash<FileIdentity, QByteArray>;

// Takes the changed files that are a vanished file under a new path out of `changed`
// and into `moved`.
void takeMoves(std::vector<ChangedFile>& changed, const VanishedFiles& vanished, std::vector<MovedFile>& moved);

struct FolderPollResult {
    // No folder at the configured path: nothing was looked at, nothing changes.
    bool folderMissing = false;
    // The configured folder in the system's bytes.
    QByteArray folderName;
    // Set when the poll failed; it ended at the failing entry.
    std::optional<AppError> error;
    // Something the user should know that did not end the poll (folders too deep to
    // be watched); reported like an error, but the poll counts as complete.
    std::optional<AppError> warning;
    // Folders below the watched one that could not be read, in listing order.
    std::vector<SkippedFolder> skipped;
    // Files whose stamp differs from the snapshot (or that it lacks), in listing order.
    std::vector<ChangedFile> changed;
    // Known files that this poll found under another path (not in `changed`).
    std::vector<MovedFile> moved;
    // What is known after this poll, and how many files that is; absent when it
    // equals the snapshot.
    std::optional<KnownFiles> known;
    qsizetype knownCount = 0;
    // With a notifier: folders (keys) whose changes go unreported, each with all
    // folders below it (the file system does not report them, or no watch could be
    // added); the first one the watch limit left out, as people read it.
    std::vector<QByteArray> unwatched;
    std::optional<QString> watchLimitFolder;
    // Wall time of the listing.
    std::int64_t elapsedMs = 0;
};

// What one listing of a subtree (a folder and everything below it) found.
struct SubtreeListing {
    KnownFiles known; // exactly the subtree's files now
    qsizetype knownCount = 0;
    std::vector<ChangedFile> changed;
    std::vector<QByteArray> unwatched;
    std::optional<QString> watchLimitFolder;
    std::optional<AppError> warning;
    std::vector<SkippedFolder> skipped;
};

// Deepest folder below the watched one that is still listed.
inline constexpr int kMaxFolderDepth = 64;

// Whether an entry of this name (the system's bytes) can be a candidate at all: its
// extension is accepted and it is neither hidden nor a temporary file.
bool nameAccepted(const ScanConfig& config, const QByteArray& name);

// Whether a folder of this name is entered: hidden folders never are. They hold what
// the user threw away (.Trash-1000, .Trashes), a system's indexes and thumbnails
// (.Spotlight-V100, .fseventsd, .thumbnails): nothing meant for the gallery.
bool folderNameAccepted(const char* name);

// What the user is told, once per start, when the watch limit leaves folders to the poll.
AppError watchLimitNotice(const QString& firstFolder);

// Milliseconds since the epoch, rounded towards negative infinity.
std::int64_t toModifiedMs(std::int64_t seconds, std::int64_t nanoseconds);

// Lists `config.folder` (symbolic links never followed) and compares every accepted
// file with `snapshot`. `changes` lists the files that differ only when
// `reportChanges` is set (a baseline reports nothing and need not name them).
// Never throws: a failure is reported in the result.
// `files` reads each entry's kind and status (null: the real file system).
// With `notifier`, each folder is watched before it is listed (so no change after its
// listing goes unreported); the result names the subtrees that could not be.
std::shared_ptr<FolderPollResult> runFolderPoll(ScanConfig config, KnownFiles snapshot, bool reportChanges = true,
                                                std::shared_ptr<const FileAccess> files = nullptr,
                                                ChangeNotifier* notifier = nullptr);

// Lists the folder open at `fd` (taken over and closed), `depth` levels below the
// watched one, with every folder below it, as a poll lists the whole tree; `folder`
// is its key, `path` its path for people. `snapshot` holds what is known of the
// subtree. Reports every file that differs from it. Throws FileSystemError.
SubtreeListing listSubtree(const ScanConfig& config, int fd, const QByteArray& folder, const QString& path, int depth,
                           const KnownFiles& snapshot, ChangeNotifier* notifier, const FileAccess& files);

} // namespace lumora
