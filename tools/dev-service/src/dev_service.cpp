/*
 * Runs an HTTP or HTTPS service that lists events, hands out signed upload URLs and confirms
 * uploads, with faults injected on request. Construction sets up the server and its routes; bind()
 * must then succeed before run(), which blocks and alternates between listening and refusing
 * connections. The switches between those states come from other threads and share a few flags
 * guarded by m_gateMutex. A JSON request passes the pre-routing check, then fault selection, then
 * its handler, which checks the key before anything else it does with the account. The logger runs
 * last and clears the per-request notes.
 */
#include "dev_service.h"

#include "connection_control.h"
#include "json_reply.h"
#include "overview_page.h"
#include "request_guard.h"

#include <QJsonArray>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <utility>

namespace lumora::devservice {

namespace {

// A keys file replaces the built-in keys instead of adding to them. Its UsageError passes out
// through the DevService constructor.
AccountRegistry makeRegistry(const ServiceOptions& options)
{
    return options.keysFile.empty() ? AccountRegistry() : AccountRegistry::fromFile(options.keysFile);
}

// The test is for presence, so a seed of 0 counts as given. Without one, each start draws a fresh
// value.
std::uint64_t seedOf(const ServiceOptions& options)
{
    return options.seed ? *options.seed : std::random_device{}();
}

// An empty certificate path selects plain HTTP, and uploadUrl() uses the same test to choose the
// URL scheme, so the two must stay in step.
std::unique_ptr<httplib::Server> makeServer(const ServiceOptions& options)
{
    if (options.tlsCertFile.empty()) {
        return std::make_unique<httplib::Server>();
    }
    auto server = std::make_unique<httplib::SSLServer>(options.tlsCertFile.c_str(),
                                                       options.tlsKeyFile.c_str());
    // Checked here so that a bad certificate or key is reported as a usage error at start-up and
    // not later as a failure to listen.
    if (!server->is_valid()) {
        throw UsageError{"cannot use the TLS certificate '" + options.tlsCertFile + "' and key '"
                         + options.tlsKeyFile + "'"};
    }
    return server;
}

std::string lower(std::string s)
{
    for (auto& c : s) {
        // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes; hence the cast to unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Drops parameters and case: "Application/JSON ; charset=utf-8" becomes "application/json".
// Without a semicolon the whole value is kept.
std::string mediaTypeOf(const std::string& contentType)
{
    auto type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') {
        type.pop_back();
    }
    return lower(type);
}

// Leaves letters, digits and "-._~" as they are and writes other bytes as %XX, so "image/svg+xml"
// becomes "image%2Fsvg%2Bxml" and fits in a query value.
std::string percentEncode(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xf]);
        }
    }
    return out;
}

// The service's own table; anything else is stored as opaque bytes.
std::string contentTypeForFile(const std::string& fileName)
{
    // Only the text from the last dot counts, in lower case: "a.b.JPG" gives ".jpg". A name
    // without a dot falls through to the opaque type.
    const auto dot = fileName.rfind('.');
    const auto ext = dot == std::string::npos ? std::string() : lower(fileName.substr(dot));
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".mp4") return "video/mp4";
    if (ext == ".mov") return "video/quicktime";
    return "application/octet-stream";
}

void methodNotAllowed(const httplib::Request&, httplib::Response& res)
{
    replyError(res, 405, "Method not allowed");
}

// The reply was computed (and its effects happened), but the connection breaks
// halfway through its body.
void truncateReply(httplib::Response& res)
{
    // The provider runs after the handler has returned, so the lambda shares ownership of the body
    // instead of referring to res.
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    const auto type = res.get_header_value("Content-Type");
    res.set_content_provider(body->size(), type.empty() ? "application/json" : type,
                             [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 // The head announces the full size, but only half is written
                                 // before false aborts the reply: of a 100-byte body the client
                                 // gets 50 bytes and then a broken connection.
                                 sink.write(body->data(), body->size() / 2);
                                 return false;
                             });
}

} // namespace

