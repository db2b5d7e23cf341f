// The media type the storage PUT declares, from the local path (first line) and the
// presigned URL the service handed out (the rest). Checked: the answer never holds a
// control character (CR or LF would add header lines), a control character in the
// URL's Content-Type parameter is refused with ReplyFormatError and nothing else is,
// the parameter's value is taken as it stands otherwise, and without the parameter
// the answer is a media type of the tables (the program's own six agree with them).

#include "fuzz_support.h"

#include "core/media_types.h"
#include "core/uploader/lumora_api_client.h"
#include "core/uploader/service_error.h"

#include <QUrlQuery>

using namespace lumora;

namespace {

// The first "Content-Type" parameter, read independently of the code under test:
// "+" is a blank, then the query's own decoding.
std::optional<QString> contentTypeParameter(const QUrl& url)
{
    QString query = url.query(QUrl::FullyEncoded);
    query.replace(QLatin1Char('+'), QLatin1String("%20"));
    const QUrlQuery items(query);
    for (const auto& [name, value] : items.queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("Content-Type")) {
            return value;
        }
    }
    return std::nullopt;
}

void check(const QString& path, const QUrl& url)
{
    const std::optional<QString> parameter = contentTypeParameter(url);
    QString mediaType;
    try {
        mediaType = uploadContentType(path, url);
    } catch (const ReplyFormatError& error) {
        LUMORA_FUZZ_CHECK(parameter.has_value() && fuzz::hasControlCharacter(*parameter),
                          url.toString(QUrl::FullyEncoded));
        return;
    }
    LUMORA_FUZZ_CHECK(!fuzz::hasControlCharacter(mediaType), url.toString(QUrl::FullyEncoded));
    const QByteArray header = mediaType.toLatin1();
    LUMORA_FUZZ_CHECK(!header.contains('\r') && !header.contains('\n') && !header.contains('\0'));
    if (parameter) {
        LUMORA_FUZZ_CHECK(mediaType == *parameter, mediaType + QLatin1String(" vs ") + *parameter);
        return;
    }
    LUMORA_FUZZ_CHECK(mediaType.contains(QLatin1Char('/')) && mediaType == mediaType.trimmed(), mediaType);
    if (const std::optional<QString> own = mimeTypeForFileName(path)) {
        LUMORA_FUZZ_CHECK(mediaType == *own, path + QLatin1String(": ") + mediaType);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [pathBytes, urlBytes] = fuzz::splitFirstLine(fuzz::bytesOf(data, size));
    const QString path = QString::fromUtf8(pathBytes);
    const QString urlText = QString::fromUtf8(urlBytes);
    // As the upload-URL reply parses it, and as a lenient reader would.
    const QUrl strict(urlText, QUrl::StrictMode);
    if (strict.isValid()) {
        check(path, strict);
    }
    check(path, QUrl(urlText, QUrl::TolerantMode));
    return 0;
}
