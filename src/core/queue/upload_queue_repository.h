#pragma once
// The in-memory upload queue, kept in enqueue order and never emptied while the
// process runs. It moves items through their states, decides what is processed next
// and when a failed item is due again.
//
// One live item per file: a file still being copied is reported at every poll with a
// new version, and each version used to become an item of its own, uploaded again and
// again. A newer version of a path whose item is queued, or failed and waiting for its
// retry, takes that item over in place: it keeps its place in the order, its attempts
// and its last error, and a failed one is queued again (new content is worth a try
// now; the attempt limit still ends a lasting fault). A newer version of a path that is uploading waits beside it: when
// that upload ends, the item is replaced by it (markReplaced), or, if the upload was
// confirmed after all, it becomes an item of its own. Done items, and failed items
// without attempts left, are history: a newer version of them is a new item.
//
// changed() fires synchronously once after every change, before the changing call
// returns; calls that change nothing (a known id, an unknown id, a retry with nothing
// to retry) do not fire it.
//
// The status screen reads counters(), recentItems() and hasFailedItems() on every
// redraw, so the repository keeps small ordered indexes beside the items: those reads
// and the selection of the next item do not walk the whole queue.

#include "core/queue/upload_queue_item.h"
#include "core/queue/upload_ticket.h"
#include "core/scanner/scan_candidate.h"
#include "platform/clock.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace lumora {

class UploadQueueRepository : public QObject {
    Q_OBJECT
public:
    // How many items recentItems() returns at most.
    static constexpr int kRecentItemsLimit = 20;
    // How long an item removed because its file was gone can still follow a move.
    static constexpr std::chrono::minutes kGoneItemsKeptFor{10};

    // Every "now" is read from `clock`; a null clock means the system clock.
    explicit UploadQueueRepository(std::shared_ptr<const Clock> clock, QObject* parent = nullptr);
    ~UploadQueueRepository() override;

    // The wait before the next automatic attempt of an item that failed with this many
    // attempts; none once the attempt limit is reached.
    static std::optional<std::chrono::seconds> retryDelay(std::int64_t attempts);

    // Adds a queued item for the candidate, keyed by its fingerprint, unless one with
    // this id exists; or takes over the live item of the same path (see above). Its
    // kind comes from the file name. Returns whether the queue took the version.
    bool enqueue(const ScanCandidate& candidate);

    // The file of the live item at `fromNativePath` was moved or renamed to `to` (the
    // same file, same version): the item follows it, keeping its place, attempts and
    // schedule. An item being uploaded reads the file it opened and stays. Returns
    // whether an item followed.
    bool follow(const QByteArray& fromNativePath, const ScanCandidate& to);

    // The two calls of one upload. beginUpload takes the live item of the file, makes it
    // stand for `version` (the one the readiness check accepted, perhaps newer than the
    // scanner's) and marks it uploading; none when the file has no live item or its
    // item is uploading already, so a file is never sent twice at once. finishUpload
    // records the end: done, failed (with its retry time), queued again uncounted, or
    // replaced by a version that arrived meanwhile.
    std::optional<UploadTicket> beginUpload(const QByteArray& nativePath, FileVersion version);
    UploadFinish finishUpload(const UploadTicket& ticket, const UploadResult& result);

    // The readiness check of the file's live item (not an uploading one) ended without
    // an upload: failed as not ready (its attempts unchanged) or, with `countAttempt`,
    // using up one attempt. Returns the item's id, or empty when there was none.
    QString markNotReady(const QByteArray& nativePath, const AppError& error, bool countAttempt = false);
    // The file of the live item (not an uploading one) is gone: the item leaves the
    // queue. Returns its id, or empty when there was none.
    QString removeGone(const QByteArray& nativePath);

    // The item `id` (queued or failed) now stands for the version that the readiness
    // check accepted, which may be newer than the one the scanner reported. Returns the
    // item's id afterwards: the new fingerprint, or `id` when another item already
    // holds that fingerprint or `id` is unknown.
    QString adoptVersion(const QString& id, const QString& newId, std::int64_t sizeBytes, std::int64_t modifiedMs);

    // Whether a newer version of the uploading item `id` arrived during its upload.
    bool hasNewerVersion(const QString& id) const;
    // Ends the upload of `id`, overtaken by a newer version, as not done: the item
    // becomes that newer version, queued; the interrupted attempt is not counted.
    void markReplaced(const QString& id);
    // Ends the upload of `id` as if it had not been tried: the service could not be
    // reached (or the computer went to sleep), which says nothing about the file. The
    // item is queued again in its old place, the attempt not counted.
    void markWaiting(const QString& id);

    // The live item (queued, uploading, or failed with attempts left) of a path.
    std::optional<UploadQueueItem> liveItem(const QByteArray& nativePath) const;

    // State changes of one item; an unknown id changes nothing.
    void markUploading(const QString& id);
    void markDone(const QString& id);
    void markFailed(const QString& id, const AppError& error);
    // A failure that uses up one attempt although no upload started (the file's
    // status could not be read): a lasting fault ends at the attempt limit instead of
    // coming back every ten seconds for ever.
    void markFailedAttempt(const QString& id, const AppError& error);

