<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>ErrorTexts</name>
    <message>
        <source>it is not there</source>
        <translation>nicht vorhanden</translation>
    </message>
    <message>
        <source>a part of the path is not a folder</source>
        <translation>ein Teil des Pfads ist kein Ordner</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>es ist ein Ordner</translation>
    </message>
    <message>
        <source>the name is too long</source>
        <translation>der Name ist zu lang</translation>
    </message>
    <message>
        <source>too many links in the path</source>
        <translation>zu viele Verknüpfungen im Pfad</translation>
    </message>
    <message>
        <source>the disk reports a read error</source>
        <translation>der Datenträger meldet einen Lesefehler</translation>
    </message>
    <message>
        <source>it leads out of the watched folder</source>
        <translation>er führt aus dem überwachten Ordner hinaus</translation>
    </message>
    <message>
        <source>too many files are open</source>
        <translation>zu viele Dateien sind geöffnet</translation>
    </message>
    <message>
        <source>not enough memory</source>
        <translation>nicht genug Arbeitsspeicher</translation>
    </message>
    <message>
        <source>the network drive does not answer</source>
        <translation>das Netzlaufwerk antwortet nicht</translation>
    </message>
    <message>
        <source>the drive is not there</source>
        <translation>das Laufwerk ist nicht vorhanden</translation>
    </message>
    <message>
        <source>the file system reports an error</source>
        <translation>das Dateisystem meldet einen Fehler</translation>
    </message>
    <message>
        <source>The service no longer has the target event (HTTP 404). Open Setup and choose an event.</source>
        <translation>Der Dienst kennt das Ziel-Event nicht mehr (HTTP 404). Öffnen Sie die Einrichtung und wählen Sie ein Event.</translation>
    </message>
    <message>
        <source>The service refuses the API key (HTTP %1). Open Setup and enter a valid API key.</source>
        <translation>Der Dienst lehnt den API-Schlüssel ab (HTTP %1). Öffnen Sie die Einrichtung und geben Sie einen gültigen API-Schlüssel ein.</translation>
    </message>
    <message>
        <source>Missing watch folder, API key, or target event.</source>
        <translation>Überwachter Ordner, API-Schlüssel oder Ziel-Event fehlt.</translation>
    </message>
    <message>
        <source>Watch folder does not exist.</source>
        <translation>Überwachter Ordner existiert nicht.</translation>
    </message>
    <message>
        <source>No access to watch folder. Please reselect the folder.</source>
        <translation>Kein Zugriff auf den überwachten Ordner. Bitte Ordner erneut auswählen.</translation>
    </message>
    <message>
        <source>No file types selected.</source>
        <translation>Keine Dateitypen ausgewählt.</translation>
    </message>
    <message>
        <source>No access to %1: operation not permitted</source>
        <translation>Kein Zugriff auf %1: Vorgang nicht zulässig</translation>
    </message>
    <message>
        <source>No access to %1: permission denied</source>
        <translation>Kein Zugriff auf %1: Zugriff verweigert</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>Cannot read %1: it is not a plain file</source>
        <translation>%1 kann nicht gelesen werden: keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>%1 became shorter while it was uploaded</source>
        <translation>%1 wurde während des Hochladens kürzer</translation>
    </message>
    <message>
        <source>Folders nested more than %1 levels deep below the watched folder are not watched (first one: %2).</source>
        <translation>Ordner, die mehr als %1 Ebenen tief im überwachten Ordner liegen, werden nicht überwacht (der erste: %2).</translation>
    </message>
    <message>
        <source>Too many folders to watch for changes: some are checked every 2 seconds instead, which costs more processor time and battery (first one: %1). Raising the system&apos;s limit fs.inotify.max_user_watches avoids this.</source>
        <translation>Zu viele Ordner, um sie auf Änderungen zu überwachen: einige werden stattdessen alle 2 Sekunden geprüft, was mehr Rechenzeit und Akku kostet (erster: %1). Ein höheres Systemlimit fs.inotify.max_user_watches vermeidet das.</translation>
    </message>
    <message>
        <source>%1 folders below the watched folder cannot be read and are skipped (first one: %2).</source>
        <translation>%1 Ordner im überwachten Ordner können nicht gelesen werden und werden übersprungen (der erste: %2).</translation>
    </message>
    <message>
        <source>The folder %1 cannot be read and is skipped.</source>
        <translation>Der Ordner %1 kann nicht gelesen werden und wird übersprungen.</translation>
    </message>
    <message>
        <source>File not ready (timeout).</source>
        <translation>Datei nicht bereit (Zeitüberschreitung).</translation>
    </message>
    <message>
        <source>The file changed while it was being uploaded; this version was not confirmed and the newer one will be uploaded.</source>
        <translation>Die Datei hat sich beim Hochladen geändert; diese Version wurde nicht bestätigt, die neuere wird hochgeladen.</translation>
    </message>
    <message>
        <source>confirmUpload returned false.</source>
        <translation>Der Dienst hat den Upload nicht bestätigt.</translation>
    </message>
    <message>
        <source>No API key is set up. Open Setup and enter the API key of your account.</source>
        <translation>Kein API-Schlüssel eingerichtet. Öffnen Sie die Einrichtung und geben Sie den API-Schlüssel Ihres Kontos ein.</translation>
    </message>
    <message>
        <source>No target event is chosen. Open Setup and choose an event.</source>
        <translation>Kein Ziel-Event gewählt. Öffnen Sie die Einrichtung und wählen Sie ein Event.</translation>
    </message>
    <message>
        <source>The service answered with HTTP status %1 (%2).</source>
        <translation>Der Dienst antwortete mit HTTP-Status %1 (%2).</translation>
    </message>
    <message>
        <source>Could not reach the service: %1</source>
        <translation>Der Dienst ist nicht erreichbar: %1</translation>
    </message>
    <message>
        <source>The service did not answer in time: %1</source>
        <translation>Der Dienst hat nicht rechtzeitig geantwortet: %1</translation>
    </message>
    <message>
        <source>The request to the service failed: %1</source>
        <translation>Die Anfrage an den Dienst ist fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>The connection to the service is not trusted: its certificate could not be verified (a network that intercepts secure connections can cause this). No upload can go through it: %1</source>
        <translation>Die Verbindung zum Dienst ist nicht vertrauenswürdig: sein Zertifikat konnte nicht geprüft werden (ein Netz, das sichere Verbindungen abfängt, kann das verursachen). Kein Upload kommt so durch: %1</translation>
    </message>
    <message>
        <source>Unexpected reply from the service.</source>
        <translation>Unerwartete Antwort des Dienstes.</translation>
    </message>
    <message>
        <source>The upload journal %1 could not be read. This session keeps its uploads in memory only.</source>
        <translation>Das Upload-Journal %1 war nicht lesbar. Diese Sitzung hält ihre Uploads nur im Speicher.</translation>
    </message>
    <message>
        <source>The upload journal %1 could not be read. It was moved to %2 and a new one was started; the uploads it held are not restored.</source>
        <translation>Das Upload-Journal %1 war nicht lesbar. Es wurde nach %2 verschoben und ein neues angelegt; die Uploads darin werden nicht wiederhergestellt.</translation>
    </message>
    <message>
        <source>The upload journal %1 is in use by another program (is the app running twice?). This session keeps its uploads in memory only.</source>
        <translation>Das Upload-Journal %1 wird von einem anderen Programm benutzt (läuft die App zweimal?). Diese Sitzung hält ihre Uploads nur im Speicher.</translation>
    </message>
    <message>
        <source>The upload journal %1 cannot be written. This session keeps its uploads in memory only.</source>
        <translation>Das Upload-Journal %1 kann nicht geschrieben werden. Diese Sitzung hält ihre Uploads nur im Speicher.</translation>
    </message>
    <message>
        <source>The upload journal %1 was written by a newer version of the app. It was left as it is; this session keeps its uploads in memory only.</source>
        <translation>Das Upload-Journal %1 stammt von einer neueren Version der App. Es bleibt unverändert; diese Sitzung hält ihre Uploads nur im Speicher.</translation>
    </message>
    <message>
        <source>Writing the upload journal %1 failed (%2). Uploads go on, but they may not survive a restart.</source>
        <translation>Das Schreiben des Upload-Journals %1 ist fehlgeschlagen (%2). Die Uploads gehen weiter, überstehen aber einen Neustart vielleicht nicht.</translation>
    </message>
    <message>
        <source>The settings file %1 is not a valid settings file.</source>
        <translation>Die Einstellungsdatei %1 ist keine gültige Einstellungsdatei.</translation>
    </message>
    <message>
        <source>The settings file %1 cannot be written.</source>
        <translation>Die Einstellungsdatei %1 kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>The system keyring refused: %1</source>
        <translation>Der Schlüsselbund des Systems hat abgelehnt: %1</translation>
    </message>
    <message>
        <source>Missing API key. Please enter your API key.</source>
        <translation>API-Schlüssel fehlt. Bitte API-Schlüssel eintragen.</translation>
    </message>
    <message>
        <source>The API key is disabled.</source>
        <translation>Der API-Schlüssel ist deaktiviert.</translation>
    </message>
    <message>
        <source>Invalid API key. Please check your key.</source>
        <translation>Ungültiger API-Schlüssel. Bitte prüfen.</translation>
    </message>
    <message>
        <source>Too many requests. Please wait and try again.</source>
        <translation>Zu viele Anfragen. Bitte kurz warten und erneut versuchen.</translation>
    </message>
    <message>
        <source>Lumora server error. Please try again later.</source>
        <translation>Serverfehler bei Lumora. Bitte später erneut versuchen.</translation>
    </message>
    <message>
        <source>Could not reach the API. Please check your internet connection.</source>
        <translation>Keine Verbindung zur API. Bitte Internetverbindung prüfen.</translation>
    </message>
    <message>
        <source>The connection to the API is not trusted: its certificate could not be verified.</source>
        <translation>Die Verbindung zur API ist nicht vertrauenswürdig: ihr Zertifikat konnte nicht geprüft werden.</translation>
    </message>
    <message>
        <source>Could not load events. Please check your input.</source>
        <translation>Events konnten nicht geladen werden. Bitte Eingaben prüfen.</translation>
    </message>
