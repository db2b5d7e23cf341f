#pragma once
// The local file an upload sends: its path, the folder it must be opened beneath, and
// the version that must arrive.

#include "platform/file_access.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace lumora {

struct UploadSource {
    QByteArray nativePath; // the system's own bytes
    // When set, the file is opened beneath this folder without following any link
    // below it (a subfolder swapped for a link after the scan is refused).
    QByteArray watchedFolder;
    // The version the readiness check accepted. When set, the upload sends exactly
    // that version or fails with FileChangedError before the confirmation.
    std::optional<FileVersion> expected;

    static UploadSource fromPath(const QString& path);
    QString displayPath() const { return QString::fromUtf8(nativePath); }
    // The name the service is told: the last component read as UTF-8, an invalid
    // byte shown as U+FFFD.
    QString fileName() const;
};

} // namespace lumora
