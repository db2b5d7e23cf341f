#include "features/status/journal_notices.h"

#include "app/app_controller.h"
#include "ui/l10n/app_localizations.h"

namespace lumora {

namespace {

QString germanText(const JournalError& error)
{
    const QString memoryOnly = QStringLiteral("Diese Sitzung hält ihre Uploads nur im Speicher.");
    switch (error.kind) {
    case JournalError::Kind::corrupt:
        if (error.movedTo.isEmpty()) {
            return QStringLiteral("Das Upload-Journal %1 war nicht lesbar. ").arg(error.path) + memoryOnly;
        }
        return QStringLiteral("Das Upload-Journal %1 war nicht lesbar. Es wurde nach %2 verschoben und ein neues "
                              "angelegt; die Uploads darin werden nicht wiederhergestellt.")
            .arg(error.path, error.movedTo);
    case JournalError::Kind::locked:
        return QStringLiteral("Das Upload-Journal %1 wird von einem anderen Programm benutzt (läuft die App zweimal?). ")
                   .arg(error.path)
            + memoryOnly;
    case JournalError::Kind::unwritable:
        return QStringLiteral("Das Upload-Journal %1 kann nicht geschrieben werden. ").arg(error.path) + memoryOnly;
    case JournalError::Kind::tooNew:
        return QStringLiteral("Das Upload-Journal %1 stammt von einer neueren Version der App. Es bleibt unverändert; ")
                   .arg(error.path)
            + memoryOnly.left(1).toLower() + memoryOnly.mid(1);
    case JournalError::Kind::writeFailed:
        break;
    }
    return QStringLiteral("Das Schreiben des Upload-Journals %1 ist fehlgeschlagen (%2). Die Uploads gehen weiter, "
                          "überstehen aber einen Neustart vielleicht nicht.")
        .arg(error.path, error.detail);
}

} // namespace

QStringList journalNotices(const AppController& controller, const AppLocalizations& l10n)
{
    QStringList lines;
    if (const std::optional<JournalError> error = controller.journalError()) {
        lines.append(tr2(l10n, error->text(), germanText(*error)));
    }
    return lines;
}

QString waitingUploadsText(const AppController::WaitingUploads& waiting, const AppLocalizations& l10n)
{
    return tr2(l10n, QStringLiteral("%1 uploads from an earlier session are waiting for %2 and the event %3"),
               QStringLiteral("%1 Uploads aus einer früheren Sitzung warten auf %2 und das Event %3"))
        .arg(waiting.count)
        .arg(waiting.folder, waiting.eventTitle.isEmpty() ? waiting.linkId : waiting.eventTitle);
}

QString clearWaitingUploadsName(const AppController::WaitingUploads& waiting, const AppLocalizations& l10n)
{
    return tr2(l10n, QStringLiteral("Clear the %1 uploads from an earlier session waiting for %2"),
               QStringLiteral("Die %1 Uploads aus einer früheren Sitzung verwerfen, die auf %2 warten"))
        .arg(waiting.count)
        .arg(waiting.folder);
}

QStringList clearWaitingUploadsQuestion(const AppController::WaitingUploads& waiting, const AppLocalizations& l10n)
{
    return {tr2(l10n, QStringLiteral("Clear the %1 uploads from an earlier session that are waiting for %2?"),
                QStringLiteral("Die %1 Uploads aus einer früheren Sitzung verwerfen, die auf %2 warten?"))
                .arg(waiting.count)
                .arg(waiting.folder),
            tr2(l10n, QStringLiteral("The files stay where they are, but they will not be uploaded."),
                QStringLiteral("Die Dateien bleiben, wo sie sind, werden aber nicht hochgeladen."))};
}

} // namespace lumora