</context>
<context>
    <name>JournalNotices</name>
    <message>
        <source>%1 uploads from an earlier session are waiting for %2 and the event %3</source>
        <translation>%1 Uploads aus einer früheren Sitzung warten auf %2 und das Event %3</translation>
    </message>
    <message>
        <source>Clear the %1 uploads from an earlier session waiting for %2</source>
        <translation>Die %1 Uploads aus einer früheren Sitzung verwerfen, die auf %2 warten</translation>
    </message>
    <message>
        <source>Clear the %1 uploads from an earlier session that are waiting for %2?</source>
        <translation>Die %1 Uploads aus einer früheren Sitzung verwerfen, die auf %2 warten?</translation>
    </message>
    <message>
        <source>The files stay where they are, but they will not be uploaded.</source>
        <translation>Die Dateien bleiben, wo sie sind, werden aber nicht hochgeladen.</translation>
    </message>
</context>
<context>
    <name>QueueNotes</name>
    <message>
        <source>Paused</source>
        <translation>Pausiert</translation>
    </message>
    <message numerus="yes">
        <source>Paused: %n waiting</source>
        <translation>
            <numerusform>Pausiert: %n wartet</numerusform>
            <numerusform>Pausiert: %n warten</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n failed uploads are out of attempts; &quot;Retry failed&quot; starts their attempts again.</source>
        <translation>
            <numerusform>%n fehlgeschlagener Upload hat alle Versuche verbraucht; &quot;Fehlgeschlagene erneut versuchen&quot; beginnt seine Versuche von vorn.</numerusform>
            <numerusform>%n fehlgeschlagene Uploads haben alle Versuche verbraucht; &quot;Fehlgeschlagene erneut versuchen&quot; beginnt ihre Versuche von vorn.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n queued files were deleted before their upload and left the queue.</source>
        <translation>
            <numerusform>%n eingereihte Datei wurde vor dem Hochladen gelöscht und aus der Warteschlange genommen.</numerusform>
            <numerusform>%n eingereihte Dateien wurden vor dem Hochladen gelöscht und aus der Warteschlange genommen.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TrayState</name>
    <message>
        <source>Setup not completed</source>
        <translation>Einrichtung nicht abgeschlossen</translation>
    </message>
    <message>
        <source>Watching</source>
        <translation>Überwacht</translation>
    </message>
    <message>
        <source>Uploading %1 (%2%)</source>
        <translation>Lädt %1 hoch (%2 %)</translation>
    </message>
    <message>
        <source>%1 failed</source>
        <translation>%1 fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>UploadStateLine</name>
    <message numerus="yes">
        <source>%n files wait to be uploaded</source>
        <translation>
            <numerusform>%n Datei wartet auf den Upload</numerusform>
            <numerusform>%n Dateien warten auf den Upload</numerusform>
        </translation>
    </message>
    <message>
        <source>All uploaded (last at %1)</source>
        <translation>Alles hochgeladen (zuletzt um %1)</translation>
    </message>
