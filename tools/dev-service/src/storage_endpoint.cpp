// The presigned storage behind the upload URLs: PUT /storage/<id>?expires=..&sig=..
#include "connection_control.h"
#include "dev_service.h"
#include "json_reply.h"
#include "request_guard.h"

#include <algorithm>
#include <chrono>
#include <regex>

namespace lumora::devservice {

namespace {

// The limit of 18 digits keeps std::stoll from overflowing: the largest text let through is
// 999,999,999,999,999,999, below the 64-bit maximum of about 9.2 * 10^18. The empty text needs its
// own test, as all_of is true for an empty range.
bool allDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 18
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lowerCase(std::string s)
{
    for (auto& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::optional<DevService::StorageRequest>
DevService::validateStorageRequest(const httplib::Request& req, httplib::Response& res)
{
    // Anything refused here is answered before the body is read.
    currentNotes().endpoint = endpointName(Endpoint::upload);
    // Set before the first check and taken back only at the end, so each refusal asks for the
    // connection to be closed. The body is still unread then, and its bytes would otherwise be
    // taken for the next request.
    currentNotes().closeAfterReply = true;
    const std::string id = req.matches.size() > 1 ? req.matches[1].str() : std::string();
    const auto expiresText = req.get_param_value("expires");
    const auto signature = req.get_param_value("sig");
    // A parameter given twice is refused, so there is no question of which of its values was
    // signed.
    if (id.empty() || !allDigits(expiresText) || signature.empty()
        || req.get_param_value_count("expires") != 1 || req.get_param_value_count("sig") != 1
        || req.get_param_value_count("Content-Type") > 1) {
        replyError(res, 403, "Missing or malformed signature");
        return std::nullopt;
    }
    const auto expires = std::stoll(expiresText);
    std::optional<std::string> signedType;
    if (req.has_param("Content-Type")) {
        signedType = req.get_param_value("Content-Type");
    }
    // Verified before the expiry and the store are consulted: a caller with a wrong signature gets
    // the same answer whether or not the id exists.
    if (!m_signer.verify(id, expires, signedType, signature)) {
        replyError(res, 403, "Signature does not match");
        return std::nullopt;
    }
    // The expiry second itself is already too late: a URL with expires=1000 works at 999 and not
    // at 1000.
    if (nowSeconds() >= expires) {
        replyError(res, 403, "Request has expired");
        return std::nullopt;
    }
    // The store hands out a copy, so the fields read from it later do not change under this
    // request.
    auto slot = m_store.slot(id);
    if (!slot) {
        replyError(res, 404, "No such upload");
        return std::nullopt;
    }
    if (req.has_header("Transfer-Encoding")) {
        replyError(res, 411, "Content-Length required; chunked transfer coding is not accepted");
        return std::nullopt;
    }
    if (!req.has_header("Content-Length")) {
        replyError(res, 411, "Content-Length required");
        return std::nullopt;
    }
    const auto lengthText = req.get_header_value("Content-Length");
    // The length is compared with the bytes received once the body is in, so it must be one plain
    // number.
    if (req.get_header_value_count("Content-Length") != 1 || !allDigits(lengthText)) {
        replyError(res, 400, "Invalid Content-Length");
        return std::nullopt;
    }
    const auto encoding = req.get_header_value("Content-Encoding");
    // The size and the hash are taken over the bytes as they are stored, so a compressed body is
    // turned away. An empty header value counts as none.
    if (!encoding.empty() && lowerCase(encoding) != "identity") {
        replyError(res, 400, "Content-Encoding is not accepted");
        return std::nullopt;
    }
    // The whole value is compared without regard to case: "Image/JPEG" matches a signed
    // "image/jpeg", but an added "; charset=..." does not.
    if (signedType && (!req.has_header("Content-Type")
                       || lowerCase(req.get_header_value("Content-Type")) != lowerCase(*signedType))) {
        replyError(res, 403, "Content-Type does not match the signed one (" + *signedType + ")");
        return std::nullopt;
    }
    currentNotes().closeAfterReply = false;
    return StorageRequest{*slot, std::stoll(lengthText)};
}

// Returns 100 to let the client send its body, or the status of the refusal already written to
// res. A PUT let through here is validated again in handleStoragePut, because a client that sends
// no Expect header never comes this way.
int DevService::handleExpectContinue(const httplib::Request& req, httplib::Response& res)
{
    // The thread may still hold the notes of an earlier request.
    currentNotes() = {};
    if (refuseBeforeBody(req, res, m_options.bindAddress, m_port, m_options.hostNames)) {
        return res.status;
    }
    // Of the rest, only storage PUTs carry bodies worth refusing early.
    if (req.method != "PUT" || req.path.rfind("/storage/", 0) != 0) {
        return 100;
    }
    static const std::regex pattern(R"(/storage/([A-Za-z0-9_-]+))");
    auto& request = const_cast<httplib::Request&>(req); // matches are filled by routing later
    // The matches point into the string they were made from, so the request's own path is matched
    // and not a copy. A path such as /storage/a/b fails the pattern and is left to routing.
    if (!std::regex_match(request.path, request.matches, pattern)) {
        return 100;
    }
    return validateStorageRequest(req, res) ? 100 : res.status;
}

// Validates, applies a fault if one is due, streams the body into a temporary file and hands that
// file to the store only when every announced byte has arrived. On an early return the
// IncomingFile's destructor removes the part.
void DevService::handleStoragePut(const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader)
{
    const auto request = validateStorageRequest(req, res);
    if (!request) {
        return;
    }
    auto& notes = currentNotes();
    // Picked after validation, so a refused request does not reach the fault plan.
    const auto fault = m_faults.pick(Endpoint::upload);
    if (fault) {
        notes.fault = fault->text;
        switch (fault->kind) {
        case FaultKind::status:
            notes.closeAfterReply = true;
            replyError(res, fault->status, "Injected fault: status " + std::to_string(fault->status));
            return;
        case FaultKind::reset:
            resetConnection(req);
            // Each fault that breaks the connection has its own status, 599 here, 598 for a stall
            // and 597 for a drop, which tells them apart in the request log.
            res.status = 599;
            return;
        case FaultKind::delay:
            interruptibleSleep(std::chrono::milliseconds(fault->ms));
            break;
        case FaultKind::stall:
        case FaultKind::drop: {
            // Take about half of the body, then stop reading or hang up.
            std::int64_t taken = 0;
            // Of 1,000 bytes, reading stops with the chunk that brings the total to 500 or more.
            // With a length of 0 or 1, half is 0 and nothing is read.
            const auto half = request->length / 2;
            if (half > 0) {
                reader([&](const char*, std::size_t n) {
                    taken += static_cast<std::int64_t>(n);
                    return taken < half;
                });
            }
            notes.bytesReceived = taken;
            if (fault->kind == FaultKind::stall) {
                stallConnection(req, std::chrono::milliseconds(fault->ms));
                res.status = 598;
            } else {
                dropConnection(req);
                res.status = 597;
            }
            return;
        }
        case FaultKind::garbage:
            break; // stored as usual; only the reply is not JSON
        }
    }

    auto file = m_store.begin(request->slot.uploadId);
    // The slot can expire and be dropped between validation and begin(), for instance during an
    // injected delay; only begin() protects it from that.
    if (!file) {
        notes.closeAfterReply = true;
        replyError(res, 403, "Request has expired");
        return;
    }
    bool diskOk = true;
    // Returning false stops the reader, which makes complete false as well. diskOk keeps a full
    // disk (507) apart from a client that went away (400).
    const bool complete = reader([&](const char* data, std::size_t n) {
        diskOk = file->write(data, n);
        return diskOk;
    });
    notes.bytesReceived = file->received();
    // finish() writes out the last buffered bytes and fixes the hash, so it must succeed before
    // the file goes to the store.
    if (!diskOk || (complete && !file->finish())) {
        notes.closeAfterReply = true;
        replyError(res, 507, "Cannot store the upload");
        return;
    }
    if (!complete || file->received() != request->length) {
        // The client is probably gone; the reply is for the log (and anyone still listening).
        notes.closeAfterReply = true;
        replyError(res, 400, "Incomplete body: received " + std::to_string(file->received())
                                 + " of " + std::to_string(request->length) + " bytes");
        return;
    }
    const auto stored = m_store.complete(request->slot.uploadId, *file,
                                         req.get_header_value("Content-Type"));
    // The upload is already stored and recorded here, so the client sees a useless reply to a PUT
    // that worked.
    if (fault && fault->kind == FaultKind::garbage) {
        res.status = 200;
        res.set_content("stored, but this reply is not JSON", "text/plain");
        return;
    }
    res.set_header("ETag", "\"" + stored.sha256 + "\"");
    replyJson(res, 200,
              QJsonObject{{"size", static_cast<qint64>(stored.size)},
                          {"sha256", QString::fromStdString(stored.sha256)}});
}

} // namespace lumora::devservice
