#pragma once
// The storage PUT on libcurl, one path for direct and proxied uploads: an easy handle
// on a worker thread of its own (taken from StorageConnections, so the connection of
// an earlier upload is used again), the body read from the already open descriptor with
// a declared Content-Length (never chunked), the URL's bytes sent exactly as the
// service wrote them (a signer may check the literal query), IPv4 and IPv6 raced
// when a name has both, the proxy the rest of the application uses.
//
// The guarantees of the client's other requests hold here too: no redirect is
// followed (a 3xx is just a status), no cookie, no credential (neither from the URL
// nor from a netrc file), TLS peers always verified (peer and host name) against the
// system's store plus any authority the given configuration adds, and no byte moving
// for the inactivity limit fails the upload as connectTimedOut (stalled once connected;
// once the whole body
// is handed to the operating system the limit grows by the time sending took, at
// most four limits). A storage host that refuses early (non-2xx before the body is
// complete) stops the send; one that accepts early is a failure, since bytes it never
// read cannot be stored.

#include "core/uploader/service_error.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <optional>

namespace lumora {

// Storage connections kept open from one upload to the next, so a burst of files
// pays for one TCP and TLS handshake per upload in flight instead of one per file.
// Each upload in flight has a channel of its own (a libcurl handle with its own
// connection); a finished upload hands its channel back with the connection still
// open, and the next upload takes the one used last. TLS sessions and resolved names
// are shared by all channels (under locks), so a channel that has to connect anew
// resumes the TLS session instead of a full handshake. A connection the host closed
// meanwhile is noticed by libcurl and made again; an upload that went out on one that
// broke under it starts its body again from the first byte.
// Thread-safe: shared by a client and the worker threads of its uploads.
class StorageConnections {
public:
    // Channels kept while idle; more may be lent at once (one per upload in flight).
    static constexpr int keptChannels = 8;

    StorageConnections();
    ~StorageConnections();
    StorageConnections(const StorageConnections&) = delete;
    StorageConnections& operator=(const StorageConnections&) = delete;

    // Closes the connections of idle channels (after the computer slept, say, when
    // they are dead anyway); channels lent out keep theirs.
    void closeIdle();
    // Connections made so far (TCP connects; each then has its TLS handshake on https).
    qint64 connectionsMade() const;

    class Channel;
    struct ChannelDeleter {
        void operator()(Channel* channel) const;
    };
    using ChannelPtr = std::unique_ptr<Channel, ChannelDeleter>;
    // A channel for one upload: the idle one used last, else a new one.
    ChannelPtr take();
    // The upload ended; `reusable`: it ended cleanly, so its connection may serve the next.
    void giveBack(ChannelPtr channel, bool reusable);

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

struct StorageUploadRequest {
    QByteArray url; // exactly as the service wrote it (see storageUrlBytes)
    QByteArray contentType;
    std::optional<QSslConfiguration> tls;
    std::chrono::milliseconds inactivityLimit{60000};
    QString description; // names the request in messages: "PUT https://host/path"
    // Where the connection comes from and goes back to; none: one made for this upload.
    std::shared_ptr<StorageConnections> connections;
};

// Shared by the worker thread and the thread that started the upload.
class StorageUploadControl {
public:
    std::atomic<bool> cancelled{false}; // set to abandon the upload; it ends within ~100 ms
    std::atomic<qint64> sent{0};        // body bytes handed to the operating system

    // Abandons the upload and waits until its worker has let go of everything (at most
    // `limit`); whether it did.
    bool cancelAndWait(std::chrono::milliseconds limit);
    // Called by the worker as its last step.
    void markFinished();

private:
    std::mutex mutex_;
    std::condition_variable finishedChanged_;
    bool finished_ = false;
};

struct StorageReply {
    int status = 0;
    QByteArray contentType;
    QByteArray body; // at most storageReplyBodyLimit bytes
};

constexpr qsizetype storageReplyBodyLimit = 1024 * 1024;

// An open file to send: the descriptor (closed by the upload) and the length to declare.
struct StorageUploadFile {
    int descriptor = -1;
    qint64 length = 0;
    QString path; // for messages
};

// The bytes of a presigned URL the PUT may go to: `text` unchanged, once it is known
// to be an absolute http(s) URL of printable ASCII with a host, without user info or
// fragment. A plain http URL is taken only while the service itself is reached over
// loopback http (the bundled local service): anything else would carry the photo and
// its signature in the clear. Throws ReplyFormatError otherwise; nothing is sent.
QByteArray storageUrlBytes(const QString& text, const QUrl& serviceBase);

// Whether `host` (as in a URL) names this machine: localhost, *.localhost, 127/8, ::1.
bool isLoopbackHost(const QString& host);

// The ServiceError kind of a libcurl result code (CURLcode); `connected`: whether the
// connection to the host (or its proxy) had been made.
ErrorKind storageFailureKind(int curlCode, bool connected);

// The proxy for `url` as libcurl spells it ("http://host:port", "socks5h://host:port"),
// with its credentials if the system setting has any; empty for a direct connection.
// Taken from QNetworkProxyFactory, like every other request of the application; a
// loopback host is never proxied.
struct StorageProxy {
    QByteArray url;
    QByteArray user;
    QByteArray password;
};
StorageProxy storageProxyFor(const QUrl& url);

// Sends the file and returns the storage host's reply, whatever its status. Throws
// ServiceError for transport failures (connectionFailed, connectTimedOut, other; kind
// other with "abandoned" when `control` was cancelled), FileSystemError when the file
// cannot be read or ends before its declared length.
QCoro::Task<StorageReply> uploadToStorage(StorageUploadRequest request, StorageUploadFile file,
                                          std::shared_ptr<StorageUploadControl> control);

} // namespace lumora