</context>
<context>
    <name>lumora::AboutPage</name>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Service: %1</source>
        <translation>Dienst: %1</translation>
    </message>
    <message>
        <source>Settings: in the preferences store of this user</source>
        <translation>Einstellungen: im Einstellungsspeicher dieses Benutzers</translation>
    </message>
    <message>
        <source>Settings: %1</source>
        <translation>Einstellungen: %1</translation>
    </message>
    <message>
        <source>API key: in the system keyring (entry “%1” of “%2”)</source>
        <translation>API-Schlüssel: im Schlüsselbund des Systems (Eintrag „%1“ von „%2“)</translation>
    </message>
    <message>
        <source>Log: on the terminal the app was started from.</source>
        <translation>Protokoll: im Terminal, aus dem die App gestartet wurde.</translation>
    </message>
    <message>
        <source>Log: %1 (the newest five files of about 2 MiB each; also on the terminal the app was started from)</source>
        <translation>Protokoll: %1 (die neuesten fünf Dateien zu je etwa 2 MiB; auch im Terminal, aus dem die App gestartet wurde)</translation>
    </message>
    <message>
        <source>Report a problem</source>
        <translation>Ein Problem melden</translation>
    </message>
    <message>
        <source>Save diagnostics…</source>
        <translation>Diagnosedaten speichern…</translation>
    </message>
    <message>
        <source>A text file to attach to a problem report: versions, settings without the API key, the queue and the log&apos;s end</source>
        <translation>Eine Textdatei für eine Problemmeldung: Versionen, Einstellungen ohne API-Schlüssel, die Warteschlange und das Ende des Protokolls</translation>
    </message>
    <message>
        <source>Diagnostics saved to %1</source>
        <translation>Diagnosedaten gespeichert unter %1</translation>
    </message>
    <message>
        <source>The diagnostics could not be saved: %1</source>
        <translation>Die Diagnosedaten konnten nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Save diagnostics</source>
        <translation>Diagnosedaten speichern</translation>
    </message>
