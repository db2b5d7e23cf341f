/*
 * Runs a cpp-httplib server on its own thread and answers from a table of routes that can change
 * while it runs. A request is copied into a RecordedRequest, matched to a route, read at that
 * route's pace, recorded and then answered. The test thread and the server's workers share the
 * routes and the recorded requests under one mutex. A second mutex with a condition variable lets
 * waiting handlers be woken, which shutdown relies on.
 */
#include "test_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>

namespace lumora::test {

// Lowering the argument is enough, because handle() stores the received names in lower case.
bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    const QByteArray lower = name.toLower();
    for (const auto& [key, value] : headers) {
        if (key == lower) {
            return true;
        }
    }
    return false;
}

// An absent header and one sent with an empty value give the same result; hasHeader() tells them
// apart.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    const QByteArray lower = name.toLower();
    for (const auto& [key, value] : headers) {
        if (key == lower) {
            return value;
        }
    }
    return {};
}

QJsonValue RecordedRequest::json() const
{
    QJsonParseError error{};
    // The brackets let a bare value such as 42 parse as an array element. The size check then
    // rejects what the brackets would let through: an empty body becomes [] with size 0, and 1,2
    // becomes [1,2] with size 2.
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        return QJsonValue(QJsonValue::Undefined);
    }
    return document.array().first();
}

