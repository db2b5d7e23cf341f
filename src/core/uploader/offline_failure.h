#pragma once
// Which failed tries say nothing about the file but only that the service could not
// be reached: those wait for the connection instead of using up an attempt.
//
// Offline: no connection could be made at all (name not resolved, no route, refused,
// connect timed out), or any failure of the service's or the storage's requests while
// the desktop reports no way to the internet (a captive portal answers with its own
// pages). A failure after the connection was made (a reset, a stall, a status, a
// reply that makes no sense) counts as before, so a service that accepts connections
// and then fails still ends at the attempt limit.

#include "core/error.h"
#include "platform/network_reachability.h"

namespace lumora {

bool isOfflineFailure(const AppError& failure, Reachability reachability);

} // namespace lumora