</context>
<context>
    <name>lumora::DesktopNotifier</name>
    <message>
        <source>Uploads are failing</source>
        <translation>Uploads schlagen fehl</translation>
    </message>
    <message>
        <source>The watch folder cannot be read</source>
        <translation>Der überwachte Ordner kann nicht gelesen werden</translation>
    </message>
    <message numerus="yes">
        <source>%n files uploaded</source>
        <translation>
            <numerusform>%n Datei hochgeladen</numerusform>
            <numerusform>%n Dateien hochgeladen</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 could not be uploaded</source>
        <translation>%1 konnte nicht hochgeladen werden</translation>
    </message>
    <message>
        <source>%1 files could not be uploaded</source>
        <translation>%1 Dateien konnten nicht hochgeladen werden</translation>
    </message>
</context>
<context>
    <name>lumora::DesktopShell</name>
    <message>
        <source>Lumora Folder Uploader keeps watching and uploading in the tray; quit it from the tray icon&apos;s menu.</source>
        <translation>Lumora Folder Uploader überwacht und lädt im Infobereich weiter hoch; beenden Sie es über das Menü des Symbols dort.</translation>
    </message>
    <message>
        <source>Waiting for the keyring to hand out the API key; watching starts then.</source>
        <translation>Wartet darauf, dass der Schlüsselbund den API-Schlüssel freigibt; die Überwachung beginnt dann.</translation>
    </message>
    <message>
        <source>Waiting for the watch folder %1 to appear; watching starts then.</source>
        <translation>Wartet darauf, dass der überwachte Ordner %1 erscheint; die Überwachung beginnt dann.</translation>
    </message>
    <message>
        <source>Watching has not started yet</source>
        <translation>Die Überwachung hat noch nicht begonnen</translation>
    </message>
