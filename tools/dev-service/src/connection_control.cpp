/*
 * Finds the socket under a running HTTP request and ends or holds its connection in a chosen way.
 * The public functions look the descriptor up through connectionSocket(), do their own step on it,
 * and finish by putting a dead socket in its place rather than closing the number, which the HTTP
 * library still owns. Waiting functions work in short slices so that g_stopping, shared with the
 * service, ends them soon after it is set.
 */
#include "connection_control.h"

#include <httplib.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

namespace lumora::devservice {

std::atomic<bool> g_stopping{false};

namespace {

// Compares the address in its text form and the port in host byte order, as the request object
// holds them. Families other than IPv4 and IPv6 do not match.
bool sameEndpoint(const sockaddr_storage& addr, const std::string& ip, int port)
{
    char text[INET6_ADDRSTRLEN] = {};
    int actualPort = -1;
    if (addr.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &addr, sizeof in);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        actualPort = ntohs(in.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &addr, sizeof in6);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        actualPort = ntohs(in6.sin6_port);
    } else {
        return false;
    }
    return actualPort == port && ip == text;
}

// Replaces the connection behind `fd` by a dead socket: the descriptor number
// stays taken until cpp-httplib closes it, so no other connection can get it in
// between, and its further reads see end of file and its writes fail.
void replaceWithDeadSocket(int fd)
{
    // Closing pair[1] leaves pair[0] without a peer, which is what makes it dead. dup2() then
    // closes the old connection on fd and installs pair[0] in one step, so the number is at no
    // moment free.
    int pair[2];
    // Without a replacement the connection is at least shut down in both directions, and fd stays
    // open for its owner to close.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    ::close(pair[1]);
    ::dup2(pair[0], fd);
    ::close(pair[0]);
}

} // namespace

// A TLS request carries its SSL object, which knows the descriptor. For plain HTTP the process's
// open descriptors are searched.
int connectionSocket(const httplib::Request& req)
{
    if (req.ssl) {
        return SSL_get_fd(req.ssl);
    }
    // cpp-httplib does not hand the socket to handlers: find the descriptor whose
    // two ends are this request's addresses (unique while the request runs).
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        return -1;
    }
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips names that are not plain numbers, such as "." and "..".
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0
            || ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            // Files, pipes and listening sockets fail one of the two calls, having no local or no
            // peer address.
            continue;
        }
        if (sameEndpoint(local, req.local_addr, req.local_port)
            && sameEndpoint(peer, req.remote_addr, req.remote_port)) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

void resetConnection(const httplib::Request& req)
{
    const int fd = connectionSocket(req);
    if (fd < 0) {
        return;
    }
    const linger hard{1, 0}; // close() then sends RST instead of FIN
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    // This is where the TCP socket gets closed, so the linger option must already be set on it.
    replaceWithDeadSocket(fd);
}

void dropConnection(const httplib::Request& req)
{
    const int fd = connectionSocket(req);
    if (fd < 0) {
        return;
    }
    ::shutdown(fd, SHUT_WR);
    replaceWithDeadSocket(fd);
}

// Closing a socket with unread input makes the kernel send a reset, which can cost the client a
// reply it has not read yet. Hence the order: end the sending side, drain, then close.
void closeAfterReply(const httplib::Request& req)
{
    const int fd = connectionSocket(req);
    if (fd < 0) {
        return;
    }
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::size_t drained = 0;
    char buffer[64 * 1024];
    // Draining ends after 64 MiB, after two seconds or at shutdown, whichever comes first. The 100
    // ms poll keeps a silent client from delaying these checks.
    while (drained < (64u << 20) && std::chrono::steady_clock::now() < deadline && !g_stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the client has finished sending; a negative value is a socket error. Neither
        // leaves anything to drain.
        if (n <= 0) {
            break;
        }
        drained += static_cast<std::size_t>(n);
    }
    replaceWithDeadSocket(fd);
}

// If the socket cannot be found, the wait still runs to its limit or to shutdown, but a hang-up
// goes unnoticed.
void stallConnection(const httplib::Request& req, std::chrono::milliseconds limit)
{
    const int fd = connectionSocket(req);
    const auto start = std::chrono::steady_clock::now();
    while (!g_stopping) {
        if (limit.count() > 0 && std::chrono::steady_clock::now() - start >= limit) {
            break;
        }
        if (fd >= 0) {
            // Only a hang-up ends the stall; unread request bytes stay unread.
            pollfd p{fd, POLLRDHUP, 0};
            if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                break;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (fd >= 0) {
        replaceWithDeadSocket(fd);
    }
}

// Sleeps in slices of at most 50 ms, the last one cut to what remains: 120 ms becomes about 50, 50
// and 20. Shutdown is therefore noticed within one slice.
void interruptibleSleep(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!g_stopping && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                          end - std::chrono::steady_clock::now()));
    }
}

} // namespace lumora::devservice
