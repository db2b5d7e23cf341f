#pragma once
// A cheap test whether the service's host can be reached now: one TCP connection,
// closed as soon as it stands, without a byte of HTTP to the service. Through the
// proxy the system sets for that URL (an HTTP proxy is asked to CONNECT, so the
// service sees a connection and nothing else); a loopback host is never proxied.

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace lumora {

// Whether a connection to `url`'s host and port (default by scheme) was made within `limit`.
QCoro::Task<bool> canConnect(QUrl url, std::chrono::milliseconds limit);

} // namespace lumora
