/*
 * Talks to the photo service over QNetworkAccessManager and sends file bytes to storage on worker
 * threads, with coroutines joining the two. An upload runs strictly in order: getUploadUrl obtains
 * a URL and a confirmation id, uploadFileToPresignedUrl opens the file, sends it and checks it
 * again, and confirmUpload comes last, so an exception in an earlier step leaves the upload
 * unconfirmed. Service requests share serviceRequest for their settings and replyObject for
 * decoding. Running PUTs are tracked through weak pointers in storageUploads_, which abortRequests
 * and the destructor use to cancel them.
 */
#include "core/uploader/lumora_api_client.h"

#include "core/media_types.h"
#include "core/uploader/http_exchange.h"
#include "core/uploader/service_error.h"
#include "core/uploader/storage_upload.h"
#include "core/worker.h"
#include "lumora_config.h"
#include "core/error.h"
#include "platform/system_error.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace {

const QString octetStream = QStringLiteral("application/octet-stream");

// A JSON string literal for `text`, escaped by Qt's own writer.
QByteArray jsonString(const QString& text)
{
    // QJsonDocument holds only an array or an object at its top level, so the string travels
    // inside a one-element array and the two brackets are cut off again: a"b is written as
    // ["a\"b"] and comes back as "a\"b", its quotes included.
    const QByteArray wrapped = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// JSON object text with the members in the order given (QJsonObject would sort them).
QByteArray jsonObjectText(const QList<std::pair<QString, QByteArray>>& members)
{
    QByteArray text = "{";
    for (const auto& [key, value] : members) {
        // The opening brace alone makes the size 1, so a comma goes in only once a member has been
        // written.
        if (text.size() > 1) {
            text += ',';
        }
        // The value is inserted as it stands, so callers must pass finished JSON text:
        // jsonString() for strings, QByteArray::number() for integers.
        text += jsonString(key) + ':' + value;
    }
    return text + '}';
}

// Names a request in error messages. The query is dropped because a presigned URL carries its
// signature there. The method must stay in front: failsEveryUpload recognises storage failures by
// a detail that starts with "PUT ".
QString describe(const char* method, const QUrl& url)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(method),
                                       url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

void keepCookiesOut(QNetworkRequest& request)
{
    // Manual stops Qt from adding cookies out of the manager's jar to the request and from storing
    // the ones a reply sets.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
}

// The placeholder takes the phase in which the change was noticed, before or during sending.
const QString changedText = QStringLiteral(
    "The file changed while it was being uploaded (%1); this version was not confirmed and the newer one "
    "will be uploaded.");

// Opens the file to send and checks it still is the version the readiness check
// accepted; runs on a worker thread. The last component is never followed when it is
// a link (the scanner never reports links, so a link here was swapped in after the
// file was found), a FIFO cannot block the open, and with a watched folder no link
// below it is followed either.
StorageUploadFile openPlainFile(const FileAccess& files, const UploadSource& source)
{
    const QString display = source.displayPath();
    // The path must begin with watchedFolder, since the remainder is cut by length alone: folder
    // "/photos" and file "/photos/a/b.jpg" leave "/a/b.jpg".
    const int fd = source.watchedFolder.isEmpty()
        ? files.openPlain(source.nativePath, display)
        : files.openBeneath(source.watchedFolder, source.nativePath.mid(source.watchedFolder.size()), display);
    StorageUploadFile file{fd, 0, display};
    try {
        // The version is read from the open descriptor, not the path, so it describes the very
        // file whose bytes will be sent even if the path is replaced meanwhile.
        const FileVersion opened = files.versionOf(fd, display);
        if (source.expected && opened != *source.expected) {
            throw FileChangedError(display, changedText.arg(QStringLiteral("before it was sent")));
        }
        // The declared length comes from the same reading as the version check, so the two cannot
        // disagree.
        file.length = opened.sizeBytes;
    } catch (...) {
        ::close(fd);
        // The descriptor passes to the caller only on a normal return; on an exception it has to
        // be closed here or it would leak.
        throw;
    }
    return file;
}

// After the last byte: the descriptor that was sent from, and the path, must still
// show the accepted version; otherwise the storage may hold a mix of two versions.
void checkUnchanged(const FileAccess& files, int descriptor, const UploadSource& source)
{
    // Requires source.expected to be set, which the caller tests before it schedules this check.
    const QString display = source.displayPath();
    const FileVersion sent = files.versionOf(descriptor, display);
    const std::optional<FileVersion> atPath = files.status(source.nativePath);
    // Both comparisons are needed. A write in place shows on the descriptor, while a file renamed
    // over the path leaves the old descriptor unchanged and shows only at the path. A path with no
    // status is an empty optional and counts as changed too.
    if (sent != *source.expected || atPath != source.expected) {
        throw FileChangedError(display, changedText.arg(QStringLiteral("while it was sent")));
    }
}

} // namespace

