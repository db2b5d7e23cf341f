#include "loopback_proxy.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace lumora::test {

namespace {

constexpr size_t relayPiece = 256 * 1024;
// Checked before a read is appended, so a head of exactly 65536 bytes may still grow by one buffer
// of 16384 before the connection is dropped.
constexpr qsizetype headLimit = 64 * 1024;

// send() may take only part of the data, so it is repeated from where it stopped. False means the
// peer can't be written to any more; part of the data may have gone out by then.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the whole test process.
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Returns a connected socket that the caller has to close, or -1. It is not tracked yet, so the
// destructor can't interrupt it until the caller calls track().
int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

// The port of "host:port", "[v6]:port" or an absolute URL's authority; `fallback` if none.
quint16 portOf(const QByteArray& authority, quint16 fallback)
{
    // A colon before the closing bracket belongs to the IPv6 address: "[::1]" gives the fallback,
    // "[::1]:8080" gives 8080.
    const qsizetype bracket = authority.lastIndexOf(']');
    const qsizetype colon = authority.lastIndexOf(':');
    if (colon < 0 || colon < bracket) {
        return fallback;
    }
    bool ok = false;
    const int port = authority.mid(colon + 1).toInt(&ok);
    // Port 0, 70000 or text that is no number also gives the fallback.
    return ok && port > 0 && port < 65536 ? static_cast<quint16>(port) : fallback;
}

} // namespace

struct LoopbackProxy::Impl {
    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    quint16 port = 0;
    bool refuse = false;
    std::thread acceptor;

    mutable std::mutex mutex;
    // Finished threads stay in the list until the destructor joins them.
    std::vector<std::thread> connections;
    std::vector<int> openSockets;
    QList<QByteArray> lines;
    std::atomic<bool> stopping{false};
    std::atomic<qint64> up{0};
    std::atomic<qint64> cpuNs{0};

    void track(int fd)
    {
        const std::lock_guard lock(mutex);
        openSockets.push_back(fd);
    }

    // The number is taken off the list before close(): afterwards the system may give it to
    // another socket, which the destructor would then shut down by mistake.
    void closeTracked(int fd)
    {
        {
            const std::lock_guard lock(mutex);
            std::erase(openSockets, fd);
        }
        ::close(fd);
    }

