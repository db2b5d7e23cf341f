/*
 * Turns start at login on and off by writing or removing one desktop entry file, whose path is
 * fixed at construction. Enabling first works out how Exec must name the running program, then
 * builds the text around that name and saves it. No on/off state is kept in memory: each query
 * looks at the disk, so a file removed by other means counts as off at once.
 */
#include "platform/autostart_entry.h"

#include "platform/system_error.h"
#include "platform/identifiers.h"

#include <QCoreApplication>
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

QByteArray AutostartEntry::contents(const QString& program)
{
    // The program text goes into Exec unchanged, so the caller must pass it already quoted, as
    // execProgram() returns it.
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Lumora Folder Uploader\n"
                             "Comment=Uploads new photos and videos from a folder\n"
                             "Comment[de]=Lädt neue Fotos und Videos aus einem Ordner hoch\n")
        + "Exec=" + program.toUtf8() + " --hidden\n"
        + QByteArrayLiteral("Icon=lumora-folder-uploader\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n");
}

QString AutostartEntry::execProgram(const QString& running, const QString& onPath)
{
    const QFileInfo runningFile(running);
    if (running.isEmpty() || runningFile.fileName() != ids::kApplicationName) {
        return ids::kApplicationName;
    }
    const QString runningPath = runningFile.canonicalFilePath().isEmpty() ? runningFile.absoluteFilePath()
                                                                          : runningFile.canonicalFilePath();
    // Links are resolved on both sides: if PATH finds a link to the running file, the two paths
    // match and the bare name is used.
    if (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == runningPath) {
        return ids::kApplicationName; // the installed one, as the application menu's entry names it
    }
    // Quoted and escaped as the desktop entry format asks for arguments of Exec.
    QString quoted;
    for (const QChar c : runningPath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    // A single percent sign would begin a field code in Exec, so a folder named `50%` is written
    // as `50%%`.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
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
    // QSaveFile does not create missing folders; mkpath also succeeds when the folder already
    // exists.
    if (!QDir().mkpath(folder)) {
        throw FileSystemError::fromErrno(QStringLiteral("Create folder"), folder, errno != 0 ? errno : EACCES);
    }
    // Written whole or not at all: a half-written entry would start something odd at login.
    const QByteArray text = contents(execProgram(QCoreApplication::applicationFilePath(),
                                                 QStandardPaths::findExecutable(ids::kApplicationName)));
    QSaveFile file(path_);
    // The commit is reached only after a complete write; otherwise the earlier entry stays as it
    // was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw FileSystemError::fromErrno(QStringLiteral("Write"), path_, errno != 0 ? errno : EIO);
    }
}

void AutostartEntry::disable() const
{
    QFile file(path_);
    // A missing file is no failure, so disabling twice is fine.
    if (file.exists() && !file.remove()) {
        throw FileSystemError::fromErrno(QStringLiteral("Remove"), path_, errno != 0 ? errno : EACCES);
    }
}

} // namespace lumora
