#include "core/uploader/http_exchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>

namespace lumora {

namespace {

struct DeleteReplyLater {
    void operator()(QNetworkReply* reply) const
    {
        if (reply) {
            reply->deleteLater();
        }
    }
};

// Errors that mean no connection to the server could be made at all.
bool isConnectionFailure(QNetworkReply::NetworkError error, bool gotStatus)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    // The proxy is the way out: not reaching it is not reaching anything.
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    case QNetworkReply::UnknownNetworkError:
        // Qt reports an unreachable network this way; once a status arrived it is
        // something else.
        return !gotStatus;
    default:
        return false;
    }
}

// Resumes the awaiting coroutine when the reply finishes, or, should its network
// access manager be destroyed first (it deletes its replies without finishing them),
// once the reply is gone. Without the second the coroutine would stay suspended and
// its frame, with everything it holds, would never be freed.
class FinishedOrDestroyed {
public:
    explicit FinishedOrDestroyed(QNetworkReply* reply)
        : reply_(reply)
    {
    }

    bool await_ready() const noexcept { return reply_->isFinished(); }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        auto state = std::make_shared<State>();
        state->awaiting = awaiting;
        state->finished = QObject::connect(reply_, &QNetworkReply::finished, [state] { state->resume(); });
        // ~QObject emits destroyed mid-destruction: resume from the event loop, never
        // from inside the destructor.
        state->destroyed = QObject::connect(reply_, &QObject::destroyed, [state] {
            QTimer::singleShot(0, [state] { state->resume(); });
        });
    }

    void await_resume() const noexcept {}

private:
    struct State {
        std::coroutine_handle<> awaiting;
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
        bool resumed = false;

        void resume()
        {
            if (resumed) {
                return;
            }
            resumed = true;
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            awaiting.resume();
        }
    };

    QNetworkReply* reply_;
};

} // namespace

ErrorKind transportFailureKind(QNetworkReply::NetworkError error, bool gotStatus, bool connected)
{
    if (isConnectionFailure(error, gotStatus)) {
        return ErrorKind::serviceUnreachable;
    }
    if (error == QNetworkReply::TimeoutError || error == QNetworkReply::ProxyTimeoutError) {
        return connected ? ErrorKind::serviceStalled : ErrorKind::serviceTimedOut;
    }
    if (error == QNetworkReply::SslHandshakeFailedError) {
        return ErrorKind::serviceUntrusted;
    }
    return ErrorKind::serviceFailed;
}

ServiceError inactivityTimeout(std::chrono::milliseconds inactivityLimit, const QString& requestDescription,
                               bool connected)
{
    const QString seconds = QString::number(static_cast<double>(inactivityLimit.count()) / 1000.0, 'g', 3);
    return ServiceError::withDetail(connected ? ErrorKind::serviceStalled : ErrorKind::serviceTimedOut,
                                    QStringLiteral("no data moved for %1 seconds, gave up on %2")
                                        .arg(seconds, requestDescription));
}

ServiceError abandonedRequest(const QString& requestDescription)
{
    return ServiceError::withDetail(ErrorKind::serviceFailed,
                                    QStringLiteral("the request was abandoned (%1)").arg(requestDescription));
}

std::chrono::milliseconds limitWhileDraining(std::chrono::milliseconds inactivityLimit,
                                             std::chrono::milliseconds sendingTook)
{
    constexpr int mostExtraLimits = 4;
    return inactivityLimit + std::min(sendingTook, mostExtraLimits * inactivityLimit);
}

bool isJsonMediaType(const QString& contentType)
{
    const QString mediaType = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (mediaType == QLatin1String("application/json") || mediaType == QLatin1String("text/json")) {
        return true;
    }
    const qsizetype slash = mediaType.indexOf(QLatin1Char('/'));
    return slash > 0 && mediaType.endsWith(QLatin1String("+json")) && mediaType.size() > slash + 1 + 5;
}

