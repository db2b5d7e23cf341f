/*
 * Keeps the stored names of the error kinds and turns any exception into either readable text or
 * an AppError. errorText and errorValue work the same way: they look for our own Error first, then
 * the platform's SystemError, then an exception wrapped by Qt on its way out of a worker thread,
 * and fall back to what(). Their exception_ptr overloads rethrow to get at the object and then
 * call the reference overloads, so the two call each other until the wrapping is gone. Names and
 * kinds are translated both ways through one table, which is checked for its size when compiling.
 */
#include "core/error.h"

#include "platform/system_error.h"

#include <QUnhandledException>

#include <iterator>
#include <utility>

namespace lumora {

namespace {

// Ties a kind to its Latin-1 name. Both directions of the translation search these pairs, so their
// order in the table does not matter.
struct KindName {
    ErrorKind kind;
    const char* name;
};

// Stored in journals and history files: a name, once given, never changes.
constexpr KindName kKindNames[] = {
    {ErrorKind::missingSetup, "err_missing_setup"},
    {ErrorKind::watchFolderMissing, "err_watch_folder_missing"},
    {ErrorKind::watchFolderNoAccess, "err_watch_folder_no_access"},
    {ErrorKind::noFileTypesSelected, "err_no_file_types_selected"},
    {ErrorKind::accessDenied, "err_access_denied"},
    {ErrorKind::fileSystem, "err_file_system"},
    {ErrorKind::notAPlainFile, "err_not_a_plain_file"},
    {ErrorKind::fileShrank, "err_file_shrank"},
    {ErrorKind::foldersTooDeep, "err_folders_too_deep"},
    {ErrorKind::watchLimitReached, "err_watch_limit_reached"},
    {ErrorKind::folderSkipped, "err_folder_skipped"},
    {ErrorKind::fileNotReady, "err_file_not_ready"},
    {ErrorKind::fileChanged, "err_file_changed"},
    {ErrorKind::notConfirmed, "err_not_confirmed"},
    {ErrorKind::apiKeyMissing, "err_api_key_missing"},
    {ErrorKind::eventMissing, "err_event_missing"},
    {ErrorKind::serviceStatus, "err_service_status"},
    {ErrorKind::serviceUnreachable, "err_service_unreachable"},
    {ErrorKind::serviceTimedOut, "err_service_timed_out"},
    {ErrorKind::serviceFailed, "err_service_failed"},
    {ErrorKind::serviceUntrusted, "err_service_untrusted"},
    {ErrorKind::unexpectedReply, "err_unexpected_reply"},
    {ErrorKind::apiKeyRejected, "err_api_key_rejected"},
    {ErrorKind::apiKeyDisabled, "err_api_key_disabled"},
    {ErrorKind::rateLimited, "err_rate_limited"},
    {ErrorKind::serverFailed, "err_server_failed"},
    {ErrorKind::apiKeyNotSent, "err_api_key_not_sent"},
    {ErrorKind::serviceStalled, "err_service_stalled"},
    {ErrorKind::journalCorrupt, "err_journal_corrupt"},
    {ErrorKind::journalLocked, "err_journal_locked"},
    {ErrorKind::journalUnwritable, "err_journal_unwritable"},
    {ErrorKind::journalTooNew, "err_journal_too_new"},
    {ErrorKind::journalWriteFailed, "err_journal_write_failed"},
    {ErrorKind::preferencesUnreadable, "err_preferences_unreadable"},
    {ErrorKind::preferencesUnwritable, "err_preferences_unwritable"},
    {ErrorKind::secretStoreFailed, "err_secret_store_failed"},
    {ErrorKind::other, "err_other"},
};

// Counts on `other` being the last enumerator: its number plus one is then the number of kinds. It
// catches a kind added without a name, but not a kind listed twice in place of another.
static_assert(std::size(kKindNames) == static_cast<std::size_t>(ErrorKind::other) + 1,
              "every ErrorKind needs its stored name in kKindNames");

// What the platform reported, as a value.
AppError systemErrorValue(const SystemError& error)
{
    // A path that is not a plain file is asked about first and carries code 0, so describe() shows
    // no number for it. The other file system failures keep the system's code.
    if (const auto* fileSystem = dynamic_cast<const FileSystemError*>(&error)) {
        if (fileSystem->notAPlainFile()) {
            return AppError{ErrorKind::notAPlainFile, {}, error.path(), 0, false};
        }
        return AppError{fileSystem->isAccessDenied() ? ErrorKind::accessDenied : ErrorKind::fileSystem, {},
                        error.path(), error.code(), false};
    }
    if (const auto* preferences = dynamic_cast<const PreferencesError*>(&error)) {
        return AppError{preferences->problem() == PreferencesError::Problem::notWritable
                            ? ErrorKind::preferencesUnwritable
                            : ErrorKind::preferencesUnreadable,
                        {}, error.path(), error.code(), false};
    }
    // The keyring's words go into the detail and the path stays empty, since no file is concerned.
    if (const auto* secrets = dynamic_cast<const SecretStoreError*>(&error)) {
        return AppError{ErrorKind::secretStoreFailed, secrets->reason(), {}, error.code(), false};
    }
    // A SystemError of no type named above keeps its whole text as the detail, so nothing of the
    // report is lost.
    return AppError{ErrorKind::other, error.text(), error.path(), error.code(), false};
}

} // namespace

// Searches the table from the top; a value outside the enum gets the name of `other` rather than
// an empty string.
QString errorKindName(ErrorKind kind)
{
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) {
            return QString::fromLatin1(entry.name);
        }
    }
    return QStringLiteral("err_other");
}

