/*
 * Relays TCP connections to a server on loopback and makes them behave as if they crossed a
 * slower, more distant link. Client bytes wait in a per-connection queue, pass token buckets for
 * the connection and the whole link, then sit in a delay line for half the round trip before they
 * are sent on. Replies skip the queue and the buckets and are only delayed. One thread does all of
 * this in a poll loop that owns the connections; other threads reach it through the stop flag and
 * a wake pipe. The constructor must succeed before start(), and the destructor stops and joins the
 * thread before closing the descriptors.
 */
#include "link_relay.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora::bench {

namespace {

using Ns = std::int64_t;

Ns nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Bytes a connection may pass to the bottleneck in one turn: keeps the connections'
// shares of the total rate even.
constexpr std::size_t quantum = 16 * 1024;
// A client's receive buffer on the relay: small, so the sender feels the queue soon.
constexpr int receiveBufferBytes = 256 * 1024;
// Replies in flight per connection before the relay stops reading the server.
constexpr std::size_t downLimit = 4 << 20;

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

struct Piece {
    Ns due = 0;
    std::string bytes;
};

// One direction of a connection: a queue before the bottleneck (uplink only), the
// bytes on their way (the delay line), and what has arrived and waits for the
// receiving socket.
struct Direction {
    int from = -1;
    int to = -1;
    std::string queued;
    std::deque<Piece> onTheWay;
    // Running sum of the piece sizes in onTheWay, so the check against downLimit needs no walk
    // over the deque.
    std::size_t onTheWayBytes = 0;
    std::string arrived;
    // Bytes before this offset are already sent. Moving the offset avoids shifting the string
    // after each partial send.
    std::size_t arrivedOffset = 0;
    bool sourceEnded = false;
    bool shutDown = false;

    // End of stream may be passed on only when this holds; a shutdown before that would cut off
    // bytes still queued, delayed or partly sent.
    bool drained() const { return queued.empty() && onTheWay.empty() && arrivedOffset == arrived.size(); }

    // Callers must pass due times that never decrease, because the run loop looks only at the
    // front piece. A steady clock plus a constant delay ensures that.
    void send(Ns due, std::string bytes)
    {
        onTheWayBytes += bytes.size();
        onTheWay.push_back(Piece{due, std::move(bytes)});
    }
};

// Both directions use the same two sockets with from and to swapped, so each descriptor is closed
// once, through up.
struct Connection {
    Direction up;
    Direction down;
    Ns notBefore = 0; // the handshake's round trip
    double tokens = 0;
    bool broken = false;
};

// Holds a rate and a burst size; the level may live elsewhere. That lets one const Bucket serve
// all connections, each keeping its own level in Connection::tokens.
struct Bucket {
    double rate = 0; // bytes per nanosecond; 0: unlimited
    double depth = 0;
    double tokens = 0;

    // At 100 Mbit/s the rate is 0.0125 bytes per nanosecond and the depth 125,000 bytes. The 4096
    // floor applies below about 3.3 Mbit/s. The initial level reads depth, so depth must stay
    // declared before tokens.
    explicit Bucket(double bitsPerSecond)
        : rate(bitsPerSecond / 8e9)
        , depth(std::max(4096.0, bitsPerSecond / 8 * 0.01)) // 10 ms of the rate
        , tokens(depth)
    {
    }
    bool limited() const { return rate > 0; }
    void refill(double& level, Ns elapsed) const { level = std::min(depth, level + rate * double(elapsed)); }
};

} // namespace

LinkRelay::LinkRelay(const QString& listenAddress, quint16 listenPort, quint16 targetPort, LinkShape shape)
    : shape_(shape)
    , targetPort_(targetPort)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Set on the listener before listen() because accepted sockets inherit it, and the window
    // offered in the handshake depends on it.
    const int buffer = receiveBufferBytes;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listenPort);
    // Non-blocking at both ends: the loop drains the pipe until read() fails, and stop() must not
    // hang on a full pipe.
    int wake[2] = {-1, -1};
    if (listener_ < 0 || ::inet_pton(AF_INET, listenAddress.toLatin1().constData(), &address.sin_addr) != 1 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 128) != 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("link relay: cannot listen on " + listenAddress.toStdString() + ":" +
                                 std::to_string(listenPort));
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    setNonBlocking(listener_);
}

