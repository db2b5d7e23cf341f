/*
 * Builds the exceptions for failed requests and unusable replies. badStatus derives an ErrorKind
 * from the HTTP status, the request description and, for 401 and 403, the error text in the body;
 * withDetail takes a kind already known and carries no status. Both end in the private
 * constructor, which fills the AppError value and keeps status and body beside it.
 */
#include "core/uploader/service_error.h"

#include "core/uploader/lumora_models.h"

#include <QJsonObject>

namespace lumora {

namespace {

// What a refusing status of the service's own requests means.
ErrorKind statusKind(int statusCode, const ReplyBody& body, const QString& requestDescription)
{
    // Must come before the status tests: a 403 from the storage says nothing about the API key.
    // The description therefore has to begin with the method.
    if (requestDescription.startsWith(QLatin1String("PUT "))) {
        return ErrorKind::serviceStatus; // the storage, not the service
    }
    if (statusCode == 400) {
        return ErrorKind::apiKeyNotSent;
    }
    if (statusCode == 401 || statusCode == 403) {
        return replyErrorText(body).toLower().contains(QLatin1String("disabled")) ? ErrorKind::apiKeyDisabled
                                                                                  : ErrorKind::apiKeyRejected;
    }
    if (statusCode == 429) {
        return ErrorKind::rateLimited;
    }
    if (statusCode >= 500) {
        return ErrorKind::serverFailed;
    }
    // What is left, such as 404 or 302, has no kind of its own.
    return ErrorKind::serviceStatus;
}

} // namespace

QString replyErrorText(const ReplyBody& body)
{
    if (const auto* text = std::get_if<QString>(&body)) {
        return *text;
    }
    const auto* json = std::get_if<QJsonValue>(&body);
    if (json == nullptr) {
        return {};
    }
    QJsonValue taken = *json;
    if (json->isObject()) {
        const QJsonObject object = json->toObject();
        // A present "error" wins even if it is an empty string; {"error": null, "message": "x"}
        // gives "x".
        taken = object.value(QLatin1String("error"));
        if (taken.isUndefined() || taken.isNull()) {
            taken = object.value(QLatin1String("message"));
        }
    }
    if (taken.isUndefined() || taken.isNull()) {
        return {};
    }
    return jsonValueText(taken);
}

ServiceError::ServiceError(ErrorKind kind, QString message, std::optional<int> statusCode, ReplyBody body)
    : ServiceError(kind, message, statusCode, std::move(body), message)
{
}

ServiceError::ServiceError(ErrorKind kind, QString message, std::optional<int> statusCode, ReplyBody body,
                           QString detail)
    : Error(AppError{kind, std::move(detail), {}, statusCode.value_or(0), false}, std::move(message))
    , statusCode_(statusCode)
    , body_(std::move(body))
{
}

ServiceError ServiceError::badStatus(int statusCode, ReplyBody body, const QString& requestDescription)
{
    // Runs before body is moved below, because the kind may depend on its text.
    const ErrorKind kind = statusKind(statusCode, body, requestDescription);
    return ServiceError(kind,
                        QStringLiteral("Service request failed (%1): HTTP status %2 from %3")
                            .arg(errorKindName(kind))
                            .arg(statusCode)
                            .arg(requestDescription),
                        statusCode, std::move(body), requestDescription);
}

ServiceError ServiceError::withDetail(ErrorKind kind, const QString& detail)
{
    return ServiceError(kind, QStringLiteral("Service request failed (%1): %2").arg(errorKindName(kind), detail),
                        std::nullopt, {}, detail);
}

ReplyFormatError::ReplyFormatError(QString text)
    : Error(AppError{ErrorKind::unexpectedReply, text, {}, 0, false}, text)
{
}

} // namespace lumora
