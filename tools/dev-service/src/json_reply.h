#pragma once
// JSON bodies in and out.

#include <QJsonObject>

#include <optional>
#include <string>

namespace httplib {
struct Response;
}

namespace lumora::devservice {

void replyJson(httplib::Response& res, int status, const QJsonObject& body);
void replyError(httplib::Response& res, int status, const std::string& message);

// The request body as a JSON object, or nothing when it is not one.
std::optional<QJsonObject> parseJsonObject(const std::string& body);

} // namespace lumora::devservice
