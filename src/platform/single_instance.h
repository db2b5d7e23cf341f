#pragma once
// One uploader per user: the first process listens on a local socket in the user's
// runtime folder; a later one finds it there, asks it to show its window and ends,
// unless the listener belongs to another user.
// Checked before the settings or the keyring are touched, so a second launch changes
// nothing and two uploaders never watch the same folder.
//
// activationRequested() fires in the first process each time a later one starts.

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace lumora {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // $XDG_RUNTIME_DIR/lumora-folder-uploader.socket; without a runtime folder, the
    // same name in a folder of this user's alone (0700), named after the user id in the
    // temporary folder, or in the user's cache folder when another user took that name.
    static QString defaultServerName();

    explicit SingleInstance(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first and now listens; false when a running one
    // listens (it is asked to show its window). Blocks for at most `timeout` per step
    // (before the event loop runs, as main() calls it).
    bool claim(std::chrono::milliseconds timeout = std::chrono::seconds(3));

    const QString& serverName() const { return serverName_; }

Q_SIGNALS:
    void activationRequested();

private:
    bool askRunningInstance(std::chrono::milliseconds timeout) const;
    void onNewConnection();

    QString serverName_;
    QLocalServer* server_ = nullptr; // child once claimed
};

} // namespace lumora
