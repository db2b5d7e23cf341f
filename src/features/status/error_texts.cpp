/*
 * Turns an AppError into a translated text for the user. localizedError() picks one of two
 * vocabularies by context. eventLoadingWords() maps the kind alone to advice, while statusWords()
 * first asks wordsByCircumstance(), then searches the table kWords, and last falls back to the
 * error's own detail. The table holds source texts, which are translated at lookup and then filled
 * with the path or detail. Nothing here keeps state between calls.
 */
#include "features/status/error_texts.h"

#include "core/uploader/lasting_failure.h"
#include "ui/l10n/app_localizations.h"

#include <QCoreApplication>

#include <cerrno>
#include <optional>

namespace lumora {

namespace {

// Gives the free functions below a tr() in the translation context ErrorTexts. The entries of
// kWords name the same context as a string; if the two differed, statusWords() would not find
// their translations.
struct ErrorTexts {
    Q_DECLARE_TR_FUNCTIONS(ErrorTexts)
};

// Why the file system refused, for the numbers a person meets in practice.
QString fileSystemReason(int errorNumber)
{
    // The result is a clause, not a sentence, because wordsByCircumstance() puts it after a colon:
    // ENOENT for /a/b.jpg reads "Cannot read /a/b.jpg: it is not there".
    switch (errorNumber) {
    case ENOENT:
        return ErrorTexts::tr("it is not there");
    case ENOTDIR:
        return ErrorTexts::tr("a part of the path is not a folder");
    case EISDIR:
        return ErrorTexts::tr("it is a folder");
    case ENAMETOOLONG:
        return ErrorTexts::tr("the name is too long");
    case ELOOP:
        return ErrorTexts::tr("too many links in the path");
    case EIO:
        return ErrorTexts::tr("the disk reports a read error");
    // Linux's openat2() gives EXDEV when a path resolves outside the directory it was confined to;
    // these words rest on that meaning, not on the usual one of a link across devices.
    case EXDEV:
        return ErrorTexts::tr("it leads out of the watched folder");
    case EMFILE:
    case ENFILE:
        return ErrorTexts::tr("too many files are open");
    case ENOMEM:
        return ErrorTexts::tr("not enough memory");
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case ETIMEDOUT:
        return ErrorTexts::tr("the network drive does not answer");
    case ENODEV:
    case ENXIO:
        return ErrorTexts::tr("the drive is not there");
    default:
        break;
    }
    return ErrorTexts::tr("the file system reports an error");
}

// A refusal that every upload meets until the user changes the setup.
QString lastingStatusText(const AppError& error)
{
    // Only errors that passed failsEveryUpload() come here, so each code except 404 is put down to
    // the key: 401 would read "The service refuses the API key (HTTP 401)".
    if (error.code == 404) {
        return ErrorTexts::tr("The service no longer has the target event (HTTP 404). Open Setup and choose an "
                              "event.");
    }
    return ErrorTexts::tr("The service refuses the API key (HTTP %1). Open Setup and enter a valid API key.")
        .arg(error.code);
}

// What a text of kWords is filled with.
enum class Fill { nothing, path, detail, pathAndDetail };

// One row of kWords. The text reaches tr() through a variable, where the string extractor cannot
// see it, so each literal is marked with QT_TRANSLATE_NOOP. The fill has to agree with the
// placeholders in the text: a %1 in a row marked Fill::nothing would be shown as it stands.
struct KindWords {
    ErrorKind kind;
    const char* text; // the English source text in the context ErrorTexts
    Fill fill;
};

// The kinds whose words take no more than the error's path and detail; the ones
// that depend on its code or on what it holds are in wordsByCircumstance().
constexpr KindWords kWords[] = {
    {ErrorKind::missingSetup, QT_TRANSLATE_NOOP("ErrorTexts", "Missing watch folder, API key, or target event."),
     Fill::nothing},
    {ErrorKind::watchFolderMissing, QT_TRANSLATE_NOOP("ErrorTexts", "Watch folder does not exist."), Fill::nothing},
    {ErrorKind::watchFolderNoAccess,
     QT_TRANSLATE_NOOP("ErrorTexts", "No access to watch folder. Please reselect the folder."), Fill::nothing},
    {ErrorKind::noFileTypesSelected, QT_TRANSLATE_NOOP("ErrorTexts", "No file types selected."), Fill::nothing},
    {ErrorKind::notAPlainFile, QT_TRANSLATE_NOOP("ErrorTexts", "Cannot read %1: it is not a plain file"), Fill::path},
    {ErrorKind::fileShrank, QT_TRANSLATE_NOOP("ErrorTexts", "%1 became shorter while it was uploaded"), Fill::path},
    {ErrorKind::watchLimitReached,
     QT_TRANSLATE_NOOP("ErrorTexts",
                       "Too many folders to watch for changes: some are checked every 2 seconds instead, "
                       "which costs more processor time and battery (first one: %1). Raising the system's "
                       "limit fs.inotify.max_user_watches avoids this."),
     Fill::path},
    {ErrorKind::fileNotReady, QT_TRANSLATE_NOOP("ErrorTexts", "File not ready (timeout)."), Fill::nothing},
    {ErrorKind::fileChanged,
     QT_TRANSLATE_NOOP("ErrorTexts", "The file changed while it was being uploaded; this version was not confirmed "
                                     "and the newer one will be uploaded."),
     Fill::nothing},
    {ErrorKind::notConfirmed, QT_TRANSLATE_NOOP("ErrorTexts", "confirmUpload returned false."), Fill::nothing},
    {ErrorKind::apiKeyMissing,
     QT_TRANSLATE_NOOP("ErrorTexts", "No API key is set up. Open Setup and enter the API key of your account."),
     Fill::nothing},
    {ErrorKind::eventMissing, QT_TRANSLATE_NOOP("ErrorTexts", "No target event is chosen. Open Setup and choose an event."),
     Fill::nothing},
    {ErrorKind::serviceUnreachable, QT_TRANSLATE_NOOP("ErrorTexts", "Could not reach the service: %1"), Fill::detail},
    {ErrorKind::serviceTimedOut, QT_TRANSLATE_NOOP("ErrorTexts", "The service did not answer in time: %1"),
     Fill::detail},
    {ErrorKind::serviceFailed, QT_TRANSLATE_NOOP("ErrorTexts", "The request to the service failed: %1"), Fill::detail},
    {ErrorKind::serviceStalled, QT_TRANSLATE_NOOP("ErrorTexts", "The request to the service failed: %1"),
     Fill::detail},
    {ErrorKind::serviceUntrusted,
     QT_TRANSLATE_NOOP("ErrorTexts",
                       "The connection to the service is not trusted: its certificate could not be verified "
                       "(a network that intercepts secure connections can cause this). No upload can go "
                       "through it: %1"),
     Fill::detail},
    {ErrorKind::unexpectedReply, QT_TRANSLATE_NOOP("ErrorTexts", "Unexpected reply from the service."), Fill::nothing},
    {ErrorKind::journalLocked,
     QT_TRANSLATE_NOOP("ErrorTexts", "The upload journal %1 is in use by another program (is the app running "
                                     "twice?). This session keeps its uploads in memory only."),
     Fill::path},
    {ErrorKind::journalUnwritable,
     QT_TRANSLATE_NOOP("ErrorTexts",
                       "The upload journal %1 cannot be written. This session keeps its uploads in memory only."),
     Fill::path},
    {ErrorKind::journalTooNew,
     QT_TRANSLATE_NOOP("ErrorTexts", "The upload journal %1 was written by a newer version of the app. It was left "
                                     "as it is; this session keeps its uploads in memory only."),
     Fill::path},
    {ErrorKind::journalWriteFailed,
     QT_TRANSLATE_NOOP("ErrorTexts", "Writing the upload journal %1 failed (%2). Uploads go on, but they may not "
                                     "survive a restart."),
     Fill::pathAndDetail},
    {ErrorKind::preferencesUnreadable,
     QT_TRANSLATE_NOOP("ErrorTexts", "The settings file %1 is not a valid settings file."), Fill::path},
    {ErrorKind::preferencesUnwritable, QT_TRANSLATE_NOOP("ErrorTexts", "The settings file %1 cannot be written."),
     Fill::path},
    {ErrorKind::secretStoreFailed, QT_TRANSLATE_NOOP("ErrorTexts", "The system keyring refused: %1"), Fill::detail},
};

// Expects a text that is already translated, since the placeholders are replaced here and a filled
// text would no longer match its entry in the translations.
QString filled(const QString& text, Fill fill, const AppError& error)
{
    switch (fill) {
    case Fill::nothing:
        break;
    case Fill::path:
        return text.arg(error.path);
    case Fill::detail:
        return text.arg(error.detail);
    case Fill::pathAndDetail:
        // Both values go in with one call. With chained calls, a path that itself contains "%1"
        // would have the detail put inside it, and the real %2 would be left over.
        return text.arg(error.path, error.detail);
    }
    return text;
}

// The words of the kinds whose text depends on the error's code or on what it holds.
std::optional<QString> wordsByCircumstance(const AppError& error)
{
    // An empty result sends statusWords() on to kWords. A kind with a case here never gets that
    // far, so a table row for it would have no effect.
    switch (error.kind) {
    case ErrorKind::accessDenied:
        // The code is an errno value for this kind and the next. EPERM gets its own words; every
        // other value reads as permission denied.
        if (error.code == EPERM) {
            return ErrorTexts::tr("No access to %1: operation not permitted").arg(error.path);
        }
        return ErrorTexts::tr("No access to %1: permission denied").arg(error.path);
    case ErrorKind::fileSystem:
        return ErrorTexts::tr("Cannot read %1: %2").arg(error.path, fileSystemReason(error.code));
    case ErrorKind::foldersTooDeep:
        // The code is the depth limit here. It is turned into a string so that both values fit the
        // one arg() call that takes strings only.
        return ErrorTexts::tr("Folders nested more than %1 levels deep below the watched folder are not watched "
                              "(first one: %2).")
            .arg(QString::number(error.code), error.path);
    case ErrorKind::folderSkipped:
        // The code is a count here: 3 gives "3 folders below the watched folder" with the path as
        // the first of them, while 1 or less gives the sentence that names the single folder.
        if (error.code > 1) {
            return ErrorTexts::tr("%1 folders below the watched folder cannot be read and are skipped (first "
                                  "one: %2).")
                .arg(QString::number(error.code), error.path);
        }
        return ErrorTexts::tr("The folder %1 cannot be read and is skipped.").arg(error.path);
    case ErrorKind::journalCorrupt:
        // For this kind the detail is the place the journal was moved to. Left empty, it selects
        // the words that mention neither a move nor a new journal.
        if (error.detail.isEmpty()) {
            return ErrorTexts::tr("The upload journal %1 could not be read. This session keeps its uploads in memory "
                                  "only.")
                .arg(error.path);
        }
        return ErrorTexts::tr("The upload journal %1 could not be read. It was moved to %2 and a new one was started; "
                              "the uploads it held are not restored.")
            .arg(error.path, error.detail);
    default:
        break;
    }
    // Reached only by kinds without a case above. Lasting failures are sorted out first because
    // they need a step from the user; the others just report what came back, so a 503 that is not
    // lasting, with the detail "Busy", ends in "HTTP status 503 (Busy)."
    if (isServiceStatus(error.kind)) {
        if (failsEveryUpload(error)) {
            return lastingStatusText(error);
        }
        return ErrorTexts::tr("The service answered with HTTP status %1 (%2).")
            .arg(QString::number(error.code), error.detail);
    }
    return std::nullopt;
}

// The words of the status screen, its banners and cards, the history and the
// notifications.
QString statusWords(const AppError& error)
{
    if (std::optional<QString> words = wordsByCircumstance(error)) {
        return *std::move(words);
    }
    // The first matching row wins, so a second row for the same kind would never be used. A kind
    // with no row falls through to the detail, which is shown untranslated and may be empty.
    for (const KindWords& entry : kWords) {
        if (entry.kind == error.kind) {
            // Translated on each call rather than in the constant table, so the words follow the
            // translator installed at that moment.
            return filled(ErrorTexts::tr(entry.text), entry.fill, error);
        }
    }
    return error.detail; // other: its own text
}

// The words of the setup screen when the events could not be loaded: what to do next.
QString eventLoadingWords(const AppError& error)
{
    // The kind alone decides; code, path and detail are not shown. A kind without a case, such as
    // a file system error, ends in the general request to check the input.
    switch (error.kind) {
    case ErrorKind::apiKeyNotSent:
        return ErrorTexts::tr("Missing API key. Please enter your API key.");
    case ErrorKind::apiKeyDisabled:
        return ErrorTexts::tr("The API key is disabled.");
    case ErrorKind::apiKeyRejected:
        return ErrorTexts::tr("Invalid API key. Please check your key.");
    case ErrorKind::rateLimited:
        return ErrorTexts::tr("Too many requests. Please wait and try again.");
    case ErrorKind::serverFailed:
        return ErrorTexts::tr("Lumora server error. Please try again later.");
    // Both kinds lead to the same advice here, whereas the status words keep them apart and add
    // the detail.
    case ErrorKind::serviceUnreachable:
    case ErrorKind::serviceTimedOut:
        return ErrorTexts::tr("Could not reach the API. Please check your internet connection.");
    case ErrorKind::serviceUntrusted:
        return ErrorTexts::tr("The connection to the API is not trusted: its certificate could not be verified.");
    default:
        return ErrorTexts::tr("Could not load events. Please check your input.");
    }
}

} // namespace

QString localizedError(const AppError& error, ErrorContext context)
{
    // The same error can read differently: serviceTimedOut gives the advice to check the
    // connection while events are loading, and "The service did not answer in time" with its
    // detail in any other context.
    return context == ErrorContext::loadingEvents ? eventLoadingWords(error) : statusWords(error);
}

} // namespace lumora