FileChangedError::FileChangedError(const QString& path, QString text)
    : Error(AppError{ErrorKind::fileChanged, {}, path, 0, false}, std::move(text))
{
}

LumoraApiClient::LumoraApiClient(QUrl baseUrl, std::optional<QSslConfiguration> tls, QObject* parent)
    : QObject(parent)
    , baseUrl_(std::move(baseUrl))
    , tls_(std::move(tls))
    , network_(new QNetworkAccessManager(this))
{
    if (tls_) {
        // A configuration may add trust, never remove the check.
        tls_->setPeerVerifyMode(QSslSocket::VerifyPeer);
    }
}

LumoraApiClient::~LumoraApiClient()
{
    // Uploads in flight end now; their workers must let go of the file and the socket
    // before the application can go away.
    for (const std::weak_ptr<StorageUploadControl>& upload : storageUploads_) {
        // lock() gives null for an upload whose control is already gone, so finished uploads are
        // passed over.
        if (const std::shared_ptr<StorageUploadControl> control = upload.lock()) {
            control->cancelAndWait(std::chrono::seconds(2));
        }
    }
}

void LumoraApiClient::abortRequests()
{
    for (const std::weak_ptr<StorageUploadControl>& upload : storageUploads_) {
        if (const std::shared_ptr<StorageUploadControl> control = upload.lock()) {
            // Only raises the flag and does not wait, unlike the destructor, so the calling thread
            // is not held up.
            control->cancelled.store(true);
        }
    }
    // Replies are children of the manager that created them, which makes this list the service
    // requests still around. It is a copy of the pointers, so iteration does not depend on the
    // manager's child list staying the same.
    for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) {
        reply->abort();
    }
    // After a sleep they would be dead anyway.
    storageConnections_->closeIdle();
}

QUrl LumoraApiClient::defaultBaseUrl()
{
    return QUrl(QStringLiteral(LUMORA_API_BASE_URL));
}

void LumoraApiClient::setInactivityLimit(std::chrono::milliseconds limit)
{
    inactivityLimit_ = limit;
}

QUrl LumoraApiClient::requestUrl(const QString& path) const
{
    // A base path ending in a slash meets a path starting with one: "/v1/" and "/confirmupload"
    // join as "/v1//confirmupload" and are reduced to "/v1/confirmupload".
    QString text = baseUrl_.toString() + path;
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    const qsizetype start = schemeEnd < 0 ? 0 : schemeEnd + 3;
    qsizetype doubled = text.indexOf(QLatin1String("//"), start);
    while (doubled >= 0) {
        text.remove(doubled, 1);
        // Searching again from the same position, not the next, reduces runs of three or more
        // slashes to one.
        doubled = text.indexOf(QLatin1String("//"), doubled);
    }
    return QUrl(text);
}

QNetworkRequest LumoraApiClient::serviceRequest(const QString& path) const
{
    QNetworkRequest request(requestUrl(path));
    // Qt 6 follows redirects by default, so the policy has to be set on the request itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    keepCookiesOut(request);
    if (tls_) {
        request.setSslConfiguration(*tls_);
    }
    return request;
}

std::optional<QJsonObject> replyObject(const ReplyBody& body, const QString& requestDescription)
{
    // An empty body is left for the caller to judge: _mapEvents takes it as no events, isConfirmed
    // as not confirmed, and getUploadUrl as an error.
    if (std::holds_alternative<std::monostate>(body)) {
        return std::nullopt;
    }
    if (const auto* json = std::get_if<QJsonValue>(&body); json && json->isObject()) {
        return json->toObject();
    }
    throw ServiceError::withDetail(ErrorKind::serviceFailed,
                                   QStringLiteral("the reply of %1 is not a JSON object").arg(requestDescription));
}

bool isConfirmed(const std::optional<QJsonObject>& reply)
{
    // The comparison is by JSON type as well as value, so "true" as a string, the number 1 and a
    // missing member all give false.
    return reply && reply->value(QStringLiteral("success")) == QJsonValue(true);
}