// The other members are built from m_options, not from the moved-from parameter, so m_options has
// to be declared before them in the class. An exception from any of them, such as a bad keys file
// or certificate, leaves no service behind.
DevService::DevService(ServiceOptions options)
    : m_options(std::move(options))
    , m_accounts(makeRegistry(m_options))
    , m_store(m_options.dataDir)
    , m_faults(m_options.faults, seedOf(m_options))
    , m_log(m_options.requestLogFile, m_options.quiet)
    , m_server(makeServer(m_options))
{
    // cpp-httplib keeps one pool thread on a connection for as long as it lives, so idle
    // keep-alive clients and stalled requests each occupy one. Too small a pool would let them
    // block other clients.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    m_server->set_read_timeout(m_options.readTimeoutSeconds, 0);
    // A reply goes out as head and body in two writes; without this the body waits for
    // the client's delayed acknowledgement of the head (40 ms on Linux) on every request.
    m_server->set_tcp_nodelay(true);
    // Clients keep their connections for many requests, as in front of the real
    // service; cpp-httplib's own limit (5) would make every few files a new
    // connection and TLS handshake.
    m_server->set_keep_alive_max_count(10000);
    m_server->set_keep_alive_timeout(m_options.keepAliveSeconds);
    registerRoutes();
}

// Claims the port, either by listening on it or, when starting in the refusing state, by only
// reserving it. Returns the actual port, which matters when port 0 asked for any free one; m_port
// keeps it so that run() can come back to the same port later. Throws if the port cannot be had.
int DevService::bind()
{
    if (m_options.refuseConnections) {
        m_refusing = true;
        m_port = m_reservation.reserve(m_options.bindAddress, m_options.port);
        if (m_port <= 0) {
            throw std::runtime_error("cannot reserve " + m_options.bindAddress + ":" + std::to_string(m_options.port));
        }
        return m_port;
    }
    // Tells run() that the listening socket already exists and must not be bound a second time on
    // the first round.
    m_listenerBound = true;
    if (m_options.port == 0) {
        m_port = m_server->bind_to_any_port(m_options.bindAddress);
    } else {
        // Maps the yes-or-no result to a port or -1, so that both branches share the failure check
        // below.
        m_port = m_server->bind_to_port(m_options.bindAddress, m_options.port) ? m_options.port : -1;
    }
    if (m_port <= 0) {
        throw std::runtime_error("cannot listen on " + m_options.bindAddress + ":"
                                 + std::to_string(m_options.port));
    }
    return m_port;
}

// Each round waits until connections are wanted, makes sure a listening socket exists, and serves
// until the listener is stopped. Returns true if stopped while waiting, false if the port cannot
// be bound again, and otherwise what the listener reported.
bool DevService::run()
{
    while (true) {
        {
            std::unique_lock lock(m_gateMutex);
            // The wait gives up the mutex, so stop() and acceptConnections() can change the flags
            // and wake it.
            m_gateChanged.wait(lock, [this] { return !m_refusing || g_stopping; });
            if (g_stopping) {
                return true;
            }
            if (!m_listenerBound) {
                // The reservation holds the very port that is about to be bound, so it has to be
                // let go first.
                m_reservation.release();
                if (!m_server->bind_to_port(m_options.bindAddress, m_port)) {
                    return false;
                }
            }
            m_listenerBound = false; // listening consumes the socket
            // Set under the mutex, slightly before the listener really runs. refuseConnections()
            // uses it to tell whether there is a listener to stop, and allows for that gap.
            m_listening = true;
        }
        // Blocks for as long as the service listens. The mutex is free meanwhile, otherwise no
        // other thread could switch the state.
        const bool ok = m_server->listen_after_bind();
        const std::lock_guard lock(m_gateMutex);
        m_listening = false;
        // The listener ends once its connections have (keep-alive ones included): the
        // switch may have been turned back meanwhile, and then it simply listens again.
        if (g_stopping || !std::exchange(m_stoppedForRefusal, false)) {
            // Reached at shutdown or when the listener ended without being asked to; only a stop
            // made by refuseConnections() leads to another round.
            return ok;
        }
        if (m_refusing) {
            // Keep the port; without a listener the kernel resets every attempt.
            m_reservation.reserve(m_options.bindAddress, m_port);
        }
    }
}

