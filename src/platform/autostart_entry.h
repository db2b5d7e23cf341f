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
    // The entry's text.
    static QByteArray contents();

    explicit AutostartEntry(QString path = defaultPath());

    const QString& path() const { return path_; }
    bool isEnabled() const;
    void enable() const;
    void disable() const;

private:
    QString path_;
};

} // namespace lumora
