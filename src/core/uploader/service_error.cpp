#include "core/uploader/service_error.h"

namespace lumora {

QString serviceErrorKindName(ServiceErrorKind kind)
{
    switch (kind) {
    case ServiceErrorKind::badStatus:
        return QStringLiteral("badStatus");
    case ServiceErrorKind::connectionFailed:
        return QStringLiteral("connectionFailed");
    case ServiceErrorKind::connectTimedOut:
        return QStringLiteral("connectTimedOut");
    case ServiceErrorKind::untrusted:
        return QStringLiteral("untrusted");
    case ServiceErrorKind::stalled:
        return QStringLiteral("stalled");
    case ServiceErrorKind::other:
        break;
    }
    return QStringLiteral("other");
}

namespace {

ErrorKind errorKindOf(ServiceErrorKind kind)
{
    switch (kind) {
    case ServiceErrorKind::badStatus:
        return ErrorKind::serviceStatus;
    case ServiceErrorKind::connectionFailed:
        return ErrorKind::serviceUnreachable;
    case ServiceErrorKind::connectTimedOut:
        return ErrorKind::serviceTimedOut;
    case ServiceErrorKind::untrusted:
        return ErrorKind::serviceUntrusted;
    case ServiceErrorKind::stalled: // reached, then silent: a failure like any other
    case ServiceErrorKind::other:
        break;
    }
    return ErrorKind::serviceFailed;
}

} // namespace

ServiceError::ServiceError(ServiceErrorKind kind, QString message, std::optional<int> statusCode, ReplyBody body)
    : ServiceError(kind, message, statusCode, std::move(body), message)
{
}

ServiceError::ServiceError(ServiceErrorKind kind, QString message, std::optional<int> statusCode, ReplyBody body,
                           QString detail)
    : Error(AppError{errorKindOf(kind), std::move(detail), {},
                     kind == ServiceErrorKind::badStatus ? statusCode.value_or(0) : 0, false},
            std::move(message))
    , kind_(kind)
    , statusCode_(kind == ServiceErrorKind::badStatus ? statusCode : std::nullopt)
    , body_(std::move(body))
{
}

ServiceError ServiceError::badStatus(int statusCode, ReplyBody body, const QString& requestDescription)
{
    return ServiceError(ServiceErrorKind::badStatus,
                        QStringLiteral("Service request failed (badStatus): HTTP status %1 from %2")
                            .arg(statusCode)
                            .arg(requestDescription),
                        statusCode, std::move(body), requestDescription);
}

ServiceError ServiceError::withDetail(ServiceErrorKind kind, const QString& detail)
{
    return ServiceError(kind, QStringLiteral("Service request failed (%1): %2").arg(serviceErrorKindName(kind), detail),
                        std::nullopt, {}, detail);
}

ReplyFormatError::ReplyFormatError(QString text)
    : Error(AppError{ErrorKind::unexpectedReply, text, {}, 0, false}, text)
{
}

} // namespace lumora
