#pragma once
// Faults injected on purpose (--fault): which requests they hit and what they do.

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace lumora::devservice {

enum class Endpoint { any, geteventsandalbums, getuploadurl, upload, confirmupload };

enum class FaultKind { status, stall, drop, delay, garbage, reset };

struct FaultSpec {
    Endpoint endpoint = Endpoint::any;
    FaultKind kind = FaultKind::status;
    int status = 500;
    std::int64_t ms = 0; // delay length; for a stall, 0 means until the client gives up
    double rate = 1.0;
    std::optional<std::int64_t> count;
    std::int64_t skip = 0;
    std::string text; // the spec as given, for the request log
};

// Throws UsageError for a spec that cannot be used.
FaultSpec parseFaultSpec(const std::string& text);

std::string endpointName(Endpoint endpoint);

// Decides per request which fault (if any) applies. Thread-safe; repeatable for
// a given seed and request order.
class FaultPlan {
public:
    FaultPlan(std::vector<FaultSpec> specs, std::uint64_t seed);

    std::optional<FaultSpec> pick(Endpoint endpoint);

private:
    struct Entry {
        FaultSpec spec;
        std::int64_t seen = 0;
        std::int64_t applied = 0;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::mt19937_64 m_random;
};

} // namespace lumora::devservice