void DevService::stop()
{
    {
        const std::lock_guard lock(m_gateMutex);
        // Changed under the mutex so that run() cannot check the flag, miss the change and then
        // sleep through the notification. The flag also ends the stalls and delays of requests in
        // progress.
        g_stopping = true;
    }
    m_gateChanged.notify_all();
    m_server->stop();
}

// Asks run() to stop listening and returns without waiting for open connections to finish. A
// repeated call does nothing.
void DevService::refuseConnections()
{
    {
        const std::lock_guard lock(m_gateMutex);
        if (m_refusing) {
            return;
        }
        m_refusing = true;
        // With no listener active the flag is enough, because run() checks it before it listens.
        if (!m_listening) {
            return;
        }
        // Marks the coming end of the listener as intended, so that run() goes round again instead
        // of returning.
        m_stoppedForRefusal = true;
    }
    // stop() does nothing until the listener runs: wait for it if it is just starting.
    for (int i = 0; i < 400 && !m_server->is_running(); ++i) {
        // At most 400 waits of 5 ms, about two seconds, so a listener that does not come up cannot
        // hold the caller for good.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Called without the mutex, which run() needs as soon as the listener returns.
    m_server->stop();
}

// Wakes run() if it is waiting. If the old listener is still finishing its connections, run()
// finds m_refusing cleared afterwards and listens again.
void DevService::acceptConnections()
{
    {
        const std::lock_guard lock(m_gateMutex);
        m_refusing = false;
    }
    m_gateChanged.notify_all();
}

// Installs the hooks that surround each request, then the endpoints, then the 405 answers for
// wrong methods.
void DevService::registerRoutes()
{
    auto& s = *m_server;
    // Before routing, and so before any body is read into memory.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Cleared before anything else, so that notes left from an earlier request cannot be taken
        // for this one's.
        currentNotes() = {};
        return refuseBeforeBody(req, res, m_options.bindAddress, m_port, m_options.hostNames) ? httplib::Server::HandlerResponse::Handled
                                                                         : httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        // cpp-httplib calls the logger once the reply has been written. The entry is made first
        // because closeAfterReply() may spend up to two seconds draining the request.
        m_log.write(req, res);
        if (currentNotes().closeAfterReply) {
            closeAfterReply(req);
        }
        currentNotes() = {};
    });
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // Replies that already carry content are left alone. A reply cut by truncateReply() has an
        // empty body but a content length, so both must be checked.
        if (!res.body.empty() || res.content_length_ > 0) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        replyError(res, res.status, res.status == 404 ? "Not found" : "Request failed with status " + std::to_string(res.status));
        return httplib::Server::HandlerResponse::Handled;
    }));
    // Turns an exception from a handler into a JSON 500 reply; something thrown that is not a
    // std::exception is reported as "unknown".
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        replyError(res, 500, "Internal error: " + what);
    });
    s.set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return handleExpectContinue(req, res); });

    s.Get("/geteventsandalbums", [this](const httplib::Request& req, httplib::Response& res) {
        serveJson(Endpoint::geteventsandalbums, req, res,
                  [this](const auto& q, auto& r) { handleCatalogue(q, r); });
    });
    s.Post("/getuploadurl", [this](const httplib::Request& req, httplib::Response& res) {
        serveJson(Endpoint::getuploadurl, req, res,
                  [this](const auto& q, auto& r) { handleGetUploadUrl(q, r); });
    });
    s.Post("/confirmupload", [this](const httplib::Request& req, httplib::Response& res) {
        serveJson(Endpoint::confirmupload, req, res,
                  [this](const auto& q, auto& r) { handleConfirmUpload(q, r); });
    });
    // Taking a ContentReader hands the body over as a stream instead of collecting it in req.body
    // first, which matters for large files.
    s.Put(R"(/storage/([A-Za-z0-9_-]+))",
          [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              handleStoragePut(req, res, reader);
          });
    s.Get("/_dev/uploads", [this](const httplib::Request&, httplib::Response& res) {
        QJsonArray uploads;
        for (const auto& slot : m_store.arrivedUploads()) {
            uploads.append(slot.toJson());
        }
        replyJson(res, 200, QJsonObject{{"uploads", uploads}});
    });
    s.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(renderOverviewPage(m_store.arrivedUploads(), m_accounts), "text/html; charset=utf-8");
    });

    // cpp-httplib looks routes up by method, so a known path with another method would otherwise
    // be answered with 404 instead of 405.
    for (const char* path : {"/getuploadurl", "/confirmupload"}) {
        s.Get(path, methodNotAllowed).Put(path, methodNotAllowed).Delete(path, methodNotAllowed);
    }
    s.Post("/geteventsandalbums", methodNotAllowed).Put("/geteventsandalbums", methodNotAllowed);
    s.Get(R"(/storage/.*)", methodNotAllowed).Post(R"(/storage/.*)", methodNotAllowed);
}

