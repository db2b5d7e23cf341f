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
    case ServiceErrorKind::other:
        break;
    }
    return QStringLiteral("other");
}

ServiceError::ServiceError(ServiceErrorKind kind, QString message, std::optional<int> statusCode, ReplyBody body)
    : Error(std::move(message))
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
                        statusCode, std::move(body));
}

ServiceError ServiceError::withDetail(ServiceErrorKind kind, const QString& detail)
{
    return ServiceError(kind, QStringLiteral("Service request failed (%1): %2").arg(serviceErrorKindName(kind), detail));
}

} // namespace lumora
