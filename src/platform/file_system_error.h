#pragma once
// A failure of the file system (listing a folder, reading a status, opening a file).
// A denied access carries the word "PathAccessException": the status screen
// recognises a folder-permission problem by it. Every text names the path and the
// operating system's own message.

#include "platform/error.h"

namespace lumora {

class FileSystemError : public Error {
public:
    FileSystemError(QString text, bool accessDenied);

    // Builds the failure of `operation` on `path` from an errno value.
    static FileSystemError fromErrno(const QString& operation, const QString& path, int errorNumber);

    bool isAccessDenied() const noexcept { return accessDenied_; }

private:
    bool accessDenied_;
};

} // namespace lumora
