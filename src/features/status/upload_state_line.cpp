/*
 * Turns the queue's counters and the newest confirmation time into one line of text, where a
 * waiting count takes precedence over the time.
 */
#include "features/status/upload_state_line.h"

#include "features/status/status_screen.h"
#include "ui/l10n/app_localizations.h"

#include <QCoreApplication>

namespace lumora {

namespace {

// Gives the free function below a tr() with its own translation context, as it belongs to no
// QObject class.
struct UploadStateLine {
    Q_DECLARE_TR_FUNCTIONS(UploadStateLine)
};

} // namespace

QString uploadStateLine(const UploadCounters& counters, const std::optional<QDateTime>& lastConfirmation)
{
    // A failed file waits too: for its next try, or for "Retry failed".
    const int waiting = counters.queued + counters.uploading + counters.failed;
    if (waiting > 0) {
        return UploadStateLine::tr("%n files wait to be uploaded", nullptr, waiting);
    }
    if (!lastConfirmation) {
        return {};
    }
    return UploadStateLine::tr("All uploaded (last at %1)").arg(StatusScreen::formatTime(*lastConfirmation));
}

std::optional<QDateTime> lastConfirmationOf(const QList<UploadQueueItem>& recent)
{
    std::optional<QDateTime> last;
    for (const UploadQueueItem& item : recent) {
        // Compares the times rather than relying on the list's order; with no done item the result
        // stays empty.
        if (item.status == UploadStatus::done && (!last || item.updatedAt > *last)) {
            last = item.updatedAt;
        }
    }
    return last;
}

} // namespace lumora
