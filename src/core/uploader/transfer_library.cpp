/*
 * Hands on libcurl's own version text, read at run time.
 */
#include "core/uploader/transfer_library.h"

#include <curl/curl.h>

namespace lumora {

QString transferLibraryVersion()
{
    return QString::fromLatin1(curl_version());
}

} // namespace lumora
