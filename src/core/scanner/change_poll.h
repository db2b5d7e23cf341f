#pragma once
// A poll that looks only at what the change notifications named: the entries of
// watched folders that changed, folders that appeared or went, and the subtrees no
// watch covers. Runs on a worker thread like a full poll and hands back a value;
// what it finds is exactly what a full poll would find for those entries.

#include "core/scanner/folder_poll.h"
#include "platform/change_notifier.h"

#include <QHash>

#include <memory>
#include <vector>

namespace lumora {

// One changed entry of a watched folder, as the notifications describe it.
struct ChangedEntry {
    QByteArray name;
    bool file = false;          // some change concerned a file of this name
    bool folder = false;        // some change concerned a folder of this name
    bool folderRenewed = false; // the folder's own watch ended, or its attributes changed: list it again
    bool settled = false;       // the file was closed after writing, or moved in
};

struct ChangedFolder {
    QByteArray key; // as the known files name it
    std::vector<ChangedEntry> entries; // in the order of their first change
    QHash<QByteArray, std::size_t> index;
};

// One step of bringing what is known up to date, applied in order.
struct KnownUpdate {
    enum class Kind {
        setFile,        // `folder`/`name` has `stamp` now
        removeFile,     // `folder`/`name` is no candidate any more
        replaceSubtree, // every folder below (and including) `folder` is `subtree` now
    };
    Kind kind = Kind::setFile;
    QByteArray folder;
    QByteArray name;
    FileStamp stamp;
    KnownFiles subtree;
};

struct ChangePollResult {
    // The changes do not tell enough (the watched folder is gone or cannot be read, a
    // listing failed): a full poll must look, and nothing here is to be used.
    bool needsFullPoll = false;
    std::vector<KnownUpdate> updates;
    std::vector<ChangedFile> changed; // in the order found
    std::vector<MovedFile> moved;     // known files found under another path
    std::vector<QByteArray> unwatched; // every subtree without watches, after this poll
    std::optional<QString> watchLimitFolder;
    std::optional<AppError> warning;
};

// With `relist`, the `unwatched` subtrees are listed whole, and the `skipped` folders
// (that could not be read) are tried again: one that opens is listed whole, one that
// does not stays skipped. `snapshot` is what is known before.
std::shared_ptr<ChangePollResult> runChangePoll(ScanConfig config, std::vector<ChangedFolder> changes,
                                                std::vector<QByteArray> unwatched, bool relist, KnownFiles snapshot,
                                                std::shared_ptr<ChangeNotifier> notifier,
                                                std::shared_ptr<const FileAccess> files,
                                                std::vector<QByteArray> skipped = {});

// The key of the folder at `config.folder` (its bytes with a trailing separator).
QByteArray rootKey(const ScanConfig& config);

} // namespace lumora
