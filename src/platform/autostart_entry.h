#pragma once
// The desktop entry that starts the uploader at login (freedesktop.org autostart):
// $XDG_CONFIG_HOME/autostart/lumora-folder-uploader.desktop, started hidden in the
// tray. Present means on; enable() and disable() write and remove it and fail with
// FileSystemError when the file cannot be written or removed.

#include <QByteArray>
#include <QString>

namespace lumora {

class AutostartEntry {
public:
    // Under the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
    static QString defaultPath();
    // The entry's text; Exec starts `program` (see execProgram()).
    static QByteArray contents(const QString& program = QStringLiteral("lumora-folder-uploader"));
    // How Exec names the program running from `running`, when `onPath` is what PATH
    // finds under the program's name: by bare name when that is the same program (or
    // `running` is not the uploader at all), else by its absolute path, quoted as
    // desktop entries want it, so a copy run from its own folder starts at login too.
    static QString execProgram(const QString& running, const QString& onPath);

    explicit AutostartEntry(QString path = defaultPath());

    const QString& path() const { return path_; }
    bool isEnabled() const;
    void enable() const;
    void disable() const;

private:
    QString path_;
};

} // namespace lumora
