#pragma once
// Misbehaving on purpose, and closing cleanly, below what cpp-httplib offers:
// the handlers reach the socket of their own connection to reset it, drop it,
// hold it open, or close it once a reply has gone out before the body was read.

#include <atomic>
#include <chrono>

namespace httplib {
struct Request;
}

namespace lumora::devservice {

// Set when the service is shutting down; waits end early.
extern std::atomic<bool> g_stopping;

// The socket descriptor of the request's connection, or -1.
int connectionSocket(const httplib::Request& req);

// Aborts the connection with a TCP reset; nothing more reaches the client.
void resetConnection(const httplib::Request& req);

// Closes the connection (FIN); whatever the server writes afterwards is lost.
void dropConnection(const httplib::Request& req);

// After a reply that was sent before the request body was read: stop sending,
// read and discard what the client still sends (bounded), then close, so the
// client sees the reply rather than a reset.
void closeAfterReply(const httplib::Request& req);

// Holds the connection without answering until the client hangs up, the service
// stops, or `limit` has passed (zero: no limit).
void stallConnection(const httplib::Request& req, std::chrono::milliseconds limit);

// Sleeps `duration`, waking early when the service stops.
void interruptibleSleep(std::chrono::milliseconds duration);

} // namespace lumora::devservice
