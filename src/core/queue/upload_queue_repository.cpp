#include "core/queue/upload_queue_repository.h"

#include <utility>

namespace lumora {

namespace {

int& counterFor(UploadCounters& counters, UploadStatus status)
{
    switch (status) {
    case UploadStatus::queued:
        return counters.queued;
    case UploadStatus::uploading:
        return counters.uploading;
    case UploadStatus::done:
        return counters.done;
    case UploadStatus::failed:
        break;
    }
    return counters.failed;
}

bool comesDue(const UploadQueueItem& item)
{
    return item.status == UploadStatus::failed && hasAttemptsLeft(item.attempts) && item.nextRetryAt.has_value();
}

} // namespace

UploadQueueRepository::UploadQueueRepository(std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent)
    , clock_(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
}

UploadQueueRepository::~UploadQueueRepository() = default;

std::optional<std::chrono::seconds> UploadQueueRepository::retryDelay(std::int64_t attempts)
{
    using std::chrono::seconds;
    if (!hasAttemptsLeft(attempts)) {
        return std::nullopt;
    }
    if (attempts <= 1) {
        return seconds(10);
    }
    if (attempts == 2) {
        return seconds(30);
    }
    if (attempts == 3) {
        return seconds(120);
    }
    if (attempts == 4) {
        return seconds(600);
    }
    return seconds(1800);
}

bool UploadQueueRepository::enqueue(const QString& id, const QString& path, const QString& fileName,
                                    std::int64_t sizeBytes, std::int64_t modifiedMs)
{
    if (positions_.contains(id)) {
        return false;
    }
    const QDateTime time = now();
    UploadQueueItem item;
    item.id = id;
    item.path = path;
    item.fileName = fileName;
    item.sizeBytes = sizeBytes;
    item.modifiedMs = modifiedMs;
    item.status = UploadStatus::queued;
    item.attempts = 0;
    item.createdAt = time;
    item.updatedAt = time;

    const std::size_t position = items_.size();
    keys_.push_back(Keys{.createdMs = time.toMSecsSinceEpoch()});
    items_.push_back(std::move(item));
    positions_.insert(id, position);
    index(position);
    Q_EMIT changed();
    return true;
}

void UploadQueueRepository::markUploading(const QString& id)
{
    const auto position = positionOf(id);
    if (!position) {
        return;
    }
    const UploadQueueItem& current = items_[*position];
    UploadQueueItem::Changes changes{.status = UploadStatus::uploading, .updatedAt = now()};
    changes.attempts = current.attempts + 1;
    changes.clearNextRetryAt = true;
    changes.clearLastError = true;
    replace(*position, current.copyWith(changes));
    Q_EMIT changed();
}

void UploadQueueRepository::markDone(const QString& id)
{
    const auto position = positionOf(id);
    if (!position) {
        return;
    }
    UploadQueueItem::Changes changes{.status = UploadStatus::done, .updatedAt = now()};
    changes.clearNextRetryAt = true;
    changes.clearLastError = true;
    replace(*position, items_[*position].copyWith(changes));
    Q_EMIT changed();
}

void UploadQueueRepository::markFailed(const QString& id, const QString& message)
{
    const auto position = positionOf(id);
    if (!position) {
        return;
    }
    const UploadQueueItem& current = items_[*position];
    const QDateTime time = now();
    UploadQueueItem::Changes changes{.status = UploadStatus::failed, .updatedAt = time};
    changes.lastError = message;
    if (const auto delay = retryDelay(current.attempts)) {
        changes.nextRetryAt = time.addSecs(delay->count());
    } else {
        // Only markUploading brings an item to the limit and it clears the retry time
        // already; clearing here keeps "no automatic attempt" true whatever came before.
        changes.clearNextRetryAt = true;
    }
    replace(*position, current.copyWith(changes));
    Q_EMIT changed();
}

std::optional<UploadQueueItem> UploadQueueRepository::nextQueuedItem() const
{
    // Ordered by (createdAt, position): the first entry is the strictly earliest
    // createdAt, and among equal ones the item enqueued first, even if the clock
    // went backwards between two enqueues.
    if (queuedByCreated_.empty()) {
        return std::nullopt;
    }
    return items_[queuedByCreated_.begin()->second];
}

std::optional<UploadQueueItem> UploadQueueRepository::nextProcessableItem() const
{
    if (auto queued = nextQueuedItem()) {
        return queued;
    }
    const std::int64_t nowMs = now().toMSecsSinceEpoch();
    std::optional<std::pair<std::int64_t, std::size_t>> best; // updatedAt, position
    // Ordered by retry time, so only the due items are visited.
    for (const auto& [retryMs, updatedMs, position] : retryable_) {
        if (retryMs > nowMs) {
            break;
        }
        const std::pair candidate{updatedMs, position};
        if (!best || candidate < *best) {
            best = candidate;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return items_[best->second];
}

void UploadQueueRepository::retryFailedNow()
{
    const QDateTime time = now();
    bool replacedAny = false;
    for (std::size_t position = 0; position < items_.size(); ++position) {
        const UploadQueueItem& current = items_[position];
        if (current.status != UploadStatus::failed || !hasAttemptsLeft(current.attempts)) {
            continue;
        }
        UploadQueueItem::Changes changes{.status = UploadStatus::queued, .updatedAt = time};
        changes.clearNextRetryAt = true;
        replace(position, current.copyWith(changes));
        replacedAny = true;
    }
    if (replacedAny) {
        Q_EMIT changed();
    }
}

bool UploadQueueRepository::hasFailedItems() const
{
    return counters_.failed > 0;
}

QList<UploadQueueItem> UploadQueueRepository::recentItems() const
{
    QList<UploadQueueItem> recent;
    recent.reserve(std::min<qsizetype>(kRecentItemsLimit, size()));
    for (auto it = byUpdated_.rbegin(); it != byUpdated_.rend() && recent.size() < kRecentItemsLimit; ++it) {
        recent.append(items_[it->second]);
    }
    return recent;
}

UploadCounters UploadQueueRepository::counters() const
{
    return counters_;
}

std::optional<UploadQueueItem> UploadQueueRepository::item(const QString& id) const
{
    if (const auto position = positionOf(id)) {
        return items_[*position];
    }
    return std::nullopt;
}

void UploadQueueRepository::index(std::size_t position)
{
    const UploadQueueItem& item = items_[position];
    Keys& keys = keys_[position];
    keys.updatedMs = item.updatedAt.toMSecsSinceEpoch();
    keys.retryMs = comesDue(item) ? std::optional(item.nextRetryAt->toMSecsSinceEpoch()) : std::nullopt;

    ++counterFor(counters_, item.status);
    byUpdated_.emplace(keys.updatedMs, position);
    if (item.status == UploadStatus::queued) {
        queuedByCreated_.emplace(keys.createdMs, position);
    }
    if (keys.retryMs) {
        retryable_.emplace(*keys.retryMs, keys.updatedMs, position);
    }
}

void UploadQueueRepository::unindex(std::size_t position)
{
    const UploadQueueItem& item = items_[position];
    const Keys& keys = keys_[position];
    --counterFor(counters_, item.status);
    byUpdated_.erase({keys.updatedMs, position});
    if (item.status == UploadStatus::queued) {
        queuedByCreated_.erase({keys.createdMs, position});
    }
    if (keys.retryMs) {
        retryable_.erase({*keys.retryMs, keys.updatedMs, position});
    }
}

void UploadQueueRepository::replace(std::size_t position, UploadQueueItem item)
{
    // The replacement keeps its place in the map (and so its position).
    unindex(position);
    items_[position] = std::move(item);
    index(position);
}

std::optional<std::size_t> UploadQueueRepository::positionOf(const QString& id) const
{
    const auto it = positions_.constFind(id);
    if (it == positions_.cend()) {
        return std::nullopt;
    }
    return *it;
}

QDateTime UploadQueueRepository::now() const
{
    return clock_->now();
}

} // namespace lumora
