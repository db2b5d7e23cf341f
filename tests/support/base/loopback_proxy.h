#pragma once
// A small HTTP proxy on 127.0.0.1 with an ephemeral port, for tests and benchmarks of
// proxied uploads: it tunnels CONNECT and forwards absolute-form requests
// ("PUT http://host:port/path HTTP/1.1", rewritten to the origin form). Every host
// name it is asked for is taken to mean this machine, so a test can reach a loopback
// server under a name that is not loopback (a client never proxies loopback names).
//
// Each connection has a thread of its own that relays bytes in pieces of 256 KiB;
// requestLines() holds the first line of every request it was asked to carry.
//
//     LoopbackProxy proxy;
//     qputenv("http_proxy", proxy.url());       // http://127.0.0.1:<port>
//     … upload to http://storage.lumora.test:<server port>/…
//     QCOMPARE(proxy.requestLines().size(), 1);

#include <QByteArray>
#include <QList>

#include <memory>

namespace lumora::test {

// A name that is not loopback, for a loopback server reached through the proxy (the
// test certificates cover it).
inline constexpr char proxiedStorageHost[] = "storage.lumora.test";

class LoopbackProxy {
public:
    // `refuse`: answer every request with 403 instead of carrying it.
    explicit LoopbackProxy(bool refuse = false);
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    quint16 port() const;
    QByteArray url() const; // http://127.0.0.1:<port>

    // "CONNECT host:443 HTTP/1.1", "PUT http://host:8080/p?q HTTP/1.1", … in arrival order.
    QList<QByteArray> requestLines() const;
    // Bytes carried from clients to servers, in total.
    qint64 bytesUp() const;
    // Processor time of the relaying threads that have ended, in milliseconds.
    double finishedThreadsCpuMs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora::test