ReplyBody decodeReplyBody(const QString& contentType, const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return std::monostate{};
    }
    if (isJsonMediaType(contentType)) {
        // Objects and arrays parse as they are: wrapped, one nested to the parser's
        // depth limit would go one level over it and be taken for text.
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error == QJsonParseError::NoError) {
            return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        }
        // Wrapping in an array lets any other JSON value parse, scalars included.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + bytes + "]", &parseError);
        if (parseError.error == QJsonParseError::NoError && wrapped.isArray() && wrapped.array().size() == 1) {
            return wrapped.array().first();
        }
    }
    return QString::fromUtf8(bytes);
}

QCoro::Task<HttpResult> awaitReply(QNetworkReply* rawReply, std::chrono::milliseconds inactivityLimit,
                                   QString requestDescription)
{
    std::unique_ptr<QNetworkReply, DeleteReplyLater> reply(rawReply);
    const QPointer<QNetworkReply> alive(rawReply);
    const auto timedOut = std::make_shared<bool>(false);
    // Whether the request got through to the other side: a silence after that is a
    // stall of the server, not a connection that could not be made.
    const auto connected = std::make_shared<bool>(false);
    QObject::connect(rawReply, &QNetworkReply::requestSent, rawReply, [connected] { *connected = true; });
    QObject::connect(rawReply, &QNetworkReply::encrypted, rawReply, [connected] { *connected = true; });
    QObject::connect(rawReply, &QNetworkReply::metaDataChanged, rawReply, [connected] { *connected = true; });

    // The watchdog belongs to the reply, so it can never outlive it.
    auto* watchdog = new QTimer(rawReply);
    watchdog->setSingleShot(true);
    watchdog->setInterval(inactivityLimit);
    QObject::connect(watchdog, &QTimer::timeout, rawReply, [rawReply, timedOut] {
        *timedOut = true;
        rawReply->abort();
    });
    const auto kick = [watchdog, inactivityLimit] {
        watchdog->setInterval(inactivityLimit);
        watchdog->start();
    };
    QElapsedTimer sending;
    sending.start();
    QObject::connect(rawReply, &QNetworkReply::uploadProgress, watchdog,
                     [watchdog, inactivityLimit, sending](qint64 bytesSent, qint64 bytesTotal) {
                         const bool allSent = bytesTotal > 0 && bytesSent >= bytesTotal;
                         watchdog->setInterval(
                             allSent ? limitWhileDraining(inactivityLimit, std::chrono::milliseconds(sending.elapsed()))
                                     : inactivityLimit);
                         watchdog->start();
                     });
    QObject::connect(rawReply, &QNetworkReply::downloadProgress, watchdog, kick);
    QObject::connect(rawReply, &QNetworkReply::readyRead, watchdog, kick);
    QObject::connect(rawReply, &QNetworkReply::metaDataChanged, watchdog, kick);
    QObject::connect(rawReply, &QNetworkReply::encrypted, watchdog, kick);
    watchdog->start();

    co_await FinishedOrDestroyed(rawReply);
    if (!alive) {
        // Deleted with its client: nothing is left to read or to delete.
        (void)reply.release();
        throw abandonedRequest(requestDescription);
    }
    watchdog->stop();

    if (*timedOut) {
        throw inactivityTimeout(inactivityLimit, requestDescription, *connected);
    }

    const QVariant statusAttribute = rawReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool gotStatus = statusAttribute.isValid();
    const int status = statusAttribute.toInt();
    const QString contentType = rawReply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QNetworkReply::NetworkError error = rawReply->error();

    if (gotStatus && (status < 200 || status > 299)) {
        throw ServiceError::badStatus(status, decodeReplyBody(contentType, rawReply->readAll()), requestDescription);
    }
    if (error != QNetworkReply::NoError) {
        const QString detail = QStringLiteral("%1 (%2)").arg(rawReply->errorString(), requestDescription);
        throw ServiceError::withDetail(transportFailureKind(error, gotStatus, *connected || gotStatus), detail);
    }
    if (!gotStatus) {
        throw ServiceError::withDetail(ErrorKind::serviceFailed,
                                       QStringLiteral("the reply carried no HTTP status (%1)").arg(requestDescription));
    }
    co_return HttpResult{status, decodeReplyBody(contentType, rawReply->readAll())};
}

} // namespace lumora
