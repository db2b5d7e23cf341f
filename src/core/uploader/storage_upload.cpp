#include "core/uploader/storage_upload.h"

#include "core/uploader/http_exchange.h"
#include "core/uploader/http_reply_reader.h"
#include "platform/file_system_error.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <unistd.h>

namespace lumora {

namespace {

// Bytes read from the file per piece, and the most the socket may hold unsent: enough
// to keep a fast link busy between two turns of the worker's event loop.
constexpr qint64 pieceSize = 1024 * 1024;
constexpr qint64 unsentLimit = 4 * pieceSize;
constexpr qint64 tlsPieceSize = 32 * 1024;
constexpr qint64 tlsRoundSize = 2 * tlsPieceSize;
constexpr std::chrono::milliseconds tickInterval{100};

// An upload holds its thread for as long as it takes: uploads have threads of their
// own, so they never hold up work queued on the global pool. Never destroyed, so no
// exit waits for it; the client waits for its own uploads when it is destroyed.
QThreadPool* storageThreads()
{
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(8);
        return threads;
    }();
    return pool;
}

bool isHttpSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// One upload, driven by its socket's signals in an event loop of the worker thread.
class StorageTransfer final : public QObject {
public:
    StorageTransfer(const StorageUploadRequest& request, const StorageUploadFile& file,
                    StorageUploadControl& control)
        : request_(request)
        , file_(file)
        , control_(control)
        , secure_(request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        , allowed_(request.inactivityLimit)
    {
    }

    StorageReply run()
    {
        if (secure_) {
            auto* tls = new QSslSocket(this);
            if (request_.tls) {
                tls->setSslConfiguration(*request_.tls);
            }
            tls->setPeerVerifyMode(QSslSocket::VerifyPeer); // whatever the configuration says
            connect(tls, &QSslSocket::encrypted, this, &StorageTransfer::onConnected);
            connect(tls, &QSslSocket::encryptedBytesWritten, this, &StorageTransfer::onBytesWritten);
            connect(tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
                for (const QSslError& error : errors) {
                    tlsErrors_.append(error.errorString());
                }
            });
            socket_ = tls;
        } else {
            socket_ = new QTcpSocket(this);
            connect(socket_, &QTcpSocket::connected, this, &StorageTransfer::onConnected);
        }
        socket_->setProxy(QNetworkProxy::NoProxy);
        connect(socket_, &QTcpSocket::connected, this, &StorageTransfer::kick);
        connect(socket_, &QTcpSocket::bytesWritten, this, &StorageTransfer::onBytesWritten);
        connect(socket_, &QTcpSocket::readyRead, this, &StorageTransfer::onReadyRead);
        connect(socket_, &QTcpSocket::disconnected, this, &StorageTransfer::onDisconnected);
        connect(socket_, &QTcpSocket::errorOccurred, this, &StorageTransfer::onSocketError);

        ticker_.setInterval(tickInterval);
        connect(&ticker_, &QTimer::timeout, this, &StorageTransfer::onTick);
        ticker_.start();
        idle_.start();

        const QString host = request_.url.host();
        const auto port = static_cast<quint16>(request_.url.port(secure_ ? 443 : 80));
        if (secure_) {
            static_cast<QSslSocket*>(socket_)->connectToHostEncrypted(host, port);
        } else {
            socket_->connectToHost(host, port);
        }
        // A failure reported at once has already ended the transfer.
        if (!finished_) {
            loop_.exec();
        }
        socket_->abort();
        if (error_) {
            std::rethrow_exception(error_);
        }
        return StorageReply{reply_.status(), reply_.contentType(), reply_.body()};
    }

private:
    template <typename E>
    void fail(E error)
    {
        finish(std::make_exception_ptr(std::move(error)));
    }

    void failService(ServiceErrorKind kind, const QString& reason)
    {
        fail(ServiceError::withDetail(kind, QStringLiteral("%1 (%2)").arg(reason, request_.description)));
    }

    void finish(std::exception_ptr error = nullptr)
    {
        if (finished_) {
            return;
        }
        finished_ = true;
        error_ = std::move(error);
        ticker_.stop();
        loop_.quit();
    }

    void kick()
    {
        idle_.restart();
    }

