#include "platform/single_instance.h"

#include "platform/identifiers.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>

#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace lumora {

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kShown = QByteArrayLiteral("ok\n");

int millis(std::chrono::milliseconds duration)
{
    return static_cast<int>(duration.count());
}

// A folder that this user alone can enter, made if it is not there: a real folder (no
// link), owned by this user, closed to everyone else. Anyone can make a name in the
// temporary folder first; a name there that fails these checks is not used.
bool isPrivateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat status {};
    return ::lstat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid()
        && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUser(qintptr descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

} // namespace

QString SingleInstance::defaultServerName()
{
    const QString socket = ids::kApplicationName + QStringLiteral(".socket");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) {
        return QDir(runtime).filePath(socket);
    }
    // No runtime folder (a session without one, su, cron): a private folder of our own.
    const QString temporary =
        QDir(QDir::tempPath()).filePath(QStringLiteral("%1-%2").arg(ids::kApplicationName).arg(::getuid()));
    if (isPrivateFolder(temporary)) {
        return QDir(temporary).filePath(socket);
    }
    // Taken by someone else: the user's own cache folder, where no one else can be first.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || QDir::isRelativePath(cache)) {
        cache = QDir::homePath() + QStringLiteral("/.cache");
    }
    QDir().mkpath(cache);
    const QString own = QDir(cache).filePath(ids::kApplicationName + QStringLiteral("-runtime"));
    isPrivateFolder(own);
    return QDir(own).filePath(socket);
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
    // Only an uploader of this same user may make this launch give way.
    if (peerUser(socket.socketDescriptor()) != ::getuid()) {
        qWarning("lumora-folder-uploader: %s belongs to another user; not handing over to it",
                 qPrintable(serverName_));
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
        if (peerUser(socket->socketDescriptor()) != ::getuid()) {
            socket->abort(); // another user's program: not ours to answer
            socket->deleteLater();
            continue;
        }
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
