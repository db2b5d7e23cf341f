#include "platform/file_system_error.h"

#include <cerrno>
#include <cstring>

namespace lumora {

FileSystemError::FileSystemError(QString text, bool accessDenied)
    : Error(std::move(text))
    , accessDenied_(accessDenied)
{
}

FileSystemError FileSystemError::fromErrno(const QString& operation, const QString& path, int errorNumber)
{
    const bool denied = errorNumber == EACCES || errorNumber == EPERM;
    const QString osMessage = QString::fromLocal8Bit(std::strerror(errorNumber));
    const QString kind = denied ? QStringLiteral("PathAccessException") : QStringLiteral("FileSystemException");
    return FileSystemError(QStringLiteral("%1: %2 failed, path = '%3' (OS Error: %4, errno = %5)")
                               .arg(kind, operation, path, osMessage)
                               .arg(errorNumber),
                           denied);
}

} // namespace lumora
