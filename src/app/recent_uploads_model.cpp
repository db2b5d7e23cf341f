/*
 * Mirrors the queue's recent items as rows by working out the steps between two snapshots. The
 * queue's item signals mark the model stale and tidy ids and progress; its changed signal then
 * runs sync, which removes, moves, inserts and finally updates rows, in that order, since each
 * step counts on the one before. rows_ and ids_ are parallel lists: whatever shifts one must shift
 * the other alike, between the same begin and end calls. Progress is kept apart from the rows, by
 * item id, and is looked up when a view asks for it.
 */
#include "app/recent_uploads_model.h"

#include "core/queue/upload_queue_repository.h"

#include <QSet>

#include <algorithm>

namespace lumora {

namespace {

QList<int> progressRoles()
{
    return {RecentUploadsModel::BytesSentRole, RecentUploadsModel::BytesTotalRole,
            RecentUploadsModel::BytesPerSecondRole};
}

// The roles whose values differ between two versions of a row's item.
QList<int> changedRoles(const UploadQueueItem& before, const UploadQueueItem& after)
{
    using Model = RecentUploadsModel;
    QList<int> roles;
    if (before.id != after.id) {
        roles << Model::IdRole;
    }
    if (before.fileName != after.fileName) {
        roles << Qt::DisplayRole << Model::FileNameRole;
    }
    if (before.path != after.path) {
        roles << Model::PathRole;
    }
    if (before.mediaType != after.mediaType) {
        roles << Model::MediaTypeRole;
    }
    if (before.path != after.path || before.mediaType != after.mediaType) {
        // data() derives the thumbnail path from both fields, so a change of either may change it.
        roles << Model::ThumbnailPathRole;
    }
    if (before.status != after.status) {
        roles << Model::StatusRole << progressRoles(); // progress is for uploading items only
    }
    if (before.attempts != after.attempts) {
        roles << Model::AttemptsRole;
    }
    if (before.lastError != after.lastError) {
        roles << Model::LastErrorRole;
    }
    if (before.nextRetryAt != after.nextRetryAt) {
        roles << Model::NextRetryAtRole;
    }
    if (before.createdAt != after.createdAt) {
        roles << Model::CreatedAtRole;
    }
    if (before.updatedAt != after.updatedAt) {
        roles << Model::UpdatedAtRole;
    }
    // Called for rows that differ somewhere, so the role holding the whole item has changed in any
    // case.
    roles << Model::ItemRole;
    return roles;
}

// The positions (in `sequence`) of one longest strictly increasing subsequence.
QSet<int> longestIncreasing(const QList<int>& sequence)
{
    // length[i] is the size of the longest increasing pick that ends at i, previous[i] the
    // position picked before it. For 2, 0, 1 the lengths become 1, 1, 2; best is position 2, and
    // walking back from it gives positions 2 and 1.
    const qsizetype n = sequence.size();
    QList<int> length(n, 1);
    QList<int> previous(n, -1);
    // Stays -1 for an empty sequence, so the walk back does not start and the result is empty.
    int best = -1;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            if (sequence[j] < sequence[i] && length[j] + 1 > length[i]) {
                length[i] = length[j] + 1;
                previous[i] = j;
            }
        }
        if (best < 0 || length[i] > length[best]) {
            best = i;
        }
    }
    QSet<int> positions;
    for (int i = best; i >= 0; i = previous[i]) {
        positions.insert(i);
    }
    return positions;
}

} // namespace

RecentUploadsModel::RecentUploadsModel(const UploadQueueRepository& queue, QObject* parent)
    : QAbstractListModel(parent)
    , queue_(queue)
    , rows_(queue.recentItems())
{
    for (const UploadQueueItem& row : std::as_const(rows_)) {
        ids_.append(row.id);
    }
    connect(&queue_, &UploadQueueRepository::itemChanged, this, &RecentUploadsModel::onItemChanged);
    connect(&queue_, &UploadQueueRepository::itemRemoved, this, &RecentUploadsModel::onItemRemoved);
    connect(&queue_, &UploadQueueRepository::changed, this, &RecentUploadsModel::sync);
}

RecentUploadsModel::~RecentUploadsModel() = default;

int RecentUploadsModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a row has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RecentUploadsModel::data(const QModelIndex& index, int role) const
{
    // Turns away invalid, foreign and out-of-range indexes before rows_.at(), which needs a valid
    // row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const UploadQueueItem& item = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case FileNameRole:
        return item.fileName;
    case IdRole:
        return item.id;
    case PathRole:
        return item.path;
    case MediaTypeRole:
        return static_cast<int>(item.mediaType);
    case StatusRole:
        return static_cast<int>(item.status);
    case AttemptsRole:
        return QVariant::fromValue(item.attempts);
    case LastErrorRole:
        return item.lastError ? QVariant::fromValue(*item.lastError) : QVariant();
    case NextRetryAtRole:
        return item.nextRetryAt ? QVariant(*item.nextRetryAt) : QVariant();
    case CreatedAtRole:
        return item.createdAt;
    case UpdatedAtRole:
        return item.updatedAt;
    case ThumbnailPathRole:
        return item.mediaType == MediaType::photo ? item.path : QString();
    case BytesSentRole:
    case BytesTotalRole:
    case BytesPerSecondRole:
        // This is the status as of the last sync, whereas setProgress asks the queue, so reported
        // progress shows once the row itself has become uploading.
        return item.status == UploadStatus::uploading ? progressData(item.id, role) : QVariant();
    case ItemRole:
        return QVariant::fromValue(item);
    default:
        return {};
    }
}

