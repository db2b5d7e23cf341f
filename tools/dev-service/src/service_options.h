#pragma once
// Command-line settings of lumora-dev-service.

#include "fault_plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora::devservice {

// When the presigned URL carries a signed "Content-Type" query parameter.
enum class ContentTypeParam { none, photos, all };

struct ServiceOptions {
    int port = 8787;
    std::string bindAddress = "127.0.0.1";
    bool allowRemote = false; // a bind address off loopback is refused without it
    // Further names requests may carry in their Host header (lower case).
    std::vector<std::string> hostNames;
    // The host presigned URLs name (with the service's port); empty: the address the
    // request reached.
    std::string storageHost;
    std::string dataDir = "lumora-dev-service-data";
    std::string tlsCertFile;
    std::string tlsKeyFile;
    std::string keysFile;
    std::int64_t urlTtlSeconds = 900;
    std::vector<FaultSpec> faults;
    std::optional<std::uint64_t> seed;
    std::string requestLogFile;
    std::string portFile;
    bool bearer401 = false;
    bool refuseConnections = false; // start refusing (SIGUSR1/SIGUSR2 switch at run time)
    ContentTypeParam contentTypeParam = ContentTypeParam::photos;
    int readTimeoutSeconds = 5;
    // How long an idle kept-alive connection stays open.
    int keepAliveSeconds = 5;
    bool quiet = false;
};

// Thrown for a command line that cannot be used; the text says why.
struct UsageError {
    std::string message;
};

// Parses argv; returns nothing when --help was asked for (the help is printed).
std::optional<ServiceOptions> parseServiceOptions(int argc, char** argv);

std::string serviceHelpText();

} // namespace lumora::devservice
