#pragma once
// The answer to "is it safe to close?" while watching: "All uploaded" with the time of
// the last confirmation when nothing is queued, uploading or failed, else how many
// files still wait. The watching card and the tray's tooltip both show it.

#include "core/queue/upload_queue_item.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace lumora {


// Empty when there is nothing to say: nothing waits and nothing was confirmed yet.
QString uploadStateLine(const UploadCounters& counters, const std::optional<QDateTime>& lastConfirmation);

// When the last of `recent` (the queue's most recently changed items) was confirmed.
// While nothing is queued, uploading or failed, every recent item is a done one, so
// this is the last confirmation of the run.
std::optional<QDateTime> lastConfirmationOf(const QList<UploadQueueItem>& recent);

} // namespace lumora
