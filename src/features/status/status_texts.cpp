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
    // No error gives false, because the optional is tested before its kind is read. Where the
    // error came from makes no difference here.
    return error && (error->kind == ErrorKind::watchFolderNoAccess || error->kind == ErrorKind::accessDenied);
}

QString StatusScreen::_localizedControllerError(const std::optional<AppError>& error)
{
    if (!error) {
        return {};
    }
    const QString text = localizedError(*error);
    if (error->fromScanner) {
        return tr("Scanner error: %1").arg(text);
    }
    return text;
}

QString StatusScreen::_offlineLine(int waiting, const std::optional<QDateTime>& lastTry)
{
    // The count goes in as tr's number argument, which fills %n and lets the translation choose
    // its plural form.
    QString line = tr("Offline: %n uploads wait for the connection", nullptr, waiting);
    if (lastTry) {
        line += tr(" (last try %1)").arg(formatTime(*lastTry));
    }
    return line;
}

bool StatusScreen::isBannerError(const std::optional<AppError>& error)
{
    if (!error) {
        return false;
    }
    // The four setup and folder kinds count whatever raised them; any other kind counts only when
    // it came from the scanner. So accessDenied from elsewhere gives false here, though
    // _isPermissionError gives true for it.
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

QString StatusScreen::statusText(UploadStatus status)
{
    switch (status) {
    case UploadStatus::queued:
        return tr("Queued");
    case UploadStatus::uploading:
        return tr("Uploading");
    case UploadStatus::done:
        return tr("Done");
    case UploadStatus::failed:
        return tr("Failed");
    }
    // Reached by a status that has no case above. With no default label, compilers can warn when a
    // new status is left out.
    return {};
}

QString StatusScreen::formatTime(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString StatusScreen::_statusLabel(const UploadQueueItem& item)
{
    const QString label = statusText(item.status);
    const QString error = item.lastError ? localizedError(*item.lastError) : QString();
    const bool hasError = !error.isEmpty();
    const QString errorSuffix = hasError ? QStringLiteral(": ") + error : QString();

    // The order of the checks decides the text: a set retry time wins even when the attempts are
    // used up. With error text X, a failed item due at 09:07 reads "Failed (auto retry at 09:07):
    // X"; with no retry time and attempts below the limit it reads "Failed (X)".
    if (item.status == UploadStatus::failed && item.nextRetryAt.has_value()) {
        const QString retry = tr("auto retry at %1").arg(formatTime(*item.nextRetryAt));
        return label + QStringLiteral(" (") + retry + QStringLiteral(")") + errorSuffix;
    }
    if (item.status == UploadStatus::failed && item.attempts >= kMaxUploadAttempts) {
        const QString maxReached = tr("max retries reached");
        return label + QStringLiteral(" (") + maxReached + QStringLiteral(")") + errorSuffix;
    }
    if (hasError) {
        return label + QStringLiteral(" (") + error + QStringLiteral(")");
    }
    return label;
}

} // namespace lumora
