/*
 * Builds file system errors, either from a ready text or from an errno value. The errno route
 * picks the kind, words the message to match and passes both to the constructor.
 */
#include "platform/file_system_error.h"

#include <cerrno>
#include <cstring>

namespace lumora {

FileSystemError::FileSystemError(ErrorKind kind, const QString& path, QString text, int errorNumber)
    : Error(AppError{kind, {}, path, errorNumber, false}, std::move(text))
{
}

FileSystemError FileSystemError::fromErrno(const QString& operation, const QString& path, int errorNumber)
{
    const bool denied = errorNumber == EACCES || errorNumber == EPERM;
    // The system's own words in English; the operation only for the console.
    const QString reason = QString::fromLatin1(std::strerror(errorNumber)).toLower();
    // The three-argument arg() fills its places in one pass, so a path that itself contains "%2"
    // stays as it is.
    if (denied) {
        return FileSystemError(ErrorKind::accessDenied, path,
                               QStringLiteral("No access to %1: %2 (%3)").arg(path, reason, operation), errorNumber);
    }
    return FileSystemError(ErrorKind::fileSystem, path,
                           QStringLiteral("Cannot read %1: %2 (%3)").arg(path, reason, operation), errorNumber);
}

} // namespace lumora
