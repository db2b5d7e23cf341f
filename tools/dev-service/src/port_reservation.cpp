/*
 * Binds a TCP socket to an address and port and keeps it open without calling listen(). The object
 * owns one descriptor at most, with -1 meaning none; reserving again or destroying the object
 * closes it.
 */
#include "port_reservation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace lumora::devservice {

PortReservation::~PortReservation()
{
    release();
}

int PortReservation::reserve(const std::string& address, int port)
{
    release();
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    sockaddr_in in{};
    sockaddr_in6 in6{};
    // inet_pton reads numeric addresses only, so no name is looked up: apart from "localhost", a
    // host name ends in -1.
    if (inet_pton(AF_INET, address.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&storage, &in, sizeof in);
        length = sizeof in;
    } else if (inet_pton(AF_INET6, address == "localhost" ? "::1" : address.c_str(), &in6.sin6_addr) == 1) {
        family = AF_INET6;
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&storage, &in6, sizeof in6);
        length = sizeof in6;
    } else {
        return -1;
    }
    socket_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A failed socket() is caught here as well, and release() copes with a descriptor of -1.
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        release();
        return -1;
    }
    // The port is read back from the kernel because a request for port 0 lets it choose one.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

void PortReservation::release()
{
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

} // namespace lumora::devservice
