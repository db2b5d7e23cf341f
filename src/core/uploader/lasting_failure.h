#pragma once
// Failures of an upload that will fail every upload alike until the user acts: the
// service refuses the API key (401, 403), no longer has the event (404), or the
// connection cannot be trusted (a certificate that does not verify, as behind a
// network that intercepts TLS). Such a failure is told at once, not at the last of
// an item's attempts hours later.

#include "core/error.h"

namespace lumora {

bool failsEveryUpload(const AppError& error);

} // namespace lumora
