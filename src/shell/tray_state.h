#pragma once
// What the tray icon shows: one of four states for the icon, and the tooltip lines,
// worked out from the controller's state and the progress of the items on their way.
// Kept apart from the icon itself so the texts can be checked without a tray.

#include "core/queue/upload_queue_item.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

struct TrayProgress {
    qint64 bytesSent = 0;
    qint64 bytesTotal = 0;
};
// The last progress of each item on its way, by item id.
using TrayProgressById = QHash<QString, TrayProgress>;

struct TrayState {
    Q_DECLARE_TR_FUNCTIONS(TrayState)

public:
    // The icon follows the most pressing state: uploading, then failed, then watching.
    enum class Kind { paused, watching, uploading, failed };
    Kind kind = Kind::paused;
    // "Uploading IMG_1.jpg (42%)" (one line per file on its way), without the title line.
    QStringList lines;
    int failed = 0;

    // The title and the state lines, one per line.
    QString toolTip() const;

    // Without a complete setup the first line says so, as the status screen does,
    // whether or not the scanner still runs.
    // `lastConfirmation`: when this run's last upload was confirmed; while watching with
    // nothing left to do the tooltip says "All uploaded" with its time.
    static TrayState describe(bool watching, bool setupComplete, const UploadCounters& counters,
                              const QList<UploadQueueItem>& recent, const TrayProgressById& progress,
                              const std::optional<QDateTime>& lastConfirmation = std::nullopt);
};

} // namespace lumora
