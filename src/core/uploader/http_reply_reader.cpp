/*
 * Turns the raw bytes of one HTTP/1.x reply into a status, a content type and a body, however the
 * bytes are split on arrival. Each feed() appends to pending_ and steps a state machine until no
 * step can go further without more input; parseHead() picks the state that fits how the body is
 * delimited. Failure is final and keeps its first reason. The owner has to call finishAtClose()
 * when the connection ends, because a body without a declared length is complete only then.
 */
#include "core/uploader/http_reply_reader.h"

#include <QList>

#include <algorithm>

namespace lumora {

namespace {

// Bounds chunk size lines and the line end after chunk data; without a bound, pending_ would keep
// growing while no newline came.
constexpr qsizetype chunkLineLimit = 4096;
// Larger than any body that could reach us, small enough that no arithmetic overflows.
constexpr qint64 lengthLimit = qint64(1) << 50;

// Used for header names. Blanks are refused, so "Name : x" and a continuation line starting with a
// space both make the head malformed.
bool isToken(QByteArrayView text)
{
    if (text.isEmpty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != ':' && c != '(' && c != ')' && c != ',' && c != '/' && c != ';' &&
            c != '<' && c != '=' && c != '>' && c != '?' && c != '@' && c != '[' && c != '\\' && c != ']' &&
            c != '{' && c != '}' && c != '"';
    });
}

// Decimal digits only, at most lengthLimit; -1 otherwise.
qint64 parseLength(QByteArrayView text)
{
    // Sixteen digits stay below 10^16, so the loop cannot overflow a qint64 before the final check
    // against lengthLimit. Leading zeros count towards the sixteen.
    if (text.isEmpty() || text.size() > 16) {
        return -1;
    }
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value <= lengthLimit ? value : -1;
}

// A chunk size (hexadecimal, extensions after ';' ignored); -1 when malformed.
qint64 parseChunkSize(QByteArrayView line)
{
    const qsizetype semicolon = line.indexOf(';');
    const QByteArrayView digits = (semicolon < 0 ? line : line.first(semicolon)).trimmed();
    // Twelve hex digits give at most 2^48 - 1, which fits without an overflow check. For example
    // "1A;x=y" leaves "1A", and 1 * 16 + 10 gives 26.
    if (digits.isEmpty() || digits.size() > 12) {
        return -1;
    }
    qint64 value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

void HttpReplyReader::fail(const QString& reason)
{
    state_ = State::failed;
    error_ = reason;
    pending_.clear();
}

// Bytes beyond bodyLimit are dropped without an error. The caller still counts them as consumed,
// so the end of the reply is found even when the stored body is cut short.
void HttpReplyReader::keep(QByteArrayView bytes)
{
    const qsizetype room = bodyLimit - body_.size();
    if (room > 0) {
        body_.append(bytes.first(std::min(room, bytes.size())));
    }
}

// False means either that the line is still incomplete, with pending_ left as it was, or that
// fail() has run. Callers just stop in both cases, and feed() tells them apart by state_.
bool HttpReplyReader::takeLine(QByteArray& line, qsizetype limit)
{
    const qsizetype end = pending_.indexOf('\n');
    if (end < 0 || end > limit) {
        if (end > limit || pending_.size() > limit) {
            fail(QStringLiteral("a line of the reply is longer than %1 bytes").arg(limit));
        }
        return false;
    }
    line = pending_.left(end);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    pending_.remove(0, end + 1);
    return true;
}

void HttpReplyReader::parseHead(QByteArrayView head)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    while (start < head.size()) {
        qsizetype end = head.indexOf('\n', start);
        if (end < 0) {
            end = head.size();
        }
        QByteArrayView line = head.sliced(start, end - start);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        lines.append(line);
        start = end + 1;
    }
    if (lines.isEmpty()) {
        fail(QStringLiteral("the reply has no status line"));
        return;
    }

    // "HTTP/1.x 200 OK"; the reason phrase may be empty or missing.
    const QByteArrayView statusLine = lines.first();
    // The size test comes first because it guards the fixed indexes: in "HTTP/1.1 200" the minor
    // version is at 7, the space at 8 and the status at 9 to 11.
    const bool wellFormed = statusLine.size() >= 12 && statusLine.startsWith("HTTP/1.") && statusLine[7] >= '0' &&
        statusLine[7] <= '9' && statusLine[8] == ' ' &&
        std::all_of(statusLine.begin() + 9, statusLine.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }) &&
        (statusLine.size() == 12 || statusLine[12] == ' ');
    if (!wellFormed) {
        fail(QStringLiteral("the reply does not start with an HTTP/1.x status line"));
        return;
    }
    const int status = (statusLine[9] - '0') * 100 + (statusLine[10] - '0') * 10 + (statusLine[11] - '0');
    if (status < 100) {
        fail(QStringLiteral("the reply carries the status %1").arg(status));
        return;
    }