    QByteArray requestHead() const
    {
        const QUrl& url = request_.url;
        QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':')) {
            host = '[' + host + ']';
        }
        const int port = url.port(-1);
        if (port >= 0 && port != (secure_ ? 443 : 80)) {
            host += ':' + QByteArray::number(port);
        }
        QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
        if (!target.startsWith('/')) {
            target.prepend('/');
        }
        if (url.hasQuery()) {
            target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        }
        return "PUT " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + request_.contentType +
            "\r\nContent-Length: " + QByteArray::number(file_.length) + "\r\nConnection: close\r\n\r\n";
    }

    void onConnected()
    {
        kick();
        sending_.start();
        const QByteArray head = requestHead();
        headSize_ = head.size();
        socket_->write(head);
        sendMore();
    }

    // Tops the socket's buffer up from the file, a piece at a time.
    void sendMore()
    {
        // A TLS socket encrypts everything given to it in one go into buffers of that
        // size, allocated afresh each time: small rounds keep those in reused memory.
        const qint64 piece = secure_ ? tlsPieceSize : pieceSize;
        qint64 round = 0;
        while (!finished_ && headSize_ > 0 && queued_ < file_.length && unsent() < unsentLimit &&
               round < (secure_ ? tlsRoundSize : unsentLimit)) {
            const qint64 want = std::min(piece, file_.length - queued_);
            piece_.resize(want);
            ssize_t got = 0;
            do {
                got = ::read(file_.descriptor, piece_.data(), static_cast<size_t>(want));
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                fail(FileSystemError::fromErrno(QStringLiteral("Cannot read file"), file_.path, errno));
                return;
            }
            if (got == 0) {
                fail(FileSystemError(QStringLiteral("FileSystemException: the file ended after %1 of %2 bytes while "
                                                    "it was being uploaded, path = '%3'")
                                         .arg(queued_)
                                         .arg(file_.length)
                                         .arg(file_.path),
                                     false));
                return;
            }
            socket_->write(piece_.constData(), got);
            queued_ += got;
            round += got;
            // Room in the socket means bytes left: that is movement, signalled or not.
            kick();
        }
        control_.sent.store(bodySent(), std::memory_order_relaxed);
        if (!finished_ && headSize_ > 0 && queued_ < file_.length && unsent() < unsentLimit) {
            scheduleRefill(std::chrono::milliseconds(0)); // the round ended, not the room
        } else if (!finished_ && headSize_ > 0 && queued_ < file_.length) {
            // Full for now. A socket signals bytes it buffered and later wrote, not bytes
            // the system took at once (TLS sockets write that way), so look again soon
            // rather than wait for a signal that may never come.
            scheduleRefill(std::chrono::milliseconds(1));
        }
        noteDrained();
    }

    void scheduleRefill(std::chrono::milliseconds delay)
    {
        if (refillScheduled_) {
            return;
        }
        refillScheduled_ = true;
        QTimer::singleShot(delay, this, [this] {
            refillScheduled_ = false;
            sendMore();
        });
    }

    // Once everything is with the operating system, its buffers may still hold
    // megabytes that drain unseen at the link's pace: allow for that.
    void noteDrained()
    {
        if (!drainAllowed_ && headSize_ > 0 && queued_ == file_.length && unsent() == 0) {
            drainAllowed_ = true;
            allowed_ = limitWhileDraining(request_.inactivityLimit, std::chrono::milliseconds(sending_.elapsed()));
        }
    }

    // Bytes given to the socket that have not yet left the process (for TLS: plain
    // bytes still to encrypt and encrypted bytes still to write).
    qint64 unsent() const
    {
        qint64 pending = socket_->bytesToWrite();
        if (secure_) {
            pending += static_cast<const QSslSocket*>(socket_)->encryptedBytesToWrite();
        }
        return pending;
    }

    // Body bytes handed to the operating system (TLS record overhead aside).
    qint64 bodySent() const
    {
        return std::clamp<qint64>(queued_ - unsent(), 0, file_.length);
    }

    void onBytesWritten()
    {
        kick();
        if (headSize_ == 0) {
            return; // the TLS handshake's own bytes: the request has not started
        }
        control_.sent.store(bodySent(), std::memory_order_relaxed);
        // Not from inside the signal: a socket does not signal what it writes while it
        // is still signalling.
        scheduleRefill(std::chrono::milliseconds(0));
    }

    void readReply()
    {
        if (!socket_->isOpen()) {
            return;
        }
        const QByteArray bytes = socket_->readAll();
        if (!bytes.isEmpty()) {
            kick();
            allowed_ = request_.inactivityLimit;
            reply_.feed(bytes);
        }
    }

    void onReadyRead()
    {
        readReply();
        settleIfReplied();
    }

    void settleIfReplied()
    {
        if (finished_) {
            return;
        }
        if (reply_.failed()) {
            failService(ServiceErrorKind::other,
                        QStringLiteral("the storage host sent a malformed reply: %1").arg(reply_.error()));
        } else if (reply_.complete()) {
            if (isHttpSuccess(reply_.status()) && (queued_ < file_.length || unsent() > 0)) {
                // Success for bytes that never arrived would lose the file.
                failService(ServiceErrorKind::other,
                            QStringLiteral("the storage host answered %1 before the whole file was sent")
                                .arg(reply_.status()));
            } else {
                finish();
            }
        }
    }

    void onDisconnected()
    {
        if (finished_) {
            return;
        }
        readReply();
        reply_.finishAtClose();
        settleIfReplied();
    }

    void onSocketError(QAbstractSocket::SocketError error)
    {
        if (finished_) {
            return;
        }
        if (error == QAbstractSocket::RemoteHostClosedError) {
            // A close ends in onDisconnected, where a reply may still complete; a write
            // into a connection the peer reset closes the socket without that signal.
            QTimer::singleShot(0, this, [this] {
                if (socket_->state() == QAbstractSocket::UnconnectedState) {
                    onDisconnected();
                }
            });
            return;
        }
        // A reply sent before the failure (say, a refusal while the body was still
        // going out) says more than the failure.
        readReply();
        settleIfReplied();
        if (finished_) {
            return;
        }
        const bool connected = headSize_ > 0;
        QString reason = socket_->errorString();
        if (!tlsErrors_.isEmpty()) {
            reason += QStringLiteral(": ") + tlsErrors_.join(QStringLiteral("; "));
        }
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::HostNotFoundError:
        case QAbstractSocket::NetworkError:
            failService(connected ? ServiceErrorKind::other : ServiceErrorKind::connectionFailed, reason);
            break;
        default:
            failService(ServiceErrorKind::other, reason);
            break;
        }
    }

    void onTick()
    {
        if (headSize_ > 0) {
            control_.sent.store(bodySent(), std::memory_order_relaxed);
            noteDrained();
        }
        if (control_.cancelled.load()) {
            fail(abandonedRequest(request_.description));
        } else if (std::chrono::milliseconds(idle_.elapsed()) >= allowed_) {
            fail(inactivityTimeout(request_.inactivityLimit, request_.description));
        }
    }

    const StorageUploadRequest& request_;
    const StorageUploadFile& file_;
    StorageUploadControl& control_;
    const bool secure_;
    QTcpSocket* socket_ = nullptr; // child
    QEventLoop loop_;
    QTimer ticker_;
    QElapsedTimer idle_;
    QElapsedTimer sending_;
    std::chrono::milliseconds allowed_;
    QStringList tlsErrors_;
    QByteArray piece_;
    qint64 headSize_ = 0;
    qint64 queued_ = 0;  // body bytes given to the socket
    bool drainAllowed_ = false;
    bool refillScheduled_ = false;
    HttpReplyReader reply_;
    std::exception_ptr error_;
    bool finished_ = false;
};

