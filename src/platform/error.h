#pragma once
// The application's own failures. Every failure is an exception that carries a value
// (AppError: what kind of failure, and the path, status or detail it concerns) and a
// readable English text for the console. The value travels on unchanged until a caller
// decides what to show (an item's last error, the controller's error); the screens
// turn its kind into words in the window's language.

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
    serviceStatus, // a status outside 200..299, in `code`
    serviceUnreachable,
    serviceTimedOut,
    serviceFailed,
    serviceUntrusted, // the TLS connection could not be verified (certificate, handshake)
    unexpectedReply, // the reply lacks what is needed; `detail` says what
    // Anything else: `detail` holds its text.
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
QString errorKindName(ErrorKind kind);
std::optional<ErrorKind> errorKindFromName(const QString& name);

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

// Failure of the key-value preferences store (a file that cannot be written or parsed).
class PreferencesError : public Error {
public:
    using Error::Error;
};

// Failure reported by the protected secret store itself (no keyring, locked, denied).
class SecretStoreError : public Error {
public:
    using Error::Error;
};

// The readable text of any failure. Unwraps exceptions that crossed a worker thread
// (QUnhandledException) so the original text is shown.
QString errorText(const std::exception& error);
QString errorText(const std::exception_ptr& error);

// The value of any failure (kind other with the exception's text for foreign ones),
// unwrapped like errorText.
AppError errorValue(const std::exception& error);
AppError errorValue(const std::exception_ptr& error);

} // namespace lumora

Q_DECLARE_METATYPE(lumora::AppError)
