#include "core/scanner/folder_poll.h"

#include "core/error.h"
#include "platform/system_error.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace lumora {

std::int64_t toModifiedMs(std::int64_t seconds, std::int64_t nanoseconds)
{
    // Normalised timespecs keep nanoseconds in [0, 1e9), so plain division floors
    // the sub-second part and a time 1 µs before the epoch gives -1.
    return seconds * 1000 + nanoseconds / 1'000'000;
}

namespace {

const QString listingOperation = QStringLiteral("Directory listing");

// kMaxFolderDepth: generous for any camera or archive layout; deeper nesting is a
// loop that device and inode numbers do not reveal (some FUSE file systems make up
// new ones).

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct ListedFile {
    QByteArray name;
    FileStamp stamp;
};

// A file that differs from what is known, with where it goes in the known map.
struct ChangedKey {
    QByteArray folder;
    QByteArray name;
    FileStamp stamp;
};

// One folder whose listing is being read. Parents stay open while a subfolder is
// read so that entries are examined in the order the listing delivers them.
struct OpenFolder {
    DirHandle dir;
    struct stat opened;
    QString path;     // as named in failures
    QString prefix;   // path of its entries up to their own name
    QByteArray key;   // bytes of the folder's path with a trailing separator
    FolderFiles known; // what the snapshot knows of this folder's files
    FolderFiles changedHere;
    std::vector<ListedFile> listed;
    qsizetype matched = 0; // listed files equal to the snapshot
    bool watched = false;  // the notifier reports its changes (so folders below may be watched)
    bool denied = false;   // the status of an entry was refused: the folder cannot be searched
};

std::int64_t modifiedMsOf(const struct stat& status)
{
    return toModifiedMs(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
}

class FolderWalk {
public:
    FolderWalk(const ScanConfig& config, const KnownFiles& snapshot, bool reportChanges, const FileAccess& files,
               FolderPollResult& result, ChangeNotifier* notifier = nullptr, int baseDepth = 0)
        : config_(config)
        , files_(files)
        , snapshot_(snapshot)
        , reportChanges_(reportChanges)
        , result_(result)
        , notifier_(notifier)
        , baseDepth_(std::size_t(baseDepth))
    {
        for (const QString& extension : config_.extensions) {
            const QByteArray utf8 = extension.toUtf8();
            if (isAscii(utf8.constData(), utf8.size())) {
                asciiExtensions_.insert(utf8);
            }
        }
        next_.reserve(snapshot_.size());
    }

    void run()
    {
        const QByteArray rootName = QFile::encodeName(config_.folder);
        result_.folderName = rootName;
        // A NUL inside the text would silently name another folder.
        if (rootName.isEmpty() || rootName.contains('\0')) {
            result_.folderMissing = true;
            return;
        }
        // The watched folder itself may be reached through a link; only what lies
        // inside it is taken without following links.
        const int fd = ::open(rootName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                result_.folderMissing = true;
                return;
            }
            throw FileSystemError::fromErrno(listingOperation, config_.folder, errno);
        }
        QString prefix = config_.folder;
        if (!prefix.endsWith(QLatin1Char('/'))) {
            prefix += QLatin1Char('/');
        }
        QByteArray key = rootName;
        if (!key.endsWith('/')) {
            key += '/';
        }
        push(fd, config_.folder, std::move(prefix), std::move(key));
        readAll();
    }

    // Lists the subtree whose top folder is open at `fd` (taken over).
    void runFrom(int fd, QString path, QByteArray key)
    {
        QString prefix = path + QLatin1Char('/');
        push(fd, std::move(path), std::move(prefix), std::move(key));
        readAll();
    }

    // What is known of the listed tree once the listing ran to its end, whether or
    // not it differs from the snapshot.
    KnownFiles takeKnown(qsizetype& count)
    {
        count = nextCount_;
        return std::move(next_);
    }

    void readAll()
    {
        while (!stack_.empty()) {
            DIR* dir = stack_.back().dir.get();
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) {
                    throw FileSystemError::fromErrno(listingOperation, stack_.back().path, errno);
                }
                close(stack_.back());
                stack_.pop_back();
                continue;
            }
            examine(dir, *entry);
        }
    }

    // Known files whose path this listing no longer holds, by identity.
    VanishedFiles vanished() const
    {
        VanishedFiles gone;
        for (auto folder = snapshot_.cbegin(); folder != snapshot_.cend(); ++folder) {
            const auto now = next_.constFind(folder.key());
            if (now != next_.cend() && now->isSharedWith(*folder)) {
                continue; // unchanged
            }
            for (auto file = folder->cbegin(); file != folder->cend(); ++file) {
                if (now == next_.cend() || !now->contains(file.key())) {
                    if (const std::optional<FileIdentity> identity = FileIdentity::of(*file)) {
                        gone.insert(*identity, folder.key() + file.key());
                    }
                }
            }
        }
        return gone;
    }

    // What is known once the listing ran to its end: exactly the files it saw.
    void finishComplete()
    {
        if (!result_.changed.empty()) {
            takeMoves(result_.changed, vanished(), result_.moved);
        }
        if (!anyFolderRebuilt_ && next_.size() == snapshot_.size() && !folderChanged_) {
            return; // the same folders with the same files: the snapshot stays
        }
        result_.known = std::move(next_);
        result_.knownCount = nextCount_;
    }

    // A failed poll keeps what it recorded so far and forgets nothing.
    void finishFailed()
    {
        if (changedKeys_.empty()) {
            return;
        }
        KnownFiles merged = snapshot_;
        for (const ChangedKey& change : changedKeys_) {
            merged[change.folder].insert(change.name, change.stamp);
        }
        qsizetype count = 0;
        for (const FolderFiles& files : std::as_const(merged)) {
            count += files.size();
        }
        result_.known = std::move(merged);
        result_.knownCount = count;
    }