QList<LumoraEvent> LumoraApiClient::_mapEvents(const std::optional<QJsonObject>& body)
{
    if (!body) {
        return {};
    }
    const QJsonValue events = body->value(QStringLiteral("events"));
    // A missing or null list means no events, while another wrong type is an error, so a malformed
    // reply is not shown as an empty catalogue.
    if (events.isUndefined() || events.isNull()) {
        return {};
    }
    if (!events.isArray()) {
        throw ReplyFormatError(QStringLiteral("Unexpected reply from the service: \"events\" is not a JSON array."));
    }
    QList<LumoraEvent> result;
    const QJsonArray elements = events.toArray();
    for (const QJsonValue& element : elements) {
        // One unusable element is skipped so that it does not cost the user the rest of the list.
        if (!element.isObject()) {
            continue;
        }
        LumoraEvent event = LumoraEvent::fromJson(element.toObject());
        // An event without a link id cannot be uploaded to, because getUploadUrl has to send that
        // id.
        if (!event.linkId.isEmpty()) {
            result.append(std::move(event));
        }
    }
    return result;
}

QCoro::Task<std::optional<QJsonObject>> LumoraApiClient::getEvents(QString headerName, QString headerValue)
{
    QNetworkRequest request = serviceRequest(QStringLiteral("/geteventsandalbums"));
    request.setRawHeader(headerName.toUtf8(), headerValue.toUtf8());
    const QString description = describe("GET", request.url());
    const HttpResult result = co_await awaitReply(network_->get(request), inactivityLimit_, description);
    co_return replyObject(result.body, description);
}

QCoro::Task<QList<LumoraEvent>> LumoraApiClient::fetchEventsAndAlbums(QString apiKey)
{
    // C++ forbids co_await inside a catch handler, so a 401 leaves the handler normally and the
    // second request stands after the block. Other ServiceErrors are rethrown, and a failure of
    // the second request goes straight to the caller.
    try {
        const std::optional<QJsonObject> body =
            co_await getEvents(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + apiKey);
        co_return _mapEvents(body);
    } catch (const ServiceError& error) {
        // The value's code is the refusing status, 0 without one (an int always set:
        // an optimised compare of an empty optional reads its unset payload).
        if (error.value().code != 401) {
            throw;
        }
    }
    // Some accounts' keys are accepted only in this header.
    const std::optional<QJsonObject> body = co_await getEvents(QStringLiteral("X-API-Key"), apiKey);
    co_return _mapEvents(body);
}

QCoro::Task<std::optional<QJsonObject>> LumoraApiClient::postJson(QString path, QString apiKey, QByteArray body)
{
    QNetworkRequest request = serviceRequest(path);
    // The key goes in the header here, and both callers also put it in the JSON body.
    request.setRawHeader("Authorization", (QStringLiteral("Bearer ") + apiKey).toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QString description = describe("POST", request.url());
    const HttpResult result = co_await awaitReply(network_->post(request, body), inactivityLimit_, description);
    co_return replyObject(result.body, description);
}

QCoro::Task<UploadUrlResponse> LumoraApiClient::getUploadUrl(QString apiKey, QString linkId, QString fileName,
                                                             qint64 takenAt, std::optional<QString> albumId)
{
    // The values are already JSON text, so takenAt is sent as a bare number and the others as
    // quoted strings.
    QList<std::pair<QString, QByteArray>> members{
        {QStringLiteral("apiKey"), jsonString(apiKey)},
        {QStringLiteral("linkId"), jsonString(linkId)},
        {QStringLiteral("fileName"), jsonString(fileName)},
        {QStringLiteral("takenAt"), QByteArray::number(takenAt)},
    };
    if (albumId && !albumId->isEmpty()) {
        members.append({QStringLiteral("albumId"), jsonString(*albumId)});
    }
    const QByteArray body = jsonObjectText(members);
    const std::optional<QJsonObject> reply = co_await postJson(QStringLiteral("/getuploadurl"), apiKey, body);
    // Without a reply object there is neither an upload URL nor a confirmation id, so the upload
    // cannot go on.
    if (!reply) {
        throw ReplyFormatError(QStringLiteral("Unexpected reply from the service: the upload URL reply is empty."));
    }
    co_return UploadUrlResponse::fromJson(*reply);
}

QCoro::Task<bool> LumoraApiClient::confirmUpload(QString apiKey, QString confirmationId)
{
    const QByteArray body = jsonObjectText({
        {QStringLiteral("apiKey"), jsonString(apiKey)},
        {QStringLiteral("confirmationId"), jsonString(confirmationId)},
    });
    const std::optional<QJsonObject> reply = co_await postJson(QStringLiteral("/confirmupload"), apiKey, body);
    // False means that a reply arrived but did not confirm; a failed request is thrown instead.
    co_return isConfirmed(reply);
}

QString uploadContentType(const QString& filePath, const QUrl& uploadUrl)
{
    // The query is split while still encoded, so an escaped "&" or "=" inside a value does not
    // break it apart.
    const QByteArray query = uploadUrl.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        QByteArray name = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        // Plus signs become spaces before percent-decoding, so that an escaped plus survives:
        // "image%2Fsvg%2Bxml" gives "image/svg+xml".
        name.replace('+', ' ');
        value.replace('+', ' ');
        if (QUrl::fromPercentEncoding(name) != QLatin1String("Content-Type")) {
            continue;
        }
        // The first parameter of this name decides, even when its value is empty; the file name is
        // then not consulted.
        const QString mediaType = QUrl::fromPercentEncoding(value);
        for (const QChar c : mediaType) {
            // Tested after decoding, because "%0D%0A" turns into a line break only then.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
                throw ReplyFormatError(QStringLiteral("The upload URL's Content-Type parameter contains control "
                                                      "characters; the upload was not sent."));
            }
        }
        return mediaType;
    }

    const QString suffix = QFileInfo(filePath).suffix();
    if (!suffix.isEmpty()) {
        // MatchExtension looks at the name alone and does not open the file, so a made-up name
        // with the lower-cased suffix is enough: "IMG_1.JPG" is looked up as "file.jpg".
        const QMimeType type =
            QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + suffix.toLower(), QMimeDatabase::MatchExtension);
        // The default type is application/octet-stream, meaning the database knows nothing better,
        // so the program's own table gets its turn.
        if (type.isValid() && !type.isDefault()) {
            return type.name();
        }
    }
    return mimeTypeForFileName(filePath).value_or(octetStream);
}

