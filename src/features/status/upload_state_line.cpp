#include "features/status/upload_state_line.h"

#include "features/status/status_screen.h"
#include "ui/l10n/app_localizations.h"

namespace lumora {

QString uploadStateLine(const UploadCounters& counters, const std::optional<QDateTime>& lastConfirmation,
                        const AppLocalizations& l10n)
{
    // A failed file waits too: for its next try, or for "Retry failed".
    const int waiting = counters.queued + counters.uploading + counters.failed;
    if (waiting == 1) {
        return tr2(l10n, QStringLiteral("1 file waits to be uploaded"),
                   QStringLiteral("1 Datei wartet auf den Upload"));
    }
    if (waiting > 1) {
        return tr2(l10n, QStringLiteral("%1 files wait to be uploaded"),
                   QStringLiteral("%1 Dateien warten auf den Upload"))
            .arg(waiting);
    }
    if (!lastConfirmation) {
        return {};
    }
    return tr2(l10n, QStringLiteral("All uploaded (last at %1)"), QStringLiteral("Alles hochgeladen (zuletzt um %1)"))
        .arg(StatusScreen::formatTime(*lastConfirmation));
}

std::optional<QDateTime> lastConfirmationOf(const QList<UploadQueueItem>& recent)
{
    std::optional<QDateTime> last;
    for (const UploadQueueItem& item : recent) {
        if (item.status == UploadStatus::done && (!last || item.updatedAt > *last)) {
            last = item.updatedAt;
        }
    }
    return last;
}

} // namespace lumora
