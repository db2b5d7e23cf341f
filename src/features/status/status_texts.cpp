// The texts of the status screen that depend only on values: the error line, the
// status line of an item and the time format. Kept apart from the widgets so they
// can be read (and tested) as the rules they are.

#include "app/app_controller.h"
#include "features/status/status_screen.h"
#include "ui/l10n/app_localizations.h"

namespace lumora {

bool StatusScreen::_isPermissionError(const std::optional<QString>& error)
{
    if (!error.has_value() || error->isEmpty()) {
        return false;
    }
    if (*error == kErrWatchFolderNoAccess) {
        return true;
    }
    const QString lower = error->toLower();
    return lower.contains(QLatin1String("no access to watch folder"))
        || lower.contains(QLatin1String("operation not permitted"))
        || lower.contains(QLatin1String("pathaccessexception"));
}

QString StatusScreen::_localizedControllerError(const std::optional<QString>& error,
                                                const AppLocalizations& l10n)
{
    if (!error.has_value() || error->isEmpty()) {
        return {};
    }
    if (*error == kErrMissingSetup) {
        return tr2(l10n, QStringLiteral("Missing watch folder, API key, or target event."),
                   QStringLiteral("Überwachter Ordner, API-Schlüssel oder Ziel-Event fehlt."));
    }
    if (*error == kErrWatchFolderMissing) {
        return tr2(l10n, QStringLiteral("Watch folder does not exist."),
                   QStringLiteral("Überwachter Ordner existiert nicht."));
    }
    if (*error == kErrWatchFolderNoAccess) {
        return tr2(l10n, QStringLiteral("No access to watch folder. Please reselect the folder."),
                   QStringLiteral("Kein Zugriff auf den überwachten Ordner. Bitte Ordner erneut auswählen."));
    }
    if (*error == kErrNoFileTypesSelected) {
        return tr2(l10n, QStringLiteral("No file types selected."), QStringLiteral("Keine Dateitypen ausgewählt."));
    }
    if (error->startsWith(kScannerErrorPrefix)) {
        return tr2(l10n, kScannerErrorPrefix, QStringLiteral("Fehler beim Durchsuchen des Ordners: "))
            + error->sliced(kScannerErrorPrefix.size());
    }
    return *error;
}

bool StatusScreen::isBannerError(const std::optional<QString>& error)
{
    if (!error.has_value() || error->isEmpty()) {
        return false;
    }
    return *error == kErrMissingSetup || *error == kErrWatchFolderMissing || *error == kErrWatchFolderNoAccess
        || *error == kErrNoFileTypesSelected || error->startsWith(kScannerErrorPrefix);
}

QString StatusScreen::statusText(UploadStatus status, const AppLocalizations& l10n)
{
    switch (status) {
    case UploadStatus::queued:
        return tr2(l10n, QStringLiteral("Queued"), QStringLiteral("Eingereiht"));
    case UploadStatus::uploading:
        return tr2(l10n, QStringLiteral("Uploading"), QStringLiteral("Lädt hoch"));
    case UploadStatus::done:
        return tr2(l10n, QStringLiteral("Done"), QStringLiteral("Erledigt"));
    case UploadStatus::failed:
        return tr2(l10n, QStringLiteral("Failed"), QStringLiteral("Fehlgeschlagen"));
    }
    return {};
}

QString StatusScreen::formatTime(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString StatusScreen::_statusLabel(const UploadQueueItem& item, const AppLocalizations& l10n)
{
    const QString label = statusText(item.status, l10n);
    const bool hasError = item.lastError.has_value() && !item.lastError->isEmpty();
    const QString errorSuffix = hasError ? QStringLiteral(": ") + *item.lastError : QString();

    if (item.status == UploadStatus::failed && item.nextRetryAt.has_value()) {
        const QString retry = tr2(l10n, QStringLiteral("auto retry at "), QStringLiteral("Auto-Retry um "))
            + formatTime(*item.nextRetryAt);
        return label + QStringLiteral(" (") + retry + QStringLiteral(")") + errorSuffix;
    }
    if (item.status == UploadStatus::failed && item.attempts >= kMaxUploadAttempts) {
        const QString maxReached = tr2(l10n, QStringLiteral("max retries reached"),
                                       QStringLiteral("Maximale Retry-Versuche erreicht"));
        return label + QStringLiteral(" (") + maxReached + QStringLiteral(")") + errorSuffix;
    }
    if (hasError) {
        return label + QStringLiteral(" (") + *item.lastError + QStringLiteral(")");
    }
    return label;
}

} // namespace lumora