private:
    static bool isAscii(const char* text, qsizetype length)
    {
        for (qsizetype i = 0; i < length; ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x80) {
                return false;
            }
        }
        return true;
    }

    void push(int fd, QString path, QString prefix, QByteArray key)
    {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int error = errno;
            ::close(fd);
            throw FileSystemError::fromErrno(listingOperation, path, error);
        }
        OpenFolder folder{DirHandle(dir), {}, std::move(path), std::move(prefix), std::move(key), {}, {}, {}, 0};
        if (::fstat(fd, &folder.opened) != 0) {
            folderChanged_ = true;
        }
        watch(fd, folder);
        folder.known = snapshot_.value(folder.key);
        folder.listed.reserve(std::size_t(folder.known.size()));
        stack_.push_back(std::move(folder));
    }

    // The folder's listing has ended: its files go into the new known map.
    void close(OpenFolder& folder)
    {
        struct stat closing {};
        // A folder changed while it was listed may have delivered a name twice,
        // which would make `matched` overstate what was seen.
        const bool stable = ::fstat(::dirfd(folder.dir.get()), &closing) == 0 && sameTimes(folder.opened, closing);
        folderChanged_ = folderChanged_ || !stable;
        if (folder.denied) {
            result_.skipped.push_back(SkippedFolder{folder.key, folder.path});
        }
        if (folder.listed.empty()) {
            anyFolderRebuilt_ = anyFolderRebuilt_ || !folder.known.isEmpty();
            return;
        }
        if (stable && folder.changedHere.isEmpty() && folder.matched == folder.known.size()) {
            nextCount_ += folder.known.size();
            next_.insert(folder.key, folder.known); // shared, not copied
            return;
        }
        FolderFiles files;
        files.reserve(qsizetype(folder.listed.size()));
        for (ListedFile& file : folder.listed) {
            files.insert(std::move(file.name), file.stamp);
        }
        nextCount_ += files.size();
        next_.insert(folder.key, std::move(files));
        anyFolderRebuilt_ = true;
    }

    bool extensionAccepted(const char* name, std::size_t length)
    {
        const void* found = ::memrchr(name, '.', length);
        if (found == nullptr || found == name) {
            return false; // no extension, or the only dot starts the name
        }
        const char* dot = static_cast<const char*>(found);
        const auto extensionLength = static_cast<qsizetype>(name + length - dot);
        if (isAscii(dot, extensionLength)) {
            // Lower-casing ASCII never leaves ASCII, so the byte form decides alone
            // and costs no allocation.
            scratch_.resize(extensionLength);
            for (qsizetype i = 0; i < extensionLength; ++i) {
                const char c = dot[i];
                scratch_[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
            }
            return asciiExtensions_.contains(scratch_);
        }
        const QString extension = QFile::decodeName(QByteArray(dot, extensionLength)).toLower();
        return config_.extensions.contains(extension);
    }

    // Watched before its listing is read: a change after that is reported, one before
    // it is in the listing. Below a folder that is not watched nothing is (the watch
    // limit is used up there, or the file system does not report changes).
    void watch(int fd, OpenFolder& folder)
    {
        if (notifier_ == nullptr || (!stack_.empty() && !stack_.back().watched)) {
            return;
        }
        // Asked of every folder (one statfs each): any folder may be a mount point.
        if (!notifier_->reportsAllChanges(fd)) {
            result_.unwatched.push_back(folder.key);
            return;
        }
        switch (notifier_->watch(fd, folder.key)) {
        case ChangeNotifier::WatchResult::watching:
            folder.watched = true;
            return;
        case ChangeNotifier::WatchResult::limitReached:
            if (!result_.watchLimitFolder) {
                result_.watchLimitFolder = folder.path;
            }
            break;
        case ChangeNotifier::WatchResult::failed:
            break;
        }
        result_.unwatched.push_back(folder.key);
    }

    static bool nameAccepted(const char* name, std::size_t length)
    {
        static constexpr char tmpSuffix[] = ".tmp";
        constexpr std::size_t tmpLength = sizeof(tmpSuffix) - 1;
        if (name[0] == '.') {
            return false;
        }
        return !(length >= tmpLength && std::memcmp(name + length - tmpLength, tmpSuffix, tmpLength) == 0);
    }

    void examine(DIR* dir, const dirent& entry)
    {
        const char* name = entry.d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            return;
        }
        const std::size_t length = std::strlen(name);
        struct stat status {};
        bool haveStatus = false;
        unsigned char type = files_.listedType(entry);
        if (type == DT_UNKNOWN) {
            // Some file systems do not say what an entry is. One that the filters drop
            // costs no status read: only a folder could still matter, and trying to
            // open it as one tells that.
            if (!(extensionAccepted(name, length) && nameAccepted(name, length))) {
                if (config_.recursive && folderNameAccepted(name)) {
                    enter(dir, name, true);
                }
                return;
            }
            if (!readStatus(dir, name, length, status)) {
                return;
            }
            haveStatus = true;
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            if (config_.recursive && folderNameAccepted(name)) {
                enter(dir, name, false);
            }
            return;
        }
        // Links, pipes, sockets and device nodes are never taken, whatever their name.
        if (type != DT_REG || !extensionAccepted(name, length) || !nameAccepted(name, length)) {
            return;
        }
        if (!haveStatus) {
            if (!readStatus(dir, name, length, status)) {
                return;
            }
            if (!S_ISREG(status.st_mode)) {
                return; // replaced by something else since the listing
            }
        }
        if (status.st_size < config_.minSizeBytes) {
            return;
        }
        record(stack_.back(), name, length,
               FileStamp{status.st_size, modifiedMsOf(status), std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)});
    }

    // Denied access in the watched folder itself fails the poll: the status screen
    // shows a permission problem by it. Below it, the folder is skipped (see skip).
    // Either way the entry is not forgotten, so it is not reported as new once access
    // returns. Any other failure (EIO or ESTALE on a flaky network
    // mount) skips just this entry: one bad file must not end the poll, nor keep the
    // baseline from ever completing: it keeps what was known of it. Whether the
    // status was read.
    bool readStatus(DIR* dir, const char* name, std::size_t length, struct stat& status)
    {
        if (files_.entryStatus(::dirfd(dir), name, &status) == 0) {
            return true;
        }
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return false; // gone since the listing
        }
        if ((error == EACCES || error == EPERM) && stack_.size() == 1 && baseDepth_ == 0) {
            throw FileSystemError::fromErrno(QStringLiteral("File status"),
                                             stack_.back().prefix + QFile::decodeName(name), error);
        }
        if (error == EACCES || error == EPERM) {
            stack_.back().denied = true; // a folder below that can be listed but not searched
        }
        keepKnown(stack_.back(), name, length);
        return false;
    }

    // A file whose status could not be read this time keeps what was known of it, so
    // it is neither forgotten nor reported as new when it can be read again.
    void keepKnown(OpenFolder& folder, const char* name, std::size_t length)
    {
        const QByteArray view = QByteArray::fromRawData(name, qsizetype(length));
        const auto changed = folder.changedHere.constFind(view);
        if (changed != folder.changedHere.cend()) {
            folder.listed.push_back(ListedFile{changed.key(), *changed});
            return;
        }
        const auto known = folder.known.constFind(view);
        if (known != folder.known.cend()) {
            ++folder.matched;
            folder.listed.push_back(ListedFile{known.key(), *known});
        }
    }

    // `probing`: the entry's kind is unknown and only matters if it is a folder; it
    // is opened as one, and anything else is passed over.
    void enter(DIR* parent, const char* name, bool probing)
    {
        QString path = stack_.back().prefix + QFile::decodeName(name);
        // O_NOFOLLOW: a folder swapped for a link after the listing is not entered either.
        const int fd = ::openat(::dirfd(parent), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
                return; // gone, or not a folder (any longer)
            }
            if (probing && error != EACCES && error != EPERM) {
                return; // not known to be a folder; as with a status that cannot be read
            }
            if (error == EACCES || error == EPERM) {
                skip(stack_.back().key + name + '/', std::move(path));
                return;
            }
            throw FileSystemError::fromErrno(listingOperation, path, error);
        }
        struct stat opened {};
        if (::fstat(fd, &opened) == 0) {
            // A bind mount or a FUSE file system can show a folder inside itself:
            // entering it again would never end (and use up descriptors).
            for (const OpenFolder& above : stack_) {
                if (above.opened.st_dev == opened.st_dev && above.opened.st_ino == opened.st_ino) {
                    ::close(fd);
                    return;
                }
            }
        }
        if (stack_.size() + baseDepth_ > std::size_t(kMaxFolderDepth)) {
            ::close(fd);
            if (!result_.warning) {
                result_.warning = AppError{ErrorKind::foldersTooDeep, {}, path, static_cast<int>(kMaxFolderDepth), false};
            }
            return;
        }
        QString prefix = path + QLatin1Char('/');
        QByteArray key = stack_.back().key + name + '/';
        push(fd, std::move(path), std::move(prefix), std::move(key));
    }

    // A folder below the watched one that cannot be read (a drive's lost+found, another
    // user's folder) must not stop the watch of everything else: it is left out, and
    // what was known of it stays known, so nothing in it counts as new when it can be
    // read again.
    void skip(QByteArray key, QString path)
    {
        for (auto it = snapshot_.cbegin(); it != snapshot_.cend(); ++it) {
            if (it.key().startsWith(key)) {
                nextCount_ += it->size();
                next_.insert(it.key(), it.value());
            }
        }
        result_.skipped.push_back(SkippedFolder{std::move(key), std::move(path)});
    }

    void record(OpenFolder& folder, const char* name, std::size_t length, FileStamp stamp)
    {
        // Compare with what is known at this moment of the poll: a file changed
        // earlier in this same listing (a name delivered twice) counts before the
        // snapshot. Looking up by a view of the listing's own buffer allocates nothing.
        const QByteArray view = QByteArray::fromRawData(name, qsizetype(length));
        if (!folder.changedHere.isEmpty()) {
            const auto it = folder.changedHere.constFind(view);
            if (it != folder.changedHere.cend()) {
                const QByteArray key = it.key(); // changed() writes to this table
                if (*it != stamp) {
                    changed(folder, key, stamp);
                }
                folder.listed.push_back(ListedFile{key, stamp});
                return;
            }
        }
        const auto it = folder.known.constFind(view);
        if (it != folder.known.cend()) {
            if (*it == stamp) {
                ++folder.matched;
            } else {
                changed(folder, it.key(), stamp);
            }
            folder.listed.push_back(ListedFile{it.key(), stamp});
            return;
        }
        const QByteArray owned(name, qsizetype(length));
        changed(folder, owned, stamp);
        folder.listed.push_back(ListedFile{owned, stamp});
    }

    void changed(OpenFolder& folder, const QByteArray& name, FileStamp stamp)
    {
        folder.changedHere.insert(name, stamp);
        changedKeys_.push_back(ChangedKey{folder.key, name, stamp});
        if (reportChanges_) {
            result_.changed.push_back(ChangedFile{folder.prefix + QString::fromUtf8(name), folder.key + name, stamp});
        }
    }

    static bool sameTimes(const struct stat& a, const struct stat& b)
    {
        return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
            && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }

    const ScanConfig& config_;
    const FileAccess& files_;
    const KnownFiles& snapshot_;
    const bool reportChanges_;
    FolderPollResult& result_;
    ChangeNotifier* const notifier_;
    const std::size_t baseDepth_;
    std::vector<ChangedKey> changedKeys_;
    KnownFiles next_;
    qsizetype nextCount_ = 0;
    bool anyFolderRebuilt_ = false;
    // Some folder changed while it was listed (see close).
    bool folderChanged_ = false;
    std::vector<OpenFolder> stack_;
    QSet<QByteArray> asciiExtensions_;
    QByteArray scratch_;
};

} // namespace

