#include "features/status/journal_notices.h"

#include "app/app_controller.h"
#include "ui/l10n/app_localizations.h"

#include <QCoreApplication>

namespace lumora {

namespace {

struct JournalNotices {
    Q_DECLARE_TR_FUNCTIONS(JournalNotices)
};

// The journal's failure in words; the database's own words only where nothing else
// says what happened.
QString journalErrorText(const JournalError& error)
{
    switch (error.kind) {
    case JournalError::Kind::corrupt:
        if (error.movedTo.isEmpty()) {
            return JournalNotices::tr("The upload journal %1 could not be read. This session keeps its uploads in "
                                      "memory only.")
                .arg(error.path);
        }
        return JournalNotices::tr("The upload journal %1 could not be read. It was moved to %2 and a new one was "
                                  "started; the uploads it held are not restored.")
            .arg(error.path, error.movedTo);
    case JournalError::Kind::locked:
        return JournalNotices::tr("The upload journal %1 is in use by another program (is the app running twice?). "
                                  "This session keeps its uploads in memory only.")
            .arg(error.path);
    case JournalError::Kind::unwritable:
        return JournalNotices::tr("The upload journal %1 cannot be written. This session keeps its uploads in memory "
                                  "only.")
            .arg(error.path);
    case JournalError::Kind::tooNew:
        return JournalNotices::tr("The upload journal %1 was written by a newer version of the app. It was left as it "
                                  "is; this session keeps its uploads in memory only.")
            .arg(error.path);
    case JournalError::Kind::writeFailed:
        break;
    }
    return JournalNotices::tr("Writing the upload journal %1 failed (%2). Uploads go on, but they may not survive a "
                              "restart.")
        .arg(error.path, error.detail);
}

} // namespace

QStringList journalNotices(const AppController& controller)
{
    QStringList lines;
    if (const std::optional<JournalError> error = controller.journalError()) {
        lines.append(journalErrorText(*error));
    }
    return lines;
}

QString waitingUploadsText(const AppController::WaitingUploads& waiting)
{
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
