#pragma once
// One HTTP exchange as the service client sees it: wait for a QNetworkReply with an
// inactivity watchdog, read its body by media type and turn every failure into a
// ServiceError. Shared by the service requests and the storage PUT.

#include "core/uploader/service_error.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

#include <QNetworkReply>

namespace lumora {

struct HttpResult {
    int statusCode = 0;
    ReplyBody body;
};

// Whether `contentType` (a Content-Type header value) names a JSON media type:
// application/json, text/json or any */*+json; parameters and letter case ignored.
bool isJsonMediaType(const QString& contentType);

// Reads a reply body: empty → none; JSON media type → the JSON value (any JSON value,
// not only objects), or the text if it does not parse; anything else → UTF-8 text.
ReplyBody decodeReplyBody(const QString& contentType, const QByteArray& bytes);

// The failure of a request with no byte moving for `inactivityLimit`: connectTimedOut
// while no connection was made, stalled once one was.
ServiceError inactivityTimeout(std::chrono::milliseconds inactivityLimit, const QString& requestDescription,
                               bool connected);
// The kind of a failed Qt request: `gotStatus` whether an HTTP status arrived,
// `connected` whether the request reached the server (or the proxy) at all.
ErrorKind transportFailureKind(QNetworkReply::NetworkError error, bool gotStatus, bool connected);
// The failure of a request whose client was destroyed while it ran.
ServiceError abandonedRequest(const QString& requestDescription);
// The inactivity limit once a whole request body is with the operating system, whose
// buffers may still hold megabytes draining unseen at the link's pace: the limit plus
// the time sending took, at most four limits more.
std::chrono::milliseconds limitWhileDraining(std::chrono::milliseconds inactivityLimit,
                                             std::chrono::milliseconds sendingTook);

// Waits until `reply` finishes and deletes it afterwards. The request fails with
// connectTimedOut when no byte moves in either direction for `inactivityLimit` (stalled
// when the request had been sent); a
// transfer that keeps moving is never cut. After the last byte of a request body
// has been handed over, the limit grows by the time sending took (at most four
// limits), since the body may still be draining from the operating system's buffers.
// A status outside 200..299 throws a badStatus ServiceError carrying the decoded body; transport failures throw the kind
// that fits. `requestDescription` names the request in messages ("GET https://…/path").
QCoro::Task<HttpResult> awaitReply(QNetworkReply* reply, std::chrono::milliseconds inactivityLimit,
                                   QString requestDescription);

} // namespace lumora
