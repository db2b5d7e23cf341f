#include "features/status/error_texts.h"

#include "core/uploader/lasting_failure.h"
#include "ui/l10n/app_localizations.h"

#include <cerrno>

namespace lumora {

namespace {

// Why the file system refused, for the numbers a person meets in practice.
QString fileSystemReason(int errorNumber, const AppLocalizations& l10n)
{
    switch (errorNumber) {
    case ENOENT:
        return tr2(l10n, QStringLiteral("it is not there"), QStringLiteral("nicht vorhanden"));
    case ENOTDIR:
        return tr2(l10n, QStringLiteral("a part of the path is not a folder"),
                   QStringLiteral("ein Teil des Pfads ist kein Ordner"));
    case EISDIR:
        return tr2(l10n, QStringLiteral("it is a folder"), QStringLiteral("es ist ein Ordner"));
    case ENAMETOOLONG:
        return tr2(l10n, QStringLiteral("the name is too long"), QStringLiteral("der Name ist zu lang"));
    case ELOOP:
        return tr2(l10n, QStringLiteral("too many links in the path"),
                   QStringLiteral("zu viele Verknüpfungen im Pfad"));
    case EIO:
        return tr2(l10n, QStringLiteral("the disk reports a read error"),
                   QStringLiteral("der Datenträger meldet einen Lesefehler"));
    case EXDEV:
        return tr2(l10n, QStringLiteral("it leads out of the watched folder"),
                   QStringLiteral("er führt aus dem überwachten Ordner hinaus"));
    case EMFILE:
    case ENFILE:
        return tr2(l10n, QStringLiteral("too many files are open"), QStringLiteral("zu viele Dateien sind geöffnet"));
    case ENOMEM:
        return tr2(l10n, QStringLiteral("not enough memory"), QStringLiteral("nicht genug Arbeitsspeicher"));
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case ETIMEDOUT:
        return tr2(l10n, QStringLiteral("the network drive does not answer"),
                   QStringLiteral("das Netzlaufwerk antwortet nicht"));
    case ENODEV:
    case ENXIO:
        return tr2(l10n, QStringLiteral("the drive is not there"), QStringLiteral("das Laufwerk ist nicht vorhanden"));
    default:
        break;
    }
    return tr2(l10n, QStringLiteral("the file system reports an error"),
               QStringLiteral("das Dateisystem meldet einen Fehler"));
}

// A refusal that every upload meets until the user changes the setup.
QString lastingStatusText(const AppError& error, const AppLocalizations& l10n)
{
    if (error.code == 404) {
        return tr2(l10n,
                   QStringLiteral("The service no longer has the target event (HTTP 404). Open Setup and choose an "
                                  "event."),
                   QStringLiteral("Der Dienst kennt das Ziel-Event nicht mehr (HTTP 404). Öffnen Sie die Einrichtung "
                                  "und wählen Sie ein Event."));
    }
    return tr2(l10n,
               QStringLiteral("The service refuses the API key (HTTP %1). Open Setup and enter a valid API key."),
               QStringLiteral("Der Dienst lehnt den API-Schlüssel ab (HTTP %1). Öffnen Sie die Einrichtung und geben "
                              "Sie einen gültigen API-Schlüssel ein."))
        .arg(error.code);
}

} // namespace

QString localizedError(const AppError& error, const AppLocalizations& l10n)
{
    switch (error.kind) {
    case ErrorKind::missingSetup:
        return tr2(l10n, QStringLiteral("Missing watch folder, API key, or target event."),
                   QStringLiteral("Überwachter Ordner, API-Schlüssel oder Ziel-Event fehlt."));
    case ErrorKind::watchFolderMissing:
        return tr2(l10n, QStringLiteral("Watch folder does not exist."),
                   QStringLiteral("Überwachter Ordner existiert nicht."));
    case ErrorKind::watchFolderNoAccess:
        return tr2(l10n, QStringLiteral("No access to watch folder. Please reselect the folder."),
                   QStringLiteral("Kein Zugriff auf den überwachten Ordner. Bitte Ordner erneut auswählen."));
    case ErrorKind::noFileTypesSelected:
        return tr2(l10n, QStringLiteral("No file types selected."), QStringLiteral("Keine Dateitypen ausgewählt."));
    case ErrorKind::accessDenied:
        if (error.code == EPERM) {
            return tr2(l10n, QStringLiteral("No access to %1: operation not permitted"),
                       QStringLiteral("Kein Zugriff auf %1: Vorgang nicht zulässig"))
                .arg(error.path);
        }
        return tr2(l10n, QStringLiteral("No access to %1: permission denied"),
                   QStringLiteral("Kein Zugriff auf %1: Zugriff verweigert"))
            .arg(error.path);
    case ErrorKind::fileSystem:
        return tr2(l10n, QStringLiteral("Cannot read %1: %2"), QStringLiteral("%1 kann nicht gelesen werden: %2"))
            .arg(error.path, fileSystemReason(error.code, l10n));
    case ErrorKind::notAPlainFile:
        return tr2(l10n, QStringLiteral("Cannot read %1: it is not a plain file"),
                   QStringLiteral("%1 kann nicht gelesen werden: keine gewöhnliche Datei"))
            .arg(error.path);
    case ErrorKind::fileShrank:
        return tr2(l10n, QStringLiteral("%1 became shorter while it was uploaded"),
                   QStringLiteral("%1 wurde während des Hochladens kürzer"))
            .arg(error.path);
    case ErrorKind::foldersTooDeep:
        return tr2(l10n,
                   QStringLiteral("Folders nested more than %1 levels deep below the watched folder are not watched "
                                  "(first one: %2)."),
                   QStringLiteral("Ordner, die mehr als %1 Ebenen tief im überwachten Ordner liegen, werden nicht "
                                  "überwacht (der erste: %2)."))
            .arg(QString::number(error.code), error.path);
    case ErrorKind::watchLimitReached:
        return tr2(l10n,
                   QStringLiteral("Too many folders to watch for changes: some are checked every 2 seconds instead, "
                                  "which costs more processor time and battery (first one: %1). Raising the system's "
                                  "limit fs.inotify.max_user_watches avoids this."),
                   QStringLiteral("Zu viele Ordner, um sie auf Änderungen zu überwachen: einige werden stattdessen "
                                  "alle 2 Sekunden geprüft, was mehr Rechenzeit und Akku kostet (erster: %1). Ein "
                                  "höheres Systemlimit fs.inotify.max_user_watches vermeidet das."))
            .arg(error.path);
    case ErrorKind::folderSkipped:
        if (error.code > 1) {
            return tr2(l10n,
                       QStringLiteral("%1 folders below the watched folder cannot be read and are skipped (first "
                                      "one: %2)."),
                       QStringLiteral("%1 Ordner im überwachten Ordner können nicht gelesen werden und werden "
                                      "übersprungen (der erste: %2)."))
                .arg(QString::number(error.code), error.path);
        }
        return tr2(l10n, QStringLiteral("The folder %1 cannot be read and is skipped."),
                   QStringLiteral("Der Ordner %1 kann nicht gelesen werden und wird übersprungen."))
            .arg(error.path);
    case ErrorKind::fileNotReady:
        return tr2(l10n, QStringLiteral("File not ready (timeout)."),
                   QStringLiteral("Datei nicht bereit (Zeitüberschreitung)."));
    case ErrorKind::fileChanged:
        return tr2(l10n,
                   QStringLiteral("The file changed while it was being uploaded; this version was not confirmed and "
                                  "the newer one will be uploaded."),
                   QStringLiteral("Die Datei hat sich beim Hochladen geändert; diese Version wurde nicht bestätigt, "
                                  "die neuere wird hochgeladen."));
    case ErrorKind::notConfirmed:
        return tr2(l10n, QStringLiteral("confirmUpload returned false."),
                   QStringLiteral("Der Dienst hat den Upload nicht bestätigt."));
    case ErrorKind::apiKeyMissing:
        return tr2(l10n, QStringLiteral("No API key is set up. Open Setup and enter the API key of your account."),
                   QStringLiteral("Kein API-Schlüssel eingerichtet. Öffnen Sie die Einrichtung und geben Sie den "
                                  "API-Schlüssel Ihres Kontos ein."));
    case ErrorKind::eventMissing:
        return tr2(l10n, QStringLiteral("No target event is chosen. Open Setup and choose an event."),
                   QStringLiteral("Kein Ziel-Event gewählt. Öffnen Sie die Einrichtung und wählen Sie ein Event."));
    case ErrorKind::serviceStatus:
        if (failsEveryUpload(error)) {
            return lastingStatusText(error, l10n);
        }
        return tr2(l10n, QStringLiteral("The service answered with HTTP status %1 (%2)."),
                   QStringLiteral("Der Dienst antwortete mit HTTP-Status %1 (%2)."))
            .arg(QString::number(error.code), error.detail);
    case ErrorKind::serviceUnreachable:
        return tr2(l10n, QStringLiteral("Could not reach the service: %1"),
                   QStringLiteral("Der Dienst ist nicht erreichbar: %1"))
            .arg(error.detail);
    case ErrorKind::serviceTimedOut:
        return tr2(l10n, QStringLiteral("The service did not answer in time: %1"),
                   QStringLiteral("Der Dienst hat nicht rechtzeitig geantwortet: %1"))
            .arg(error.detail);
    case ErrorKind::serviceFailed:
        return tr2(l10n, QStringLiteral("The request to the service failed: %1"),
                   QStringLiteral("Die Anfrage an den Dienst ist fehlgeschlagen: %1"))
            .arg(error.detail);
    case ErrorKind::serviceUntrusted:
        return tr2(l10n,
                   QStringLiteral("The connection to the service is not trusted: its certificate could not be verified "
                                  "(a network that intercepts secure connections can cause this). No upload can go "
                                  "through it: %1"),
                   QStringLiteral("Die Verbindung zum Dienst ist nicht vertrauenswürdig: sein Zertifikat konnte nicht "
                                  "geprüft werden (ein Netz, das sichere Verbindungen abfängt, kann das verursachen). "
                                  "Kein Upload kommt so durch: %1"))
            .arg(error.detail);
    case ErrorKind::unexpectedReply:
        return tr2(l10n, error.detail, QStringLiteral("Unerwartete Antwort des Dienstes."));
    case ErrorKind::other:
        break;
    }
    return error.detail;
}

} // namespace lumora
