/*
 * Holds the upload queue's items in a vector and moves them between queued, uploading, done and
 * failed. Hashes lead from an id or a native path to a position in that vector, and indexes
 * ordered by creation, update and retry time decide what goes next. Changes to a stored item go
 * through replace(), which takes out the old index entries before it makes new ones. A newer
 * version of a file that is being uploaded waits aside until that upload ends. An upload starts
 * with beginUpload(), whose ticket goes back to finishUpload() with the result.
 */
#include "core/queue/upload_queue_repository.h"

#include <QFile>

#include <algorithm>
#include <utility>

namespace lumora {

namespace {

// Returns a reference so that index() and unindex() can count up and down in place. The failed
// case leaves the switch and shares the last return, so every path yields a counter.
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

// An item that newer versions of its file take over (or wait behind, while uploading).
bool isLive(const UploadQueueItem& item)
{
    // Done items and failed ones at the attempt limit are not live: a new version of their file is
    // appended as an item of its own.
    return item.status == UploadStatus::queued || item.status == UploadStatus::uploading
        || (item.status == UploadStatus::failed && hasAttemptsLeft(item.attempts));
}

// With a limit of 10, a failed item with 10 attempts counts here and one with 9 does not. A queued
// or uploading item never does, whatever its count.
bool isOutOfAttempts(const UploadQueueItem& item)
{
    return item.status == UploadStatus::failed && !hasAttemptsLeft(item.attempts);
}

// Decides which items index() enters into retryable_. A failed item without a retry time stays out
// and is not offered for an automatic retry.
bool comesDue(const UploadQueueItem& item)
{
    return item.status == UploadStatus::failed && hasAttemptsLeft(item.attempts) && item.nextRetryAt.has_value();
}

} // namespace

// A null clock is replaced by the system clock, because now() uses the pointer without a check.
UploadQueueRepository::UploadQueueRepository(std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent)
    , clock_(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
}

UploadQueueRepository::~UploadQueueRepository() = default;

// The wait grows with the attempts made: 10 seconds, 30 seconds, 2 minutes, 10 minutes, then 30
// minutes for the fifth to the ninth. From the limit on there is no value, which fail() takes as
// no automatic retry.
std::optional<std::chrono::seconds> UploadQueueRepository::retryDelay(std::int64_t attempts)
{
    using std::chrono::seconds;
    if (!hasAttemptsLeft(attempts)) {
        return std::nullopt;
    }
    // Zero also lands here: markNotReady() can fail an item that was never started without
    // counting an attempt.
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

// Returns false only when the fingerprint is already held, be it by a done item, so a version that
// was uploaded is not queued twice. Otherwise the candidate becomes a new item, waits behind a
// running upload of the same path, or takes over that path's live item.
bool UploadQueueRepository::enqueue(const ScanCandidate& candidate)
{
    if (positions_.contains(candidate.fingerprint)) {
        return false;
    }
    ScanCandidate entry = candidate;
    // The lookups by file go by the native path, so it has to be filled in before livePositions_
    // is asked.
    if (entry.nativePath.isEmpty()) {
        entry.nativePath = QFile::encodeName(entry.path);
    }
    const auto live = livePositions_.constFind(entry.nativePath);
    if (live == livePositions_.cend()) {
        append(entry, now());
        Q_EMIT changed();
        return true;
    }
    const std::size_t position = *live;
    const UploadQueueItem& current = items_[position];
    // No signal goes out in this case, because no item changes until the upload ends.
    if (current.status == UploadStatus::uploading) {
        // Its upload may not be confirmed; what arrives while it runs is decided when it ends.
        newerVersions_.insert(entry.nativePath, entry);
        return true;
    }
    UploadQueueItem item = current;
    item.updatedAt = now();
    if (item.status == UploadStatus::failed) {
        // New content is a reason to try now; the attempts go on counting, so a lasting
        // fault still ends at the limit.
        item.status = UploadStatus::queued;
        item.nextRetryAt.reset();
    }
    // The item keeps its position, creation time, attempts and last error, so a file that is
    // rewritten while it waits does not lose its turn.
    takeOver(position, entry, std::move(item));
    Q_EMIT changed();
    return true;
}

// Moves the live item of one path onto the file described by `to`, with status, attempts and retry
// time as they were. Without a live item it turns to the recently removed ones. Returns false
// while the item is uploading or when the new fingerprint is already held.
bool UploadQueueRepository::follow(const QByteArray& fromNativePath, const ScanCandidate& to)
{
    const auto live = livePositions_.constFind(fromNativePath);
    if (live == livePositions_.cend()) {
        return followGone(fromNativePath, to);
    }
    if (positions_.contains(to.fingerprint) || items_[*live].status == UploadStatus::uploading) {
        return false;
    }
    ScanCandidate entry = to;
    if (entry.nativePath.isEmpty()) {
        entry.nativePath = QFile::encodeName(entry.path);
    }
    const std::size_t position = *live;
    UploadQueueItem item = items_[position];
    item.updatedAt = now();
    takeOver(position, entry, std::move(item));
    Q_EMIT changed();
    return true;
}

namespace {

// The file and version a candidate describes; everything else of the item stays.
void setVersion(UploadQueueItem& item, const ScanCandidate& entry)
{
    item.id = entry.fingerprint;
    item.path = entry.path;
    item.fileName = entry.fileName;
    // The kind follows the new name, so an item that moves from a .jpg to a .mp4 name becomes a
    // video.
    item.mediaType = mediaTypeForFileName(entry.fileName);
    item.nativePath = entry.nativePath;
    item.watchedFolder = entry.watchedFolder;
    item.sizeBytes = entry.sizeBytes;
    item.modifiedMs = entry.modifiedMs;
}

} // namespace

// Brings back an item that removeGone() took out, for a new path that is reported only after the
// old one was dropped. The item returns with its status, attempts and creation time under the new
// fingerprint. Returns false when nothing is kept for the old path, or when the new version or a
// live item of the new path is already queued.
bool UploadQueueRepository::followGone(const QByteArray& fromNativePath, const ScanCandidate& to)
{
    // Expiry runs before the lookup, so an entry past its keeping time cannot come back.
    forgetOldGoneItems(now().toMSecsSinceEpoch());
    const auto gone = goneItems_.constFind(fromNativePath);
    if (gone == goneItems_.cend()) {
        return false;
    }
    ScanCandidate entry = to;
    if (entry.nativePath.isEmpty()) {
        entry.nativePath = QFile::encodeName(entry.path);
    }
    if (positions_.contains(entry.fingerprint) || livePositions_.contains(entry.nativePath)) {
        return false;
    }
    // Copied out first, because the erase that follows ends the life of the entry.
    UploadQueueItem item = gone->item;
    goneItems_.erase(gone);
    setVersion(item, entry);
    item.updatedAt = now();
    // Back in its old place in the order: the order goes by createdAt.
    const std::size_t position = items_.size();
    // keys_ runs parallel to items_ and must grow with it: index() reads and completes the entry
    // at the same position.
    keys_.push_back(Keys{.createdMs = item.createdAt.toMSecsSinceEpoch()});
    items_.push_back(std::move(item));
    positions_.insert(entry.fingerprint, position);
    index(position);
    --removedCount_; // it was not deleted after all
    Q_EMIT itemChanged(items_[position], QString());
    Q_EMIT changed();
    return true;
}

void UploadQueueRepository::forgetOldGoneItems(std::int64_t nowMs)
{
    const std::int64_t keptMs = std::chrono::milliseconds(kGoneItemsKeptFor).count();
    for (auto it = goneItems_.begin(); it != goneItems_.end();) {
        // The erase returns the next entry, so the walk can go on while it removes. An entry
        // exactly as old as the limit stays.
        it = nowMs - it->removedMs > keptMs ? goneItems_.erase(it) : std::next(it);
    }
}

// Adds a fresh queued item at the end. The caller must have checked that the fingerprint is not
// held yet, and emits changed() itself.
void UploadQueueRepository::append(const ScanCandidate& entry, const QDateTime& time)
{
    UploadQueueItem item;
    setVersion(item, entry);
    item.status = UploadStatus::queued;
    item.attempts = 0;
    item.createdAt = time;
    item.updatedAt = time;

    const std::size_t position = items_.size();
    keys_.push_back(Keys{.createdMs = time.toMSecsSinceEpoch()});
    items_.push_back(std::move(item));
    positions_.insert(entry.fingerprint, position);
    // Indexing comes before the signal, so a receiver that asks the queue at once finds the item
    // in the counters and lookups.
    index(position);
    Q_EMIT itemChanged(items_[position], QString());
}

// Gives the item at this position a new version without moving it. `item` is a separate copy
// holding the state to keep; its file fields are overwritten from `entry`.
void UploadQueueRepository::takeOver(std::size_t position, const ScanCandidate& entry, UploadQueueItem item)
{
    // The old id is read from the stored item, so this has to happen before replace() overwrites
    // it.
    positions_.remove(items_[position].id);
    setVersion(item, entry);
    positions_.insert(entry.fingerprint, position);
    replace(position, std::move(item));
}

// Returns the id the item goes by afterwards: the new one if the version was adopted, else the one
// passed in. The latter also covers an unknown id and a new id that another item already holds.
// The status is not asked, so an uploading item can adopt a version too.
QString UploadQueueRepository::adoptVersion(const QString& id, const QString& newId, std::int64_t sizeBytes,
                                            std::int64_t modifiedMs)
{
    const auto position = positionOf(id);
    if (!position || id == newId || positions_.contains(newId)) {
        return id;
    }
    const UploadQueueItem& current = items_[*position];
    // Only size, modification time and id differ from the current item; status, attempts and
    // updatedAt pass through unchanged.
    const ScanCandidate entry{current.path,  current.fileName, current.nativePath, current.watchedFolder,
                              sizeBytes,     modifiedMs,       newId};
    takeOver(*position, entry, current);
    Q_EMIT changed();
    return newId;
}

// Claims the live item of a path and marks it as uploading. There is no ticket when the path has
// no live item or its upload is already running. The retry time is not asked, so a failed item can
// be started before it is due.
std::optional<UploadTicket> UploadQueueRepository::beginUpload(const QByteArray& nativePath, FileVersion version)
{
    const auto live = livePositions_.constFind(nativePath);
    if (live == livePositions_.cend() || items_[*live].status == UploadStatus::uploading) {
        return std::nullopt;
    }
    const std::size_t position = *live;
    const UploadQueueItem& found = items_[position];
    const QString newId = makeFingerprint(nativePath, version.sizeBytes, version.modifiedMs);
    // Ids must stay unique in positions_: if another item already holds the new fingerprint, this
    // one keeps its id, while the ticket still carries the version passed in.
    if (found.id != newId && !positions_.contains(newId)) {
        // What settled is what is sent, and what the item stands for from now on: the
        // scanner's report of this same version later is then no news.
        const ScanCandidate entry{found.path, found.fileName, found.nativePath, found.watchedFolder,
                                  version.sizeBytes, version.modifiedMs, newId};
        takeOver(position, entry, found);
    }
    const UploadQueueItem& current = items_[position];
    UploadQueueItem::Changes changes{.status = UploadStatus::uploading, .updatedAt = now()};
    // The attempt counts from its start. markWaiting(), markReplaced() and restore() take it back,
    // so those endings do not bring the item closer to the limit.
    changes.attempts = current.attempts + 1;
    changes.clearNextRetryAt = true;
    changes.clearLastError = true;
    replace(position, current.copyWith(changes));
    // Read after the replacement, so the ticket carries the new id and the raised count: an item
    // with 2 attempts yields a ticket with 3.
    const UploadQueueItem& uploading = items_[position];
    UploadTicket ticket{uploading.id, uploading.nativePath, uploading.watchedFolder, version, uploading.modifiedMs,
                        uploading.attempts};
    Q_EMIT changed();
    return ticket;
}

UploadFinish UploadQueueRepository::finishUpload(const UploadTicket& ticket, const UploadResult& result)
{
    const QString& id = ticket.id;
    // Asked before the item is marked, since marking uses up the waiting version and the answer
    // would then be false.
    const bool replaced = hasNewerVersion(id);
    switch (result.kind) {
    case UploadResult::Kind::waitsForConnection:
        markWaiting(id);
        return replaced ? UploadFinish::replaced : UploadFinish::waiting;
    // Reported as done even if a newer version waits: markDone() queues that version as an item of
    // its own.
    case UploadResult::Kind::confirmed:
        markDone(id);
        return UploadFinish::done;
    case UploadResult::Kind::failed:
        break;
    }
    // A failure without an error is recorded as notConfirmed. The attempt was counted when the
    // upload began, so it is not counted again.
    fail(id, result.error.value_or(AppError{ErrorKind::notConfirmed, {}, {}, 0, false}), false);
    return replaced ? UploadFinish::replaced : UploadFinish::failed;
}

// Fails a live item whose upload has not begun. No start has counted an attempt, so the caller
// decides whether this one counts. Returns the item's id, or an empty string if the path has no
// live item or is being uploaded.
QString UploadQueueRepository::markNotReady(const QByteArray& nativePath, const AppError& error, bool countAttempt)
{
    const auto live = livePositions_.constFind(nativePath);
    if (live == livePositions_.cend() || items_[*live].status == UploadStatus::uploading) {
        return {};
    }
    const QString id = items_[*live].id;
    fail(id, error, countAttempt);
    return id;
}

// Removes the live item of a path but keeps a copy for a limited time, from which follow() can
// bring it back under another path. Returns an empty string when there is nothing to remove or the
// upload is running.
QString UploadQueueRepository::removeGone(const QByteArray& nativePath)
{
    const auto live = livePositions_.constFind(nativePath);
    if (live == livePositions_.cend() || items_[*live].status == UploadStatus::uploading) {
        return {};
    }
    // Must be a copy: remove() erases the item and still needs the id afterwards for its signal.
    const QString id = items_[*live].id;
    const std::int64_t nowMs = now().toMSecsSinceEpoch();
    forgetOldGoneItems(nowMs);
    // Kept before remove() runs, which erases the item that is copied here.
    goneItems_.insert(nativePath, GoneItem{items_[*live], nowMs});
    remove(id);
    return id;
}

// The status test matters because waiting versions are stored by path, and a done or exhausted
// item can share its path with the one that is uploading.
bool UploadQueueRepository::hasNewerVersion(const QString& id) const
{
    const auto position = positionOf(id);
    return position && items_[*position].status == UploadStatus::uploading
        && newerVersions_.contains(items_[*position].nativePath);
}

// Ends an upload in favour of the version that waits behind it: the same item is queued again
// under the new fingerprint, in its old place and without error or retry time. Does nothing unless
// the item is uploading and a version waits.
void UploadQueueRepository::markReplaced(const QString& id)
{
    const auto position = positionOf(id);
    if (!position || !hasNewerVersion(id)) {
        return;
    }
    const ScanCandidate entry = newerVersions_.take(items_[*position].nativePath);
    UploadQueueItem item = items_[*position];
    item.status = UploadStatus::queued;
    item.updatedAt = now();
    // Gives back the attempt counted at the start, so 3 becomes 2; the floor keeps the count from
    // going below 0.
    item.attempts = std::max<std::int64_t>(0, item.attempts - 1);
    item.nextRetryAt.reset();
    item.lastError.reset();
    takeOver(*position, entry, std::move(item));
    Q_EMIT changed();
}

// Puts an uploading item back in the queue without a delay and without counting the attempt. Items
// in another status are left alone.
void UploadQueueRepository::markWaiting(const QString& id)
{
    const auto position = positionOf(id);
    if (!position || items_[*position].status != UploadStatus::uploading) {
        return;
    }
    // Has to be asked while the item is still uploading, since hasNewerVersion() is false for a
    // queued one and the waiting version would be left behind.
    if (hasNewerVersion(id)) {
        markReplaced(id);
        return;
    }
    const UploadQueueItem& current = items_[*position];
    UploadQueueItem::Changes changes{.status = UploadStatus::queued, .updatedAt = now()};
    changes.attempts = std::max<std::int64_t>(0, current.attempts - 1);
    changes.clearNextRetryAt = true;
    changes.clearLastError = true;
    replace(*position, current.copyWith(changes));
    Q_EMIT changed();
}

// Finds only live items, so a done or exhausted item is not returned by its path. The result is a
// copy and stays usable when the queue changes.
std::optional<UploadQueueItem> UploadQueueRepository::liveItem(const QByteArray& nativePath) const
{
    const auto it = livePositions_.constFind(nativePath);
    if (it == livePositions_.cend()) {
        return std::nullopt;
    }
    return items_[*it];
}

// Starts an item by id, without the version check that beginUpload() makes. Each call counts one
// attempt.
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
    const QDateTime time = now();
    UploadQueueItem::Changes changes{.status = UploadStatus::done, .updatedAt = time};
    changes.clearNextRetryAt = true;
    changes.clearLastError = true;
    // A done item is no longer live, so this frees the path in livePositions_ for the version
    // appended below.
    replace(*position, items_[*position].copyWith(changes));
    // The bytes sent were a consistent version (the upload checks that); a version
    // that arrived meanwhile is uploaded after it.
    const auto newer = newerVersions_.constFind(items_[*position].nativePath);
    if (newer != newerVersions_.cend()) {
        const ScanCandidate entry = *newer;
        newerVersions_.erase(newer);
        // The waiting version may be held by now, for instance when adoptVersion() gave its
        // fingerprint to the item just finished; appending it would send the same version again.
        if (!positions_.contains(entry.fingerprint)) {
            append(entry, time);
        }
    }
    Q_EMIT changed();
}

// For an attempt that was already counted when the upload started.
void UploadQueueRepository::markFailed(const QString& id, const AppError& error)
{
    fail(id, error, false);
}

// For a failure that no start has counted, so the attempt is added here.
void UploadQueueRepository::markFailedAttempt(const QString& id, const AppError& error)
{
    fail(id, error, true);
}

// The common end of failures: stores the error and plans the next attempt, or none once the limit
// is reached.
void UploadQueueRepository::fail(const QString& id, const AppError& error, bool countAttempt)
{
    const auto position = positionOf(id);
    if (!position) {
        return;
    }
    if (hasNewerVersion(id)) {
        // Whatever ended this upload, the file has moved on: the newer version is what
        // goes next, not a retry of the old one.
        markReplaced(id);
        return;
    }
    const UploadQueueItem& current = items_[*position];
    const QDateTime time = now();
    UploadQueueItem::Changes changes{.status = UploadStatus::failed, .updatedAt = time};
    changes.lastError = error;
    // The delay goes by the count including this attempt. With 2 stored and one counted it is 3,
    // so the retry comes after 120 seconds; 9 becomes 10 and no retry is planned.
    const std::int64_t attempts = current.attempts + (countAttempt ? 1 : 0);
    if (countAttempt) {
        changes.attempts = attempts;
    }
    if (const auto delay = retryDelay(attempts)) {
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

// Queued items go before failed ones that are due. Among the due ones the least recently updated
// wins, with the position as tie-break.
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
        // The retry time only decides whether an item is due. If one item was due at 100 and
        // updated at 90, another due at 120 and updated at 20, then at 130 the second one wins.
        if (!best || candidate < *best) {
            best = candidate;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return items_[best->second];
}

// Lists the due items in the order nextProcessableItem() prefers them, so callers can pass over
// some. The positions hold only until an item is removed.
std::vector<std::size_t> UploadQueueRepository::duePositions() const
{
    const std::int64_t nowMs = now().toMSecsSinceEpoch();
    std::vector<std::pair<std::int64_t, std::size_t>> due; // updatedAt, position
    for (const auto& [retryMs, updatedMs, position] : retryable_) {
        if (retryMs > nowMs) {
            break;
        }
        due.emplace_back(updatedMs, position);
    }
    std::sort(due.begin(), due.end());
    std::vector<std::size_t> positions;
    positions.reserve(due.size());
    for (const auto& [updatedMs, position] : due) {
        positions.push_back(position);
    }
    return positions;
}

// Offers items in the same order as the plain overload until one is accepted. `accept` must leave
// the queue unchanged, because the first loop walks the index itself.
std::optional<UploadQueueItem>
UploadQueueRepository::nextProcessableItem(const std::function<bool(const UploadQueueItem&)>& accept) const
{
    for (const auto& [createdMs, position] : queuedByCreated_) {
        if (accept(items_[position])) {
            return items_[position];
        }
    }
    for (const std::size_t position : duePositions()) {
        if (accept(items_[position])) {
            return items_[position];
        }
    }
    return std::nullopt;
}

QList<UploadQueueItem> UploadQueueRepository::processableItems() const
{
    QList<UploadQueueItem> items;
    for (const auto& [createdMs, position] : queuedByCreated_) {
        items.append(items_[position]);
    }
    for (const std::size_t position : duePositions()) {
        items.append(items_[position]);
    }
    return items;
}

// Queues failed items again without waiting for their retry time and returns their ids. The last
// error stays on the item until its next start clears it.
QList<QString> UploadQueueRepository::retryFailedNow()
{
    const QDateTime time = now();
    QList<QString> requeued;
    for (std::size_t position = 0; position < items_.size(); ++position) {
        const UploadQueueItem& current = items_[position];
        if (current.status != UploadStatus::failed) {
            continue;
        }
        UploadQueueItem::Changes changes{.status = UploadStatus::queued, .updatedAt = time};
        changes.clearNextRetryAt = true;
        if (!hasAttemptsLeft(current.attempts)) {
            // A path may have only one live item. If two exhausted items share a path, the first
            // becomes live when it is queued and the second is then passed over here.
            if (livePositions_.contains(current.nativePath)) {
                continue; // a newer version of the file goes up instead
            }
            // Starts the count anew: with 10 kept, the next start would make it 11 and a failure
            // would get no retry.
            changes.attempts = 0;
        }
        replace(position, current.copyWith(changes));
        requeued.append(items_[position].id);
    }
    if (!requeued.isEmpty()) {
        Q_EMIT changed();
    }
    return requeued;
}

void UploadQueueRepository::remove(const QString& id)
{
    const auto position = positionOf(id);
    if (!position) {
        return;
    }
    // Later items move down one place: their index entries are made anew. Removal is
    // rare (a file deleted before its turn), so the walk is affordable.
    for (std::size_t later = *position; later < items_.size(); ++later) {
        // The entries hold positions, so they must all be taken out before the erase shifts the
        // items.
        unindex(later);
    }
    newerVersions_.remove(items_[*position].nativePath);
    positions_.remove(id);
    // items_ and keys_ must lose the same position, or each later item would be paired with
    // another item's keys.
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*position));
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(*position));
    // Removing position 2 of five items moves the former 3 and 4 to 2 and 3; their ids and index
    // entries are set to the new places here.
    for (std::size_t later = *position; later < items_.size(); ++later) {
        positions_.insert(items_[later].id, later);
        index(later);
    }
    ++removedCount_;
    Q_EMIT itemRemoved(id);
    Q_EMIT changed();
}