// Wraps a JSON endpoint in fault injection. A fault is picked before the handler runs; it may
// replace the handler, delay it, or cut its reply afterwards. With a drop fault the upload slot or
// confirmation therefore exists although the client sees a broken reply.
void DevService::serveJson(Endpoint endpoint, const httplib::Request& req, httplib::Response& res,
                           const std::function<void(const httplib::Request&, httplib::Response&)>& handler)
{
    currentNotes().endpoint = endpointName(endpoint);
    const auto fault = m_faults.pick(endpoint);
    if (fault) {
        // Noted before the fault is applied, since most kinds finish the request inside
        // applyFault().
        currentNotes().fault = fault->text;
        if (applyFault(*fault, req, res)) {
            return;
        }
    }
    handler(req, res);
    if (fault && fault->kind == FaultKind::drop) {
        truncateReply(res);
    }
}

// True when the fault took the request over; false to go on serving it.
bool DevService::applyFault(const FaultSpec& fault, const httplib::Request& req, httplib::Response& res)
{
    switch (fault.kind) {
    case FaultKind::status:
        replyError(res, fault.status, "Injected fault: status " + std::to_string(fault.status));
        return true;
    case FaultKind::delay:
        interruptibleSleep(std::chrono::milliseconds(fault.ms));
        return false;
    // Sends HTML under status 200, so a client that looks only at the status goes wrong when it
    // parses the body.
    case FaultKind::garbage:
        res.status = 200;
        res.set_content("<html><body>502 Bad Gateway (not JSON)</body></html>", "text/html");
        return true;
    case FaultKind::reset:
        resetConnection(req);
        res.status = 599; // nothing reaches the client; the log shows the reset
        return true;
    case FaultKind::stall:
        stallConnection(req, std::chrono::milliseconds(fault.ms));
        // Like 599 above, a marker for the log: the stall ends by swapping the client's socket for
        // a dead one.
        res.status = 598;
        return true;
    case FaultKind::drop:
        return false; // served, then cut short by serveJson
    }
    return false;
}

// Answers 400 for an empty key, 401 for an unknown one and 403 for a disabled one. When it returns
// false the reply is already written and caller is unchanged, so the handler only has to return.
bool DevService::checkKey(const std::string& key, httplib::Response& res, Caller& caller)
{
    if (key.empty()) {
        replyError(res, 400, "Missing API key");
        return false;
    }
    // Noted before the lookup, so that requests with unknown or disabled keys carry a fingerprint
    // too.
    currentNotes().keyFingerprint = keyFingerprint(key);
    const auto lookup = m_accounts.lookup(key);
    if (lookup.state == KeyState::unknown) {
        replyError(res, 401, "Invalid API key");
        return false;
    }
    if (lookup.state == KeyState::disabled) {
        replyError(res, 403, "API key disabled");
        return false;
    }
    // An active state comes with a non-null catalogue from lookup(), which is why handlers use the
    // pointer without a check.
    caller = {key, lookup.catalogue};
    return true;
}

