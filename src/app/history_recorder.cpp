/*
 * Follows the queue's itemChanged signal: a done or failed item becomes a history entry, and a
 * failed entry is withdrawn when the item is queued or uploading again or goes on under another
 * id. failed_ holds the ids whose failed line is standing, and confirmations_ keeps a confirmation
 * until the item's done change takes it.
 */
#include "app/history_recorder.h"

#include "core/queue/upload_queue_item.h"
#include "core/queue/upload_queue_repository.h"
#include "platform/clock.h"

#include <QFile>

namespace lumora {

HistoryRecorder::HistoryRecorder(UploadQueueRepository* queue, UploadHistory* history,
                                 std::function<Target()> target, std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent)
    , history_(history)
    , target_(std::move(target))
    , clock_(std::move(clock))
{
    connect(queue, &UploadQueueRepository::itemChanged, this, &HistoryRecorder::onItemChanged);
}

// Has to be called before the item turns done; a confirmation noted later misses the entry and
// stays in the map.
void HistoryRecorder::noteConfirmation(const QString& itemId, const QString& confirmationId)
{
    confirmations_.insert(itemId, confirmationId);
}

HistoryEntry HistoryRecorder::entryFor(const UploadQueueItem& item, const Target& target, const QDateTime& at)
{
    HistoryEntry entry;
    entry.itemId = item.id;
    const QByteArray full = item.nativePath.isEmpty() ? QFile::encodeName(item.path) : item.nativePath;
    // The closing slash keeps "/photos" from matching "/photos2/a.jpg". For "/photos/day1/a.jpg"
    // the relative path is "day1/a.jpg" and the file name "a.jpg".
    const QByteArray prefix = item.watchedFolder.endsWith('/') ? item.watchedFolder : item.watchedFolder + '/';
    if (!item.watchedFolder.isEmpty() && full.startsWith(prefix)) {
        entry.watchedFolder = item.watchedFolder;
        entry.relativePath = full.mid(prefix.size());
    } else {
        // Outside the watched folder the path is split at its last slash: "/tmp/a.jpg" gives
        // "/tmp" and "a.jpg", while "/a.jpg" gives an empty folder.
        const qsizetype slash = full.lastIndexOf('/');
        entry.watchedFolder = slash > 0 ? full.left(slash) : QByteArray();
        entry.relativePath = full.mid(slash + 1);
    }
    // From the bytes: an invalid byte reads as a replacement character, never as a
    // lone surrogate that the database would alter.
    entry.fileName = QString::fromUtf8(entry.relativePath.mid(entry.relativePath.lastIndexOf('/') + 1));
    entry.sizeBytes = item.sizeBytes;
    entry.modifiedMs = item.modifiedMs;
    entry.linkId = target.linkId;
    entry.albumId = target.albumId;
    entry.at = at;
    return entry;
}

void HistoryRecorder::onItemChanged(const UploadQueueItem& item, const QString& formerId)
{
    // The item now lives under a new id, so no later change would clear the failed line written
    // under the former one.
    if (!formerId.isEmpty() && failed_.remove(formerId)) {
        history_->forgetFailed(formerId);
    }
    const QDateTime now = clock_ ? clock_->now() : QDateTime::currentDateTime();
    switch (item.status) {
    case UploadStatus::done: {
        HistoryEntry entry = entryFor(item, target_(), now);
        entry.confirmationId = confirmations_.take(item.id);
        failed_.remove(item.id); // the uploaded line ends the failed one
        history_->record(std::move(entry));
        break;
    }
    case UploadStatus::failed: {
        HistoryEntry entry = entryFor(item, target_(), now);
        entry.state = HistoryEntry::State::failed;
        entry.lastError = item.lastError;
        failed_.insert(item.id);
        history_->record(std::move(entry));
        break;
    }
    case UploadStatus::queued:
    case UploadStatus::uploading:
        if (failed_.remove(item.id)) {
            history_->forgetFailed(item.id);
        }
        break;
    }
}

} // namespace lumora
