#pragma once
// The queue's most recently changed items (UploadQueueRepository::recentItems(): at
// most kRecentItemsLimit, latest change first) as a list model, for the status
// screen's cards.
//
// After each change of the queue the model compares the rows it holds with the
// queue's recent items and tells its views precisely what happened: rows removed,
// moved (the fewest moves that restore the order) and inserted, then dataChanged with
// the roles whose values changed. An item that a newer version of its file took over
// (a new fingerprint) stays the same row. A change that leaves no row in common
// resets the model instead.
//
// Upload progress comes from outside (setProgress, fed by the pipeline's reports). It
// belongs to one attempt: it is forgotten when the item stops uploading.

#include "core/queue/upload_queue_item.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QStringList>

namespace lumora {

class UploadQueueRepository;

class RecentUploadsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1, // the fingerprint of the file version
        FileNameRole,
        PathRole,
        MediaTypeRole, // MediaType as int
        StatusRole, // UploadStatus as int
        AttemptsRole,
        LastErrorRole, // AppError; invalid: none
        NextRetryAtRole, // QDateTime; invalid: none
        CreatedAtRole,
        UpdatedAtRole,
        ThumbnailPathRole, // the file of a photo; empty for a video
        BytesSentRole, // while uploading, once reported; else invalid
        BytesTotalRole,
        BytesPerSecondRole, // after half a second of this attempt; else invalid
        ItemRole, // the whole UploadQueueItem
    };

    // `queue` must outlive the model.
    explicit RecentUploadsModel(const UploadQueueRepository& queue, QObject* parent = nullptr);
    ~RecentUploadsModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The item of `row` as the queue had it at its last change.
    const UploadQueueItem& item(int row) const { return rows_.at(row); }
    // The row of the item `id`, or -1.
    int rowOf(const QString& id) const;

    // Bytes of the uploading item `itemId` sent so far; ignored for an item that is
    // not uploading.
    void setProgress(const QString& itemId, qint64 bytesSent, qint64 bytesTotal);

private:
    struct Progress {
        qint64 sent = 0;
        qint64 total = 0;
        qint64 firstSent = 0; // where this attempt's rate is counted from
        QElapsedTimer since;
    };

    void onItemChanged(const UploadQueueItem& item, const QString& formerId);
    void onItemRemoved(const QString& id);
    // Brings the rows to the queue's recent items, step by step.
    void sync();
    void removeRowsNotIn(const QStringList& recentIds);
    void moveRowsInto(const QStringList& recentIds);
    void insertRowsOf(const QList<UploadQueueItem>& recent, const QStringList& recentIds);
    void updateRowsFrom(const QList<UploadQueueItem>& recent);
    QVariant progressData(const QString& id, int role) const;

    const UploadQueueRepository& queue_;
    QList<UploadQueueItem> rows_; // as last told to the views
    // The id of each row's item now: a row whose item a newer version took over has
    // the new one here before its data is brought up to date.
    QStringList ids_;
    QHash<QString, Progress> progress_;
    // An item changed or left since the last sync.
    bool stale_ = false;
};

} // namespace lumora