</context>
<context>
    <name>lumora::HistoryPage</name>
    <message>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message numerus="yes">
        <source>%Ln files</source>
        <translation>
            <numerusform>%Ln Datei</numerusform>
            <numerusform>%Ln Dateien</numerusform>
        </translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>Fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Search file names</source>
        <translation>Dateinamen suchen</translation>
    </message>
    <message>
        <source>Uploads</source>
        <translation>Uploads</translation>
    </message>
    <message>
        <source>No uploads yet.</source>
        <translation>Noch keine Uploads.</translation>
    </message>
    <message>
        <source>No file name holds “%1”.</source>
        <translation>Kein Dateiname enthält „%1“.</translation>
    </message>
    <message>
        <source>%1 of %2 shown</source>
        <translation>%1 von %2 angezeigt</translation>
    </message>
    <message>
        <source>Show more</source>
        <translation>Mehr anzeigen</translation>
    </message>
    <message>
        <source>Show in folder</source>
        <translation>Im Ordner zeigen</translation>
    </message>
    <message>
        <source>Export CSV…</source>
        <translation>Als CSV exportieren…</translation>
    </message>
    <message>
        <source>Exported to %1</source>
        <translation>Exportiert nach %1</translation>
    </message>
    <message>
        <source>The export failed: %1</source>
        <translation>Der Export ist fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Export CSV</source>
        <translation>Als CSV exportieren</translation>
    </message>
</context>
<context>
    <name>lumora::HomeScreen</name>
    <message>
        <source>Loading</source>
        <translation>Wird geladen</translation>
    </message>
    <message>
        <source>Open navigation menu</source>
        <translation>Navigationsmenü öffnen</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>The settings could not be loaded: %1</source>
        <translation>Die Einstellungen konnten nicht geladen werden: %1</translation>
    </message>
    <message numerus="yes">
        <source>%n files have not been uploaded yet.</source>
        <translation>
            <numerusform>%n Datei wurde noch nicht hochgeladen.</numerusform>
            <numerusform>%n Dateien wurden noch nicht hochgeladen.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The upload journal is not working, so these files will not be uploaded if you quit now. Quit anyway?</source>
        <translation>
            <numerusform>Das Upload-Journal funktioniert nicht, daher wird diese Datei nicht hochgeladen, wenn Sie jetzt beenden. Trotzdem beenden?</numerusform>
            <numerusform>Das Upload-Journal funktioniert nicht, daher werden diese Dateien nicht hochgeladen, wenn Sie jetzt beenden. Trotzdem beenden?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>If you quit now, they are uploaded the next time watching starts for this folder and event. Quit anyway?</source>
        <translation>
            <numerusform>Wenn Sie jetzt beenden, wird sie hochgeladen, sobald die Überwachung dieses Ordners für dieses Event wieder startet. Trotzdem beenden?</numerusform>
            <numerusform>Wenn Sie jetzt beenden, werden sie hochgeladen, sobald die Überwachung dieses Ordners für dieses Event wieder startet. Trotzdem beenden?</numerusform>
        </translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>lumora::ItemCard</name>
    <message>
        <source>Show in folder</source>
        <translation>Im Ordner anzeigen</translation>
    </message>
</context>
<context>
    <name>lumora::KeepAwakeSwitch</name>
    <message>
        <source>Keep the computer awake while uploads are waiting</source>
        <translation>Computer wach halten, solange Uploads warten</translation>
    </message>
</context>
<context>
    <name>lumora::LanguageSettingsPage</name>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Englisch</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>The language could not be saved: %1</source>
        <translation>Die Sprache konnte nicht gespeichert werden: %1</translation>
    </message>
</context>
<context>
    <name>lumora::Navigator</name>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
</context>
<context>
    <name>lumora::SettingsPage</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>English / German</source>
        <translation>Englisch / Deutsch</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>Einrichtung</translation>
    </message>
    <message>
        <source>Watch folder, API key and target event</source>
        <translation>Überwachter Ordner, API-Schlüssel und Ziel-Event</translation>
    </message>
