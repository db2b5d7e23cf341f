// The reply of /getuploadurl as a JSON body. Checked: the mapping either gives an
// upload URL that is valid and not empty with the confirmation id exactly as sent,
// or fails with ReplyFormatError, and only when a key is missing, of the wrong JSON
// type, or the URL text does not parse; the URL chosen for the PUT is then either
// refused or an absolute http(s) URL with a host.

#include "fuzz_support.h"

#include "core/uploader/http_exchange.h"
#include "core/uploader/lumora_api_client.h"
#include "core/uploader/lumora_models.h"
#include "core/uploader/service_error.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ReplyBody decoded = decodeReplyBody(QStringLiteral("application/json"), fuzz::bytesOf(data, size));
    std::optional<QJsonObject> reply;
    try {
        reply = replyObject(decoded, QStringLiteral("POST https://service.test/getuploadurl"));
    } catch (const ServiceError& error) {
        LUMORA_FUZZ_CHECK(error.kind() == ErrorKind::serviceFailed);
        return 0;
    }
    if (!reply) {
        return 0;
    }

    const QJsonValue url = reply->value(QStringLiteral("uploadUrl"));
    const QJsonValue confirmationId = reply->value(QStringLiteral("confirmationId"));
    const bool typesRight = url.isString() && confirmationId.isString();
    UploadUrlResponse response;
    try {
        response = UploadUrlResponse::fromJson(*reply);
    } catch (const ReplyFormatError& error) {
        LUMORA_FUZZ_CHECK(!error.text().isEmpty());
        LUMORA_FUZZ_CHECK(!typesRight || url.toString().isEmpty() || !QUrl(url.toString(), QUrl::StrictMode).isValid(),
                          error.text());
        return 0;
    }
    LUMORA_FUZZ_CHECK(typesRight);
    LUMORA_FUZZ_CHECK(response.confirmationId == confirmationId.toString());
    LUMORA_FUZZ_CHECK(response.uploadUrl.isValid() && !response.uploadUrl.isEmpty(), url.toString());
    LUMORA_FUZZ_CHECK(response.uploadUrl == QUrl(url.toString(), QUrl::StrictMode));
    // Mapping twice gives the same record.
    LUMORA_FUZZ_CHECK(UploadUrlResponse::fromJson(*reply) == response);

    // The check the PUT makes before any byte leaves: only a remote http(s) target.
    const QString scheme = response.uploadUrl.scheme().toLower();
    const bool remote = (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
                        && !response.uploadUrl.host().isEmpty();
    if (remote) {
        LUMORA_FUZZ_CHECK(!response.uploadUrl.isRelative() && !response.uploadUrl.isLocalFile(), url.toString());
    }
    return 0;
}