QVariant RecentUploadsModel::progressData(const QString& id, int role) const
{
    const auto found = progress_.constFind(id);
    if (found == progress_.cend()) {
        return {};
    }
    if (role == BytesSentRole) {
        return found->sent;
    }
    if (role == BytesTotalRole) {
        return found->total;
    }
    // A rate over less than half a second says more about the first buffers than
    // about the line.
    const qint64 elapsedMs = found->since.elapsed();
    if (elapsedMs < 500 || found->sent <= found->firstSent) {
        return {};
    }
    // The average since the baseline, in bytes per second: from 1000 to 5000 bytes in 2000 ms is
    // 4000 * 1000 / 2000 = 2000. The check above also rules out a division by zero.
    return (found->sent - found->firstSent) * 1000 / elapsedMs;
}

QHash<int, QByteArray> RecentUploadsModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({{IdRole, "id"},
                  {FileNameRole, "fileName"},
                  {PathRole, "path"},
                  {MediaTypeRole, "mediaType"},
                  {StatusRole, "status"},
                  {AttemptsRole, "attempts"},
                  {LastErrorRole, "lastError"},
                  {NextRetryAtRole, "nextRetryAt"},
                  {CreatedAtRole, "createdAt"},
                  {UpdatedAtRole, "updatedAt"},
                  {ThumbnailPathRole, "thumbnailPath"},
                  {BytesSentRole, "bytesSent"},
                  {BytesTotalRole, "bytesTotal"},
                  {BytesPerSecondRole, "bytesPerSecond"},
                  {ItemRole, "item"}});
    return names;
}

int RecentUploadsModel::rowOf(const QString& id) const
{
    // Searches ids_ rather than rows_, so an item is found under its new id even before its row's
    // data is updated.
    return static_cast<int>(ids_.indexOf(id));
}

void RecentUploadsModel::setProgress(const QString& itemId, qint64 bytesSent, qint64 bytesTotal)
{
    // Asks the queue, as the row may lag behind until the next sync. A late report for an item
    // that has stopped uploading must not bring its progress entry back.
    const std::optional<UploadQueueItem> current = queue_.item(itemId);
    if (!current || current->status != UploadStatus::uploading) {
        return;
    }
    // Creates the entry on the first report; its timer is not yet valid, which is how the check
    // below recognises a new one.
    Progress& progress = progress_[itemId];
    // A count that goes back is a new start of the transfer: its rate starts anew.
    if (!progress.since.isValid() || bytesSent < progress.sent) {
        progress.since.start();
        // Bytes already counted in the first report are the baseline, not part of the rate.
        progress.firstSent = bytesSent;
    }
    progress.sent = bytesSent;
    progress.total = bytesTotal;
    // Progress of an item without a row is still kept, ready if the item gets one while uploading.
    if (const int row = rowOf(itemId); row >= 0) {
        Q_EMIT dataChanged(index(row), index(row), progressRoles());
    }
}

void RecentUploadsModel::onItemChanged(const UploadQueueItem& item, const QString& formerId)
{
    stale_ = true;
    // If the entry stayed, a next attempt whose first count is not lower than the last one's would
    // go on with the old timer and baseline.
    if (item.status != UploadStatus::uploading) {
        progress_.remove(item.id);
    }
    if (formerId.isEmpty()) {
        return;
    }
    // Entries are found by id, so one under the former id would be left behind.
    progress_.remove(formerId);
    // The same item under its new fingerprint: the same row, its data changed.
    if (const int row = rowOf(formerId); row >= 0 && rowOf(item.id) < 0) {
        // rows_ keeps the old data, as the views were last told it. sync then sees no row leaving,
        // and updateRowsFrom reports the new id as changed data. If the new id already has a row,
        // nothing is renamed, because ids_ must not hold an id twice.
        ids_[row] = item.id;
    }
}

void RecentUploadsModel::onItemRemoved(const QString& id)
{
    // The row stays until sync finds its id missing from the recent items.
    stale_ = true;
    progress_.remove(id);
}