    void acceptLoop()
    {
        while (!stopping) {
            // There is no timeout: the pipe lets the destructor end a wait in which no client ever
            // comes.
            pollfd fds[2] = {{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (stopping || fds[1].revents != 0) {
                return;
            }
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            // Tracked before its thread starts, so the destructor can always reach it. track()
            // locks the mutex itself and must therefore run before the lock below is taken.
            track(client);
            const std::lock_guard lock(mutex);
            connections.emplace_back([this, client] {
                serve(client);
                // This clock counts the calling thread only, so it has to be read here, at the
                // thread's own end.
                timespec used{};
                ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
                cpuNs += qint64(used.tv_sec) * 1000000000 + used.tv_nsec;
            });
        }
    }

    // Handles one client from the request head to the end of the relay. Each way out closes the
    // sockets opened so far.
    void serve(int client)
    {
        QByteArray head;
        char buffer[16 * 1024];
        while (!head.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0 || head.size() > headLimit) {
                closeTracked(client);
                return;
            }
            head.append(buffer, got);
        }
        // The 4 keeps the blank line in the head. What came after it in the same read is already
        // body or tunnel data; it goes into `rest` before the head is cut.
        const qsizetype headEnd = head.indexOf("\r\n\r\n") + 4;
        const QByteArray rest = head.mid(headEnd);
        head.truncate(headEnd);
        const qsizetype lineEnd = head.indexOf("\r\n");
        const QByteArray line = head.left(lineEnd);
        {
            // Noted before the refusal check, so refused and malformed requests appear in
            // requestLines() too.
            const std::lock_guard lock(mutex);
            lines.append(line);
        }
        const QList<QByteArray> parts = line.split(' ');
        if (refuse || parts.size() != 3) {
            const QByteArray answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            writeAll(client, answer.constData(), size_t(answer.size()));
            closeTracked(client);
            return;
        }

        int server = -1;
        if (parts[0] == "CONNECT") {
            // Only the port of the target is used; the host name is ignored and the connection
            // goes to loopback.
            server = connectLoopback(portOf(parts[1], 443));
            const QByteArray answer = server >= 0 ? QByteArray("HTTP/1.1 200 Connection established\r\n\r\n")
                                                  : QByteArray("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            // The server socket is not tracked at this point, so it is closed directly.
            if (!writeAll(client, answer.constData(), size_t(answer.size())) || server < 0) {
                closeTracked(client);
                if (server >= 0) {
                    ::close(server);
                }
                return;
            }
            track(server);
            // A client may send tunnel data along with the CONNECT head; it must reach the server
            // before anything relay() reads.
            if (!rest.isEmpty() && !writeAll(server, rest.constData(), size_t(rest.size()))) {
                closeTracked(server);
                closeTracked(client);
                return;
            }
        } else {
            // "http://authority/path?query": the server gets the path and query.
            const QByteArray target = parts[1];
            const qsizetype authorityStart = target.indexOf("://");
            const qsizetype pathStart = authorityStart < 0 ? -1 : target.indexOf('/', authorityStart + 3);
            const QByteArray authority =
                authorityStart < 0 ? QByteArray()
                                   : target.mid(authorityStart + 3, pathStart < 0 ? -1 : pathStart - authorityStart - 3);
            server = connectLoopback(portOf(authority, 80));
            if (server < 0) {
                const QByteArray answer = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                writeAll(client, answer.constData(), size_t(answer.size()));
                closeTracked(client);
                return;
            }
            track(server);
            QByteArray forwarded = parts[0] + ' ' + (pathStart < 0 ? QByteArray("/") : target.mid(pathStart)) + ' ' +
                parts[2] + "\r\n";
            // Trimming removes the carriage return left by the split. Headers starting with
            // "proxy-" are meant for this hop and are dropped; the blank lines are skipped because
            // the closing one is added below.
            for (const QByteArray& header : head.mid(lineEnd + 2).split('\n')) {
                const QByteArray trimmed = header.trimmed();
                if (!trimmed.isEmpty() && !trimmed.toLower().startsWith("proxy-")) {
                    forwarded += trimmed + "\r\n";
                }
            }
            forwarded += "\r\n" + rest;
            if (!writeAll(server, forwarded.constData(), size_t(forwarded.size()))) {
                closeTracked(server);
                closeTracked(client);
                return;
            }
        }
        // relay() counts only what it reads itself, so the bytes that came with the head are added
        // here. The head is not counted.
        up += rest.size();
        relay(client, server);
        closeTracked(server);
        closeTracked(client);
    }

    // Carries bytes both ways until both sides have finished sending.
    void relay(int client, int server)
    {
        std::vector<char> piece(relayPiece);
        bool clientOpen = true;
        bool serverOpen = true;
        while ((clientOpen || serverOpen) && !stopping) {
            // A side that has finished sending is no longer asked for input; its end of stream
            // would otherwise wake poll() at once, over and over.
            pollfd fds[2] = {{client, short(clientOpen ? POLLIN : 0), 0}, {server, short(serverOpen ? POLLIN : 0), 0}};
            // Waits at most 200 ms, so `stopping` is noticed on a silent connection too.
            if (::poll(fds, 2, 200) < 0 && errno != EINTR) {
                return;
            }
            for (int side = 0; side < 2; ++side) {
                if (fds[side].revents == 0) {
                    continue;
                }
                const int from = side == 0 ? client : server;
                const int to = side == 0 ? server : client;
                const ssize_t got = ::recv(from, piece.data(), piece.size(), 0);
                // The end of one side's data is handed on as a half-close: a client that has
                // finished its request can still receive the answer.
                if (got <= 0) {
                    if (got < 0 && errno == EINTR) {
                        continue;
                    }
                    (side == 0 ? clientOpen : serverOpen) = false;
                    ::shutdown(to, SHUT_WR);
                    if (got < 0 || side == 1) {
                        return; // a reset, or the server is done: nothing more to carry
                    }
                    continue;
                }
                if (side == 0) {
                    up += got;
                }
                if (!writeAll(to, piece.data(), size_t(got))) {
                    return;
                }
            }
        }
    }
};

// The port is left at 0, so the system picks a free one and getsockname() reads it back. The
// thread starts last, when the sockets and the port it relies on are set; the listener already
// queues clients by then. Throws if a socket call or the pipe fails.
LoopbackProxy::LoopbackProxy(bool refuse)
    : impl_(std::make_unique<Impl>())
{
    impl_->refuse = refuse;
    impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int wake[2] = {-1, -1};
    if (impl_->listener < 0 || ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(impl_->listener, 64) != 0 ||
        ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake, O_CLOEXEC) != 0) {
        throw std::runtime_error("loopback proxy: cannot listen on 127.0.0.1");
    }
    impl_->wakeRead = wake[0];
    impl_->wakeWrite = wake[1];
    impl_->port = ntohs(address.sin_port);
    impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
}

// Ends running connections rather than waiting for them to finish. The descriptors of the listener
// and pipe are closed only after all threads that might use them are joined.
LoopbackProxy::~LoopbackProxy()
{
    // Set before the byte is written, so the acceptor finds it when it wakes.
    impl_->stopping = true;
    const char byte = 0;
    (void)!::write(impl_->wakeWrite, &byte, 1);
    // Once the acceptor has ended, no connection can be added behind the swap below.
    impl_->acceptor.join();
    std::vector<std::thread> connections;
    {
        const std::lock_guard lock(impl_->mutex);
        // shutdown() wakes a thread blocked on the socket but leaves the descriptor open; the
        // connection's own thread still closes it.
        for (const int fd : impl_->openSockets) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // Joined outside the lock: the ending threads need the mutex in closeTracked(), and
        // joining while holding it would deadlock.
        connections.swap(impl_->connections);
    }
    for (std::thread& connection : connections) {
        connection.join();
    }
    ::close(impl_->listener);
    ::close(impl_->wakeRead);
    ::close(impl_->wakeWrite);
}

quint16 LoopbackProxy::port() const
{
    return impl_->port;
}

QByteArray LoopbackProxy::url() const
{
    return "http://127.0.0.1:" + QByteArray::number(impl_->port);
}

QList<QByteArray> LoopbackProxy::requestLines() const
{
    // Connection threads may be appending, so the list is copied under the lock.
    const std::lock_guard lock(impl_->mutex);
    return impl_->lines;
}

qint64 LoopbackProxy::bytesUp() const
{
    return impl_->up;
}

double LoopbackProxy::finishedThreadsCpuMs() const
{
    // Nanoseconds to milliseconds: 2500000 gives 2.5. A connection still running adds nothing yet.
    return double(impl_->cpuNs.load()) / 1e6;
}

} // namespace lumora::test