bool UploadQueueRepository::hasFailedItems() const
{
    return counters_.failed > 0;
}

QList<UploadQueueItem> UploadQueueRepository::recentItems() const
{
    QList<UploadQueueItem> recent;
    recent.reserve(std::min<qsizetype>(kRecentItemsLimit, size()));
    // Walks the update index from its newest end, so items with equal times come with the higher
    // position first.
    for (auto it = byUpdated_.rbegin(); it != byUpdated_.rend() && recent.size() < kRecentItemsLimit; ++it) {
        recent.append(items_[it->second]);
    }
    return recent;
}

UploadCounters UploadQueueRepository::counters() const
{
    return counters_;
}

// Takes in a stored item with its id, times and attempts. Returns false if the id is held or the
// path already has a live item, so what is in the queue wins over what is restored.
bool UploadQueueRepository::restore(UploadQueueItem item)
{
    if (item.nativePath.isEmpty()) {
        item.nativePath = QFile::encodeName(item.path);
    }
    if (positions_.contains(item.id) || livePositions_.contains(item.nativePath)) {
        return false;
    }
    if (item.status == UploadStatus::uploading) {
        // Cut off by the end of that session, not by a fault of the file: sent again,
        // and the interrupted attempt is not counted.
        item.status = UploadStatus::queued;
        item.attempts = std::max<std::int64_t>(0, item.attempts - 1);
    }
    if (item.status != UploadStatus::failed || !hasAttemptsLeft(item.attempts)) {
        item.nextRetryAt.reset();
    }
    if (item.status == UploadStatus::queued) {
        // A queued item holds at most 9 attempts, so that its next start brings it to the limit of
        // 10 and not past it.
        item.attempts = std::min<std::int64_t>(item.attempts, kMaxUploadAttempts - 1);
    }
    const std::size_t position = items_.size();
    keys_.push_back(Keys{.createdMs = item.createdAt.toMSecsSinceEpoch()});
    items_.push_back(std::move(item));
    positions_.insert(items_[position].id, position);
    index(position);
    Q_EMIT itemChanged(items_[position], QString());
    Q_EMIT changed();
    return true;
}

