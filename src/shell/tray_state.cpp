#include "shell/tray_state.h"

#include "features/status/upload_state_line.h"

#include "features/status/queue_notes.h"
#include "ui/l10n/app_localizations.h"
#include "platform/identifiers.h"

#include <algorithm>

namespace lumora {

namespace {

// Whole percent, never 100 before the last byte has gone.
int percentOf(qint64 sent, qint64 total)
{
    if (total <= 0) {
        return 0;
    }
    const qint64 percent = std::clamp<qint64>(sent * 100 / total, 0, 100);
    return static_cast<int>(sent < total ? std::min<qint64>(percent, 99) : percent);
}

} // namespace

QString TrayState::toolTip() const
{
    return (QStringList{ids::kWindowTitle} + lines).join(QLatin1Char('\n'));
}

TrayState TrayState::describe(bool watching, bool setupComplete, const UploadCounters& counters,
                              const QList<UploadQueueItem>& recent, const TrayProgressById& progress,
                              const std::optional<QDateTime>& lastConfirmation)
{
    TrayState state;
    state.failed = counters.failed;
    if (!setupComplete) {
        state.lines.append(
            tr("Setup not completed"));
        state.kind = Kind::paused;
    } else {
        state.lines.append(watching ? tr("Watching")
                                    : pausedText(counters.queued));
        state.kind = watching ? Kind::watching : Kind::paused;
        // Safe to close, or how many are still queued (uploading and failed files have
        // lines of their own).
        const bool allClear = counters.queued + counters.uploading + counters.failed == 0;
        UploadCounters queuedOnly;
        queuedOnly.queued = counters.queued;
        const QString line = !watching   ? QString()
                             : allClear ? uploadStateLine(UploadCounters{}, lastConfirmation)
                                        : (counters.queued > 0 ? uploadStateLine(queuedOnly, std::nullopt) : QString());
        if (!line.isEmpty()) {
            state.lines.append(line);
        }
    }

    // Several files may be on their way at once: each with its own line, the one
    // started first on top (recent items come latest first).
    for (auto item = recent.crbegin(); item != recent.crend(); ++item) {
        if (item->status != UploadStatus::uploading) {
            continue;
        }
        const auto sent = progress.constFind(item->id);
        const int percent = sent == progress.cend() ? 0 : percentOf(sent->bytesSent, sent->bytesTotal);
        state.lines.append(tr("Uploading %1 (%2%)").arg(item->fileName).arg(percent));
        state.kind = Kind::uploading;
    }
    if (counters.failed > 0) {
        state.lines.append(tr("%1 failed").arg(counters.failed));
        if (state.kind != Kind::uploading) {
            state.kind = Kind::failed;
        }
    }
    return state;
}

} // namespace lumora
