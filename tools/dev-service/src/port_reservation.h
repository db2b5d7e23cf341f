#pragma once
// Holds a TCP port without listening on it, while the service refuses connections:
// the kernel answers every connection attempt with a reset (connection refused, as
// for a service that is down), and no other program can take the port meanwhile.

#include <string>

namespace lumora::devservice {

class PortReservation {
public:
    PortReservation() = default;
    ~PortReservation();
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;

    // Binds `address`:`port` (port 0: a free one); returns the port, or -1.
    int reserve(const std::string& address, int port);
    void release();

private:
    int socket_ = -1;
};

} // namespace lumora::devservice
