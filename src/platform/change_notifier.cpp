#include "platform/change_notifier.h"

#include <QHash>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/inotify.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace lumora {

bool ChangeNotifier::reportsAllChanges(int folderFd) const
{
    return fileSystemReportsAllChanges(folderFd);
}

#ifdef __linux__

bool fileSystemReportsAllChanges(int folderFd)
{
    struct statfs info {};
    if (::fstatfs(folderFd, &info) != 0) {
        return false; // unknown: the poll is always right
    }
    // Their other clients change files without this kernel seeing it; an overlay's
    // lower layers change below it without a word.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE
    case 0x794C7630UL: // overlay
    case 0x01021997UL: // 9p (shares of virtual machines)
    case 0x00C36400UL: // Ceph
    case 0x5346414FUL: // AFS
    case 0x6B414653UL: // kAFS
    case 0x73757245UL: // Coda
        return false;
    default:
        return true;
    }
}

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

class InotifyNotifier final : public ChangeNotifier {
public:
    explicit InotifyNotifier(int fd)
        : fd_(fd)
    {
    }
    ~InotifyNotifier() override { ::close(fd_); }

    InotifyNotifier(const InotifyNotifier&) = delete;
    InotifyNotifier& operator=(const InotifyNotifier&) = delete;

    int descriptor() const override { return fd_; }

    WatchResult watch(int folderFd, const QByteArray& folder) override
    {
        struct stat status {};
        if (::fstat(folderFd, &status) != 0 || !S_ISDIR(status.st_mode)) {
            return WatchResult::failed;
        }
        // The open descriptor names exactly the folder that was listed: a path could
        // meanwhile lead through a link somewhere else.
        char own[64];
        std::snprintf(own, sizeof own, "/proc/self/fd/%d", folderFd);
        int wd = ::inotify_add_watch(fd_, own, kWatchMask);
        if (wd < 0 && errno == ENOENT) { // no /proc: the path, not following a link at its end
            QByteArray path = folder;
            if (path.size() > 1 && path.endsWith('/')) {
                path.chop(1);
            }
            wd = ::inotify_add_watch(fd_, path.constData(), kWatchMask | IN_DONT_FOLLOW);
        }
        if (wd < 0) {
            return errno == ENOSPC ? WatchResult::limitReached : WatchResult::failed;
        }
        const std::lock_guard lock(mutex_);
        const auto same = byWd_.constFind(wd);
        if (same != byWd_.cend() && same->folder != folder) {
            // The folder was moved here from another name: it is known by this one now.
            byFolder_.remove(same->folder);
        }
        const auto earlier = byFolder_.constFind(folder);
        if (earlier != byFolder_.cend() && *earlier != wd) {
            // Another folder had this name (moved away since, still watched): its
            // changes no longer concern this name.
            ::inotify_rm_watch(fd_, *earlier);
            byWd_.remove(*earlier);
        }
        byWd_.insert(wd, Watch{folder, FolderId{status.st_dev, status.st_ino}});
        byFolder_.insert(folder, wd);
        return WatchResult::watching;
    }

    std::optional<FolderId> watchedFolder(const QByteArray& folder) const override
    {
        const std::lock_guard lock(mutex_);
        const auto found = byFolder_.constFind(folder);
        if (found == byFolder_.cend()) {
            return std::nullopt;
        }
        return byWd_.value(*found).id;
    }

    void unwatchBelow(const QByteArray& folder) override
    {
        const std::lock_guard lock(mutex_);
        for (auto it = byFolder_.begin(); it != byFolder_.end();) {
            if (it.key().startsWith(folder)) {
                ::inotify_rm_watch(fd_, *it);
                byWd_.remove(*it);
                it = byFolder_.erase(it);
            } else {
                ++it;
            }
        }
    }

    Batch takeChanges() override
    {
        Batch batch;
        alignas(struct inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && errno == EINTR) {
                    continue;
                }
                break; // EAGAIN: nothing more waits
            }
            const std::lock_guard lock(mutex_);
            for (ssize_t offset = 0; offset < length;) {
                struct inotify_event event {};
                std::memcpy(&event, buffer + offset, sizeof event);
                const char* name = buffer + offset + sizeof event;
                offset += ssize_t(sizeof event + event.len);
                take(event, name, batch);
            }
        }
        return batch;
    }

private:
    struct Watch {
        QByteArray folder;
        FolderId id;
    };

    void take(const struct inotify_event& event, const char* name, Batch& batch)
    {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            batch.overflowed = true;
            return;
        }
        const auto watch = byWd_.constFind(event.wd);
        if (watch == byWd_.cend()) {
            return; // a watch this notifier has already let go of
        }
        const QByteArray folder = watch->folder;
        if ((event.mask & IN_IGNORED) != 0) {
            // The kernel ended the watch (the folder is gone, or its file system).
            if (byFolder_.value(folder, -1) == event.wd) {
                byFolder_.remove(folder);
            }
            byWd_.erase(watch);
            batch.changes.push_back(Change{folder, {}, folderGone});
            return;
        }
        if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
            batch.changes.push_back(Change{folder, {}, folderGone});
            return;
        }
        std::uint32_t kinds = 0;
        if ((event.mask & (IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
            kinds |= entryChanged;
        }
        // A name moved away or deleted is settled too: looked at in the same poll as the
        // name it was moved to (the kernel reports both at once), the two are one file
        // moved, not a new one.
        if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) != 0
            || (event.mask & (IN_CREATE | IN_ISDIR)) == (IN_CREATE | IN_ISDIR)) {
            kinds |= entrySettled;
        }
        if ((event.mask & IN_ISDIR) != 0) {
            kinds |= entryIsFolder;
        }
        if ((event.mask & IN_ATTRIB) != 0) {
            kinds |= attributesChanged;
        }
        if (kinds == 0) {
            return;
        }
        const std::size_t nameLength = event.len == 0 ? 0 : ::strnlen(name, event.len);
        batch.changes.push_back(Change{folder, QByteArray(name, qsizetype(nameLength)), kinds});
    }

    const int fd_;
    mutable std::mutex mutex_;
    QHash<int, Watch> byWd_;
    QHash<QByteArray, int> byFolder_;
};

} // namespace

std::shared_ptr<ChangeNotifier> makeSystemChangeNotifier()
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return nullptr; // no instance left (the user's limit): the poll does it all
    }
    return std::make_shared<InotifyNotifier>(fd);
}

#else

bool fileSystemReportsAllChanges(int)
{
    return false;
}

std::shared_ptr<ChangeNotifier> makeSystemChangeNotifier()
{
    return nullptr;
}

#endif

} // namespace lumora
