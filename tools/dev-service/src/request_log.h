#pragma once
// One JSON line per request (--request-log) and a short line on standard output.
// API keys appear only as a fingerprint ("sha256:" and 12 hex digits), signatures
// not at all. The log's "target" is the request target byte for byte as it arrived
// (tests check that clients send presigned URLs unchanged) less the service's own
// "expires" and "sig" parameters; standard output shows the path only.

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace lumora::devservice {

// What a handler learned that the log should say; kept per worker thread and
// cleared after each request is logged.
struct RequestNotes {
    std::string endpoint;
    std::string fault;
    std::string keyFingerprint;
    std::int64_t bytesReceived = -1;
    bool closeAfterReply = false;
};

RequestNotes& currentNotes();

std::string keyFingerprint(const std::string& key);

class RequestLog {
public:
    RequestLog(const std::string& path, bool quiet); // empty path: no file

    void write(const httplib::Request& req, const httplib::Response& res);

private:
    std::mutex m_mutex;
    std::ofstream m_file;
    bool m_quiet;
};

} // namespace lumora::devservice
