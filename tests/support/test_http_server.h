#pragma once
// An HTTP(S) server inside the test process, on 127.0.0.1 with an ephemeral port, for
// tests that must talk to a real server over loopback: the service client, the upload
// pipeline, the setup screen.
//
// Routes are matched by method and exact path (the query is ignored); a route answers
// with a fixed TestResponse or a handler's. Unrouted requests get 404
// {"error":"not found"}. Every request is recorded (method, target, headers, body)
// before it is answered, so a test can inspect requests that were never answered.
// Request bodies are read piece by piece, so large PUTs never sit in memory beyond
// the recording limit; a route can also read slowly or stop reading to stall the
// sender.
//
// Usage:
//     TestHttpServer server;                       // or TestHttpServer(certs.serverCertPath, …)
//     server.route("GET", "/geteventsandalbums", TestResponse::json(R"({"events":[]})"));
//     LumoraApiClient client(server.baseUrl());
//     …
//     QCOMPARE(server.requests().size(), 1);
//     QCOMPARE(server.requests()[0].header("authorization"), "Bearer k");
//
// Handlers run on the server's worker threads: they must not touch Qt objects of the
// test's thread. The destructor releases stalled requests and stops the server.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lumora::test {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct RecordedRequest {
    QByteArray method;
    QByteArray path;    // without the query
    QByteArray target;  // path and query as sent
    HeaderList headers; // names in lower case, in the order received
    QByteArray body;    // the first TestHttpServer::bodyRecordLimit bytes
    qint64 bodySize = 0; // bytes of body received in total

    bool hasHeader(const QByteArray& name) const; // name case-insensitive
    QByteArray header(const QByteArray& name) const; // first value, empty if absent
    QJsonValue json() const; // the body as JSON (undefined if it does not parse)
};

struct TestResponse {
    enum class Mode {
        respond,     // status, headers and body at once
        stall,       // never answers while the server runs
        dropMidBody, // announces the whole body's length, sends half of it, closes
        trickle,     // sends the body in pieces with pauses between them
    };

    Mode mode = Mode::respond;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    HeaderList headers;
    qsizetype pieceSize = 1;                 // trickle only
    std::chrono::milliseconds pause{0};      // trickle only

    static TestResponse json(QByteArray body, int status = 200);
    static TestResponse text(QByteArray body, int status = 200, QByteArray contentType = "text/plain");
    static TestResponse empty(int status = 200);
    static TestResponse redirect(const QUrl& location, int status = 302);
    static TestResponse stall();
    static TestResponse dropMidBody(QByteArray body, QByteArray contentType = "application/json");
    static TestResponse trickle(QByteArray body, qsizetype pieceSize, std::chrono::milliseconds pause,
                                QByteArray contentType = "application/json");
};

// How a route reads a request body (by default: as fast as it arrives, completely).
struct BodyReading {
    std::chrono::milliseconds pausePerPiece{0}; // slows the sender down without stopping it
    std::optional<qint64> stallAfter;          // stop reading after this many bytes and hang
};

class TestHttpServer {
public:
    using Handler = std::function<TestResponse(const RecordedRequest&)>;

    static constexpr qint64 bodyRecordLimit = 16 * 1024 * 1024;

    enum class Loopback { ipv4, ipv6 }; // 127.0.0.1 or ::1

    // Plain HTTP.
    TestHttpServer();
    explicit TestHttpServer(Loopback address);
    // HTTPS with the given PEM certificate (chain) and key, e.g. from TestCertificates.
    TestHttpServer(const QString& certPath, const QString& keyPath);
    ~TestHttpServer();

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    quint16 port() const;
    QUrl baseUrl() const;                        // http(s)://127.0.0.1:<port> (or [::1])
    QUrl url(const QString& pathAndQuery) const; // baseUrl() + pathAndQuery

    // Later routes for the same method and path replace earlier ones.
    void route(const QByteArray& method, const QByteArray& path, Handler handler, BodyReading reading = {});
    void route(const QByteArray& method, const QByteArray& path, TestResponse response, BodyReading reading = {});

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QByteArray& path) const;
    void clearRequests();

    // A loopback port with nothing listening on it (a refused connection).
    static quint16 unusedPort();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora::test
