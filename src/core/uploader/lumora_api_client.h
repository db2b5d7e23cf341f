#pragma once
// The application's only way to the photo service: the event catalogue and the
// three-step upload (presigned URL, streamed PUT to storage, confirmation).
//
// Each client owns its HTTP client and keeps no state between requests, so several
// clients (the controller's, the setup screen's) may work at the same time. Requests
// complete on the thread that owns the client. Failures are thrown through co_await:
// ServiceError (the request failed), ReplyFormatError (the reply lacks what is
// needed), FileSystemError (the local file cannot be read).
//
// Guarantees beyond the plain protocol:
// - No request hangs forever: when no byte moves in either direction for
//   inactivityLimit() (60 s by default) it fails with connectTimedOut. A slow
//   transfer that keeps moving is never cut; after a request body is fully handed
//   to the operating system the limit grows by the time sending took (at most 4×),
//   because the body may still be draining from its buffers.
// - No redirect is followed, neither for the service nor for the storage PUT: a 3xx
//   reply fails as badStatus, so the API key never travels to another origin.
// - TLS peers are always verified; a custom QSslConfiguration may only add trust
//   (tests add their own certificate authority).
//
// Destroying the client abandons its running requests: their tasks end soon after
// with a ServiceError of kind other ("the request was abandoned"), touching nothing
// of the client.
//
// uploadProgress fires during the storage PUT as bytes are written, at most five times
// a second (bytesTotal > 0; the last report is (length, length)).

#include "core/uploader/lumora_models.h"
#include "core/uploader/service_error.h"
#include "core/uploader/storage_upload.h"
#include "core/error.h"
#include "core/uploader/upload_service.h"
#include "core/uploader/upload_source.h"
#include "platform/file_access.h"

#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkRequest;

namespace lumora {

// The file's size or time differ from the version the readiness check accepted, when
// it was opened or after its last byte was sent: another version is on its way, and
// the bytes sent may be a mix of two. The upload is not confirmed.
class FileChangedError : public Error {
public:
    FileChangedError(const QString& path, QString text);
};

// A decoded reply that must be a JSON object or empty: none for an empty body, the
// object, else a ServiceError of kind other naming `requestDescription`.
std::optional<QJsonObject> replyObject(const ReplyBody& body, const QString& requestDescription);

// Whether the confirmation reply confirms: only an object whose "success" is JSON true.
bool isConfirmed(const std::optional<QJsonObject>& reply);

// The media type the PUT declares: the URL's "Content-Type" query parameter, else
// the system's extension table, else the program's own table, else
// application/octet-stream. Throws ReplyFormatError for a parameter value holding
// control characters (it would inject header lines).
QString uploadContentType(const QString& filePath, const QUrl& uploadUrl);

class LumoraApiClient : public QObject, public UploadService {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultInactivityLimit{60000};

    // `tls`, if given, is used for every request instead of the default configuration
    // (it must keep peer verification on; the client never turns it off).
    explicit LumoraApiClient(QUrl baseUrl = defaultBaseUrl(), std::optional<QSslConfiguration> tls = std::nullopt,
                             QObject* parent = nullptr);
    ~LumoraApiClient() override;

    // The base URL fixed at build time (LUMORA_API_BASE_URL).
    static QUrl defaultBaseUrl();

    QUrl baseUrl() const { return baseUrl_; }
    std::chrono::milliseconds inactivityLimit() const { return inactivityLimit_; }
    void setInactivityLimit(std::chrono::milliseconds limit);

    // GET /geteventsandalbums with "Authorization: Bearer <key>"; after a 401 once
    // more with "X-API-Key: <key>" only.
    QCoro::Task<QList<LumoraEvent>> fetchEventsAndAlbums(QString apiKey);

    // POST /getuploadurl; the album id is sent only when present and not empty.
    QCoro::Task<UploadUrlResponse> getUploadUrl(QString apiKey, QString linkId, QString fileName, qint64 takenAt,
                                                std::optional<QString> albumId);

    // PUT of the file's bytes, streamed from disk with a declared length, over a
    // storage connection of its own (never the service's; no service header, no
    // cookie), kept open for the client's next uploads.
    // Only a plain file is sent; a link as the last path component is refused.
    // `uploadUrl` is sent byte for byte as given (see storageUrlBytes for what is
    // refused before anything is sent); a QUrl goes as its fully encoded text.
    QCoro::Task<void> uploadFileToPresignedUrl(QString filePath, QString uploadUrl);
    QCoro::Task<void> uploadFileToPresignedUrl(QString filePath, QUrl uploadUrl);
    QCoro::Task<void> uploadFileToPresignedUrl(UploadSource source, QString uploadUrl,
                                               UploadProgressFunction progress = {});

    // POST /confirmupload; true only when the reply object's "success" is JSON true.
    QCoro::Task<bool> confirmUpload(QString apiKey, QString confirmationId);

    // The three steps in order; the first failure ends the operation.
    QCoro::Task<bool> uploadLocalFile(QString filePath, QString apiKey, QString linkId,
                                      std::optional<QString> albumId, qint64 takenAt);
    QCoro::Task<bool> uploadLocalFile(UploadSource source, QString apiKey, QString linkId,
                                      std::optional<QString> albumId, qint64 takenAt);

    // The upload service: the three steps, progress to `progress` alone (several may
    // run at once), every failure in the outcome.
    QCoro::Task<UploadOutcome> upload(UploadSource source, UploadTarget target, qint64 takenAt,
                                      UploadProgressFunction progress) override;
    void abortUploads() override { abortRequests(); }

    // The file system the uploads read (opened and checked on a worker thread); by
    // default the real one.
    void setFileAccess(std::shared_ptr<const FileAccess> files);

    // Ends every request of this client now (the computer is about to sleep): each
    // running task fails soon after with a ServiceError of kind other. An upload cut
    // this way is never confirmed, since the confirmation comes only after the PUT.
    void abortRequests();

    // The base URL followed by `path`, with doubled slashes after the scheme reduced.
    QUrl requestUrl(const QString& path) const;

Q_SIGNALS:
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);
    // uploadLocalFile's upload was confirmed under this id (just before it completes).
    void uploadConfirmed(const QString& confirmationId);

private:
    friend struct LumoraApiClientTestAccess; // tests and fuzz targets read replies through it

    // The decoded catalogue reply (an object, or none for an empty body) as events.
    static QList<LumoraEvent> _mapEvents(const std::optional<QJsonObject>& body);

    QNetworkRequest serviceRequest(const QString& path) const;
    // The storage PUT on its worker, reporting progress on this thread (to `progress`
    // when given, else as uploadProgress).
    QCoro::Task<void> putToStorage(StorageUploadFile file, QByteArray uploadUrl, QString contentType,
                                   UploadProgressFunction progress = {});
    QCoro::Task<std::optional<QJsonObject>> getEvents(QString headerName, QString headerValue);
    QCoro::Task<std::optional<QJsonObject>> postJson(QString path, QString apiKey, QByteArray body);

    QUrl baseUrl_;
    std::optional<QSslConfiguration> tls_;
    std::chrono::milliseconds inactivityLimit_ = defaultInactivityLimit;
    QNetworkAccessManager* network_; // child: the service's HTTP client
    std::vector<std::weak_ptr<StorageUploadControl>> storageUploads_;
    // The storage PUTs' connections, open from one file to the next (the service's
    // requests keep theirs in network_).
    std::shared_ptr<StorageConnections> storageConnections_ = std::make_shared<StorageConnections>();
    std::shared_ptr<const FileAccess> files_ = std::make_shared<FileAccess>();
};

} // namespace lumora
