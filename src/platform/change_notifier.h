#pragma once
// Change notifications from the kernel for folders the scanner watches: which entry
// of which folder changed, so that a poll need not list the whole tree again. On
// Linux this is inotify; elsewhere there is none and the scanner keeps polling.
//
// One notifier holds one set of watches. watch() and the look-ups may be called from
// any thread (a listing on a worker adds the watches of the folders it enters);
// takeChanges() is called by the thread that owns the scanner, when descriptor()
// becomes readable and before each poll. Nothing here blocks: the descriptor is
// non-blocking.

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace lumora {

class ChangeNotifier {
public:
    enum class WatchResult {
        watching,     // changes of this folder's entries will be reported
        limitReached, // the user's limit of watches is used up
        failed,       // the folder cannot be watched (gone, or the system refuses)
    };

    // What happened to an entry (bits of Change::kinds).
    enum Kind : std::uint32_t {
        entryChanged = 1u << 0,  // created, written, deleted, moved in or out
        entrySettled = 1u << 1,  // written and closed, moved in or out, deleted: worth a look at once
        entryIsFolder = 1u << 2, // the entry is (or was) a folder
        attributesChanged = 1u << 3, // mode, owner or times set explicitly
        folderGone = 1u << 4,    // the watched folder itself was deleted, moved or unmounted
    };

    struct Change {
        QByteArray folder; // the watched folder, as passed to watch()
        QByteArray name;   // the entry's own name in the system's bytes; empty: the folder itself
        std::uint32_t kinds = 0;
    };

    struct Batch {
        std::vector<Change> changes; // in the order the kernel reported them
        // Changes were dropped because the queue was full: anything may have changed.
        bool overflowed = false;
    };

    // Identity of a watched folder (a folder replaced by another of the same name is
    // a different one).
    struct FolderId {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FolderId&) const = default;
    };

    virtual ~ChangeNotifier() = default;

    // Readable when changes wait; -1 when there is nothing to wait on.
    virtual int descriptor() const = 0;
    // Starts reporting changes of the entries of the folder open at `folderFd`, named
    // `folder` (bytes of its path with a trailing separator) in the reports.
    virtual WatchResult watch(int folderFd, const QByteArray& folder) = 0;
    // The folder watched under this name, if any.
    virtual std::optional<FolderId> watchedFolder(const QByteArray& folder) const = 0;
    // Stops watching `folder` and every folder whose name begins with it.
    virtual void unwatchBelow(const QByteArray& folder) = 0;
    // Everything reported since the last call; never waits.
    virtual Batch takeChanges() = 0;
    // Whether the file system of the folder open at `folderFd` reports changes made by
    // anyone (false for network and user-space file systems, whose other clients'
    // changes never reach this kernel).
    virtual bool reportsAllChanges(int folderFd) const;
};

// Makes a notifier for one start of a watch; null where the system has none (or
// has run out of them), which leaves the scanner polling.
using ChangeNotifierFactory = std::function<std::shared_ptr<ChangeNotifier>()>;

// The system's own notifications (inotify on Linux).
std::shared_ptr<ChangeNotifier> makeSystemChangeNotifier();

// Whether `statfs` says the file system of `folderFd` reports every change locally:
// false for NFS, SMB/CIFS, FUSE, overlay and other network file systems.
bool fileSystemReportsAllChanges(int folderFd);

} // namespace lumora