AppError watchLimitNotice(const QString& firstFolder)
{
    return AppError{ErrorKind::watchLimitReached, {}, firstFolder, 0, false};
}

std::optional<FileIdentity> FileIdentity::of(const FileStamp& stamp)
{
    if (stamp.inode == 0) {
        return std::nullopt;
    }
    return FileIdentity{stamp.device, stamp.inode, stamp.sizeBytes, stamp.modifiedMs};
}

void takeMoves(std::vector<ChangedFile>& changed, const VanishedFiles& vanished, std::vector<MovedFile>& moved)
{
    if (vanished.isEmpty()) {
        return;
    }
    std::erase_if(changed, [&](const ChangedFile& file) {
        const std::optional<FileIdentity> identity = FileIdentity::of(file.stamp);
        const auto from = identity ? vanished.constFind(*identity) : vanished.cend();
        if (from == vanished.cend() || *from == file.nativePath) {
            return false;
        }
        moved.push_back(MovedFile{*from, file});
        return true;
    });
}

bool ScanCoverage::covers(const QByteArray& rootKey, const QByteArray& nativePath) const
{
    const qsizetype slash = nativePath.lastIndexOf('/');
    if (!recursive && (slash + 1 != rootKey.size() || !nativePath.startsWith(rootKey))) {
        return false;
    }
    const qsizetype dot = nativePath.lastIndexOf('.');
    return dot > slash + 1 && extensions.contains(QFile::decodeName(nativePath.sliced(dot)).toLower());
}

