// The status screen's rules that depend only on values: permission recognition,
// errors in words, status lines and times.

#include "app/app_controller.h"
#include "features/status/error_texts.h"
#include "features/status/status_screen.h"
#include "ui/l10n/app_localizations.h"

#include <QTest>

#include <cerrno>

using namespace lumora;

namespace {

// Checks the pure rules of the status screen: which errors count as permission problems or belong
// in the banner, how errors and upload states read in English and German, and how times are
// printed. Small builders assemble errors and queue items from fixed values, and the data-driven
// tests pass them straight to StatusScreen's static functions or to localizedError, so no screen
// or controller is created. The language is shared state: a test installs the localization first
// and only then asks for a text, because the text follows whichever language was installed last.
UploadQueueItem item(UploadStatus status, std::int64_t attempts, std::optional<QDateTime> nextRetryAt,
                     std::optional<AppError> lastError)
{
    UploadQueueItem result;
    result.id = "/w/a.jpg|2048|1";
    result.path = "/w/a.jpg";
    result.fileName = "a.jpg";
    result.status = status;
    result.attempts = attempts;
    result.createdAt = QDateTime(QDate(2026, 6, 1), QTime(9, 0));
    result.updatedAt = QDateTime(QDate(2026, 6, 1), QTime(9, 7));
    // Both optionals arrive by value, so they can be moved into the result; a row that passes a
    // named constant such as noRetry keeps its own copy for the next row.
    result.nextRetryAt = std::move(nextRetryAt);
    result.lastError = std::move(lastError);
    return result;
}

// The parameters are ordered by how often rows need them (path, code, detail), while AppError is
// filled as kind, detail, path, code and a final flag. Keep the two orders apart when adding a
// field: path and detail are both QString, so a swap would still compile. The final false marks an
// error that did not come from a folder scan.
std::optional<AppError> error(ErrorKind kind, const QString& path = {}, int code = 0, const QString& detail = {})
{
    return AppError{kind, detail, path, code, false};
}

// Differs from error() in the final true, the flag that marks a scan failure. With the same kind
// and path, that flag is what separates a scanner row from an upload row in the tests below.
std::optional<AppError> scanError(ErrorKind kind, const QString& path, int code)
{
    return AppError{kind, {}, path, code, true};
}

// A free text is an error of kind other whose words sit in detail, with no path and code 0. Rows
// use it for messages that have no kind of their own.
std::optional<AppError> text(const QString& detail)
{
    return error(ErrorKind::other, {}, 0, detail);
}

} // namespace

