#pragma once
// What the service refuses before it reads a request body: a Host header that names
// none of its own addresses (a page on another site, reaching the loopback service
// through a rebound DNS name, must not drive it), and bodies too large to hold in
// memory on any route but the storage PUT, which streams to disk.

#include <cstddef>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace lumora::devservice {

// Bodies the service holds in memory (the JSON POSTs; nothing else needs one).
inline constexpr std::size_t kMaxBufferedBody = 64 * 1024;

// 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z) and "localhost".
bool isLoopbackAddress(const std::string& address);

// True for a Host header naming a loopback host, the address the service is bound to,
// the address the connection arrived at or one of `hostNames` (lower case), with no
// port or the service's own port.
bool isAcceptedHost(const std::string& hostHeader, const std::string& bindAddress,
                    const std::string& localAddress, int port, const std::vector<std::string>& hostNames = {});

// True for PUT /storage/<id>: the one route whose body may be of any size.
bool isStoragePut(const httplib::Request& req);

// Answers a request that must not be served (wrong Host, a body that is too large or
// of unknown length) and returns true; false when the request may go on.
bool refuseBeforeBody(const httplib::Request& req, httplib::Response& res,
                      const std::string& bindAddress, int port, const std::vector<std::string>& hostNames = {});

} // namespace lumora::devservice
