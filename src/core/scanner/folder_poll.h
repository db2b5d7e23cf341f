#pragma once
// One listing of a watched folder, compared with what the previous polls knew.
// Runs on a worker thread: it reads only its arguments and hands back a value,
// so the scanner's state stays with the thread that owns the scanner.

#include "core/scanner/scan_candidate.h"
#include "platform/error.h"
#include "platform/file_access.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lumora {

// Size and modification time of one accepted file: with its path, exactly what the
// fingerprint text says, at a fraction of the memory.
struct FileStamp {
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedMs = 0;

    bool operator==(const FileStamp&) const = default;
};

// Accepted files of the last poll that saw them, by folder and then by the file's
// own name as the listing gives it (bytes). Folders are keyed by the bytes of their
// full path with a trailing separator. The files of a folder that did not change
// share one table between polls, and a poll allocates nothing for a file it knows.
using FolderFiles = QHash<QByteArray, FileStamp>;
using KnownFiles = QHash<QByteArray, FolderFiles>;

struct ChangedFile {
    QString path;          // for people: the bytes read as UTF-8
    QByteArray nativePath; // the system's own bytes
    FileStamp stamp;
};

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
    // Files whose stamp differs from the snapshot (or that it lacks), in listing order.
    std::vector<ChangedFile> changed;
    // What is known after this poll, and how many files that is; absent when it
    // equals the snapshot.
    std::optional<KnownFiles> known;
    qsizetype knownCount = 0;
};

// Milliseconds since the epoch, rounded towards negative infinity.
std::int64_t toModifiedMs(std::int64_t seconds, std::int64_t nanoseconds);

// Lists `config.folder` (symbolic links never followed) and compares every accepted
// file with `snapshot`. `changes` lists the files that differ only when
// `reportChanges` is set (a baseline reports nothing and need not name them).
// Never throws: a failure is reported in the result.
// `files` reads each entry's kind and status (null: the real file system).
std::shared_ptr<FolderPollResult> runFolderPoll(ScanConfig config, KnownFiles snapshot, bool reportChanges = true,
                                                std::shared_ptr<const FileAccess> files = nullptr);

} // namespace lumora
