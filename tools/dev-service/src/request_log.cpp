/*
 * Turns a finished request into one compact JSON line in an append-only file and a short line on
 * standard output. Handlers leave what they learned in notes that belong to their thread; write()
 * reads them on the same thread and joins them with the request and the reply. The signature
 * parameters are cut from the target, and text bound for the terminal has its control bytes
 * escaped. One lock covers both outputs, so lines from different threads do not mix.
 */
#include "request_log.h"

#include "upload_store.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/ssl.h>

#include <iostream>

namespace lumora::devservice {

RequestNotes& currentNotes()
{
    // Built on a thread's first call, with bytesReceived at -1. Another thread gets other notes,
    // so a handler and the log call for its request must run on the same thread.
    thread_local RequestNotes notes;
    return notes;
}

std::string keyFingerprint(const std::string& key)
{
    // The same key gives the same 12 digits each time, so log lines can be matched by key without
    // showing it.
    return "sha256:" + sha256Hex(key).substr(0, 12);
}

namespace {

std::string authKind(const httplib::Request& req)
{
    const bool bearer = req.has_header("Authorization");
    const bool apiKey = req.has_header("X-API-Key");
    if (bearer && apiKey) {
        return "authorization+x-api-key";
    }
    if (bearer) {
        const auto value = req.get_header_value("Authorization");
        // rfind with start 0 tests the prefix only, and case counts: "Bearer abc" is "bearer",
        // "bearer abc" is "authorization-other".
        return value.rfind("Bearer ", 0) == 0 ? "bearer" : "authorization-other";
    }
    return apiKey ? "x-api-key" : "none";
}

// A request's path arrives percent-decoded: its control characters (an escape sequence,
// say) would otherwise reach the terminal that runs the service. C0 and C1 controls,
// DEL, bytes that are not UTF-8 and the backslash itself are written as \xHH.
std::string printable(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto escape = [&](unsigned char c) {
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 0xf];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f || c == '\\') {
                escape(c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        const std::size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        // The length test comes first, so a sequence cut off by the end of the text is not read
        // past it. The loop then wants 10xxxxxx in each following byte.
        bool wellFormed = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            wellFormed = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        }
        // U+0080 to U+009F are encoded as 0xc2 and a byte below 0xa0, so c2 9b is written as
        // \xc2\x9b although it is valid UTF-8.
        const bool c1Control = wellFormed && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
        if (!wellFormed || c1Control) {
            // Only the first byte is consumed when the sequence is malformed; the bytes after it
            // are looked at afresh and may start a good sequence.
            escape(c);
            ++i;
            if (c1Control) {
                escape(static_cast<unsigned char>(text[i++]));
            }
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

// Cuts the query at each '&' and joins the pairs that stay, in their order and without decoding
// them: "/storage/x?a=1&expires=9&sig=f" becomes "/storage/x?a=1". When no pair stays, the '?'
// goes too.
std::string targetWithoutSignature(const std::string& target)
{
    const auto query = target.find('?');
    if (query == std::string::npos) {
        return target;
    }
    std::string kept;
    for (auto start = query + 1; start <= target.size();) {
        auto end = target.find('&', start);
        if (end == std::string::npos) {
            end = target.size();
        }
        const std::string pair = target.substr(start, end - start);
        if (pair.rfind("sig=", 0) != 0 && pair.rfind("expires=", 0) != 0) {
            kept += (kept.empty() ? "" : "&") + pair;
        }
        // After the last pair, end is target.size(), so start becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return target.substr(0, query) + (kept.empty() ? "" : "?" + kept);
}

} // namespace

RequestLog::RequestLog(const std::string& path, bool quiet)
    : m_quiet(quiet)
{
    if (!path.empty()) {
        m_file.open(path, std::ios::app);
        if (!m_file) {
            throw std::runtime_error("cannot open the request log '" + path + "'");
        }
    }
}

void RequestLog::write(const httplib::Request& req, const httplib::Response& res)
{
    const auto& notes = currentNotes();
    QJsonObject line{
        {"time", QString::fromStdString(isoTimeNow())},
        {"method", QString::fromStdString(req.method)},
        {"path", QString::fromStdString(req.path)},
        {"target", QString::fromLatin1(targetWithoutSignature(req.target))},
        {"status", res.status},
        {"auth", QString::fromStdString(authKind(req))},
        // The client's end of the connection: requests that share it came over one
        // connection (tests count connections by it).
        {"tcp", QString::fromStdString(req.remote_addr + ":" + std::to_string(req.remote_port))},
    };
    if (req.ssl) {
        // Whether this connection's TLS handshake resumed an earlier session.
        line.insert("tls", SSL_session_reused(const_cast<SSL*>(req.ssl)) ? "resumed" : "full");
    }
    if (!notes.endpoint.empty()) {
        line.insert("endpoint", QString::fromStdString(notes.endpoint));
    }
    if (!notes.keyFingerprint.empty()) {
        line.insert("key", QString::fromStdString(notes.keyFingerprint));
    }
    if (!notes.fault.empty()) {
        line.insert("fault", QString::fromStdString(notes.fault));
    }
    // -1 means that no handler set a count; 0 is a real count and is logged.
    if (notes.bytesReceived >= 0) {
        line.insert("bytesReceived", static_cast<qint64>(notes.bytesReceived));
    }
    // The JSON is built before the lock is taken, so threads wait for one another only while
    // writing.
    const auto text = QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString();
    const std::lock_guard lock(m_mutex);
    if (m_file.is_open()) {
        m_file << text << '\n' << std::flush;
    }
    if (!m_quiet) {
        std::cout << printable(req.method) << ' ' << printable(req.path) << ' ' << res.status
                  << (notes.fault.empty() ? "" : " [fault " + notes.fault + "]") << std::endl;
    }
}

} // namespace lumora::devservice
