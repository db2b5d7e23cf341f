#pragma once
// The in-memory upload queue: one item per file version the scanner reported, kept
// in enqueue order and never removed while the process runs. It moves items through
// their states, decides what is processed next and when a failed item is due again.
//
// changed() fires synchronously once after every change, before the changing call
// returns; calls that change nothing (a known id, an unknown id, a retry with nothing
// to retry) do not fire it.
//
// The status screen reads counters(), recentItems() and hasFailedItems() on every
// redraw, so the repository keeps small ordered indexes beside the items: those reads
// and the selection of the next item do not walk the whole queue.

#include "core/queue/upload_queue_item.h"
#include "platform/clock.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <chrono>
#include <cstdint>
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

    // Every "now" is read from `clock`; a null clock means the system clock.
    explicit UploadQueueRepository(std::shared_ptr<const Clock> clock, QObject* parent = nullptr);
    ~UploadQueueRepository() override;

    // The wait before the next automatic attempt of an item that failed with this many
    // attempts; none once the attempt limit is reached.
    static std::optional<std::chrono::seconds> retryDelay(std::int64_t attempts);

    // Adds a queued item unless one with this id exists. Returns whether it added one.
    bool enqueue(const QString& id, const QString& path, const QString& fileName, std::int64_t sizeBytes,
                 std::int64_t modifiedMs);

    // State changes of one item; an unknown id changes nothing.
    void markUploading(const QString& id);
    void markDone(const QString& id);
    void markFailed(const QString& id, const QString& message);

    // The queued item with the earliest createdAt (ties: the one enqueued first).
    std::optional<UploadQueueItem> nextQueuedItem() const;
    // The next queued item, else the due failed item that failed earliest.
    std::optional<UploadQueueItem> nextProcessableItem() const;

    // Queues every failed item that has attempts left, keeping attempts and lastError.
    void retryFailedNow();

    bool hasFailedItems() const;
    // Up to kRecentItemsLimit items, latest updatedAt first.
    QList<UploadQueueItem> recentItems() const;
    UploadCounters counters() const;

    std::optional<UploadQueueItem> item(const QString& id) const;
    qsizetype size() const { return static_cast<qsizetype>(items_.size()); }

Q_SIGNALS:
    void changed();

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
    std::optional<std::size_t> positionOf(const QString& id) const;
    QDateTime now() const;

    std::shared_ptr<const Clock> clock_;
    std::vector<UploadQueueItem> items_; // enqueue order
    std::vector<Keys> keys_; // beside items_
    QHash<QString, std::size_t> positions_;
    UploadCounters counters_;
    std::set<CreatedKey> queuedByCreated_;
    std::set<UpdatedKey> byUpdated_;
    // Failed items with attempts left and a retry time: the only ones that come due.
    std::set<RetryKey> retryable_;
};

} // namespace lumora
