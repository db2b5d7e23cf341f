/*
 * Carries the upload queue from one run to the next. Queue changes go to an UploadJournal, and
 * what it held on opening waits in earlierSession_ until restore() or
 * clearUploadsFromEarlierSession() takes it out. restore() claims the entries that match the
 * settings, looks at their files on a worker and has putBack() return them to the queue. Beside
 * this, keepKnownFiles() stores which files a watch knew, and missedFilesSince() reads that list
 * at a later start.
 */
#include "app/journal_session.h"

#include "core/journal/upload_journal.h"
#include "core/media_types.h"
#include "core/queue/upload_queue_repository.h"
#include "core/worker.h"

#include <QCoroSignal>
#include <QFile>
#include <QPointer>

#include <algorithm>
#include <iterator>

namespace lumora {

namespace {

// An absent event becomes an empty linkId, the same reduction missedFilesSince() and
// keepKnownFiles() use, so that "no event" compares equal to itself; an absent album stays absent.
JournalContext contextFor(const QString& folder, const AppSettings& settings)
{
    return JournalContext{QFile::encodeName(folder), folder, settings.linkId.value_or(QString()), settings.albumId};
}

} // namespace

JournalSession::JournalSession(const QString& path, UploadQueueRepository* queue,
                               std::shared_ptr<const FileAccess> files, std::shared_ptr<const Clock> clock,
                               QObject* parent)
    : QObject(parent)
    , queue_(queue)
    , files_(std::move(files))
    , clock_(std::move(clock))
{
    // Without a path journal_ stays null and the session does nothing: the public methods test for
    // it, and putBack() relies on restore() having done so.
    if (path.isEmpty()) {
        return;
    }
    journal_ = new UploadJournal(path, this);
    connect(queue_, &UploadQueueRepository::itemChanged, journal_, &UploadJournal::recordItem);
    connect(queue_, &UploadQueueRepository::itemRemoved, journal_, &UploadJournal::remove);
    connect(journal_, &UploadJournal::opened, this, [this] {
        earlierSession_ = journal_->entriesAtOpen();
        Q_EMIT changed();
    });
    connect(journal_, &UploadJournal::failed, this, &JournalSession::changed);
    // Opened by open(), not here: the controller is made before the window's first
    // frame, and reading the file (and loading the database driver) would compete with it.
}

void JournalSession::open()
{
    if (journal_) {
        journal_->open();
    }
}

QCoro::Task<void> JournalSession::restore(AppSettings settings)
{
    if (!journal_) {
        co_return;
    }
    QPointer<JournalSession> self(this);
    // The constructor's handler of opened() was connected before this wait, so earlierSession_ is
    // filled by the time the coroutine goes on.
    if (!journal_->isOpened()) {
        journal_->open();
        co_await qCoro(journal_, &UploadJournal::opened);
        if (!self) {
            co_return;
        }
    }
    const JournalContext context = contextFor(settings.watchFolder.value_or(QString()), settings);
    // Items this session queued for the folder go out with the settings of this start.
    journal_->retarget(context);

    // Taken out at once, so that a second start meanwhile cannot bring them back twice.
    std::vector<JournalEntry> mine;
    std::vector<JournalEntry> others;
    for (JournalEntry& entry : earlierSession_) {
        (entry.context.sameWatching(context) ? mine : others).push_back(std::move(entry));
    }
    earlierSession_ = std::move(others);
    // Reset before the early return, so the counts speak of this start alone, even when it brings
    // nothing back.
    lastRestore_ = {};
    if (mine.empty()) {
        co_return;
    }

    // Runs parallel to mine: putBack() matches paths[i] and now[i] to mine[i], so order and length
    // must stay the same.
    std::vector<QByteArray> paths;
    paths.reserve(mine.size());
    for (const JournalEntry& entry : mine) {
        paths.push_back(entry.item.nativePath.isEmpty() ? QFile::encodeName(entry.item.path) : entry.item.nativePath);
    }
    // Captures copies and a shared pointer instead of this, so the worker can finish even if the
    // session is deleted meanwhile.
    auto lookAtFiles = [files = files_, paths] {
        std::vector<FileNow> now;
        now.reserve(paths.size());
        for (const QByteArray& path : paths) {
            FileNow file;
            try {
                file.version = files->status(path);
                file.gone = !file.version;
            } catch (...) {
                // Unreadable now: unchanged, and the upload reports it as for any file.
            }
            now.push_back(file);
        }
        return now;
    };
    const std::vector<FileNow> now = co_await onWorker(std::move(lookAtFiles));
    // Leaving here drops the claimed entries from memory, but this method has removed none of
    // their journal rows yet.
    if (!self || stopped_) {
        co_return;
    }
    putBack(std::move(mine), paths, now);
    Q_EMIT changed();
}

void JournalSession::putBack(std::vector<JournalEntry> mine, const std::vector<QByteArray>& paths,
                             const std::vector<FileNow>& now)
{
    for (std::size_t i = 0; i < mine.size(); ++i) {
        JournalEntry& entry = mine[i];
        UploadQueueItem& item = entry.item;
        if (now[i].gone) {
            journal_->remove(item.id);
            ++lastRestore_.dropped;
            continue;
        }
        const std::optional<FileVersion>& version = now[i].version;
        // A file whose status could not be read has no version and so counts as unchanged; it goes
        // back with its old id, attempts and retry time.
        const bool changedFile =
            version && (version->sizeBytes != item.sizeBytes || version->modifiedMs != item.modifiedMs);
        if (changedFile) {
            // Another file under the same name: queued afresh, in the old one's place.
            journal_->remove(item.id);
            // The id is made from path, size and modification time, so a changed file needs a new
            // one. The old row has to be removed first, while item.id still names it.
            item.id = makeFingerprint(paths[i], version->sizeBytes, version->modifiedMs);
            item.sizeBytes = version->sizeBytes;
            item.modifiedMs = version->modifiedMs;
            item.status = UploadStatus::queued;
            item.attempts = 0;
            item.nextRetryAt.reset();
            item.lastError.reset();
            item.updatedAt = clock_ ? clock_->now() : QDateTime::currentDateTime();
        }
        journal_->adopt(entry);
        // When the queue refuses the item, the row adopted just above is removed, unless the queue
        // holds an item under the same id: then the row belongs to that one.
        if (!queue_->restore(item)) {
            // This session has the file already; the old row is spent.
            if (!queue_->item(item.id)) {
                journal_->remove(item.id);
            }
            continue;
        }
        // Of three entries, one with its file gone, one resized and one untouched, the tally is
        // one dropped, one requeued and one restored. Entries the queue refused are not counted.
        ++(changedFile ? lastRestore_.requeued : lastRestore_.restored);
    }
}

QCoro::Task<JournalSession::MissedFiles> JournalSession::missedFilesSince(AppSettings settings)
{
    MissedFiles missed;
    if (!journal_) {
        co_return missed;
    }
    const QByteArray folder = QFile::encodeName(settings.watchFolder.value_or(QString()));
    if (!settings.uploadMissedFiles) {
        journal_->forgetKnownFiles(folder); // see keepKnownFiles
        co_return missed;
    }
    if (!journal_->isPersistent()) {
        co_return missed;
    }
    QPointer<JournalSession> self(this);
    std::optional<KnownFiles> files = co_await journal_->knownFiles(folder);
    // The session may be gone after either wait, so self is checked before journal_ is used again.
    if (!self || !files) {
        co_return missed;
    }
    const std::optional<KnownFilesScope> scope = co_await journal_->knownFilesScope(folder);
    if (!self) {
        co_return missed;
    }
    // A list kept for another event says nothing of what this one has had: files added
    // meanwhile may have gone there, or never been meant for this one.
    if (!scope || scope->linkId != settings.linkId.value_or(QString())) {
        missed.catchUp = CatchUp::notPossible;
        co_return missed;
    }
    const ScanCoverage now{settings.includeSubfolders, extensionsFor(settings.includePhotos, settings.includeVideos)};
    // Complete means that the kept list covered all that is scanned now. A list kept without
    // subfolders gives partial once subfolders are included, because it cannot tell which files in
    // them are new.
    missed.catchUp = scope->coverage.includes(now) ? CatchUp::complete : CatchUp::partial;
    missed.files = std::move(files);
    missed.coverage = scope->coverage;
    co_return missed;
}

void JournalSession::keepKnownFiles(const ScanConfig& watched, const KnownFiles& files, const AppSettings& settings)
{
    if (!journal_) {
        return;
    }
    const QByteArray folder = QFile::encodeName(watched.folder);
    if (settings.uploadMissedFiles) {
        // The coverage comes from the watch that ran, not from the settings, which may have
        // changed since and would then claim files that were never looked at.
        const KnownFilesScope scope{ScanCoverage{watched.recursive, watched.extensions},
                                    settings.linkId.value_or(QString())};
        journal_->keepKnownFiles(folder, files, scope);
    } else {
        // An old snapshot would miss what this watch uploads: switched on again later,
        // it would upload those files a second time.
        journal_->forgetKnownFiles(folder);
    }
}

void JournalSession::retarget(const QString& folder, const AppSettings& settings)
{
    if (!journal_) {
        return;
    }
    if (settings.watchFolder.value_or(QString()) != folder) {
        return; // watching restarts for the other folder, and brings its own context
    }
    journal_->retarget(contextFor(folder, settings));
}

QList<JournalSession::WaitingUploads> JournalSession::uploadsFromEarlierSession(const QList<LumoraEvent>& catalogue) const
{
    QList<WaitingUploads> waiting;
    for (const JournalEntry& entry : earlierSession_) {
        // Groups by folder and event, leaving the album out, in the order the pairs first appear.
        // Entries for A, A and B under one event give two groups, with counts 2 and 1.
        auto it = std::find_if(waiting.begin(), waiting.end(), [&](const WaitingUploads& w) {
            return w.folder == entry.context.folderText && w.linkId == entry.context.linkId;
        });
        if (it == waiting.end()) {
            // The linkId stands in when the catalogue does not know the event or has no title for
            // it.
            QString title = entry.context.linkId;
            for (const LumoraEvent& event : catalogue) {
                if (event.linkId == entry.context.linkId && !event.title.isEmpty()) {
                    title = event.title;
                }
            }
            waiting.append(WaitingUploads{entry.context.folderText, entry.context.linkId, 0, title});
            // append() may move the list's storage, so the iterator is taken anew. The group
            // starts at 0 and the increment below counts its first entry.
            it = std::prev(waiting.end());
        }
        ++it->count;
    }
    return waiting;
}

int JournalSession::clearUploadsFromEarlierSession(const QString& folder, const QString& linkId)
{
    std::vector<QString> ids;
    std::vector<JournalEntry> kept;
    for (JournalEntry& entry : earlierSession_) {
        if (entry.context.folderText == folder && entry.context.linkId == linkId) {
            ids.push_back(entry.item.id);
        } else {
            kept.push_back(std::move(entry));
        }
    }
    // Put back before the early return: the loop has moved the entries out even when none matched,
    // and returning without this would lose them.
    earlierSession_ = std::move(kept);
    if (ids.empty()) {
        return 0;
    }
    if (journal_) {
        journal_->discard(ids);
    }
    Q_EMIT changed();
    return int(ids.size());
}

bool JournalSession::keepsUploadsForNextStart() const
{
    // An error on record is enough for a no, even if the journal is persistent.
    return journal_ != nullptr && journal_->isPersistent() && !error().has_value();
}

std::optional<JournalError> JournalSession::error() const
{
    // No journal reads as no error, so this alone does not tell whether uploads are kept;
    // keepsUploadsForNextStart() tests journal_ itself.
    return journal_ ? journal_->error() : std::nullopt;
}

} // namespace lumora
