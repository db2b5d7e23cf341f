/*
 * Writes compact JSON replies and reads request bodies with Qt's JSON classes. Errors take the
 * same path as other replies, as an object with one "error" field.
 */
#include "json_reply.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QJsonParseError>

namespace lumora::devservice {

void replyJson(httplib::Response& res, int status, const QJsonObject& body)
{
    res.status = status;
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                    "application/json");
}

void replyError(httplib::Response& res, int status, const std::string& message)
{
    replyJson(res, status, QJsonObject{{"error", QString::fromStdString(message)}});
}

std::optional<QJsonObject> parseJsonObject(const std::string& body)
{
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    // A top-level array such as "[]" parses without error, so the object test is needed too.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    return doc.object();
}

} // namespace lumora::devservice
