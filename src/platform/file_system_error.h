#pragma once
// A failure of the file system (listing a folder, reading a status, opening a file).
// Its value names the path and keeps the system's error number; a denied access
// (EACCES, EPERM) is of kind accessDenied, which the status screen offers another
// folder for.

#include "platform/error.h"

namespace lumora {

class FileSystemError : public Error {
public:
    // A failure of kind `kind` on `path`; `text` is the English text for the console.
    FileSystemError(ErrorKind kind, const QString& path, QString text, int errorNumber = 0);

    // The failure of `operation` on `path` from an errno value.
    static FileSystemError fromErrno(const QString& operation, const QString& path, int errorNumber);

    bool isAccessDenied() const noexcept { return value().kind == ErrorKind::accessDenied; }
};

} // namespace lumora