void RecentUploadsModel::sync()
{
    if (!stale_) {
        return;
    }
    stale_ = false;
    // At most 20 rows: plain scans of the short lists cost less than hashing them.
    const QList<UploadQueueItem> recent = queue_.recentItems();
    QStringList recentIds;
    recentIds.reserve(recent.size());
    for (const UploadQueueItem& item : recent) {
        recentIds.append(item.id);
    }
    // The same ids in the same order need no structural step, just the comparison of data at the
    // end.
    if (recentIds != ids_) {
        const bool anyInCommon = std::any_of(ids_.cbegin(), ids_.cend(),
                                             [&recentIds](const QString& id) { return recentIds.contains(id); });
        if (!anyInCommon && !rows_.isEmpty() && !recent.isEmpty()) {
            // Nothing stays: one reset costs a view less than removing and inserting all.
            beginResetModel();
            rows_ = recent;
            ids_ = recentIds;
            endResetModel();
            return;
        }
        // After the removal ids_ holds staying rows only, after the moves these stand in recent
        // order, and that lets the insertion work from the top with final row numbers.
        removeRowsNotIn(recentIds);
        moveRowsInto(recentIds);
        insertRowsOf(recent, recentIds);
    }
    // Needed after structural steps too, since rows that stayed or moved still hold their old
    // data.
    updateRowsFrom(recent);
}

void RecentUploadsModel::removeRowsNotIn(const QStringList& recentIds)
{
    // From the bottom, a run of leaving rows at a time.
    int last = static_cast<int>(ids_.size()) - 1;
    // Working upwards keeps the numbers of the rows still to be checked valid. With A B C D, where
    // A and D stay, last passes D and stops at 2, first goes back to 1, and rows 1 to 2 leave in
    // one step.
    while (last >= 0) {
        if (recentIds.contains(ids_[last])) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !recentIds.contains(ids_[first - 1])) {
            --first;
        }
        beginRemoveRows(QModelIndex(), first, last);
        rows_.remove(first, last - first + 1);
        ids_.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
}

void RecentUploadsModel::moveRowsInto(const QStringList& recentIds)
{
    // The order the staying rows must take.
    QStringList target;
    // New ids are left out, as they have no row to move yet. Leaving rows are gone already, so
    // target holds the same ids as ids_, perhaps in another order.
    for (const QString& id : recentIds) {
        if (ids_.contains(id)) {
            target.append(id);
        }
    }
    if (target == ids_) {
        return;
    }
    // Each row's place in target: rows A B C with target C A B give 1, 2, 0. The longest
    // increasing part is A and B, so only C moves.
    QList<int> places;
    for (const QString& id : std::as_const(ids_)) {
        places.append(static_cast<int>(target.indexOf(id)));
    }
    // The longest run already in order stays; every other row moves once, in target
    // order, to just after the row that precedes it there.
    const QSet<int> staying = longestIncreasing(places);
    // Remembered by id, because row numbers shift with each move.
    QStringList stayingIds;
    for (const int row : staying) {
        stayingIds.append(ids_[row]);
    }
    // Going in target order means the preceding row is already settled when a row is placed behind
    // it.
    for (int place = 0; place < target.size(); ++place) {
        if (stayingIds.contains(target[place])) {
            continue;
        }
        const int from = rowOf(target[place]);
        const int to = place == 0 ? 0 : rowOf(target[place - 1]) + 1;
        // Qt refuses a move of a row onto itself. The other refused target, from + 1, cannot
        // occur, as the row would have to be its own predecessor.
        if (to == from) {
            continue;
        }
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), to);
        // Qt's target is the row to insert before, counted with the moving row still in place,
        // while QList::move takes the final index. Moving A in A B C behind C gives to = 3 and the
        // final index 2.
        rows_.move(from, to > from ? to - 1 : to);
        ids_.move(from, to > from ? to - 1 : to);
        endMoveRows();
    }
}

void RecentUploadsModel::insertRowsOf(const QList<UploadQueueItem>& recent, const QStringList& recentIds)
{
    // Taken before the loop adds ids, so it names just the rows that stayed.
    const QStringList present = ids_;
    // The rows above `first` are recent's first rows already: new ones go in place,
    // a run at a time.
    int first = 0;
    // With recent A X Y B and rows A B, A is passed, then X and Y go in as rows 1 to 2, which
    // pushes B to row 3, its place in recent.
    while (first < recent.size()) {
        if (present.contains(recentIds[first])) {
            ++first;
            continue;
        }
        int last = first;
        while (last + 1 < recent.size() && !present.contains(recentIds[last + 1])) {
            ++last;
        }
        beginInsertRows(QModelIndex(), first, last);
        for (int row = first; row <= last; ++row) {
            rows_.insert(row, recent[row]);
            ids_.insert(row, recentIds[row]);
        }
        endInsertRows();
        first = last + 1;
    }
}

void RecentUploadsModel::updateRowsFrom(const QList<UploadQueueItem>& recent)
{
    // Both lists now have the same ids in the same order, so rows can be compared by number.
    Q_ASSERT(rows_.size() == recent.size());
    for (int row = 0; row < rows_.size(); ++row) {
        if (rows_[row] == recent[row]) {
            continue;
        }
        // The roles need the old value, and the new one must be stored before the signal, since
        // views call data() while handling it.
        const QList<int> roles = changedRoles(rows_[row], recent[row]);
        rows_[row] = recent[row];
        Q_EMIT dataChanged(index(row), index(row), roles);
    }
}

} // namespace lumora