UploadSource UploadSource::fromPath(const QString& path)
{
    // With no watched folder and no expected version, the file is opened by its whole path and
    // neither version check applies.
    return UploadSource{QFile::encodeName(path), {}, std::nullopt};
}

QString UploadSource::fileName() const
{
    // Without a slash the index is -1, and mid(0) then returns the whole path.
    const qsizetype slash = nativePath.lastIndexOf('/');
    return QString::fromUtf8(nativePath.mid(slash + 1));
}

void LumoraApiClient::setFileAccess(std::shared_ptr<const FileAccess> files)
{
    // A null pointer restores the real file system, so files_ can be dereferenced without a test.
    files_ = files ? std::move(files) : std::make_shared<FileAccess>();
}

QCoro::Task<void> LumoraApiClient::uploadFileToPresignedUrl(QString filePath, QUrl uploadUrl)
{
    co_await uploadFileToPresignedUrl(UploadSource::fromPath(filePath), uploadUrl.toString(QUrl::FullyEncoded));
}

QCoro::Task<void> LumoraApiClient::uploadFileToPresignedUrl(QString filePath, QString uploadUrl)
{
    co_await uploadFileToPresignedUrl(UploadSource::fromPath(filePath), std::move(uploadUrl));
}

QCoro::Task<void> LumoraApiClient::uploadFileToPresignedUrl(UploadSource source, QString uploadUrl,
                                                            UploadProgressFunction progress)
{
    // The URL and media type are settled before the file is opened, so a refused URL leaves no
    // descriptor to clean up.
    const QByteArray url = storageUrlBytes(uploadUrl, baseUrl_);
    const QString contentType = uploadContentType(source.displayPath(), QUrl::fromEncoded(url));
    // The worker's lambdas hold their own reference, so they need neither the client nor its
    // current files_ while they run.
    const std::shared_ptr<const FileAccess> files = files_;
    auto open = [files, source] { return openPlainFile(*files, source); };
    StorageUploadFile file = co_await onWorker(std::move(open));
    // The PUT closes its descriptor; a second one stays for the check after the last byte.
    std::shared_ptr<int> kept;
    if (source.expected) {
        const int duplicate = ::fcntl(file.descriptor, F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0) {
            // errno is saved first because close() may overwrite it.
            const int error = errno;
            ::close(file.descriptor);
            throw FileSystemError::fromErrno(QStringLiteral("Cannot open file"), file.path, error);
        }
        // The deleter closes the duplicate on every way out, including an exception from the PUT,
        // and the lambda below shares ownership while the worker uses it.
        kept = std::shared_ptr<int>(new int(duplicate), [](int* fd) {
            ::close(*fd);
            delete fd;
        });
    }
    co_await putToStorage(file, url, contentType, std::move(progress));
    if (kept) {
        auto check = [files, kept, source] {
            checkUnchanged(*files, *kept, source);
            return true;
        };
        // A FileChangedError leaves through this await, before upload() or uploadLocalFile() can
        // reach the confirmation.
        co_await onWorker(std::move(check));
    }
}