</context>
<context>
    <name>lumora::SetupScreen</name>
    <message>
        <source>Setup</source>
        <translation>Einrichtung</translation>
    </message>
    <message>
        <source>Watch folder</source>
        <translation>Überwachter Ordner</translation>
    </message>
    <message>
        <source>No folder chosen</source>
        <translation>Kein Ordner gewählt</translation>
    </message>
    <message>
        <source>Choose folder</source>
        <translation>Ordner wählen</translation>
    </message>
    <message>
        <source>Include subfolders</source>
        <translation>Unterordner einbeziehen</translation>
    </message>
    <message>
        <source>Also upload photos and videos added while watching was off</source>
        <translation>Auch Fotos und Videos hochladen, die hinzukamen, während die Überwachung aus war</translation>
    </message>
    <message>
        <source>Photos</source>
        <translation>Fotos</translation>
    </message>
    <message>
        <source>API key</source>
        <translation>API-Schlüssel</translation>
    </message>
    <message>
        <source>Load events</source>
        <translation>Events laden</translation>
    </message>
    <message>
        <source>Target event</source>
        <translation>Ziel-Event</translation>
    </message>
    <message>
        <source>Target album (optional)</source>
        <translation>Ziel-Album (optional)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Save settings</source>
        <translation>Einstellungen speichern</translation>
    </message>
    <message>
        <source>No album</source>
        <translation>Kein Album</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Save anyway</source>
        <translation>Trotzdem speichern</translation>
    </message>
    <message>
        <source>API key rejected</source>
        <translation>API-Schlüssel abgelehnt</translation>
    </message>
    <message>
        <source>The service rejected this API key when loading events: %1
Save the settings anyway?</source>
        <translation>Der Dienst hat diesen API-Schlüssel beim Laden der Events abgelehnt: %1
Einstellungen trotzdem speichern?</translation>
    </message>
    <message>
        <source>The API key could not be stored in the system keyring. It is kept only until the app is closed.</source>
        <translation>Der API-Schlüssel konnte nicht im Schlüsselbund des Systems gespeichert werden. Er bleibt nur erhalten, bis die App geschlossen wird.</translation>
    </message>
    <message>
        <source>Settings saved</source>
        <translation>Einstellungen gespeichert</translation>
    </message>
    <message>
        <source>API key not checked</source>
        <translation>API-Schlüssel nicht geprüft</translation>
    </message>
    <message>
        <source>The new API key could not be checked: %1
Save it anyway? The chosen event stays as it is.</source>
        <translation>Der neue API-Schlüssel konnte nicht geprüft werden: %1
Trotzdem speichern? Das gewählte Event bleibt, wie es ist.</translation>
    </message>
    <message>
        <source>Event not available</source>
        <translation>Event nicht verfügbar</translation>
    </message>
    <message>
        <source>The event “%1” is not among the events of this API key. Save with the event “%2” instead?</source>
        <translation>Das Event „%1“ gehört nicht zu den Events dieses API-Schlüssels. Stattdessen mit dem Event „%2“ speichern?</translation>
    </message>
    <message>
        <source>The event “%1” is not among the events of this API key, which has no events. Save anyway? Nothing is uploaded until an event is chosen.</source>
        <translation>Das Event „%1“ gehört nicht zu den Events dieses API-Schlüssels, der keine Events hat. Trotzdem speichern? Bis ein Event gewählt ist, wird nichts hochgeladen.</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>Verwerfen</translation>
    </message>
    <message>
        <source>Unsaved changes</source>
        <translation>Ungespeicherte Änderungen</translation>
    </message>
    <message>
        <source>The setup has changes that are not saved. Save them before going back?</source>
        <translation>Die Einrichtung hat ungespeicherte Änderungen. Vor dem Zurückgehen speichern?</translation>
    </message>
    <message>
        <source>The setup has changes that are not saved. Save them before quitting?</source>
        <translation>Die Einrichtung hat ungespeicherte Änderungen. Vor dem Beenden speichern?</translation>
    </message>
    <message>
        <source>Videos</source>
        <translation>Videos</translation>
    </message>
    <message>
        <source>Settings could not be saved: %1</source>
        <translation>Einstellungen konnten nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Folder selection failed: %1</source>
        <translation>Folder selection failed: %1</translation>
    </message>
    <message>
        <source>Select watch folder</source>
        <translation>Select watch folder</translation>
    </message>
</context>
<context>
    <name>lumora::SetupSettingsPage</name>
    <message>
        <source>Setup</source>
        <translation>Einrichtung</translation>
    </message>
</context>
<context>
    <name>lumora::SideMenu</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Navigation menu</source>
        <translation>Navigationsmenü</translation>
    </message>
</context>
<context>
    <name>lumora::StartupSwitches</name>
    <message>
        <source>Start at login</source>
        <translation>Beim Anmelden starten</translation>
    </message>
    <message>
        <source>Start watching when the app opens</source>
        <translation>Überwachung beim Öffnen der App starten</translation>
    </message>
    <message>
        <source>The setting could not be saved: %1</source>
        <translation>Die Einstellung konnte nicht gespeichert werden: %1</translation>
    </message>
