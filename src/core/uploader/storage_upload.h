#pragma once
// The storage PUT over a connection of its own, on a worker thread: the file goes
// from disk to the socket in pieces of a mebibyte (over TLS in rounds of 64 KiB),
// with a declared Content-Length (never chunked), at most 4 MiB of it unsent at a
// time, and the reply is read by HttpReplyReader. QNetworkAccessManager
// pulls an upload body through its HTTP thread in 16 KiB pieces with a hand-off
// between threads for each, which caps a large upload at a fraction of the link's
// speed; this path runs at the speed of the link and keeps at most a few MiB in memory.
//
// Only for direct connections: when a proxy applies to the URL, or the URL carries
// user info, the caller uses QNetworkAccessManager, which speaks every proxy kind
// (see canUploadDirectly).
//
// The same guarantees as the client's other requests: no redirect is followed (a 3xx
// is just a status), TLS peers are always verified against the given configuration,
// and no byte moving for the inactivity limit fails the upload as connectTimedOut
// (once the whole body is handed to the operating system the limit grows by the time
// sending took, at most four limits).

#include "core/uploader/service_error.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace lumora {

struct StorageUploadRequest {
    QUrl url;
    QByteArray contentType;
    std::optional<QSslConfiguration> tls;
    std::chrono::milliseconds inactivityLimit{60000};
    QString description; // names the request in messages: "PUT https://host/path"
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
    QByteArray body; // at most HttpReplyReader::bodyLimit bytes
};

// An open file to send: the descriptor (closed by the upload) and the length to declare.
struct StorageUploadFile {
    int descriptor = -1;
    qint64 length = 0;
    QString path; // for messages
};

// Whether the PUT to `url` can go over a direct connection: an http(s) URL with a
// host and no user info, and no proxy configured for it.
bool canUploadDirectly(const QUrl& url);

// Sends the file and returns the storage host's reply, whatever its status. Throws
// ServiceError for transport failures (connectionFailed, connectTimedOut, other; kind
// other with "abandoned" when `control` was cancelled), FileSystemError when the file
// cannot be read or ends before its declared length.
QCoro::Task<StorageReply> uploadToStorage(StorageUploadRequest request, StorageUploadFile file,
                                          std::shared_ptr<StorageUploadControl> control);

} // namespace lumora
