// The texts of the status screen that depend only on values: the error line, the
// status line of an item and the time format. Kept apart from the widgets so they
// can be read (and tested) as the rules they are.

#include "app/app_controller.h"
#include "features/status/error_texts.h"
#include "features/status/status_screen.h"
#include "ui/l10n/app_localizations.h"

namespace lumora {

bool StatusScreen::_isPermissionError(const std::optional<AppError>& error)
{
    return error && (error->kind == ErrorKind::watchFolderNoAccess || error->kind == ErrorKind::accessDenied);
}

QString StatusScreen::_localizedControllerError(const std::optional<AppError>& error, const AppLocalizations& l10n)
{
    if (!error) {
        return {};
    }
    const QString text = localizedError(*error, l10n);
    if (error->fromScanner) {
        return tr2(l10n, kScannerErrorPrefix, QStringLiteral("Fehler beim Durchsuchen des Ordners: ")) + text;
    }
    return text;
}

QString StatusScreen::_offlineLine(int waiting, const std::optional<QDateTime>& lastTry, const AppLocalizations& l10n)
{
    QString line = waiting == 1
                       ? tr2(l10n, QStringLiteral("Offline: 1 upload waits for the connection"),
                             QStringLiteral("Offline: 1 Upload wartet auf die Verbindung"))
                       : tr2(l10n, QStringLiteral("Offline: %1 uploads wait for the connection"),
                             QStringLiteral("Offline: %1 Uploads warten auf die Verbindung"))
                             .arg(waiting);
    if (lastTry) {
        line += tr2(l10n, QStringLiteral(" (last try %1)"), QStringLiteral(" (letzter Versuch %1)"))
                    .arg(formatTime(*lastTry));
    }
    return line;
}

bool StatusScreen::isBannerError(const std::optional<AppError>& error)
{
    if (!error) {
        return false;
    }
    switch (error->kind) {
    case ErrorKind::missingSetup:
    case ErrorKind::watchFolderMissing:
    case ErrorKind::watchFolderNoAccess:
    case ErrorKind::noFileTypesSelected:
        return true;
    default:
        return error->fromScanner;
    }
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
    const QString error = item.lastError ? localizedError(*item.lastError, l10n) : QString();
    const bool hasError = !error.isEmpty();
    const QString errorSuffix = hasError ? QStringLiteral(": ") + error : QString();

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
        return label + QStringLiteral(" (") + error + QStringLiteral(")");
    }
    return label;
}

} // namespace lumora
