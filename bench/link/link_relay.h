#pragma once
// A network link imitated in user space on loopback (the kernel here has no netem):
// a TCP relay that listens on one address and carries every connection to a target
// port, imposing
// - a round-trip time: each byte reaches the other side half of it after it left,
//   in both directions, and a new connection's first bytes wait one more round trip
//   (the TCP handshake the relay's own accept does not cost);
// - a total uplink rate shared by all connections (client to server), as a venue's
//   uplink;
// - a rate per connection (client to server), the way loss caps one TCP stream far
//   below the link.
// Replies (server to client) are delayed only. Bytes wait in a queue of at most
// `queueBytes` per connection before the bottleneck; the relay reads no more from a
// client while its queue is full, so the sender is held back as by a real link.
//
// Runs on a thread of its own (start) or in the calling thread (run, until stop()).

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace lumora::bench {

struct LinkShape {
    std::chrono::milliseconds roundTrip{0};
    double totalBitsPerSecond = 0;         // 0: no limit
    double perConnectionBitsPerSecond = 0; // 0: no limit
    std::int64_t queueBytes = 256 * 1024;
};

class LinkRelay {
public:
    // Listens on `listenAddress`:`listenPort` (IPv4), carries to 127.0.0.1:`targetPort`.
    // Throws std::runtime_error when it cannot listen.
    LinkRelay(const QString& listenAddress, quint16 listenPort, quint16 targetPort, LinkShape shape);
    ~LinkRelay();
    LinkRelay(const LinkRelay&) = delete;
    LinkRelay& operator=(const LinkRelay&) = delete;

    void run();  // until stop()
    void stop(); // from any thread or a signal handler
    void start(); // run() on a thread of its own; the destructor stops and joins it

    std::int64_t connectionsAccepted() const { return accepted_.load(); }
    std::int64_t bytesUp() const { return bytesUp_.load(); }

private:
    LinkShape shape_;
    quint16 targetPort_;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> accepted_{0};
    std::atomic<std::int64_t> bytesUp_{0};
    std::thread thread_;
};

} // namespace lumora::bench