std::optional<UploadQueueItem> UploadQueueRepository::item(const QString& id) const
{
    if (const auto position = positionOf(id)) {
        return items_[*position];
    }
    return std::nullopt;
}

// Enters the item into the counters and indexes; unindex() must undo this before the item changes
// or moves. positions_ is not touched here and is left to the callers.
void UploadQueueRepository::index(std::size_t position)
{
    const UploadQueueItem& item = items_[position];
    Keys& keys = keys_[position];
    // The keys used are remembered so that unindex() erases exactly these entries. createdMs is
    // set when the item is added.
    keys.updatedMs = item.updatedAt.toMSecsSinceEpoch();
    keys.retryMs = comesDue(item) ? std::optional(item.nextRetryAt->toMSecsSinceEpoch()) : std::nullopt;

    ++counterFor(counters_, item.status);
    outOfAttempts_ += isOutOfAttempts(item) ? 1 : 0;
    if (isLive(item)) {
        livePositions_.insert(item.nativePath, position);
    }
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
    outOfAttempts_ -= isOutOfAttempts(item) ? 1 : 0;
    const auto live = livePositions_.constFind(item.nativePath);
    // The path may by now belong to another item, as when a done item shares it with a newer
    // version; that item's entry must stay.
    if (live != livePositions_.cend() && *live == position) {
        livePositions_.erase(live);
    }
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
    // Worked out before the old item is overwritten. An empty former id tells receivers that the
    // id stayed the same.
    const QString formerId = items_[position].id == item.id ? QString() : items_[position].id;
    items_[position] = std::move(item);
    index(position);
    Q_EMIT itemChanged(items_[position], formerId);
}

std::optional<std::size_t> UploadQueueRepository::positionOf(const QString& id) const
{
    const auto it = positions_.constFind(id);
    if (it == positions_.cend()) {
        return std::nullopt;
    }
    return *it;
}

// The one source of time in this class, so a supplied clock governs retry times and the expiry of
// removed items alike.
QDateTime UploadQueueRepository::now() const
{
    return clock_->now();
}

} // namespace lumora
