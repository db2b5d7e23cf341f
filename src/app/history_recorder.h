#pragma once
// Writes the upload history from the queue's changes: a confirmed upload becomes a
// line, an item that failed shows as a failed line until it is tried again.

#include "core/history/upload_history.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace lumora {

class Clock;
class UploadQueueRepository;
struct UploadQueueItem;

class HistoryRecorder : public QObject {
    Q_OBJECT
public:
    struct Target {
        QString linkId;
        std::optional<QString> albumId;
    };
    // `target`: where an item that just finished went (the event and album in effect).
    HistoryRecorder(UploadQueueRepository* queue, UploadHistory* history, std::function<Target()> target,
                    std::shared_ptr<const Clock> clock, QObject* parent = nullptr);

    // The confirmation the service gave for the item's upload; kept for its line.
    void noteConfirmation(const QString& itemId, const QString& confirmationId);

    // The line an item makes (relative path and name from its bytes).
    static HistoryEntry entryFor(const UploadQueueItem& item, const Target& target, const QDateTime& at);

private:
    void onItemChanged(const UploadQueueItem& item, const QString& formerId);

    UploadHistory* history_;
    std::function<Target()> target_;
    std::shared_ptr<const Clock> clock_;
    QHash<QString, QString> confirmations_;
    // Items with a failed line written in this run (only those need forgetting).
    QSet<QString> failed_;
};

} // namespace lumora
