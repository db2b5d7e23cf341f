#include "platform/single_instance.h"

#include "platform/identifiers.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>

#include <unistd.h>

namespace lumora {

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kShown = QByteArrayLiteral("ok\n");

int millis(std::chrono::milliseconds duration)
{
    return static_cast<int>(duration.count());
}

} // namespace

QString SingleInstance::defaultServerName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) {
        return QDir(runtime).filePath(ids::kApplicationName + QStringLiteral(".socket"));
    }
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("%1-%2.socket").arg(ids::kApplicationName).arg(::getuid()));
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent)
    , serverName_(std::move(serverName))
{
}

SingleInstance::~SingleInstance()
{
    if (server_ != nullptr) {
        server_->close(); // removes the socket file, so the next start needs no clean-up
    }
}

bool SingleInstance::claim(std::chrono::milliseconds timeout)
{
    if (server_ != nullptr) {
        return true;
    }
    // Two launches at the same moment must not both decide they are first.
    QLockFile lock(serverName_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(millis(timeout) * 4);
    const bool locked = lock.tryLock(millis(timeout));
    if (askRunningInstance(timeout)) {
        return false;
    }
    if (!locked) {
        // Someone holds the lock without answering: better a second window than none.
        qWarning("lumora-folder-uploader: could not check for a running instance");
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(serverName_)) {
        // Nobody listens on the name: what is left is a file from a process that died.
        QLocalServer::removeServer(serverName_);
        if (!server->listen(serverName_)) {
            qWarning("lumora-folder-uploader: cannot listen for further launches: %s",
                     qPrintable(server->errorString()));
            delete server;
            return true;
        }
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

bool SingleInstance::askRunningInstance(std::chrono::milliseconds timeout) const
{
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(millis(timeout))) {
        return false;
    }
    // Someone listens: an uploader runs, even if it is too busy (still starting, say)
    // to answer in time. Better no window now than a second uploader on the folder.
    socket.write(kActivate);
    if (socket.waitForBytesWritten(millis(timeout))) {
        while (socket.bytesAvailable() < kShown.size() && socket.waitForReadyRead(millis(timeout))) {
        }
    }
    if (!socket.readAll().startsWith(kShown)) {
        qWarning("lumora-folder-uploader: the running instance did not answer in time");
    }
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                return;
            }
            // One request per connection; anything else is not ours and is dropped.
            if (socket->readLine(64) == kActivate) {
                socket->write(kShown);
                socket->flush();
                Q_EMIT activationRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

} // namespace lumora