// The comparison is exact, case included. An unknown name gives nullopt, so the caller chooses
// what it means; the history store reads it as `other`.
std::optional<ErrorKind> errorKindFromName(const QString& name)
{
    for (const KindName& entry : kKindNames) {
        if (name == QLatin1String(entry.name)) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

// A new kind that stands for a refusing status has to be added here by hand: the default takes it
// for false without a compiler warning.
bool isServiceStatus(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::serviceStatus:
    case ErrorKind::apiKeyRejected:
    case ErrorKind::apiKeyDisabled:
    case ErrorKind::rateLimited:
    case ErrorKind::serverFailed:
    case ErrorKind::apiKeyNotSent:
        return true;
    default:
        return false;
    }
}

// Puts the parts together in a fixed order and leaves out the empty ones; code 0 counts as not
// set. A refused file with code 13 reads "err_access_denied /photos/a.jpg [13]", and a detail
// would follow after a colon.
QString AppError::describe() const
{
    QString text = errorKindName(kind);
    if (fromScanner) {
        text += QStringLiteral(" (scan)");
    }
    if (!path.isEmpty()) {
        text += QStringLiteral(" ") + path;
    }
    if (code != 0) {
        text += QStringLiteral(" [%1]").arg(code);
    }
    if (!detail.isEmpty()) {
        text += QStringLiteral(": ") + detail;
    }
    return text;
}

Error::Error(QString text)
    : Error(AppError{ErrorKind::other, text, {}, 0, false}, text)
{
}

// utf8_ is made from the member text_, not from the parameter, which has been moved from by then.
// This needs text_ to stay declared before utf8_ in the class. Keeping the bytes as a member lets
// what() return a pointer that stays valid as long as the exception does.
Error::Error(AppError value, QString text)
    : value_(std::move(value))
    , text_(std::move(text))
    , utf8_(text_.toUtf8())
{
}

QString errorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return own->text();
    }
    if (const auto* system = dynamic_cast<const SystemError*>(&error)) {
        return system->text();
    }
    if (const auto* wrapped = dynamic_cast<const QUnhandledException*>(&error)) {
        // A wrapper without an inner exception falls through to its own what().
        if (wrapped->exception()) {
            return errorText(wrapped->exception());
        }
    }
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is not allowed, so no error gives an empty text here, while
    // errorValue gives "Unknown error".
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

AppError errorValue(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return own->value();
    }
    if (const auto* system = dynamic_cast<const SystemError*>(&error)) {
        return systemErrorValue(*system);
    }
    if (const auto* wrapped = dynamic_cast<const QUnhandledException*>(&error)) {
        if (wrapped->exception()) {
            return errorValue(wrapped->exception());
        }
    }
    // Foreign exceptions are taken to hold UTF-8 in what(); their text becomes the detail.
    return AppError{ErrorKind::other, QString::fromUtf8(error.what()), {}, 0, false};
}

AppError errorValue(const std::exception_ptr& error)
{
    if (!error) {
        return AppError{ErrorKind::other, QStringLiteral("Unknown error"), {}, 0, false};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorValue(e);
    } catch (...) {
        // Something thrown that is not a std::exception has no text to ask for.
        return AppError{ErrorKind::other, QStringLiteral("Unknown error"), {}, 0, false};
    }
}

} // namespace lumora
