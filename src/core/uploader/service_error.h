#pragma once
// Failures of requests to the photo service and to presigned storage URLs.
//
// ServiceError: a request that did not succeed, of one of the service's kinds of
// ErrorKind: a refusing status (serviceStatus, or the kind that names what the
// service's own request was refused for: apiKeyNotSent, apiKeyRejected,
// apiKeyDisabled, rateLimited, serverFailed), no connection (serviceUnreachable), no
// connection in time (serviceTimedOut), a connection on which nothing moved for too
// long (serviceStalled: the other side was reached, so it is no sign of being
// offline), a refused TLS certificate (serviceUntrusted), anything else the transport
// reports (serviceFailed).
// ReplyFormatError: a reply that arrived but lacks what the caller needs (wrong
// JSON types, missing keys, an unusable upload URL). It is deliberately not a
// ServiceError, so callers can tell "the service refused" from "the service
// answered nonsense".

#include "core/error.h"

#include <QJsonValue>
#include <QString>

#include <optional>
#include <variant>

namespace lumora {

// The decoded body of a reply: none (empty body), a JSON value (the reply had a JSON
// media type and parsed), or text (any other media type, or JSON that did not parse).
using ReplyBody = std::variant<std::monostate, QJsonValue, QString>;

// The error text inside a failing reply's body ("error", else "message", else the
// body's text); empty when it has none.
QString replyErrorText(const ReplyBody& body);

class ServiceError : public Error {
public:
    // `message` is the full readable text; use the factories below for the usual wording.
    ServiceError(ErrorKind kind, QString message, std::optional<int> statusCode = std::nullopt, ReplyBody body = {});

    // "Service request failed (err_api_key_rejected): HTTP status 403 from POST https://host/path".
    // The kind says what the status means for a request to the service; a storage
    // PUT (`requestDescription` "PUT ...") that is refused is of kind serviceStatus.
    static ServiceError badStatus(int statusCode, ReplyBody body, const QString& requestDescription);
    // "Service request failed (<kind>): <detail>".
    static ServiceError withDetail(ErrorKind kind, const QString& detail);

    ErrorKind kind() const noexcept { return value().kind; }
    // Present for a refusing status only.
    std::optional<int> statusCode() const noexcept { return statusCode_; }
    const ReplyBody& body() const noexcept { return body_; }
    const QString& message() const noexcept { return text(); }

private:
    // `detail` is what the value keeps: the request, and what the transport said.
    ServiceError(ErrorKind kind, QString message, std::optional<int> statusCode, ReplyBody body, QString detail);

    std::optional<int> statusCode_;
    ReplyBody body_;
};

class ReplyFormatError : public Error {
public:
    explicit ReplyFormatError(QString text);
};

} // namespace lumora