    qint64 contentLength = -1;
    bool hasTransferEncoding = false;
    bool chunked = false;
    QByteArray contentType;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon))) {
            fail(QStringLiteral("the reply has a malformed header line"));
            return;
        }
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (name == "content-length") {
            const qint64 length = parseLength(value);
            // Repeated lengths are accepted only when they agree; two different ones would leave
            // the end of the body ambiguous.
            if (length < 0 || (contentLength >= 0 && contentLength != length)) {
                fail(QStringLiteral("the reply declares an invalid Content-Length"));
                return;
            }
            contentLength = length;
        } else if (name == "transfer-encoding") {
            hasTransferEncoding = true;
            // Without a comma lastIndexOf gives -1, so the slice starts at 0 and takes the whole
            // value. "gzip, chunked" yields "chunked". With several such headers the last one
            // decides.
            const QByteArrayView lastCoding = value.sliced(value.lastIndexOf(',') + 1).trimmed();
            chunked = lastCoding.compare("chunked", Qt::CaseInsensitive) == 0;
        } else if (name == "content-type" && contentType.isEmpty()) {
            contentType = value.toByteArray();
        }
    }

    if (status < 200) {
        if (status == 101) {
            fail(QStringLiteral("the storage host switched protocols"));
        }
        // state_ is still head, so the loop in feed() goes on to parse the next head from
        // pending_.
        return; // an interim reply; the final one follows
    }
    status_ = status;
    contentType_ = contentType;
    // These statuses never carry a body, so any length or coding they declare is ignored.
    if (status == 204 || status == 304) {
        state_ = State::complete;
    } else if (hasTransferEncoding) {
        // Transfer coding wins over a length; a body not chunked last runs to the close.
        state_ = chunked ? State::chunkSize : State::untilClose;
    } else if (contentLength >= 0) {
        remaining_ = contentLength;
        // A zero length has to complete here: fixedBody would find nothing to take, and the reply
        // would count as cut off at the close.
        state_ = contentLength == 0 ? State::complete : State::fixedBody;
    } else {
        state_ = State::untilClose;
    }
}

void HttpReplyReader::feed(QByteArrayView bytes)
{
    if (state_ == State::complete || state_ == State::failed) {
        return; // nothing after the reply matters: the connection is not reused
    }
    pending_.append(bytes);

    // A step sets this when it may have made further progress possible; a pass that leaves it
    // false ends the loop until more bytes come.
    bool moved = true;
    while (moved && state_ != State::complete && state_ != State::failed) {
        moved = false;
        switch (state_) {
        case State::head: {
            // The head ends at the first empty line (CRLF CRLF, or bare LFs).
            const qsizetype crlf = pending_.indexOf("\n\r\n");
            const qsizetype lf = pending_.indexOf("\n\n");
            qsizetype end = -1;
            qsizetype terminator = 0;
            // The earlier terminator wins, so an empty line inside the body is not taken for the
            // end of the head. `end` is the newline of the last header line: in "HTTP/1.1 204
            // X\r\n\r\n" it is 15, the head keeps its trailing '\r' for parseHead() to chop, and
            // 18 bytes are removed.
            if (crlf >= 0 && (lf < 0 || crlf < lf)) {
                end = crlf;
                terminator = 3;
            } else if (lf >= 0) {
                end = lf;
                terminator = 2;
            }
            if (end < 0 || end > headLimit) {
                if (end > headLimit || pending_.size() > headLimit) {
                    fail(QStringLiteral("the reply's head is larger than %1 bytes").arg(headLimit));
                }
                break;
            }
            // A copy, because parseHead() works on views into it while fail() may clear pending_.
            const QByteArray head = pending_.left(end);
            pending_.remove(0, end + terminator);
            parseHead(head);
            moved = true;
            break;
        }
        case State::fixedBody:
        case State::chunkData: {
            // The minimum is taken in 64 bits and never exceeds pending_.size(), so the cast
            // cannot cut it.
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(remaining_, pending_.size()));
            if (take == 0) {
                break;
            }
            keep(QByteArrayView(pending_).first(take));
            pending_.remove(0, take);
            remaining_ -= take;
            if (remaining_ == 0) {
                state_ = state_ == State::fixedBody ? State::complete : State::chunkDataEnd;
            }
            moved = true;
            break;
        }
        // "5\r\nhello\r\n0\r\n\r\n" runs through size 5, five data bytes, the empty line after
        // them, size 0 and the empty line that ends the trailers.
        case State::chunkSize: {
            QByteArray line;
            if (!takeLine(line, chunkLineLimit)) {
                break;
            }
            const qint64 size = parseChunkSize(line);
            if (size < 0) {
                fail(QStringLiteral("the reply has a malformed chunk size"));
                break;
            }
            remaining_ = size;
            state_ = size == 0 ? State::trailers : State::chunkData;
            moved = true;
            break;
        }
        case State::chunkDataEnd: {
            QByteArray line;
            if (!takeLine(line, chunkLineLimit)) {
                break;
            }
            if (!line.isEmpty()) {
                fail(QStringLiteral("a chunk of the reply is longer than its size"));
                break;
            }
            state_ = State::chunkSize;
            moved = true;
            break;
        }
        case State::trailers: {
            QByteArray line;
            if (!takeLine(line, headLimit)) {
                break;
            }
            // Trailer lines are read only to find the empty one; their content is discarded.
            if (line.isEmpty()) {
                state_ = State::complete;
            }
            moved = true;
            break;
        }
        case State::untilClose:
            keep(pending_);
            pending_.clear();
            break;
        case State::complete:
        case State::failed:
            break;
        }
    }
}

void HttpReplyReader::finishAtClose()
{
    // The close is a valid end only for a body of undeclared length. With a Content-Length of 10
    // and 4 bytes received, the reply fails instead of passing as a short body.
    if (state_ == State::untilClose) {
        state_ = State::complete;
    } else if (state_ != State::complete && state_ != State::failed) {
        fail(state_ == State::head ? QStringLiteral("the connection closed before a reply arrived")
                                   : QStringLiteral("the connection closed in the middle of the reply"));
    }
}

} // namespace lumora