// Qt Test pairs each function with the one of the same name ending in _data and runs it once for
// each row added there. QFETCH looks a column up by name and type, so renaming a column or
// changing its type must be done in both halves. Moc must see the class for the private slots to
// be found.
class StatusTextsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The card that offers another folder keys on the kind of the error, never on its words.
    void recognisesPermissionErrors_data()
    {
        QTest::addColumn<std::optional<AppError>>("error");
        QTest::addColumn<bool>("permission");
        // The value streamed in must have exactly the column's type, so the absent case is written
        // as an empty std::optional<AppError> and not as std::nullopt.
        QTest::addRow("absent") << std::optional<AppError>() << false;
        QTest::addRow("no-access code") << error(ErrorKind::watchFolderNoAccess) << true;
        QTest::addRow("missing folder code") << error(ErrorKind::watchFolderMissing) << false;
        QTest::addRow("missing setup code") << error(ErrorKind::missingSetup) << false;
        QTest::addRow("no file types code") << error(ErrorKind::noFileTypesSelected) << false;
        // EPERM and EACCES are different numbers for a refusal, yet both arrive as accessDenied
        // and must give the same answer. The upload row below has the scan flag unset and still
        // expects true, so the flag must not decide this either.
        QTest::addRow("scanner: operation not permitted")
            << scanError(ErrorKind::accessDenied, "/w/locked", EPERM) << true;
        QTest::addRow("scanner: permission denied") << scanError(ErrorKind::accessDenied, "/w/locked", EACCES) << true;
        QTest::addRow("upload: file denied") << error(ErrorKind::accessDenied, "/w/a.jpg", EACCES) << true;
        // A scan failure is not enough to count as a permission problem: ENAMETOOLONG comes as
        // fileSystem, and choosing another folder is not offered for it.
        QTest::addRow("scanner: other file system failure")
            << scanError(ErrorKind::fileSystem, "/w/deep", ENAMETOOLONG) << false;
        QTest::addRow("service unreachable") << error(ErrorKind::serviceUnreachable, {}, 0, "Connection refused")
                                             << false;
        QTest::addRow("a text that merely names the words")
            << text("PathAccessException: operation not permitted") << false;
    }
    void recognisesPermissionErrors()
    {
        QFETCH(std::optional<AppError>, error);
        QFETCH(bool, permission);
        QCOMPARE(StatusScreen::_isPermissionError(error), permission);
    }

    // The texts fixed word for word, exactly, in both languages. Every other
    // text is checked by the translation checks (complete .ts files, nothing on screen
    // left untranslated).
    void quotedTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<AppError>("error");
        QTest::addColumn<bool>("loadingEvents");
        QTest::addColumn<QString>("shown");
        // Adds two rows per call, so "missing setup" becomes "en missing setup" and "de missing
        // setup", and neither language can be left out by accident. The code comes last with a
        // default of 0 because several kinds carry no HTTP status. fromUtf8 decodes the literals
        // so that umlauts compare as characters.
        const auto row = [](const char* name, ErrorKind kind, bool loading, const char* english, const char* german,
                            int code = 0) {
            const AppError value{kind, {}, {}, code, false};
            QTest::addRow("en %s", name) << "en" << value << loading << QString::fromUtf8(english);
            QTest::addRow("de %s", name) << "de" << value << loading << QString::fromUtf8(german);
        };
        row("missing setup", ErrorKind::missingSetup, false, "Missing watch folder, API key, or target event.",
            "Überwachter Ordner, API-Schlüssel oder Ziel-Event fehlt.");
        row("folder missing", ErrorKind::watchFolderMissing, false, "Watch folder does not exist.",
            "Überwachter Ordner existiert nicht.");
        row("no access", ErrorKind::watchFolderNoAccess, false, "No access to watch folder. Please reselect the folder.",
            "Kein Zugriff auf den überwachten Ordner. Bitte Ordner erneut auswählen.");
        row("no file types", ErrorKind::noFileTypesSelected, false, "No file types selected.",
            "Keine Dateitypen ausgewählt.");
        row("not ready", ErrorKind::fileNotReady, false, "File not ready (timeout).",
            "Datei nicht bereit (Zeitüberschreitung).");
        row("not confirmed", ErrorKind::notConfirmed, false, "confirmUpload returned false.",
            "Der Dienst hat den Upload nicht bestätigt.");
        // From here on the rows pass loading as true, which selects the wording used while events
        // are loaded. The status (400 here) travels in the error's code, but the expected text
        // does not show it.
        row("400", ErrorKind::apiKeyNotSent, true, "Missing API key. Please enter your API key.",
            "API-Schlüssel fehlt. Bitte API-Schlüssel eintragen.", 400);
        row("disabled", ErrorKind::apiKeyDisabled, true, "The API key is disabled.", "Der API-Schlüssel ist deaktiviert.",
            403);
        row("rejected", ErrorKind::apiKeyRejected, true, "Invalid API key. Please check your key.",
            "Ungültiger API-Schlüssel. Bitte prüfen.", 401);
        row("429", ErrorKind::rateLimited, true, "Too many requests. Please wait and try again.",
            "Zu viele Anfragen. Bitte kurz warten und erneut versuchen.", 429);
        row("5xx", ErrorKind::serverFailed, true, "Lumora server error. Please try again later.",
            "Serverfehler bei Lumora. Bitte später erneut versuchen.", 503);
        row("unreachable", ErrorKind::serviceUnreachable, true,
            "Could not reach the API. Please check your internet connection.",
            "Keine Verbindung zur API. Bitte Internetverbindung prüfen.");
        // A timeout must read exactly like an unreachable service here: two kinds share one text
        // in each language.
        row("timed out", ErrorKind::serviceTimedOut, true, "Could not reach the API. Please check your internet connection.",
            "Keine Verbindung zur API. Bitte Internetverbindung prüfen.");
        // The general text for loading events. A status without a kind of its own, such as 404,
        // and a reply in an unexpected format both end up with it.
        row("other status", ErrorKind::serviceStatus, true, "Could not load events. Please check your input.",
            "Events konnten nicht geladen werden. Bitte Eingaben prüfen.", 404);
        row("reply format", ErrorKind::unexpectedReply, true, "Could not load events. Please check your input.",
            "Events konnten nicht geladen werden. Bitte Eingaben prüfen.");
    }
    void quotedTexts()
    {
        QFETCH(QString, language);
        QFETCH(AppError, error);
        QFETCH(bool, loadingEvents);
        // Installing has to come before the call below, otherwise the text would come out in the
        // language the previous row left behind.
        lookupAppLocalizations(language).install();
        // QTEST compares with the "shown" column of the current row directly, which is why that
        // column is not fetched above. The bool is turned into the context here so that the table
        // stays readable.
        QTEST(localizedError(error, loadingEvents ? ErrorContext::loadingEvents : ErrorContext::status), "shown");
    }

    // The controller's error: nothing when absent, a scan's failure behind its prefix,
    // a free text as it came.
    void controllerErrorLine_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::optional<AppError>>("error");
        QTest::addColumn<QString>("shown");
        QTest::addRow("absent") << "en" << std::optional<AppError>() << "";
        // The expected line has three parts: the scanner prefix, the sentence naming /w/locked,
        // and the words for EPERM. The prefix is due to the scan flag, since error() with the same
        // kind would describe a refused file without a scan.
        QTest::addRow("en scanner: operation not permitted")
            << "en" << scanError(ErrorKind::accessDenied, "/w/locked", EPERM)
            << "Scanner error: No access to /w/locked: operation not permitted";
        QTest::addRow("de scanner: read error")
            << "de" << scanError(ErrorKind::fileSystem, "/w/disk", EIO)
            << "Fehler beim Durchsuchen des Ordners: /w/disk kann nicht gelesen werden: der Datenträger meldet "
               "einen Lesefehler";
        // The language is German but the English words stay: a text of kind other has no
        // translation to look up, so its detail is shown as it is.
        QTest::addRow("free text unchanged") << "de" << text("Connection refused") << "Connection refused";
    }
    void controllerErrorLine()
    {
        QFETCH(QString, language);
        QFETCH(std::optional<AppError>, error);
        QFETCH(QString, shown);
        lookupAppLocalizations(language).install();
        QCOMPARE(StatusScreen::_localizedControllerError(error), shown);
    }

    // The banner holds the coded and the scanner errors; an upload failure shows on
    // its card only.
    void bannerErrors_data()
    {
        QTest::addColumn<std::optional<AppError>>("error");
        QTest::addColumn<bool>("inBanner");
        QTest::addRow("absent") << std::optional<AppError>() << false;
        // The four setup errors carry no scan flag, path or code, so the kind alone has to bring
        // them into the banner.
        QTest::addRow("missing setup") << error(ErrorKind::missingSetup) << true;
        QTest::addRow("folder missing") << error(ErrorKind::watchFolderMissing) << true;
        QTest::addRow("no access") << error(ErrorKind::watchFolderNoAccess) << true;
        QTest::addRow("no file types") << error(ErrorKind::noFileTypesSelected) << true;
        QTest::addRow("scanner error") << scanError(ErrorKind::fileSystem, "/w", EIO) << true;
        QTest::addRow("folders too deep") << scanError(ErrorKind::foldersTooDeep, "/w/a/b", 64) << true;
        // The code is 0 here, 64 in the row above and EIO before that: a scan failure belongs in
        // the banner whatever number it carries.
        QTest::addRow("watch limit") << scanError(ErrorKind::watchLimitReached, "/w/a", 0) << true;
        QTest::addRow("upload failure") << error(ErrorKind::serviceStatus, {}, 500, "POST https://s/getuploadurl")
                                        << false;
        // The detail contains "Scanner error:", but the scan flag is false and the kind is other.
        // A check that searched the text for the prefix would wrongly answer true.
        QTest::addRow("upload failure naming the scanner") << text("Upload failed. Scanner error: x") << false;
    }
    void bannerErrors()
    {
        QFETCH(std::optional<AppError>, error);
        QFETCH(bool, inBanner);
        QCOMPARE(StatusScreen::isBannerError(error), inBanner);
    }
    // Every kind reads as words in both languages: it names the file it concerns, is
    // German in the German window, and shows no code, exception name or error number.
    void errorTextsAreReadable_data()
    {
        QTest::addColumn<std::optional<AppError>>("error");
        QTest::addColumn<bool>("namesPath");
        const QString path = QStringLiteral("/w/a.jpg");
        QTest::addRow("access denied") << error(ErrorKind::accessDenied, path, EACCES) << true;
        QTest::addRow("not permitted") << error(ErrorKind::accessDenied, path, EPERM) << true;
        QTest::addRow("name too long") << error(ErrorKind::fileSystem, path, ENAMETOOLONG) << true;
        QTest::addRow("link loop") << error(ErrorKind::fileSystem, path, ELOOP) << true;
        // EDOM stands for a number that has no wording of its own. The text must still be made of
        // words, name the path and leave the number out.
        QTest::addRow("unlisted number") << error(ErrorKind::fileSystem, path, EDOM) << true;
        QTest::addRow("not a plain file") << error(ErrorKind::notAPlainFile, path) << true;
        QTest::addRow("file shrank") << error(ErrorKind::fileShrank, path) << true;
        QTest::addRow("folders too deep") << error(ErrorKind::foldersTooDeep, path, 64) << true;
        QTest::addRow("watch limit") << error(ErrorKind::watchLimitReached, path) << true;
        QTest::addRow("not ready") << error(ErrorKind::fileNotReady) << false;
        // This error has a path but its text is expected not to show it, unlike the file errors
        // above. The false is therefore a real check here, while in the rows without a path it
        // follows from the path being empty.
        QTest::addRow("changed") << error(ErrorKind::fileChanged, path) << false;
        QTest::addRow("not confirmed") << error(ErrorKind::notConfirmed) << false;
        QTest::addRow("no key") << error(ErrorKind::apiKeyMissing) << false;
        QTest::addRow("no event") << error(ErrorKind::eventMissing) << false;
        // The status may appear in this text, as may the depth 64 in "folders too deep"; the test
        // function exempts exactly these two kinds from its ban on numbers.
        QTest::addRow("status") << error(ErrorKind::serviceStatus, {}, 503, "PUT https://storage/x") << false;
        QTest::addRow("unreachable") << error(ErrorKind::serviceUnreachable, {}, 0, "Connection refused") << false;
        QTest::addRow("timed out") << error(ErrorKind::serviceTimedOut, {}, 0, "no reply in 60 s") << false;
        QTest::addRow("transport") << error(ErrorKind::serviceFailed, {}, 0, "TLS handshake failed") << false;
    }
    void errorTextsAreReadable()
    {
        QFETCH(std::optional<AppError>, error);
        QFETCH(bool, namesPath);
        // Each text is made directly after its own language is installed. Installing both
        // languages first would give the German text twice. No row holds an absent error, so
        // dereferencing it is valid.
        lookupAppLocalizations("en").install();
        const QString english = localizedError(*error);
        lookupAppLocalizations("de").install();
        const QString german = localizedError(*error);
        QVERIFY(!english.isEmpty());
        // A kind whose translation was forgotten would give the same text in both languages and
        // fail here, with that text as the message.
        QVERIFY2(english != german, qPrintable(english));
        for (const QString& shown : {english, german}) {
            // The test for an empty path is needed because QString::contains returns true for an
            // empty string; without it, errors that have no path would seem to name one.
            QCOMPARE(!error->path.isEmpty() && shown.contains(error->path), namesPath);
            for (const char* technical : {"Exception", "errno", "err_", "OS Error"}) {
                QVERIFY2(!shown.contains(QLatin1String(technical)), qPrintable(shown));
            }
            const bool showsNumber = error->kind == ErrorKind::serviceStatus || error->kind == ErrorKind::foldersTooDeep;
            // A code of 0 means there is no number to look for. Otherwise the digits must not
            // occur anywhere in the text: with EACCES, which is 13 on Linux, a text containing
            // "13" fails. The sample path has no digits, so it cannot trigger this by itself.
            if (error->code != 0 && !showsNumber) {
                QVERIFY2(!shown.contains(QString::number(error->code)), qPrintable(shown));
            }
        }
    }

    void statusLines_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<UploadQueueItem>("item");
        QTest::addColumn<QString>("line");
        // The 59 seconds are deliberate: the expected lines say 09:07, so seconds must be dropped
        // and not rounded up to 09:08.
        const QDateTime at0907(QDate(2026, 6, 1), QTime(9, 7, 59));
        const std::optional<QDateTime> noRetry;
        const std::optional<AppError> noError;
        QTest::addRow("queued en") << "en" << item(UploadStatus::queued, 0, noRetry, noError) << "Queued";
        QTest::addRow("queued de") << "de" << item(UploadStatus::queued, 0, noRetry, noError) << "Eingereiht";
        QTest::addRow("uploading de") << "de" << item(UploadStatus::uploading, 1, noRetry, noError) << "Lädt hoch";
        QTest::addRow("done en") << "en" << item(UploadStatus::done, 1, noRetry, noError) << "Done";
        QTest::addRow("done de") << "de" << item(UploadStatus::done, 1, noRetry, noError) << "Erledigt";
        // With a retry time set, the time goes into the brackets and the message follows after a
        // colon. Compare the rows without a retry time, where the message may itself stand in the
        // brackets.
        QTest::addRow("failed, retry before ten o'clock, en")
            << "en" << item(UploadStatus::failed, 1, at0907, text("boom")) << "Failed (auto retry at 09:07): boom";
        QTest::addRow("failed, retry, no message, de")
            << "de" << item(UploadStatus::failed, 1, at0907, noError) << "Fehlgeschlagen (Auto-Retry um 09:07)";
        QTest::addRow("failed, retry, empty message counts as none")
            << "en" << item(UploadStatus::failed, 2, at0907, text("")) << "Failed (auto retry at 09:07)";
        // Without a retry time the number of attempts decides the wording: 10 and 12 read as
        // retries used up, while 3 below gives only the message in brackets.
        QTest::addRow("max retries en")
            << "en" << item(UploadStatus::failed, 10, noRetry, text("HTTP 500")) << "Failed (max retries reached): HTTP 500";
        QTest::addRow("max retries de")
            << "de" << item(UploadStatus::failed, 12, noRetry, noError)
            << "Fehlgeschlagen (Maximale Retry-Versuche erreicht)";
        QTest::addRow("failed, no retry, fewer attempts")
            << "en" << item(UploadStatus::failed, 3, noRetry, text("gone")) << "Failed (gone)";
        // The state is queued, not failed, yet the error of the earlier attempt is still shown.
        // Clearing or ignoring the error for queued items would lose the "(timeout)".
        QTest::addRow("requeued item keeps its message")
            << "en" << item(UploadStatus::queued, 2, noRetry, text("timeout")) << "Queued (timeout)";
        // The attempt count is 0, so a file that was not ready has used no attempt, and the retry
        // time must still be announced. The message comes from the error's kind and is therefore
        // translated, as the German row below shows.
        QTest::addRow("not ready en")
            << "en" << item(UploadStatus::failed, 0, at0907, error(ErrorKind::fileNotReady))
            << "Failed (auto retry at 09:07): File not ready (timeout).";
        QTest::addRow("not ready de")
            << "de" << item(UploadStatus::failed, 0, at0907, error(ErrorKind::fileNotReady))
            << "Fehlgeschlagen (Auto-Retry um 09:07): Datei nicht bereit (Zeitüberschreitung).";
        QTest::addRow("not confirmed en")
            << "en" << item(UploadStatus::failed, 1, at0907, error(ErrorKind::notConfirmed))
            << "Failed (auto retry at 09:07): confirmUpload returned false.";
        // Two texts are joined here: the note on used-up retries, then the error sentence with
        // path and reason. Both must be in the installed language.
        QTest::addRow("denied file de, max retries")
            << "de" << item(UploadStatus::failed, 10, noRetry, error(ErrorKind::accessDenied, "/w/a.jpg", EACCES))
            << "Fehlgeschlagen (Maximale Retry-Versuche erreicht): Kein Zugriff auf /w/a.jpg: Zugriff verweigert";
    }
    void statusLines()
    {
        QFETCH(QString, language);
        QFETCH(UploadQueueItem, item);
        QFETCH(QString, line);
        lookupAppLocalizations(language).install();
        QCOMPARE(StatusScreen::_statusLabel(item), line);
    }

    void offlineLine_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<QDateTime>("lastTry"); // invalid: none
        QTest::addColumn<QString>("line");
        const QDateTime at1432(QDate(2026, 6, 1), QTime(14, 32, 10));
        QTest::addRow("en") << "en" << 12 << at1432
                            << "Offline: 12 uploads wait for the connection (last try 14:32)";
        QTest::addRow("de") << "de" << 12 << at1432
                            << "Offline: 12 Uploads warten auf die Verbindung (letzter Versuch 14:32)";
        // One upload needs its own sentence in both languages, since the noun and the verb change:
        // "1 upload waits" against "12 uploads wait".
        QTest::addRow("one en") << "en" << 1 << at1432 << "Offline: 1 upload waits for the connection (last try 14:32)";
        QTest::addRow("one de") << "de" << 1 << at1432
                                << "Offline: 1 Upload wartet auf die Verbindung (letzter Versuch 14:32)";
        // Without a last try the whole bracket goes away, not just the time inside it.
        QTest::addRow("no try yet") << "en" << 3 << QDateTime()
                                    << "Offline: 3 uploads wait for the connection";
    }
    void offlineLine()
    {
        QFETCH(QString, language);
        QFETCH(int, waiting);
        QFETCH(QDateTime, lastTry);
        QFETCH(QString, line);
        // The table uses a plain QDateTime to keep its rows short; an invalid one is turned into
        // nullopt here because _offlineLine takes an optional.
        const std::optional<QDateTime> tried = lastTry.isValid() ? std::optional(lastTry) : std::nullopt;
        lookupAppLocalizations(language).install();
        QCOMPARE(StatusScreen::_offlineLine(waiting, tried), line);
    }

    // The three times cover the padding of single digits, midnight as 00:00 on a 24-hour clock,
    // and 23:59:59, which must stay 23:59 and not roll over to the next day.
    void timesHaveLeadingZeros()
    {
        QCOMPARE(StatusScreen::formatTime(QDateTime(QDate(2026, 1, 2), QTime(9, 7))), QString("09:07"));
        QCOMPARE(StatusScreen::formatTime(QDateTime(QDate(2026, 1, 2), QTime(0, 0))), QString("00:00"));
        QCOMPARE(StatusScreen::formatTime(QDateTime(QDate(2026, 1, 2), QTime(23, 59, 59))), QString("23:59"));
    }
};

// Gives this test a program and main of its own. The moc include has to follow the class, because
// a Q_OBJECT class defined in a source file gets its meta-object code that way.
QTEST_MAIN(StatusTextsTest)
#include "status_texts_test.moc"
