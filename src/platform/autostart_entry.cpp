#include "platform/autostart_entry.h"

#include "platform/file_system_error.h"
#include "platform/identifiers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>

namespace lumora {

QString AutostartEntry::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/") + ids::kApplicationName + QStringLiteral(".desktop");
}

QByteArray AutostartEntry::contents()
{
    // Exec names the program without a path: the installed one on PATH, as the
    // application menu's entry does.
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Lumora Folder Uploader\n"
                             "Comment=Uploads new photos and videos from a folder\n"
                             "Comment[de]=Lädt neue Fotos und Videos aus einem Ordner hoch\n"
                             "Exec=lumora-folder-uploader --hidden\n"
                             "Icon=lumora-folder-uploader\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n");
}

AutostartEntry::AutostartEntry(QString path)
    : path_(std::move(path))
{
}

bool AutostartEntry::isEnabled() const
{
    return QFileInfo(path_).isFile();
}

void AutostartEntry::enable() const
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw FileSystemError::fromErrno(QStringLiteral("Create folder"), folder, errno != 0 ? errno : EACCES);
    }
    // Written whole or not at all: a half-written entry would start something odd at login.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents()) != contents().size() || !file.commit()) {
        throw FileSystemError::fromErrno(QStringLiteral("Write"), path_, errno != 0 ? errno : EIO);
    }
}

void AutostartEntry::disable() const
{
    QFile file(path_);
    if (file.exists() && !file.remove()) {
        throw FileSystemError::fromErrno(QStringLiteral("Remove"), path_, errno != 0 ? errno : EACCES);
    }
}

} // namespace lumora