bool ScanCoverage::includes(const ScanCoverage& wider) const
{
    return (recursive || !wider.recursive) && extensions.contains(wider.extensions);
}

bool folderNameAccepted(const char* name)
{
    return name[0] != '.';
}

bool nameAccepted(const ScanConfig& config, const QByteArray& name)
{
    if (name.isEmpty() || name.startsWith('.') || name.endsWith(".tmp")) {
        return false;
    }
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0) {
        return false;
    }
    return config.extensions.contains(QFile::decodeName(name.sliced(dot)).toLower());
}

SubtreeListing listSubtree(const ScanConfig& config, int fd, const QByteArray& folder, const QString& path, int depth,
                           const KnownFiles& snapshot, ChangeNotifier* notifier, const FileAccess& files)
{
    FolderPollResult result;
    FolderWalk walk(config, snapshot, true, files, result, notifier, depth);
    walk.runFrom(fd, path, folder);
    SubtreeListing listing;
    listing.known = walk.takeKnown(listing.knownCount);
    listing.changed = std::move(result.changed);
    listing.unwatched = std::move(result.unwatched);
    listing.watchLimitFolder = std::move(result.watchLimitFolder);
    listing.warning = std::move(result.warning);
    listing.skipped = std::move(result.skipped);
    return listing;
}

std::shared_ptr<FolderPollResult> runFolderPoll(ScanConfig config, KnownFiles snapshot, bool reportChanges,
                                                std::shared_ptr<const FileAccess> files, ChangeNotifier* notifier)
{
    QElapsedTimer elapsed;
    elapsed.start();
    auto result = std::make_shared<FolderPollResult>();
    if (!files) {
        static const FileAccess system;
        files = std::shared_ptr<const FileAccess>(&system, [](const FileAccess*) {});
    }
    try {
        FolderWalk walk(config, snapshot, reportChanges, *files, *result, notifier);
        try {
            walk.run();
            if (!result->folderMissing) {
                walk.finishComplete();
            }
        } catch (const std::exception& error) {
            result->error = errorValue(error);
            walk.finishFailed();
        }
    } catch (const std::exception& error) {
        // Not even the partial result could be kept (out of memory): report the
        // failure and let the snapshot stand.
        result->error = errorValue(error);
        result->known.reset();
        result->changed.clear();
    }
    result->elapsedMs = elapsed.elapsed();
    return result;
}

} // namespace lumora