QCoro::Task<void> LumoraApiClient::putToStorage(StorageUploadFile file, QByteArray uploadUrl, QString contentType,
                                                UploadProgressFunction progress)
{
    const auto report = [this, &progress](qint64 sent, qint64 total) {
        if (progress) {
            progress(sent, total);
        } else {
            // The signal does not say which upload it belongs to, so uploads running side by side
            // should each pass a progress function.
            Q_EMIT uploadProgress(sent, total);
        }
    };
    const QString description = describe("PUT", QUrl::fromEncoded(uploadUrl));
    const qint64 length = file.length;
    auto control = std::make_shared<StorageUploadControl>();
    // Controls of ended uploads are dropped here, which keeps the list from growing with the
    // number of files sent.
    std::erase_if(storageUploads_, [](const std::weak_ptr<StorageUploadControl>& upload) { return upload.expired(); });
    storageUploads_.push_back(control);

    // The worker counts; the progress is read here, on the client's thread, five times
    // a second: plenty for a progress bar, and the only throttle on the way to it.
    QTimer sampler;
    sampler.setInterval(200);
    qint64 reported = 0;
    // The captured references point into this coroutine's frame, where the timer lives too. Having
    // the client as context object ends the connection when the client is destroyed.
    connect(&sampler, &QTimer::timeout, this, [control, length, &reported, &report] {
        const qint64 sent = control->sent.load(std::memory_order_relaxed);
        // Repeated and complete counts are held back: for 1000 bytes, samples of 0, 400, 400 and
        // 1000 report only 400. The full count is reported below, once the storage has accepted
        // the file.
        if (length > 0 && sent != reported && sent < length) {
            reported = sent;
            report(sent, length);
        }
    });
    sampler.start();

    // The client may be destroyed during the await; the pointer is then null, and no member may be
    // touched after that.
    const QPointer<LumoraApiClient> self(this);
    StorageUploadRequest request{uploadUrl, contentType.toUtf8(), tls_, inactivityLimit_, description,
                                 storageConnections_};
    const StorageReply reply = co_await uploadToStorage(std::move(request), std::move(file), control);
    if (!self) {
        throw abandonedRequest(description);
    }
    sampler.stop();
    // Anything outside 200 to 299 fails, redirects included, and the decoded reply body goes into
    // the error.
    if (reply.status < 200 || reply.status > 299) {
        throw ServiceError::badStatus(reply.status,
                                      decodeReplyBody(QString::fromLatin1(reply.contentType), reply.body),
                                      description);
    }
    // An empty file reports no progress at all, so receivers can divide by the total.
    if (length > 0) {
        report(length, length);
    }
}

QCoro::Task<bool> LumoraApiClient::uploadLocalFile(QString filePath, QString apiKey, QString linkId,
                                                   std::optional<QString> albumId, qint64 takenAt)
{
    co_return co_await uploadLocalFile(UploadSource::fromPath(filePath), std::move(apiKey), std::move(linkId),
                                       std::move(albumId), takenAt);
}

QCoro::Task<bool> LumoraApiClient::uploadLocalFile(UploadSource source, QString apiKey, QString linkId,
                                                   std::optional<QString> albumId, qint64 takenAt)
{
    const UploadUrlResponse target = co_await getUploadUrl(apiKey, linkId, source.fileName(), takenAt, albumId);
    // No progress function is passed, so this upload reports through the uploadProgress signal.
    co_await uploadFileToPresignedUrl(source, target.uploadUrlText);
    const bool confirmed = co_await confirmUpload(apiKey, target.confirmationId);
    if (confirmed) {
        Q_EMIT uploadConfirmed(target.confirmationId);
    }
    co_return confirmed;
}

QCoro::Task<UploadOutcome> LumoraApiClient::upload(UploadSource source, UploadTarget target, qint64 takenAt,
                                                   UploadProgressFunction progress)
{
    try {
        const UploadUrlResponse url =
            co_await getUploadUrl(target.apiKey, target.linkId, source.fileName(), takenAt, target.albumId);
        co_await uploadFileToPresignedUrl(source, url.uploadUrlText, std::move(progress));
        const bool confirmed = co_await confirmUpload(target.apiKey, url.confirmationId);
        // Three results are kept apart: confirmed with its id, answered but not confirmed, and
        // failed with an error.
        co_return confirmed ? UploadOutcome::confirmedAs(url.confirmationId) : UploadOutcome::notConfirmed();
    } catch (...) {
        // Exceptions of any type become an outcome here, so the awaiting caller needs no handler
        // for a failed step.
        co_return UploadOutcome::failedWith(errorValue(std::current_exception()));
    }
}

} // namespace lumora