// Accepts the key as a bearer token or in X-API-Key. If an Authorization header is present it
// alone decides, and X-API-Key is not looked at.
void DevService::handleCatalogue(const httplib::Request& req, httplib::Response& res)
{
    std::string key;
    if (req.has_header("Authorization")) {
        const auto value = req.get_header_value("Authorization");
        // Header values reach us trimmed: "Bearer " with an empty key arrives as "Bearer".
        if (value != "Bearer" && value.rfind("Bearer ", 0) != 0) {
            replyError(res, 401, "Unsupported authorization scheme");
            return;
        }
        // Comes before the key check, so with this option even a valid bearer key gets 401 and the
        // client has to switch headers.
        if (m_options.bearer401) {
            replyError(res, 401, "Bearer authentication is not accepted here; send X-API-Key");
            return;
        }
        // "Bearer " has 7 characters: "Bearer abc" gives "abc", while a bare "Bearer" gives an
        // empty key, which checkKey() answers with 400.
        key = value.size() > 7 ? value.substr(7) : std::string();
    } else {
        key = req.get_header_value("X-API-Key");
    }
    Caller caller;
    if (!checkKey(key, res, caller)) {
        return;
    }
    replyJson(res, 200, QJsonObject{{"events", caller.catalogue->json}});
}

// Shared entry check of the two POST endpoints: media type, JSON object, apiKey, matching header,
// then the key itself. On nullopt the error reply is already in res.
std::optional<DevService::JsonPost> DevService::acceptJsonPost(const httplib::Request& req, httplib::Response& res)
{
    if (mediaTypeOf(req.get_header_value("Content-Type")) != "application/json") {
        replyError(res, 415, "Content-Type must be application/json");
        return std::nullopt;
    }
    const auto parsed = parseJsonObject(req.body);
    if (!parsed) {
        replyError(res, 400, "Request body must be a JSON object");
        return std::nullopt;
    }
    const QJsonObject& body = *parsed;
    const auto apiKey = body.value("apiKey");
    if (!apiKey.isString() || apiKey.toString().isEmpty()) {
        replyError(res, 400, "Missing API key");
        return std::nullopt;
    }
    const auto key = apiKey.toString().toStdString();
    const auto header = req.get_header_value("Authorization");
    // The match is exact, scheme spelling included: the apiKey "demo-key-123" needs the header
    // "Bearer demo-key-123".
    if (header != "Bearer " + key) {
        // checkKey() is not reached on this path, so the fingerprint has to be noted here.
        currentNotes().keyFingerprint = keyFingerprint(key);
        replyError(res, 401, header.empty() ? "Missing Authorization header"
                                            : "Authorization header does not match apiKey");
        return std::nullopt;
    }
    Caller caller;
    if (!checkKey(key, res, caller)) {
        return std::nullopt;
    }
    return JsonPost{body, caller};
}

