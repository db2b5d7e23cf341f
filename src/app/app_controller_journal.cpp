// The upload journal of AppController: every change of the queue is recorded, and
// when watching starts for a folder and event, what an earlier session had accepted
// for them comes back into the queue before anything new.

#include "app/app_controller.h"

#include "core/journal/upload_journal.h"
#include "core/media_types.h"
#include "core/queue/upload_queue_repository.h"
#include "core/scanner/polling_scanner.h"
#include "core/scanner/scan_candidate.h"
#include "core/worker.h"

#include <QFile>
#include <QPointer>
#include <QCoroSignal>

#include <algorithm>
#include <iterator>

namespace lumora {

namespace {

// What a journaled file looks like now: absent when it is gone; unchanged when its
// status cannot be read (the upload then reports that as it would for any file).
struct FileNow {
    bool gone = false;
    std::optional<FileVersion> version;
};

} // namespace

void AppController::startJournal()
{
    if (dependencies_.journalPath.isEmpty()) {
        return;
    }
    journal_ = new UploadJournal(dependencies_.journalPath, this);
    connect(queue_, &UploadQueueRepository::itemChanged, journal_, &UploadJournal::recordItem);
    connect(queue_, &UploadQueueRepository::itemRemoved, journal_, &UploadJournal::remove);
    connect(journal_, &UploadJournal::opened, this, [this] {
        earlierSession_ = journal_->entriesAtOpen();
        notify();
    });
    connect(journal_, &UploadJournal::failed, this, &AppController::notify);
    connect(this, &AppController::settingsSaved, this, &AppController::retargetJournal);
    connect(scanner_, &PollingScanner::knownFilesChanged, this, [this] {
        if (!isWatching_ || !watchedConfig_) {
            return;
        }
        const QByteArray folder = QFile::encodeName(watchedConfig_->folder);
        if (settings_.uploadMissedFiles) {
            const KnownFilesScope scope{ScanCoverage{watchedConfig_->recursive, watchedConfig_->extensions},
                                        settings_.linkId.value_or(QString())};
            journal_->keepKnownFiles(folder, scanner_->knownFiles(), scope);
        } else {
            // An old snapshot would miss what this watch uploads: switched on again
            // later, it would upload those files a second time.
            journal_->forgetKnownFiles(folder);
        }
    });
    // Opened by initialize(), not here: the controller is made before the window's
    // first frame, and reading the file (and loading the database driver) would
    // compete with it.
}

QCoro::Task<void> AppController::restoreFromJournal(AppSettings settings)
{
    if (!journal_) {
        co_return;
    }
    QPointer<AppController> self(this);
    if (!journal_->isOpened()) {
        journal_->open();
        co_await qCoro(journal_, &UploadJournal::opened);
        if (!self) {
            co_return;
        }
    }
    const QString folder = settings.watchFolder.value_or(QString());
    const JournalContext context{QFile::encodeName(folder), folder, settings.linkId.value_or(QString()),
                                 settings.albumId};
    // Items this session queued for the folder go out with the settings of this start.
    journal_->retarget(context);

    // Taken out at once, so that a second start meanwhile cannot bring them back twice.
    std::vector<JournalEntry> mine;
    std::vector<JournalEntry> others;
    for (JournalEntry& entry : earlierSession_) {
        (entry.context.sameWatching(context) ? mine : others).push_back(std::move(entry));
    }
    earlierSession_ = std::move(others);
    lastRestore_ = {};
    if (mine.empty()) {
        co_return;
    }

    std::vector<QByteArray> paths;
    paths.reserve(mine.size());
    for (const JournalEntry& entry : mine) {
        paths.push_back(entry.item.nativePath.isEmpty() ? QFile::encodeName(entry.item.path) : entry.item.nativePath);
    }
    const std::shared_ptr<const FileAccess> files = fileAccess();
    auto lookAtFiles = [files, paths] {
        std::vector<FileNow> now;
        now.reserve(paths.size());
        for (const QByteArray& path : paths) {
            FileNow file;
            try {
                file.version = files->status(path);
                file.gone = !file.version;
            } catch (...) {
            }
            now.push_back(file);
        }
        return now;
    };
    const std::vector<FileNow> now = co_await onWorker(std::move(lookAtFiles));
    if (!self || disposed_) {
        co_return;
    }

    for (std::size_t i = 0; i < mine.size(); ++i) {
        JournalEntry entry = mine[i];
        UploadQueueItem& item = entry.item;
        if (now[i].gone) {
            journal_->remove(item.id);
            ++lastRestore_.dropped;
            continue;
        }
        const std::optional<FileVersion>& version = now[i].version;
        const bool changed = version && (version->sizeBytes != item.sizeBytes || version->modifiedMs != item.modifiedMs);
        if (changed) {
            // Another file under the same name: queued afresh, in the old one's place.
            journal_->remove(item.id);
            item.id = makeFingerprint(paths[i], version->sizeBytes, version->modifiedMs);
            item.sizeBytes = version->sizeBytes;
            item.modifiedMs = version->modifiedMs;
            item.status = UploadStatus::queued;
            item.attempts = 0;
            item.nextRetryAt.reset();
            item.lastError.reset();
            item.updatedAt = dependencies_.platform.clock ? dependencies_.platform.clock->now()
                                                          : QDateTime::currentDateTime();
        }
        journal_->adopt(entry);
        if (!queue_->restore(item)) {
            // This session has the file already; the old row is spent.
            if (!queue_->item(item.id)) {
                journal_->remove(item.id);
            }
            continue;
        }
        ++(changed ? lastRestore_.requeued : lastRestore_.restored);
    }
    notify();
}

QCoro::Task<AppController::MissedSince> AppController::missedFilesSince(AppSettings settings)
{
    MissedSince missed;
    if (!journal_) {
        co_return missed;
    }
    const QByteArray folder = QFile::encodeName(settings.watchFolder.value_or(QString()));
    if (!settings.uploadMissedFiles) {
        journal_->forgetKnownFiles(folder); // see the scanner's knownFilesChanged
        co_return missed;
    }
    if (!journal_->isPersistent()) {
        co_return missed;
    }
    QPointer<AppController> self(this);
    std::optional<KnownFiles> files = co_await journal_->knownFiles(folder);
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
    missed.catchUp = scope->coverage.includes(now) ? CatchUp::complete : CatchUp::partial;
    missed.files = std::move(files);
    missed.coverage = scope->coverage;
    co_return missed;
}

void AppController::retargetJournal()
{
    if (!journal_ || !isWatching_ || !watchedConfig_) {
        return;
    }
    // Saved while watching: what is queued goes out with the event and album saved now,
    // and would after a restart too.
    const QString folder = watchedConfig_->folder;
    if (settings_.watchFolder.value_or(QString()) != folder) {
        return; // watching restarts for the other folder, and brings its own context
    }
    journal_->retarget(JournalContext{QFile::encodeName(folder), folder, settings_.linkId.value_or(QString()),
                                      settings_.albumId});
}

QList<AppController::WaitingUploads> AppController::uploadsFromEarlierSession() const
{
    QList<WaitingUploads> waiting;
    for (const JournalEntry& entry : earlierSession_) {
        auto it = std::find_if(waiting.begin(), waiting.end(), [&](const WaitingUploads& w) {
            return w.folder == entry.context.folderText && w.linkId == entry.context.linkId;
        });
        if (it == waiting.end()) {
            QString title = entry.context.linkId;
            for (const LumoraEvent& event : catalogue_) {
                if (event.linkId == entry.context.linkId && !event.title.isEmpty()) {
                    title = event.title;
                }
            }
            waiting.append(WaitingUploads{entry.context.folderText, entry.context.linkId, 0, title});
            it = std::prev(waiting.end());
        }
        ++it->count;
    }
    return waiting;
}

int AppController::clearUploadsFromEarlierSession(const QString& folder, const QString& linkId)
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
    earlierSession_ = std::move(kept);
    if (ids.empty()) {
        return 0;
    }
    if (journal_) {
        journal_->discard(ids);
    }
    notify();
    return int(ids.size());
}

bool AppController::keepsUploadsForNextStart() const
{
    return journal_ != nullptr && journal_->isPersistent() && !journalError().has_value();
}

std::optional<JournalError> AppController::journalError() const
{
    return journal_ ? journal_->error() : std::nullopt;
}

} // namespace lumora