</context>
<context>
    <name>lumora::StatusScreen</name>
    <message>
        <source>Choose folder</source>
        <translation>Ordner wählen</translation>
    </message>
    <message>
        <source>Setup not completed</source>
        <translation>Einrichtung nicht abgeschlossen</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>Einrichtung</translation>
    </message>
    <message>
        <source>Queue counters</source>
        <translation>Warteschlangen-Zähler</translation>
    </message>
    <message>
        <source>Retry failed</source>
        <translation>Fehlgeschlagene erneut versuchen</translation>
    </message>
    <message>
        <source>Last uploads</source>
        <translation>Letzte Uploads</translation>
    </message>
    <message>
        <source>No uploads yet</source>
        <translation>Noch keine Uploads</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Verwerfen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Watching status</source>
        <translation>Überwachungsstatus</translation>
    </message>
    <message>
        <source>The watched folder is gone: %1. Uploading goes on when it is back.</source>
        <translation>Der überwachte Ordner ist nicht mehr da: %1. Das Hochladen geht weiter, sobald er wieder da ist.</translation>
    </message>
    <message>
        <source>Watching</source>
        <translation>Überwacht</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keines</translation>
    </message>
    <message>
        <source>Folder: %1</source>
        <translation>Ordner: %1</translation>
    </message>
    <message>
        <source>Event: %1</source>
        <translation>Event: %1</translation>
    </message>
    <message>
        <source>Album: %1</source>
        <translation>Album: %1</translation>
    </message>
    <message>
        <source>Watching restarted with the new settings.</source>
        <translation>Überwachung mit den neuen Einstellungen neu gestartet.</translation>
    </message>
    <message>
        <source>Files added while watching was off were looked for only where the last watch looked; the rest counts as already there.</source>
        <translation>Während die Überwachung aus war hinzugefügte Dateien wurden nur dort gesucht, wo die letzte Überwachung suchte; der Rest gilt als schon vorhanden.</translation>
    </message>
    <message>
        <source>The list of files from the last watch was kept for another event: files added while watching was off count as already there.</source>
        <translation>Die Dateiliste der letzten Überwachung gehört zu einem anderen Event: während die Überwachung aus war hinzugefügte Dateien gelten als schon vorhanden.</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pausieren</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>Scanner error: %1</source>
        <translation>Fehler beim Durchsuchen des Ordners: %1</translation>
    </message>
    <message numerus="yes">
        <source>Offline: %n uploads wait for the connection</source>
        <translation>
            <numerusform>Offline: %n Upload wartet auf die Verbindung</numerusform>
            <numerusform>Offline: %n Uploads warten auf die Verbindung</numerusform>
        </translation>
    </message>
    <message>
        <source> (last try %1)</source>
        <translation> (letzter Versuch %1)</translation>
    </message>
    <message>
        <source>Queued</source>
        <translation>Eingereiht</translation>
    </message>
    <message>
        <source>Uploading</source>
        <translation>Lädt hoch</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Erledigt</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>max retries reached</source>
        <translation>Maximale Retry-Versuche erreicht</translation>
    </message>
    <message>
        <source>Select watch folder</source>
        <translation>Select watch folder</translation>
    </message>
    <message>
        <source>Settings could not be saved: %1</source>
        <translation>Einstellungen konnten nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>auto retry at %1</source>
        <translation>Auto-Retry um %1</translation>
    </message>
</context>
<context>
    <name>lumora::TrayIcon</name>
    <message>
        <source>Open window</source>
        <translation>Fenster öffnen</translation>
    </message>
    <message>
        <source>Pause watching</source>
        <translation>Überwachung pausieren</translation>
    </message>
    <message>
        <source>Start watching</source>
        <translation>Überwachung starten</translation>
    </message>
    <message>
        <source>Retry failed</source>
        <translation>Fehlgeschlagene erneut versuchen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Uploader menu</source>
        <translation>Uploader-Menü</translation>
    </message>
</context>
<context>
    <name>lumora::UploadsAtOnceChoice</name>
    <message>
        <source>Uploads at the same time</source>
        <translation>Gleichzeitige Uploads</translation>
    </message>
</context>
</TS>