TestResponse TestResponse::json(QByteArray body, int status)
{
    TestResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

TestResponse TestResponse::text(QByteArray body, int status, QByteArray contentType)
{
    TestResponse response;
    response.status = status;
    response.body = std::move(body);
    response.contentType = std::move(contentType);
    return response;
}

TestResponse TestResponse::empty(int status)
{
    TestResponse response;
    response.status = status;
    response.contentType.clear();
    return response;
}

TestResponse TestResponse::redirect(const QUrl& location, int status)
{
    TestResponse response = empty(status);
    response.headers.append({"Location", location.toEncoded()});
    return response;
}

TestResponse TestResponse::stall()
{
    TestResponse response;
    response.mode = Mode::stall;
    return response;
}

TestResponse TestResponse::dropMidBody(QByteArray body, QByteArray contentType)
{
    TestResponse response = text(std::move(body), 200, std::move(contentType));
    response.mode = Mode::dropMidBody;
    return response;
}

TestResponse TestResponse::trickle(QByteArray body, qsizetype pieceSize, std::chrono::milliseconds pause,
                                   QByteArray contentType)
{
    TestResponse response = text(std::move(body), 200, std::move(contentType));
    response.mode = Mode::trickle;
    // A piece size of zero would make apply()'s provider write nothing and stay at the same
    // offset.
    response.pieceSize = std::max<qsizetype>(1, pieceSize);
    response.pause = pause;
    return response;
}

constexpr int receiveBufferBytes = 128 * 1024;

struct TestHttpServer::Impl {
    // A default Route, with no handler and no pauses, stands for an unrouted request in handle().
    struct Route {
        Handler handler;
        BodyReading reading;
    };

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    bool tls = false;
    bool ipv6 = false;
    // Set in start() before the server thread exists and not changed later, so it is read without
    // a lock.
    quint16 port = 0;

    mutable QMutex mutex;
    std::map<std::pair<QByteArray, QByteArray>, Route> routes;
    QList<RecordedRequest> recorded;

    // Stalled handlers and paced readers wait here; the destructor wakes them.
    std::mutex stopMutex;
    std::condition_variable stopCondition;
    bool stopping = false;

    // Waits for `duration` (forever if nullopt); false if the server is stopping.
    bool pause(std::optional<std::chrono::milliseconds> duration)
    {
        std::unique_lock lock(stopMutex);
        if (duration) {
            // The predicate form returns whether `stopping` is set, so the negation is true when
            // the full time passed. It also covers spurious wakeups and a stop that came before
            // the wait began.
            return !stopCondition.wait_for(lock, *duration, [this] { return stopping; });
        }
        stopCondition.wait(lock, [this] { return stopping; });
        return false;
    }

    void record(const RecordedRequest& request)
    {
        const QMutexLocker lock(&mutex);
        recorded.append(request);
    }

    // `reader` is null for routes registered without a body reader; httplib has then already put
    // the body in req.body. Runs on a worker thread, possibly several at once.
    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
    {
        RecordedRequest request;
        request.method = QByteArray::fromStdString(req.method);
        request.path = QByteArray::fromStdString(req.path);
        request.target = QByteArray::fromStdString(req.target);
        for (const auto& [name, value] : req.headers) {
            request.headers.append({QByteArray::fromStdString(name).toLower(), QByteArray::fromStdString(value)});
        }

        // The route is copied so that the lock is released before the body is read and the handler
        // runs. A slow route would otherwise block the others and the test thread, and a handler
        // that calls requests() would deadlock on the non-recursive mutex.
        Route route;
        {
            const QMutexLocker lock(&mutex);
            const auto found = routes.find({request.method, request.path});
            if (found != routes.end()) {
                route = found->second;
            }
        }

        if (reader) {
            bool stalled = false;
            (*reader)([&](const char* data, size_t length) {
                request.bodySize += static_cast<qint64>(length);
                // Storage is capped while counting goes on: with 10 bytes of room left, a
                // 4096-byte piece adds 10 bytes to `body` and 4096 to `bodySize`.
                const qint64 room = bodyRecordLimit - request.body.size();
                request.body.append(data, static_cast<qsizetype>(std::min<qint64>(room, static_cast<qint64>(length))));
                // Checked after a whole piece is counted, so the total can pass the limit: with
                // stallAfter 10000 and pieces of 4096, reading stops at 12288.
                if (route.reading.stallAfter && request.bodySize >= *route.reading.stallAfter) {
                    stalled = true;
                    return false;
                }
                if (route.reading.pausePerPiece.count() > 0) {
                    // False while stopping, which ends the read early instead of pausing for each
                    // remaining piece.
                    return pause(route.reading.pausePerPiece);
                }
                return true;
            });
            if (stalled) {
                // Recorded before the wait, so a test can see how much arrived while the sender is
                // still held up.
                record(request);
                pause(std::nullopt);
                res.status = 503;
                return;
            }
        } else {
            request.body = QByteArray::fromStdString(req.body);
            request.bodySize = request.body.size();
        }
        record(request);

        const TestResponse response = route.handler
                                          ? route.handler(request)
                                          : TestResponse::json(R"({"error":"not found"})", 404);
        apply(response, res);
    }

    void apply(const TestResponse& response, httplib::Response& res)
    {
        res.status = response.status;
        for (const auto& [name, value] : response.headers) {
            res.set_header(name.toStdString(), value.toStdString());
        }
        const std::string contentType = response.contentType.toStdString();
        // The content providers below run after this function has returned, so they share
        // ownership of the body rather than refer to a local.
        const auto body = std::make_shared<std::string>(response.body.toStdString());
        switch (response.mode) {
        case TestResponse::Mode::respond:
            if (!body->empty()) {
                res.set_content(*body, contentType);
            }
            return;
        case TestResponse::Mode::stall:
            pause(std::nullopt);
            res.status = 503;
            return;
        case TestResponse::Mode::dropMidBody:
            // The full size is announced, but returning false after half of it makes httplib drop
            // the connection: an 11-byte body sends 5 bytes.
            res.set_content_provider(body->size(), contentType,
                                     [body](size_t, size_t, httplib::DataSink& sink) {
                                         sink.write(body->data(), body->size() / 2);
                                         return false;
                                     });
            return;
        case TestResponse::Mode::trickle: {
            const auto piece = static_cast<size_t>(response.pieceSize);
            const auto wait = response.pause;
            res.set_content_provider(body->size(), contentType,
                                     [this, body, piece, wait](size_t offset, size_t, httplib::DataSink& sink) {
                                         // No pause comes before the first piece. A 10-byte body
                                         // with pieces of 4 is written at offsets 0, 4 and 8 as 4,
                                         // 4 and 2 bytes, with two pauses.
                                         if (offset > 0 && !pause(wait)) {
                                             return false;
                                         }
                                         sink.write(body->data() + offset, std::min(piece, body->size() - offset));
                                         return true;
                                     });
            return;
        }
        }
    }

    // Needs `server` and `ipv6` set beforehand, and returns once connections are accepted. If it
    // throws, the enclosing constructor fails and ~Impl() still cleans up.
    void start()
    {
        if (!server->is_valid()) {
            throw std::runtime_error("test HTTP server: invalid setup (certificate or key?)");
        }
        // In seconds; keeps an idle connection from holding a worker for long.
        server->set_keep_alive_timeout(1);
        // A small receive buffer makes a slowly reading route hold the sender back the
        // way a slow link does, instead of the kernel taking megabytes at once.
        server->set_socket_options([](socket_t sock) {
            // Setting a callback replaces httplib's own, so its defaults are applied here first.
            httplib::default_socket_options(sock);
            const int size = receiveBufferBytes;
            setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        });
        server->set_payload_max_length(std::numeric_limits<size_t>::max());
        // The patterns match all paths; handle() does the real matching, which is why routes can
        // be added after the server has started.
        server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); });
        // Taking a ContentReader makes httplib hand over the body in pieces instead of collecting
        // it first, which the pacing and stalling in handle() depend on.
        const auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) { handle(req, res, &reader); };
        server->Post(".*", withBody);
        server->Put(".*", withBody);
        server->Patch(".*", withBody);
        server->Delete(".*", withBody);
        const int bound = server->bind_to_any_port(ipv6 ? "::1" : "127.0.0.1");
        if (bound <= 0) {
            throw std::runtime_error("test HTTP server: cannot bind to loopback");
        }
        port = static_cast<quint16>(bound);
        // The socket listens from here on; connections queue until the thread accepts.
        thread = std::thread([this] { server->listen_after_bind(); });
        // stop() does nothing before the accept loop runs, so wait for it.
        while (!server->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Waiting handlers must be woken before the join, because the listening thread waits for its
    // workers to end. Setting the flag under stopMutex keeps a handler that is about to wait from
    // missing the notification.
    ~Impl()
    {
        {
            const std::lock_guard lock(stopMutex);
            stopping = true;
        }
        stopCondition.notify_all();
        server->stop();
        // There is no thread to join when start() threw before creating it.
        if (thread.joinable()) {
            thread.join();
        }
    }
};

