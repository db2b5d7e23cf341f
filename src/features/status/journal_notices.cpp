/*
 * Turns the journal's error and the uploads left by an earlier session into translated text. The
 * functions keep no state; the status screen calls them when it redraws and when it asks before
 * clearing.
 */
#include "features/status/journal_notices.h"

#include "app/app_controller.h"
#include "features/status/error_texts.h"
#include "ui/l10n/app_localizations.h"

#include <QCoreApplication>

namespace lumora {

namespace {

struct JournalNotices {
    Q_DECLARE_TR_FUNCTIONS(JournalNotices)
};

} // namespace

QStringList journalNotices(const AppController& controller)
{
    QStringList lines;
    if (const std::optional<JournalError> error = controller.journalError()) {
        lines.append(localizedError(error->value()));
    }
    return lines;
}

QString waitingUploadsText(const AppController::WaitingUploads& waiting)
{
    // The count goes in first, then folder and event in one call, so a folder whose name contains
    // %3 is not filled in by mistake. An event without a title is named by its link id.
    return JournalNotices::tr("%1 uploads from an earlier session are waiting for %2 and the event %3")
        .arg(waiting.count)
        .arg(waiting.folder, waiting.eventTitle.isEmpty() ? waiting.linkId : waiting.eventTitle);
}

QString clearWaitingUploadsName(const AppController::WaitingUploads& waiting)
{
    return JournalNotices::tr("Clear the %1 uploads from an earlier session waiting for %2")
        .arg(waiting.count)
        .arg(waiting.folder);
}

QStringList clearWaitingUploadsQuestion(const AppController::WaitingUploads& waiting)
{
    return {JournalNotices::tr("Clear the %1 uploads from an earlier session that are waiting for %2?")
                .arg(waiting.count)
                .arg(waiting.folder),
            JournalNotices::tr("The files stay where they are, but they will not be uploaded.")};
}

} // namespace lumora
