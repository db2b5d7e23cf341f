/*
 * Decides from the headers alone whether a request is refused, before its body matters.
 * refuseBeforeBody() checks the Host header first, for uploads to storage too, and then limits the
 * bodies of the remaining requests. The Host check splits the header into name and port and
 * compares them with the loopback addresses, the bound and local addresses and the configured
 * names.
 */
#include "request_guard.h"

#include "json_reply.h"
#include "request_log.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace lumora::devservice {

namespace {

std::string lowerCase(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "[::1]" and "::1" name the same address.
std::string withoutBrackets(const std::string& host)
{
    return host.size() >= 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2)
                                                                          : host;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; false for anything else.
bool splitHost(const std::string& header, std::string& host, std::string& port)
{
    if (header.empty()) {
        return false;
    }
    if (header.front() == '[') {
        const auto close = header.find(']');
        if (close == std::string::npos) {
            return false;
        }
        // For "[::1]:8080" this gives host "::1" and port "8080".
        host = header.substr(1, close - 1);
        const auto rest = header.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return false;
        }
        port = rest.empty() ? std::string() : rest.substr(1);
    } else {
        const auto colon = header.find(':');
        // Without a colon both searches return npos and agree; with one they find the same place.
        // "::1" has two, so it is refused.
        if (colon != header.rfind(':')) {
            return false; // an IPv6 address must be in brackets
        }
        host = header.substr(0, colon);
        port = colon == std::string::npos ? std::string() : header.substr(colon + 1);
    }
    return !host.empty();
}

} // namespace

bool isLoopbackAddress(const std::string& address)
{
    const auto bare = lowerCase(withoutBrackets(address));
    if (bare == "localhost") {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

bool isAcceptedHost(const std::string& hostHeader, const std::string& bindAddress,
                    const std::string& localAddress, int port, const std::vector<std::string>& hostNames)
{
    std::string host;
    std::string hostPort;
    if (!splitHost(hostHeader, host, hostPort)) {
        return false;
    }
    // A header without a port is accepted whatever port the service uses.
    if (!hostPort.empty() && hostPort != std::to_string(port)) {
        return false;
    }
    host = lowerCase(host);
    // The host is in lower case by now but the entries of hostNames are compared as they are, so
    // they must be given in lower case to match.
    return isLoopbackAddress(host) || host == lowerCase(withoutBrackets(bindAddress))
           || host == lowerCase(localAddress)
           || std::find(hostNames.begin(), hostNames.end(), host) != hostNames.end();
}

bool isStoragePut(const httplib::Request& req)
{
    static const std::regex pattern(R"(/storage/[A-Za-z0-9_-]+)");
    return req.method == "PUT" && std::regex_match(req.path, pattern);
}

// Returns true once an error reply has been written, and false when handling may go on. Each
// refusal also asks for the connection to be closed, since an unread body would otherwise be taken
// for the next request on it.
bool refuseBeforeBody(const httplib::Request& req, httplib::Response& res, const std::string& bindAddress,
                      int port, const std::vector<std::string>& hostNames)
{
    if (!req.has_header("Host")) {
        replyError(res, 400, "Host header required");
        currentNotes().closeAfterReply = true;
        return true;
    }
    const auto host = req.get_header_value("Host");
    // Two Host headers are refused even if both are acceptable, as it would be unclear which one
    // counts.
    if (req.get_header_value_count("Host") != 1 || !isAcceptedHost(host, bindAddress, req.local_addr, port, hostNames)) {
        replyError(res, 421, "Not a host of this service: " + host);
        currentNotes().closeAfterReply = true;
        return true;
    }
    if (isStoragePut(req)) {
        return false; // streamed to disk; its own checks follow
    }
    // A chunked body does not announce its size, so the limit below could not be applied up front.
    if (req.has_header("Transfer-Encoding")) {
        replyError(res, 411, "Content-Length required");
        currentNotes().closeAfterReply = true;
        return true;
    }
    if (req.get_header_value<std::uint64_t>("Content-Length") > kMaxBufferedBody) {
        replyError(res, 413, "Request body too large");
        currentNotes().closeAfterReply = true;
        return true;
    }
    return false;
}

} // namespace lumora::devservice
