#pragma once
// The application's one error value. Every failure is an exception that carries a
// value (AppError: what kind of failure, and the path, status or detail it concerns)
// and a readable English text for the console. The value travels on unchanged until a
// caller decides what to show (an item's last error, the controller's error, a
// screen's notice); one function of the features layer (localizedError) puts its
// kind into words in the window's language. What the platform layer reports
// (SystemError: operation, path, errno) becomes a value here, in errorValue().

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <exception>
#include <optional>

namespace lumora {

enum class ErrorKind {
    // Why watching did not start.
    missingSetup,
    watchFolderMissing,
    watchFolderNoAccess,
    noFileTypesSelected,
    // The file system: `path`, and in `code` the system's error number.
    accessDenied, // reading or opening was refused (permission denied, operation not permitted)
    fileSystem, // any other failure of the file system
    notAPlainFile, // a folder, device or pipe where a file was expected
    fileShrank, // the file became shorter while it was sent
    foldersTooDeep, // folders below the watched one nested deeper than `code` levels (first: `path`)
    watchLimitReached, // no change notifications for some folders (first: `path`); they are polled instead
    folderSkipped, // a folder below the watched one cannot be read and is left out (`path`; `code`: how many)
    // One upload.
    fileNotReady, // the file did not settle in time
    fileChanged, // another version of the file came while this one was sent
    notConfirmed, // the service did not confirm the upload
    apiKeyMissing,
    eventMissing,
    // The service and the storage: `detail` names the request and what the transport said.
    serviceStatus, // a status outside 200..299 that none of the kinds below names, in `code`
    serviceUnreachable, // no connection was made
    serviceTimedOut, // no connection was made in time
    serviceFailed,
    serviceUntrusted, // the TLS connection could not be verified (certificate, handshake)
    unexpectedReply, // the reply lacks what is needed; `detail` says what
    // The service refused, by its status (`code`) and what its reply says.
    apiKeyRejected, // 401 or 403: the key is not valid
    apiKeyDisabled, // 401 or 403, the reply says the key is disabled
    rateLimited, // 429
    serverFailed, // 500 and above
    apiKeyNotSent, // 400: the request lacked the key
    serviceStalled, // a connection was made, then nothing moved for too long (not a sign of being offline)
    // The upload journal `path` (`detail`: where an unreadable one was moved, or the
    // database's words for a failed write).
    journalCorrupt, // not a journal we can read; moved aside (if `detail`), a fresh one started
    journalLocked, // another program holds it (often a second copy of this app)
    journalUnwritable, // its folder or file cannot be written
    journalTooNew, // written by a newer version of the app; left alone
    journalWriteFailed, // it opened, but a later write failed
    // The stores of the settings.
    preferencesUnreadable, // the preferences file `path` is not a valid settings file
    preferencesUnwritable, // the preferences file `path` cannot be written
    secretStoreFailed, // the system keyring refused (`detail`: its words, `code`: its error code)
    // Anything else: `detail` holds its text. Always the last.
    other,
};

struct AppError {
    ErrorKind kind = ErrorKind::other;
    QString detail;
    QString path;
    int code = 0; // the system's error number, an HTTP status or a count, by kind
    // Reported by the folder scan (shown behind its own prefix).
    bool fromScanner = false;

    bool operator==(const AppError&) const = default;

    // For logs and reports of developers: the kind's name and every field that is set.
    QString describe() const;
};

// Stable names for storage: the four reasons of a refused start are their error codes
// ("err_missing_setup", ...), the others "err_" and the kind in lower_snake_case.
// Journals on users' machines hold them: never rename one.
QString errorKindName(ErrorKind kind);
std::optional<ErrorKind> errorKindFromName(const QString& name);

// True for the kinds a refusing status of the service gives (serviceStatus and the
// ones that name the status's meaning); their `code` is the status.
bool isServiceStatus(ErrorKind kind);

class Error : public std::exception {
public:
    // A failure of kind other, `text` its detail.
    explicit Error(QString text);
    Error(AppError value, QString text);

    const QString& text() const noexcept { return text_; }
    const AppError& value() const noexcept { return value_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    AppError value_;
    QString text_;
    QByteArray utf8_;
};

// The readable text of any failure, for the console. Unwraps exceptions that crossed
// a worker thread (QUnhandledException) so the original text is shown.
QString errorText(const std::exception& error);
QString errorText(const std::exception_ptr& error);

// The value of any failure: ours as they are, the platform's SystemError by what the
// system said, foreign ones of kind other with their text; unwrapped like errorText.
AppError errorValue(const std::exception& error);
AppError errorValue(const std::exception_ptr& error);

} // namespace lumora

Q_DECLARE_METATYPE(lumora::AppError)
