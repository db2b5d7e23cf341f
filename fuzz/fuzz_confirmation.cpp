// The reply of /confirmupload: a Content-Type line, then the body. Checked: an upload
// counts as confirmed exactly when the body is a JSON object whose "success" member
// is the JSON value true (no string "true", no 1, no other member); a body that is
// neither empty nor an object is a failed request, never a confirmation.

#include "fuzz_support.h"

#include "core/uploader/http_exchange.h"
#include "core/uploader/lumora_api_client.h"
#include "core/uploader/service_error.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace lumora;

namespace {

// The oracle, from the raw bytes: parsed on their own, an object with "success" true.
bool plainlyConfirmed(const QString& contentType, const QByteArray& bytes)
{
    if (!isJsonMediaType(contentType)) {
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    const QJsonValue success = document.object().value(QStringLiteral("success"));
    return success.isBool() && success.toBool();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [header, bytes] = fuzz::splitFirstLine(fuzz::bytesOf(data, size));
    const QString contentType = QString::fromLatin1(header);
    const ReplyBody decoded = decodeReplyBody(contentType, bytes);
    const bool expected = plainlyConfirmed(contentType, bytes);

    std::optional<QJsonObject> reply;
    try {
        reply = replyObject(decoded, QStringLiteral("POST https://service.test/confirmupload"));
    } catch (const ServiceError& error) {
        LUMORA_FUZZ_CHECK(error.kind() == ErrorKind::serviceFailed);
        LUMORA_FUZZ_CHECK(!expected, QStringLiteral("a confirming reply was taken for a failed request"));
        return 0;
    }
    const bool confirmed = isConfirmed(reply);
    LUMORA_FUZZ_CHECK(confirmed == expected,
                      QStringLiteral("confirmed=%1 for %2").arg(confirmed).arg(QString::fromUtf8(bytes.left(200))));
    if (confirmed) {
        const QJsonValue success = reply->value(QStringLiteral("success"));
        LUMORA_FUZZ_CHECK(success.type() == QJsonValue::Bool && success.toBool());
    }
    return 0;
}