    // The queued item with the earliest createdAt (ties: the one enqueued first).
    std::optional<UploadQueueItem> nextQueuedItem() const;
    // The next queued item, else the due failed item that failed earliest.
    std::optional<UploadQueueItem> nextProcessableItem() const;
    // The first item in that same order that `accept` takes.
    std::optional<UploadQueueItem> nextProcessableItem(const std::function<bool(const UploadQueueItem&)>& accept) const;
    // Every item nextProcessableItem() could return, in its order: the queued ones by
    // createdAt, then the due failed ones by the time they failed.
    QList<UploadQueueItem> processableItems() const;

    // Queues every failed item, keeping lastError; one out of attempts starts its
    // attempts again (the user asked for it). A spent item whose file has a newer
    // version on its way stays as it is. Returns the ids queued, in queue order.
    QList<QString> retryFailedNow();

    // Takes the item out of the queue (its file is gone): counted in removedCount(),
    // itemRemoved() and changed() fire. An unknown id changes nothing.
    void remove(const QString& id);
    // Items removed in this run because their file was gone.
    int removedCount() const { return removedCount_; }

    bool hasFailedItems() const;
    // Failed items that used every attempt: no automatic retry takes them.
    int outOfAttemptsCount() const { return outOfAttempts_; }
    // Up to kRecentItemsLimit items, latest updatedAt first.
    QList<UploadQueueItem> recentItems() const;
    UploadCounters counters() const;

    // Brings back an item from an earlier session as it was (an item that was
    // uploading then is queued again, see the source). Returns false, changing
    // nothing, when its id or a live item of its path is already here.
    bool restore(UploadQueueItem item);

    std::optional<UploadQueueItem> item(const QString& id) const;
    qsizetype size() const { return static_cast<qsizetype>(items_.size()); }

Q_SIGNALS:
    void changed();
    // Each item as it is after a change, before changed() fires; `formerId` is the id
    // it had before when a newer version took it over (else empty). For the journal.
    void itemChanged(const lumora::UploadQueueItem& item, const QString& formerId);
    // An item left the queue, before changed() fires. For the journal.
    void itemRemoved(const QString& id);

private:
    // Index keys: instants as milliseconds since the epoch, then the position in
    // enqueue order, which breaks ties exactly as the map order does.
    using CreatedKey = std::pair<std::int64_t, std::size_t>; // createdAt, position
    using UpdatedKey = std::pair<std::int64_t, std::size_t>; // updatedAt, position
    using RetryKey = std::tuple<std::int64_t, std::int64_t, std::size_t>; // nextRetryAt, updatedAt, position

    // The item's instants as index keys, computed once per change: converting a local
    // QDateTime to an instant costs microseconds.
    struct Keys {
        std::int64_t createdMs = 0;
        std::int64_t updatedMs = 0;
        std::optional<std::int64_t> retryMs = std::nullopt; // set only for items that can come due
    };

    void index(std::size_t position);
    void unindex(std::size_t position);
    void replace(std::size_t position, UploadQueueItem item);
    void fail(const QString& id, const AppError& error, bool countAttempt);
    void append(const ScanCandidate& version, const QDateTime& time);
    // The item at `position` with the file and version of `version` (id, names, size, time).
    void takeOver(std::size_t position, const ScanCandidate& version, UploadQueueItem item);
    std::optional<std::size_t> positionOf(const QString& id) const;
    // Brings an item removed by removeGone back as the file `to`; false when there is
    // none for `fromNativePath`, it is too old, or `to` has an item of its own.
    bool followGone(const QByteArray& fromNativePath, const ScanCandidate& to);
    void forgetOldGoneItems(std::int64_t nowMs);
    // Positions of the due failed items, earliest failure first.
    std::vector<std::size_t> duePositions() const;
    QDateTime now() const;

    std::shared_ptr<const Clock> clock_;
    std::vector<UploadQueueItem> items_; // enqueue order
    std::vector<Keys> keys_; // beside items_
    QHash<QString, std::size_t> positions_;
    // The live item of each path, by the path's bytes.
    QHash<QByteArray, std::size_t> livePositions_;
    // Versions that arrived while their path's item was uploading.
    QHash<QByteArray, ScanCandidate> newerVersions_;
    // Items that removeGone took out, by path, kept for kGoneItemsKeptFor: a file moved
    // while it waited may be missed at its old path before a poll reports the move.
    struct GoneItem {
        UploadQueueItem item;
        std::int64_t removedMs = 0;
    };
    QHash<QByteArray, GoneItem> goneItems_;
    UploadCounters counters_;
    int outOfAttempts_ = 0;
    int removedCount_ = 0;
    std::set<CreatedKey> queuedByCreated_;
    std::set<UpdatedKey> byUpdated_;
    // Failed items with attempts left and a retry time: the only ones that come due.
    std::set<RetryKey> retryable_;
};

} // namespace lumora