TestHttpServer::TestHttpServer()
    : impl_(std::make_unique<Impl>())
{
    impl_->server = std::make_unique<httplib::Server>();
    impl_->start();
}

TestHttpServer::TestHttpServer(Loopback address)
    : impl_(std::make_unique<Impl>())
{
    impl_->ipv6 = address == Loopback::ipv6;
    impl_->server = std::make_unique<httplib::Server>();
    impl_->start();
}

TestHttpServer::TestHttpServer(const QString& certPath, const QString& keyPath)
    : impl_(std::make_unique<Impl>())
{
    // The flag selects the scheme in baseUrl(). A certificate or key that cannot be loaded shows
    // up in start() through is_valid().
    impl_->tls = true;
    impl_->server = std::make_unique<httplib::SSLServer>(certPath.toLocal8Bit().constData(),
                                                         keyPath.toLocal8Bit().constData());
    impl_->start();
}

// Defined here because destroying the unique_ptr needs the complete Impl type.
TestHttpServer::~TestHttpServer() = default;

quint16 TestHttpServer::port() const
{
    return impl_->port;
}

QUrl TestHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("%1://%2:%3")
                    .arg(impl_->tls ? QStringLiteral("https") : QStringLiteral("http"),
                         impl_->ipv6 ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1"))
                    .arg(impl_->port));
}

QUrl TestHttpServer::url(const QString& pathAndQuery) const
{
    return QUrl(baseUrl().toString() + pathAndQuery);
}

// The method is upper-cased to match what clients send, while the path is compared exactly. A
// request that has already copied its route keeps the old one.
void TestHttpServer::route(const QByteArray& method, const QByteArray& path, Handler handler, BodyReading reading)
{
    const QMutexLocker lock(&impl_->mutex);
    impl_->routes[{method.toUpper(), path}] = Impl::Route{std::move(handler), reading};
}

void TestHttpServer::route(const QByteArray& method, const QByteArray& path, TestResponse response,
                           BodyReading reading)
{
    route(method, path, [response](const RecordedRequest&) { return response; }, reading);
}

QList<RecordedRequest> TestHttpServer::requests() const
{
    const QMutexLocker lock(&impl_->mutex);
    return impl_->recorded;
}

// Filters the copy made by the other overload, which takes the lock itself; locking here as well
// would deadlock.
QList<RecordedRequest> TestHttpServer::requests(const QByteArray& path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : requests()) {
        if (request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}

// A request whose body is still being read is recorded when that ends, so it can appear after this
// call.
void TestHttpServer::clearRequests()
{
    const QMutexLocker lock(&impl_->mutex);
    impl_->recorded.clear();
}

// Port 0 lets the system choose. The probe closes on return, leaving the port unused but not
// reserved.
quint16 TestHttpServer::unusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("cannot find a free loopback port");
    }
    return probe.serverPort();
}

} // namespace lumora::test
