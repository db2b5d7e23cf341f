/*
 * Builds the platform layer's exceptions: the subclasses compose a console line and hand it, with
 * operation, path and code, to SystemError, which stores them all. File system errors come from
 * two factories, one for errno values and one for things that are no plain file. Code, flag and
 * problem kind carry the distinction between cases, so nobody has to parse the text.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace lumora {

// utf8_ converts the member text_, since the parameter is already moved from; this relies on text_
// being declared first. Keeping the bytes lets what() return a pointer that lives as long as the
// exception.
SystemError::SystemError(QString operation, QString path, int code, QString text)
    : operation_(std::move(operation))
    , path_(std::move(path))
    , code_(code)
    , text_(std::move(text))
    , utf8_(text_.toUtf8())
{
}

FileSystemError::FileSystemError(const QString& operation, const QString& path, int errorNumber, QString text,
                                 bool notAPlainFile)
    : SystemError(operation, path, errorNumber, std::move(text))
    , notAPlainFile_(notAPlainFile)
{
}

FileSystemError FileSystemError::fromErrno(const QString& operation, const QString& path, int errorNumber)
{
    // The system's own words, for the console only.
    const QString reason = QString::fromLatin1(std::strerror(errorNumber)).toLower();
    const bool denied = errorNumber == EACCES || errorNumber == EPERM;
    // The multi-argument arg() fills all places in one pass, so a "%2" inside a path stays
    // literal.
    const QString text = denied ? QStringLiteral("No access to %1: %2 (%3)").arg(path, reason, operation)
                                : QStringLiteral("Cannot read %1: %2 (%3)").arg(path, reason, operation);
    return FileSystemError(operation, path, errorNumber, text, false);
}

FileSystemError FileSystemError::notPlainFile(const QString& operation, const QString& path)
{
    return FileSystemError(operation, path, 0,
                           QStringLiteral("Cannot read %1: it is not a plain file (%2)").arg(path, operation), true);
}

bool FileSystemError::isAccessDenied() const noexcept
{
    return code() == EACCES || code() == EPERM;
}

// No errno arrives here, so the code is derived from the problem: EACCES for notWritable, 0 for a
// file that does not parse.
PreferencesError::PreferencesError(Problem problem, const QString& operation, const QString& path)
    : SystemError(operation, path, problem == Problem::notWritable ? EACCES : 0,
                  problem == Problem::notWritable
                      ? QStringLiteral("Could not %1: the preferences file '%2' cannot be written.").arg(operation, path)
                      : QStringLiteral("Could not %1: the preferences file '%2' is not a valid settings file.")
                            .arg(operation, path))
    , problem_(problem)
{
}

SecretStoreError::SecretStoreError(const QString& operation, const QString& entry, int code, QString reason)
    : SystemError(operation, entry, code,
                  QStringLiteral("The secret store could not %1 '%2': %3 (code %4)").arg(operation, entry, reason).arg(code))
    , reason_(std::move(reason))
{
}

} // namespace lumora
