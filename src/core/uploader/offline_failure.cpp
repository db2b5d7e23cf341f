#include "core/uploader/offline_failure.h"

namespace lumora {

namespace {

// Failures that come from talking to the service or the storage, whatever they say.
bool isNetworkFailure(ErrorKind kind)
{
    if (isServiceStatus(kind)) {
        return true;
    }
    switch (kind) {
    case ErrorKind::serviceUnreachable:
    case ErrorKind::serviceTimedOut:
    case ErrorKind::serviceFailed:
    case ErrorKind::serviceStalled:
    // A captive portal answers TLS with its own certificate.
    case ErrorKind::serviceUntrusted:
    case ErrorKind::unexpectedReply:
    case ErrorKind::notConfirmed:
        return true;
    default:
        return false;
    }
}

} // namespace

bool isOfflineFailure(const AppError& failure, Reachability reachability)
{
    if (failure.kind == ErrorKind::serviceUnreachable || failure.kind == ErrorKind::serviceTimedOut) {
        return true;
    }
    return isBelowOnline(reachability) && isNetworkFailure(failure.kind);
}

} // namespace lumora
