#pragma once
// Failures of requests to the photo service and to presigned storage URLs.
//
// ServiceError: a request that did not succeed (a status outside 200..299, no
// connection, nothing moving for too long, anything else the transport reports).
// ReplyFormatError: a reply that arrived but lacks what the caller needs (wrong
// JSON types, missing keys, an unusable upload URL). It is deliberately not a
// ServiceError, so callers can tell "the service refused" from "the service
// answered nonsense".

#include "platform/error.h"

#include <QJsonValue>
#include <QString>

#include <optional>
#include <variant>

namespace lumora {

// connectTimedOut: no connection was made in time. stalled: a connection was made,
// then nothing moved for too long (the other side was reached, so it is no sign of
// being offline). untrusted: the TLS peer's certificate was refused.
enum class ServiceErrorKind { badStatus, connectionFailed, connectTimedOut, stalled, untrusted, other };

// The decoded body of a reply: none (empty body), a JSON value (the reply had a JSON
// media type and parsed), or text (any other media type, or JSON that did not parse).
using ReplyBody = std::variant<std::monostate, QJsonValue, QString>;

QString serviceErrorKindName(ServiceErrorKind kind);

class ServiceError : public Error {
public:
    // `message` is the full readable text; use the factories below for the usual wording.
    ServiceError(ServiceErrorKind kind, QString message, std::optional<int> statusCode = std::nullopt,
                 ReplyBody body = {});

    // "Service request failed (badStatus): HTTP status 403 from POST https://host/path".
    static ServiceError badStatus(int statusCode, ReplyBody body, const QString& requestDescription);
    // "Service request failed (<kind>): <detail>".
    static ServiceError withDetail(ServiceErrorKind kind, const QString& detail);

    ServiceErrorKind kind() const noexcept { return kind_; }
    // Present for badStatus only.
    std::optional<int> statusCode() const noexcept { return statusCode_; }
    const ReplyBody& body() const noexcept { return body_; }
    const QString& message() const noexcept { return text(); }

private:
    // `detail` is what the value keeps: the request, and what the transport said.
    ServiceError(ServiceErrorKind kind, QString message, std::optional<int> statusCode, ReplyBody body,
                 QString detail);

    ServiceErrorKind kind_;
    std::optional<int> statusCode_;
    ReplyBody body_;
};

class ReplyFormatError : public Error {
public:
    explicit ReplyFormatError(QString text);
};

} // namespace lumora
