/*
 * Applies a batch of folder change notices to the known files without listing the whole watched
 * tree. runChangePoll sorts the changes, lets a ChangeWalk look at the named entries on disk, and
 * then matches changed files with vanished ones to find moves. The walk compares the disk with a
 * snapshot it never alters and writes the differences down as updates, which the caller has to
 * apply. Folders are keyed by their path bytes with a closing slash, so a prefix test is a subtree
 * test. An error the walk cannot settle is thrown, and the result is then reduced to
 * needsFullPoll.
 */
#include "core/scanner/change_poll.h"

#include "core/error.h"
#include "platform/system_error.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace lumora {

// The closing slash is what keeps siblings apart in prefix tests: "/p/a/" is no prefix of
// "/p/ab/", while "/p/a" would be. A folder given with its slash, such as "/", does not get a
// second one.
QByteArray rootKey(const ScanConfig& config)
{
    QByteArray key = QFile::encodeName(config.folder);
    if (!key.endsWith('/')) {
        key += '/';
    }
    return key;
}

namespace {

const QString listingOperation = QStringLiteral("Directory listing");

// Sole owner of a file descriptor, closed on every way out, including the exceptions thrown during
// the walk; -1 means none. It cannot be copied, since two owners would close the same number
// twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    // Gives up ownership: the destructor then closes nothing, and the receiver has to close the
    // descriptor.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// ENOTDIR and ELOOP count as absence too: folders are opened without following links, so a folder
// replaced by a file or a link fails with one of these, and what was known below it no longer
// holds.
bool isGone(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// One walk over one batch, with run() as its entry. It keeps references to the configuration,
// snapshot and result, so these must outlive it. covered_ and unwatched_ change as folders are
// handled, and later steps consult them to avoid looking at a subtree twice.
class ChangeWalk {
public:
    ChangeWalk(const ScanConfig& config, const KnownFiles& snapshot, ChangeNotifier& notifier, const FileAccess& files,
               ChangePollResult& result)
        : config_(config)
        , snapshot_(snapshot)
        , notifier_(notifier)
        , files_(files)
        , result_(result)
        , rootKey_(rootKey(config))
        , prefix_(config.folder.endsWith(QLatin1Char('/')) ? config.folder : config.folder + QLatin1Char('/'))
    {
    }

    void run(const std::vector<ChangedFolder>& changes, std::vector<QByteArray> unwatched, bool relistUnwatched,
             const std::vector<QByteArray>& skipped = {})
    {
        const QByteArray rootName = QFile::encodeName(config_.folder);
        if (rootName.isEmpty() || rootName.contains('\0')) {
            result_.needsFullPoll = true;
            return;
        }
        root_.reset(::open(rootName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root_.get() < 0) {
            result_.needsFullPoll = true; // gone or closed: the full poll says which
            return;
        }
        unwatched_ = std::move(unwatched);
        for (const ChangedFolder& folder : changes) {
            examine(folder);
        }
        // A copy, because relist() ends in take() or gone(), and both erase from unwatched_ while
        // this loop is running.
        const std::vector<QByteArray> polled = relistUnwatched ? unwatched_ : std::vector<QByteArray>{};
        for (const QByteArray& subtree : polled) {
            relist(subtree);
        }
        // Comes last, so that a skipped folder lying in a subtree already listed above is found
        // covered and not listed again.
        for (const QByteArray& folder : relistUnwatched ? skipped : std::vector<QByteArray>{}) {
            retrySkipped(folder);
        }
        result_.unwatched = std::move(unwatched_);
    }

private:
    QString pathOf(const QByteArray& key) const
    {
        // With the folder "/p", the key "/p/a/b/" becomes "/p/" plus "a/b/", and chopping the
        // closing slash gives "/p/a/b". The root's own key gives "/p".
        QString path = prefix_ + QFile::decodeName(key.sliced(rootKey_.size()));
        path.chop(1);
        return path;
    }

    // Counts the closing slashes below the root: "/p/a/b/" under "/p/" leaves "a/b/", depth 2, and
    // the root itself has depth 0.
    int depthOf(const QByteArray& key) const { return int(key.sliced(rootKey_.size()).count('/')); }

    bool covered(const QByteArray& key) const
    {
        for (const QByteArray& done : covered_) {
            if (key.startsWith(done)) {
                return true;
            }
        }
        return false;
    }

    bool unwatched(const QByteArray& key) const
    {
        for (const QByteArray& subtree : unwatched_) {
            if (key.startsWith(subtree)) {
                return true;
            }
        }
        return false;
    }

    // Opens a folder below the watched one without following a link on the way.
    int openFolder(const QByteArray& key) const
    {
        // Starts from a duplicate, so that closing each parent on the way down leaves root_ open.
        // The key's closing slash yields an empty last component, which is skipped; for the root
        // key nothing else is left and the duplicate itself is returned.
        int fd = ::dup(root_.get());
        const QList<QByteArray> components = key.sliced(rootKey_.size()).split('/');
        for (const QByteArray& component : components) {
            if (component.isEmpty() || fd < 0) {
                continue;
            }
            const int next = ::openat(fd, component.constData(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            // Saved across close(), which may overwrite it: callers read errno after a failed open
            // to tell a vanished folder from a closed one.
            const int error = errno;
            ::close(fd);
            fd = next;
            errno = error;
        }
        return fd;
    }

    void examine(const ChangedFolder& folder)
    {
        // Covered subtrees have been taken whole already, and unwatched ones are left to relist(),
        // so looking here would report their files twice.
        if (covered(folder.key) || unwatched(folder.key)) {
            return;
        }
        const Descriptor fd(openFolder(folder.key));
        if (fd.get() < 0) {
            const int error = errno;
            if (!isGone(error)) {
                throw FileSystemError::fromErrno(listingOperation, pathOf(folder.key), error);
            }
            gone(folder.key);
            return;
        }
        // The two flags are tested independently, as one name can carry both. When a file has
        // given way to a folder, examineFile finds no regular file under the name and forgets the
        // old one.
        for (const ChangedEntry& entry : folder.entries) {
            if (entry.folder && config_.recursive) {
                examineFolder(fd.get(), folder.key, entry);
            }
            if (entry.file) {
                examineFile(fd.get(), folder.key, entry.name);
            }
        }
    }

    // The same filters, in the same order, as a full poll's listing applies.
    void examineFile(int folderFd, const QByteArray& folder, const QByteArray& name)
    {
        if (!nameAccepted(config_, name)) {
            return;
        }
        struct stat status {};
        if (files_.entryStatus(folderFd, name.constData(), &status) != 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) {
                forget(folder, name);
            } else if (error == EACCES || error == EPERM) {
                throw FileSystemError::fromErrno(QStringLiteral("File status"),
                                                 pathOf(folder) + QLatin1Char('/') + QFile::decodeName(name), error);
            }
            return; // any other failure keeps what was known, as a full poll does
        }
        // A known file that shrinks below the least size is dropped from the known files, so it is
        // reported as changed once it has grown enough again.
        if (!S_ISREG(status.st_mode) || status.st_size < config_.minSizeBytes) {
            forget(folder, name);
            return;
        }
        const FileStamp stamp{status.st_size, toModifiedMs(status.st_mtim.tv_sec, status.st_mtim.tv_nsec),
                              std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
        const auto known = snapshot_.constFind(folder);
        if (known != snapshot_.cend()) {
            const auto file = known->constFind(name);
            // An equal stamp means the notice brought nothing new, and the file is not reported
            // again.
            if (file != known->cend() && *file == stamp) {
                return;
            }
        }
        result_.updates.push_back(KnownUpdate{KnownUpdate::Kind::setFile, folder, name, stamp, {}});
        result_.changed.push_back(
            ChangedFile{pathOf(folder) + QLatin1Char('/') + QString::fromUtf8(name), folder + name, stamp});
    }

    // Writes an update only for a file the snapshot holds; a file that came and went between two
    // polls leaves no trace.
    void forget(const QByteArray& folder, const QByteArray& name)
    {
        const auto known = snapshot_.constFind(folder);
        if (known != snapshot_.cend() && known->contains(name)) {
            result_.updates.push_back(KnownUpdate{KnownUpdate::Kind::removeFile, folder, name, {}, {}});
        }
    }

    void examineFolder(int parentFd, const QByteArray& parent, const ChangedEntry& entry)
    {
        const QByteArray key = parent + entry.name + '/';
        if (!folderNameAccepted(entry.name.constData()) || covered(key) || unwatched(key)) {
            return;
        }
        const int depth = depthOf(key);
        // A folder at exactly kMaxFolderDepth is still listed; the first level beyond it is not.
        // Only the first such folder is kept as the warning.
        if (depth > kMaxFolderDepth) {
            if (!result_.warning) {
                result_.warning = AppError{ErrorKind::foldersTooDeep, {}, pathOf(key), kMaxFolderDepth, false};
            }
            return;
        }
        Descriptor fd(::openat(parentFd, entry.name.constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) {
            const int error = errno;
            if (!isGone(error)) {
                throw FileSystemError::fromErrno(listingOperation, pathOf(key), error);
            }
            gone(key);
            return;
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) {
            throw FileSystemError::fromErrno(listingOperation, pathOf(key), errno);
        }
        const ChangeNotifier::FolderId id{opened.st_dev, opened.st_ino};
        // Compares device and inode, not just the path: another folder may have taken over the
        // name, and then its whole content has to be listed.
        if (!entry.folderRenewed && notifier_.watchedFolder(key) == id) {
            return; // the folder that is watched already: its own changes come by themselves
        }
        // A bind mount that shows a folder above it again is not entered, as in a full poll.
        for (qsizetype end = key.size() - 1; end >= rootKey_.size(); --end) {
            // Tries each folder above, nearest first: for "/p/a/b/" under "/p/" that is "/p/a/"
            // and then "/p/". Entering a folder that is also its own ancestor would list the same
            // files again under ever longer paths.
            if (key.at(end - 1) == '/' && notifier_.watchedFolder(key.first(end)) == id) {
                return;
            }
        }
        // Watches from the former folder go first, before the listing is handed the notifier for
        // this subtree.
        notifier_.unwatchBelow(key);
        SubtreeListing listing =
            listSubtree(config_, fd.release(), key, pathOf(key), depth, below(key), &notifier_, files_);
        take(key, std::move(listing));
    }

    // A folder that was listed whole replaces everything known below it.
    void take(const QByteArray& key, SubtreeListing listing)
    {
        // Thrown before anything is recorded, so the partial listing never replaces the known
        // files; runChangePoll turns it into a full poll.
        if (!listing.skipped.empty()) {
            // A folder that cannot be read: the full poll keeps the list of those.
            throw FileSystemError::fromErrno(listingOperation, listing.skipped.front().path, EACCES);
        }
        result_.updates.push_back(KnownUpdate{KnownUpdate::Kind::replaceSubtree, key, {}, {}, std::move(listing.known)});
        for (ChangedFile& file : listing.changed) {
            result_.changed.push_back(std::move(file));
        }
        // Old entries at or below the key are superseded by what this listing reports as
        // unwatched. Keeping both would leave duplicates for the next poll.
        std::erase_if(unwatched_, [&key](const QByteArray& subtree) { return subtree.startsWith(key); });
        unwatched_.insert(unwatched_.end(), listing.unwatched.begin(), listing.unwatched.end());
        if (listing.watchLimitFolder && !result_.watchLimitFolder) {
            result_.watchLimitFolder = std::move(listing.watchLimitFolder);
        }
        if (listing.warning && !result_.warning) {
            result_.warning = std::move(listing.warning);
        }
        covered_.push_back(key);
    }

    void gone(const QByteArray& key)
    {
        // The empty subtree replaces everything known below the key, so vanishedBy counts all
        // those files as vanished and a folder rename can still be matched as moves.
        result_.updates.push_back(KnownUpdate{KnownUpdate::Kind::replaceSubtree, key, {}, {}, {}});
        notifier_.unwatchBelow(key);
        std::erase_if(unwatched_, [&key](const QByteArray& subtree) { return subtree.startsWith(key); });
        covered_.push_back(key);
    }

    // A folder that could not be read is tried again at each tick: access may come back
    // without any notification (a group or an access list changed).
    void retrySkipped(const QByteArray& key)
    {
        if (covered(key)) {
            return;
        }
        const int fd = openFolder(key);
        if (fd < 0) {
            const int error = errno;
            if (error == EACCES || error == EPERM) {
                return; // still closed
            }
            if (!isGone(error)) {
                throw FileSystemError::fromErrno(listingOperation, pathOf(key), error);
            }
            gone(key);
            return;
        }
        SubtreeListing listing = listSubtree(config_, fd, key, pathOf(key), depthOf(key), below(key), &notifier_, files_);
        // A listing that still has unreadable folders is dropped here instead of going to take(),
        // which would throw and force a full poll at every tick.
        if (listing.skipped.empty()) {
            take(key, std::move(listing));
        }
    }

    // A subtree no watch covers is listed whole at every poll.
    void relist(const QByteArray& key)
    {
        if (covered(key)) {
            return;
        }
        const int fd = openFolder(key);
        if (fd < 0) {
            const int error = errno;
            if (!isGone(error)) {
                throw FileSystemError::fromErrno(listingOperation, pathOf(key), error);
            }
            gone(key);
            return;
        }
        // No notifier is passed, so this listing sets no watches. The key is then put back as the
        // subtree's single unwatched entry, since take() erases it, and the next poll lists it
        // again.
        SubtreeListing listing = listSubtree(config_, fd, key, pathOf(key), depthOf(key), below(key), nullptr, files_);
        listing.unwatched = {key};
        take(key, std::move(listing));
    }

    // The part of the snapshot a listing is compared with. It tests every known folder, so its
    // cost grows with the whole table and not with the subtree.
    KnownFiles below(const QByteArray& key) const
    {
        KnownFiles files;
        for (auto it = snapshot_.cbegin(); it != snapshot_.cend(); ++it) {
            if (it.key().startsWith(key)) {
                files.insert(it.key(), it.value());
            }
        }
        return files;
    }

    const ScanConfig& config_;
    const KnownFiles& snapshot_;
    ChangeNotifier& notifier_;
    const FileAccess& files_;
    ChangePollResult& result_;
    const QByteArray rootKey_;
    const QString prefix_;
    Descriptor root_;
    std::vector<QByteArray> unwatched_;
    // Subtrees listed whole (or found gone) in this poll: their changes are all taken.
    std::vector<QByteArray> covered_;
};

// Known files the updates take from their paths, by identity.
VanishedFiles vanishedBy(const std::vector<KnownUpdate>& updates, const KnownFiles& snapshot)
{
    VanishedFiles gone;
    const auto add = [&gone](const QByteArray& folder, const QByteArray& name, const FileStamp& stamp) {
        // A stamp that yields no identity is left out, as it could not be matched with a file at
        // another path.
        if (const std::optional<FileIdentity> identity = FileIdentity::of(stamp)) {
            gone.insert(*identity, folder + name);
        }
    };
    for (const KnownUpdate& update : updates) {
        if (update.kind == KnownUpdate::Kind::removeFile) {
            const auto folder = snapshot.constFind(update.folder);
            if (folder != snapshot.cend() && folder->contains(update.name)) {
                add(update.folder, update.name, folder->value(update.name));
            }
        } else if (update.kind == KnownUpdate::Kind::replaceSubtree) {
            for (auto folder = snapshot.cbegin(); folder != snapshot.cend(); ++folder) {
                if (!folder.key().startsWith(update.folder)) {
                    continue;
                }
                const auto now = update.subtree.constFind(folder.key());
                for (auto file = folder->cbegin(); file != folder->cend(); ++file) {
                    // A file has vanished when its folder is missing from the new subtree or no
                    // longer holds its name. If "/p/a/" held x and y and the new listing has only
                    // y, x is added.
                    if (now == update.subtree.cend() || !now->contains(file.key())) {
                        add(folder.key(), file.key(), *file);
                    }
                }
            }
        }
    }
    return gone;
}

} // namespace

// Works on its own copies of the tables and returns everything in the result, touching shared
// state only through the notifier. A null `files` means the real file system; `notifier` must not
// be null.
std::shared_ptr<ChangePollResult> runChangePoll(ScanConfig config, std::vector<ChangedFolder> changes,
                                                std::vector<QByteArray> unwatched, bool relist, KnownFiles snapshot,
                                                std::shared_ptr<ChangeNotifier> notifier,
                                                std::shared_ptr<const FileAccess> files, std::vector<QByteArray> skipped)
{
    auto result = std::make_shared<ChangePollResult>();
    if (!files) {
        static const FileAccess system;
        // The deleter does nothing because the object is static and must not be deleted.
        files = std::shared_ptr<const FileAccess>(&system, [](const FileAccess*) {});
    }
    // Folders above others first: a folder listed whole covers everything below it,
    // which must not be looked at before (and reported twice).
    std::stable_sort(changes.begin(), changes.end(), [](const ChangedFolder& a, const ChangedFolder& b) {
        // Fewer slashes means higher up: "/p/a/" has three and comes before "/p/a/b/" with four.
        // Changes of equal depth keep the order they were given in.
        return a.key.count('/') < b.key.count('/');
    });
    try {
        ChangeWalk walk(config, snapshot, *notifier, *files, *result);
        walk.run(changes, std::move(unwatched), relist, skipped);
        // A move shows up as a changed file at its new path, so without changed files there is
        // nothing to match.
        if (!result->changed.empty()) {
            takeMoves(result->changed, vanishedBy(result->updates, snapshot), result->moved);
        }
    } catch (const std::exception&) {
        // A failure ends the poll at the failing entry of the listing order, which
        // only a full poll knows: it runs instead, and reports as a poll always did.
        *result = ChangePollResult{};
        // Set after the reset, which also discards updates collected before the failure; applying
        // half a batch would mix old and new state.
        result->needsFullPoll = true;
    }
    // Let go of the snapshot here, so the scanner can change its table without copying it.
    snapshot = {};
    return result;
}

} // namespace lumora