LinkRelay::~LinkRelay()
{
    stop();
    // False if start() was never called. The join comes before the closes, since the loop polls
    // these descriptors until it returns.
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

// Call it once: assigning over a thread that is still joinable terminates the process.
void LinkRelay::start()
{
    thread_ = std::thread([this] { run(); });
}

void LinkRelay::stop()
{
    // The flag goes first, so a loop woken by the byte finds it set. If the pipe is full the write
    // fails, but the pipe is then readable anyway and poll() returns.
    stopping_ = true;
    const char byte = 0;
    (void)!::write(wakeWrite_, &byte, 1);
}

void LinkRelay::run()
{
    const Ns oneWay = std::chrono::duration_cast<std::chrono::nanoseconds>(shape_.roundTrip).count() / 2;
    Bucket total(shape_.totalBitsPerSecond);
    const Bucket perConnection(shape_.perConnectionBitsPerSecond);
    std::list<Connection> connections;
    std::size_t turn = 0;
    Ns last = nowNs();
    std::vector<char> buffer(256 * 1024);

    while (!stopping_) {
        // One timestamp serves the refill, the due times and the arrivals of a pass, so they agree
        // with each other.
        const Ns now = nowNs();
        const Ns elapsed = now - last;
        last = now;
        total.refill(total.tokens, elapsed);
        for (Connection& c : connections) {
            perConnection.refill(c.tokens, elapsed);
        }

        // Through the bottleneck: connections in turn, a quantum each, while both the
        // connection and the link have room.
        bool moved = true;
        // Repeats until a whole round moves nothing. Each round starts one connection further on,
        // so the same one isn't always first to take the link's last tokens.
        while (moved) {
            moved = false;
            const std::size_t count = connections.size();
            auto it = connections.begin();
            std::advance(it, count == 0 ? 0 : turn % count);
            for (std::size_t i = 0; i < count; ++i, ++it) {
                if (it == connections.end()) {
                    it = connections.begin();
                }
                Connection& c = *it;
                if (c.up.queued.empty() || now < c.notBefore) {
                    continue;
                }
                double room = double(std::min(quantum, c.up.queued.size()));
                if (perConnection.limited()) {
                    room = std::min(room, c.tokens);
                }
                if (total.limited()) {
                    room = std::min(room, total.tokens);
                }
                // Rounds down, so a fraction of a token stays for later: 0.7 tokens move nothing
                // now but still count after the next refill.
                const auto bytes = static_cast<std::size_t>(room);
                if (bytes == 0) {
                    continue;
                }
                c.up.send(now + oneWay, c.up.queued.substr(0, bytes));
                c.up.queued.erase(0, bytes);
                c.tokens -= double(bytes);
                total.tokens -= double(bytes);
                bytesUp_ += std::int64_t(bytes);
                moved = true;
            }
            ++turn;
        }

        // Arrivals and delivery.
        Ns nextDue = -1;
        bool waitingForTokens = false;
        for (Connection& c : connections) {
            for (Direction* d : {&c.up, &c.down}) {
                while (!d->onTheWay.empty() && d->onTheWay.front().due <= now) {
                    // Storage is reset only once all of it is sent; until then new pieces are
                    // appended behind the unsent rest.
                    if (d->arrivedOffset == d->arrived.size()) {
                        d->arrived.clear();
                        d->arrivedOffset = 0;
                    }
                    d->arrived += d->onTheWay.front().bytes;
                    d->onTheWayBytes -= d->onTheWay.front().bytes.size();
                    d->onTheWay.pop_front();
                }
                while (d->arrivedOffset < d->arrived.size()) {
                    const ssize_t written = ::send(d->to, d->arrived.data() + d->arrivedOffset,
                                                   d->arrived.size() - d->arrivedOffset, MSG_NOSIGNAL);
                    if (written < 0 && errno == EINTR) {
                        continue;
                    }
                    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                        break;
                    }
                    if (written <= 0) {
                        c.broken = true;
                        break;
                    }
                    d->arrivedOffset += std::size_t(written);
                }
                // Passes on the sender's half-close after its last byte, while the other direction
                // keeps running. The flag keeps this to one shutdown per direction.
                if (d->sourceEnded && d->drained() && !d->shutDown) {
                    ::shutdown(d->to, SHUT_WR);
                    d->shutDown = true;
                }
                if (!d->onTheWay.empty()) {
                    nextDue = nextDue < 0 ? d->onTheWay.front().due : std::min(nextDue, d->onTheWay.front().due);
                }
            }
            // What is left here lacks tokens or is still held by notBefore; both are retried on
            // the short timeout below.
            if (!c.up.queued.empty()) {
                waitingForTokens = true;
            }
        }
        for (auto it = connections.begin(); it != connections.end();) {
            // A broken connection goes at once with its undelivered bytes; an orderly one waits
            // until both directions have been shut down.
            if (it->broken || (it->up.shutDown && it->down.shutDown)) {
                ::close(it->up.from);
                ::close(it->up.to);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }

        std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // Entry i belongs to fds[i + 2], as the listener and wake pipe come first. The pointers
        // stay valid because list nodes don't move when connections are added.
        std::vector<std::pair<Connection*, bool>> owners; // (connection, client side)
        for (Connection& c : connections) {
            short clientEvents = 0;
            short serverEvents = 0;
            // With a full queue the client is not read, so its bytes stay in the kernel buffer,
            // the TCP window closes and the sender slows down.
            if (!c.up.sourceEnded && c.up.queued.size() < std::size_t(shape_.queueBytes)) {
                clientEvents |= POLLIN;
            }
            if (c.down.arrivedOffset < c.down.arrived.size()) {
                clientEvents |= POLLOUT;
            }
            if (!c.down.sourceEnded && c.down.onTheWayBytes < downLimit) {
                serverEvents |= POLLIN;
            }
            if (c.up.arrivedOffset < c.up.arrived.size()) {
                serverEvents |= POLLOUT;
            }
            fds.push_back({c.up.from, clientEvents, 0});
            owners.emplace_back(&c, true);
            fds.push_back({c.up.to, serverEvents, 0});
            owners.emplace_back(&c, false);
        }
        int timeoutMs = 1000;
        if (waitingForTokens) {
            timeoutMs = 1;
        } else if (nextDue >= 0) {
            // Rounds up to whole milliseconds: a piece due in 2.3 ms gives 3. Rounding down would
            // wake the loop early and make it spin on a zero timeout.
            timeoutMs = int(std::max<Ns>(0, (nextDue - nowNs() + 999999) / 1000000));
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
            break;
        }
        if (fds[1].revents != 0) {
            char drain[16];
            while (::read(wakeRead_, drain, sizeof(drain)) > 0) {
            }
        }
        // Taken after poll(), which may have slept for up to a second; using the pass's older time
        // would shorten the delay of replies.
        const Ns readAt = nowNs();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // Sockets not asked for POLLIN are skipped. For a client this also guarantees that
            // room below is above zero; a zero-length recv() would return 0 and look like end of
            // stream.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || (fds[i].events & POLLIN) == 0) {
                continue;
            }
            Connection& c = *owners[i - 2].first;
            const bool clientSide = owners[i - 2].second;
            Direction& d = clientSide ? c.up : c.down;
            const std::size_t room =
                clientSide ? std::min(buffer.size(), std::size_t(shape_.queueBytes) - c.up.queued.size()) : buffer.size();
            const ssize_t got = ::recv(fds[i].fd, buffer.data(), room, 0);
            if (got < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    c.broken = true;
                }
                continue;
            }
            if (got == 0) {
                // Only marks the end; bytes already queued or delayed are still delivered before
                // the shutdown.
                d.sourceEnded = true;
                continue;
            }
            if (clientSide) {
                c.up.queued.append(buffer.data(), std::size_t(got));
            } else {
                c.down.send(readAt + oneWay, std::string(buffer.data(), std::size_t(got)));
            }
        }
        if (fds[0].revents & POLLIN) {
            while (true) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    break;
                }
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in target{};
                target.sin_family = AF_INET;
                target.sin_port = htons(targetPort_);
                target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                // The server socket is still blocking here, so the outcome is known at once and a
                // refused client is simply closed.
                if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
                    ::close(client);
                    if (server >= 0) {
                        ::close(server);
                    }
                    continue;
                }
                setNonBlocking(client);
                setNonBlocking(server);
                Connection& c = connections.emplace_back();
                c.up.from = client;
                c.up.to = server;
                c.down.from = server;
                c.down.to = client;
                // The kernel has already completed the client's handshake without delay, so its
                // first bytes are held back instead: with a 40 ms round trip, for 40 ms.
                c.notBefore = nowNs() + 2 * oneWay;
                // Starts with a full bucket, so a new connection may send one burst at once.
                c.tokens = perConnection.depth;
                ++accepted_;
            }
        }
    }
    // Reached on stop or a poll() failure; bytes not yet delivered are dropped.
    for (Connection& c : connections) {
        ::close(c.up.from);
        ::close(c.up.to);
    }
}

} // namespace lumora::bench
