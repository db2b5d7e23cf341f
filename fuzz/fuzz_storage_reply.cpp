// The storage host's reply to the PUT, as bytes from the socket. Checked: reading the
// bytes in pieces of any size gives the same result as reading them at once (the
// socket splits replies anywhere); a finished reply has a final status (200..999)
// and never more body than the reader keeps; a failed one says why.

#include "fuzz_support.h"

#include "core/uploader/http_reply_reader.h"

using namespace lumora;

namespace {

struct Result {
    bool complete;
    bool failed;
    int status;
    QByteArray contentType;
    QByteArray body;
    QString error;

    bool operator==(const Result&) const = default;
};

Result read(const QByteArray& bytes, qsizetype piece, bool closeAtEnd)
{
    HttpReplyReader reader;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        reader.feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
    }
    if (closeAtEnd) {
        reader.finishAtClose();
    }
    return Result{reader.complete(), reader.failed(), reader.status(), reader.contentType(), reader.body(),
                  reader.error()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte chooses how the socket splits the rest and whether it closes.
    const qsizetype piece = (data[0] & 0x3f) + 1;
    const bool closeAtEnd = (data[0] & 0x40) != 0;
    const QByteArray bytes = fuzz::bytesOf(data + 1, size - 1);

    const Result whole = read(bytes, std::max<qsizetype>(bytes.size(), 1), closeAtEnd);
    const Result pieces = read(bytes, piece, closeAtEnd);
    LUMORA_FUZZ_CHECK(whole == pieces, QStringLiteral("piece size %1 changed the result").arg(piece));

    LUMORA_FUZZ_CHECK(!(whole.complete && whole.failed));
    LUMORA_FUZZ_CHECK(whole.body.size() <= HttpReplyReader::bodyLimit);
    if (whole.complete) {
        LUMORA_FUZZ_CHECK(whole.status >= 200 && whole.status <= 999, QString::number(whole.status));
    }
    if (whole.failed) {
        LUMORA_FUZZ_CHECK(!whole.error.isEmpty());
    }
    if (closeAtEnd) {
        LUMORA_FUZZ_CHECK(whole.complete || whole.failed, QStringLiteral("a closed reply is still pending"));
    }
    return 0;
}