struct StorageOutcome {
    std::optional<StorageReply> reply;
    std::exception_ptr error;
};

StorageOutcome transfer(const StorageUploadRequest& request, const StorageUploadFile& file,
                        StorageUploadControl& control)
{
    StorageOutcome outcome;
    try {
        StorageTransfer transfer(request, file, control);
        outcome.reply = transfer.run();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    ::close(file.descriptor);
    control.markFinished();
    return outcome;
}

} // namespace

void StorageUploadControl::markFinished()
{
    const std::lock_guard lock(mutex_);
    finished_ = true;
    finishedChanged_.notify_all();
}

bool StorageUploadControl::cancelAndWait(std::chrono::milliseconds limit)
{
    cancelled.store(true);
    std::unique_lock lock(mutex_);
    return finishedChanged_.wait_for(lock, limit, [this] { return finished_; });
}

bool canUploadDirectly(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    return proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy;
}

QCoro::Task<StorageReply> uploadToStorage(StorageUploadRequest request, StorageUploadFile file,
                                          std::shared_ptr<StorageUploadControl> control)
{
    QFuture<StorageOutcome> running =
        QtConcurrent::run(storageThreads(), [request, file, control] { return transfer(request, file, *control); });
    const StorageOutcome outcome = co_await running;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return *outcome.reply;
}

} // namespace lumora
