#include "features/status/queue_notes.h"

#include "ui/l10n/app_localizations.h"

namespace lumora {

QString pausedText(int waiting, const AppLocalizations& l10n)
{
    if (waiting <= 0) {
        return tr2(l10n, QStringLiteral("Paused"), QStringLiteral("Pausiert"));
    }
    return (waiting == 1 ? tr2(l10n, QStringLiteral("Paused: %1 waiting"), QStringLiteral("Pausiert: %1 wartet"))
                         : tr2(l10n, QStringLiteral("Paused: %1 waiting"), QStringLiteral("Pausiert: %1 warten")))
        .arg(waiting);
}

QStringList queueNotes(const AppController& controller, const AppLocalizations& l10n)
{
    QStringList lines;
    if (const int spent = controller.outOfAttemptsCount(); spent > 0) {
        lines.append(
            (spent == 1
                 ? tr2(l10n,
                       QStringLiteral("1 failed upload is out of attempts; \"Retry failed\" starts its attempts again."),
                       QStringLiteral("1 fehlgeschlagener Upload hat alle Versuche verbraucht; \"Fehlgeschlagene "
                                      "erneut versuchen\" beginnt seine Versuche von vorn."))
                 : tr2(l10n,
                       QStringLiteral("%1 failed uploads are out of attempts; \"Retry failed\" starts their attempts "
                                      "again."),
                       QStringLiteral("%1 fehlgeschlagene Uploads haben alle Versuche verbraucht; \"Fehlgeschlagene "
                                      "erneut versuchen\" beginnt ihre Versuche von vorn."))
                       .arg(spent)));
    }
    if (const int removed = controller.removedCount(); removed > 0) {
        lines.append(
            (removed == 1
                 ? tr2(l10n, QStringLiteral("1 queued file was deleted before its upload and left the queue."),
                       QStringLiteral("1 eingereihte Datei wurde vor dem Hochladen gelöscht und aus der "
                                      "Warteschlange genommen."))
                 : tr2(l10n, QStringLiteral("%1 queued files were deleted before their upload and left the queue."),
                       QStringLiteral("%1 eingereihte Dateien wurden vor dem Hochladen gelöscht und aus der "
                                      "Warteschlange genommen."))
                       .arg(removed)));
    }
    return lines;
}

} // namespace lumora