// Checks the fields in a fixed order, linkId, fileName, takenAt, then the event and album, and
// reports the first problem only. No slot is created unless all checks pass.
void DevService::handleGetUploadUrl(const httplib::Request& req, httplib::Response& res)
{
    const auto post = acceptJsonPost(req, res);
    if (!post) {
        return;
    }
    const QJsonObject* body = &post->body;
    const Caller* caller = &post->caller;
    const auto linkId = body->value("linkId");
    if (!linkId.isString() || linkId.toString().isEmpty()) {
        replyError(res, 400, "linkId must be a non-empty string");
        return;
    }
    const auto fileName = body->value("fileName");
    if (!fileName.isString() || fileName.toString().isEmpty()) {
        replyError(res, 400, "fileName must be a non-empty string");
        return;
    }
    const auto takenAt = body->value("takenAt");
    const double taken = takenAt.toDouble();
    if (!takenAt.isDouble() || std::trunc(taken) != taken || std::abs(taken) > 9007199254740991.0) {
        replyError(res, 400, "takenAt must be an integer (milliseconds since 1970-01-01 UTC)");
        return;
    }
    const auto* event = caller->catalogue->findEvent(linkId.toString().toStdString());
    if (!event) {
        replyError(res, 404, "Event not found");
        return;
    }
    UploadSlot slot;
    // Leaving albumId out is allowed and leaves the slot without an album, but a null or empty
    // albumId is an error.
    if (body->contains("albumId")) {
        const auto albumId = body->value("albumId");
        if (!albumId.isString() || albumId.toString().isEmpty()) {
            replyError(res, 400, "albumId must be a non-empty string when present");
            return;
        }
        slot.albumId = albumId.toString().toStdString();
        // Compares with the normalised ids, so the album served with the number 42 is requested as
        // the string "42".
        if (!event->albumIds.count(*slot.albumId)) {
            replyError(res, 404, "Album not found");
            return;
        }
    }
    // The slot stores a hash and not the key; handleConfirmUpload() passes the same hash to find
    // its owner's slot.
    slot.ownerKeyHash = sha256Hex(caller->key);
    slot.linkId = event->linkId;
    slot.fileName = fileName.toString().toStdString();
    slot.takenAt = static_cast<std::int64_t>(taken);
    const auto type = contentTypeForFile(slot.fileName);
    const bool photo = type.rfind("image/", 0) == 0;
    // Under "photos" only image types are bound to the URL: a .png gets "image/png", a .mp4 gets
    // nothing. An unset value also keeps the parameter out of the URL.
    if (m_options.contentTypeParam == ContentTypeParam::all
        || (m_options.contentTypeParam == ContentTypeParam::photos && photo)) {
        slot.signedContentType = type;
    }
    // Expiry is in whole seconds since 1970, the form that uploadUrl() writes and signs.
    slot.expires = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count()
                   + m_options.urlTtlSeconds;
    // The returned slot has to replace the local one, since uploadId and confirmationId, used just
    // below, are not set in this function.
    slot = m_store.createSlot(slot);
    replyJson(res, 200,
              QJsonObject{{"uploadUrl", QString::fromStdString(uploadUrl(req, slot))},
                          {"confirmationId", QString::fromStdString(slot.confirmationId)}});
}

// Builds the URL from the address and port the request came in on, unless a storage host is
// configured. That setting replaces the host alone; the port still comes from the connection.
std::string DevService::uploadUrl(const httplib::Request& req, const UploadSlot& slot) const
{
    const auto& address = m_options.storageHost.empty() ? req.local_addr : m_options.storageHost;
    // An address with a colon is taken as IPv6 and needs brackets before a port can follow: "::1"
    // becomes "[::1]".
    const auto host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    std::string url = (m_options.tlsCertFile.empty() ? "http://" : "https://") + host + ":"
                      + std::to_string(req.local_port) + "/storage/" + slot.uploadId
                      + "?expires=" + std::to_string(slot.expires);
    if (slot.signedContentType) {
        url += "&Content-Type=" + percentEncode(*slot.signedContentType);
    }
    // The signature is made over the id, the expiry and the plain content type, not its
    // percent-encoded form, so a check must use the decoded value.
    return url + "&sig=" + m_signer.sign(slot.uploadId, slot.expires, slot.signedContentType);
}

// Once the request itself is valid, every outcome is sent with status 200; clients must read
// "success" to tell them apart.
void DevService::handleConfirmUpload(const httplib::Request& req, httplib::Response& res)
{
    const auto post = acceptJsonPost(req, res);
    if (!post) {
        return;
    }
    const QJsonObject* body = &post->body;
    const Caller* caller = &post->caller;
    const auto confirmationId = body->value("confirmationId");
    if (!confirmationId.isString() || confirmationId.toString().isEmpty()) {
        replyError(res, 400, "confirmationId must be a non-empty string");
        return;
    }
    // The owner's hash goes along with the id, so the store can tell the caller's own uploads from
    // those of other keys.
    switch (m_store.confirm(sha256Hex(caller->key), confirmationId.toString().toStdString())) {
    case ConfirmResult::confirmed:
        replyJson(res, 200, QJsonObject{{"success", true}});
        return;
    case ConfirmResult::notArrived:
        replyJson(res, 200, QJsonObject{{"success", false}, {"error", "Upload has not arrived"}});
        return;
    case ConfirmResult::unknown:
        replyJson(res, 200, QJsonObject{{"success", false}, {"error", "Unknown confirmationId"}});
        return;
    }
}

} // namespace lumora::devservice
