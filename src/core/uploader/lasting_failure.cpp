#include "core/uploader/lasting_failure.h"

namespace lumora {

bool failsEveryUpload(const AppError& error)
{
    switch (error.kind) {
    case ErrorKind::serviceUntrusted:
    case ErrorKind::apiKeyRejected:
    case ErrorKind::apiKeyDisabled:
        return true;
    case ErrorKind::serviceStatus:
        // The service's own requests only: a storage URL that is refused once (it
        // expired, say) is handed out afresh for the next attempt.
        return (error.code == 401 || error.code == 403 || error.code == 404)
            && !error.detail.startsWith(QLatin1String("PUT "));
    default:
        return false;
    }
}

} // namespace lumora
