/*
 * Turns the text of a --fault option into a checked spec, then decides for each request which
 * spec, if any, applies to it. parseFaultSpec splits the text and hands the values to small
 * parsers that throw UsageError on bad input. FaultPlan keeps a pair of counters beside each spec,
 * and pick() updates them under a mutex. Random draws come from one seeded generator shared by the
 * specs, so the outcome depends on the order in which requests reach pick().
 */
#include "fault_plan.h"

#include "service_options.h"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <sstream>

namespace lumora::devservice {

namespace {

std::int64_t faultInteger(const std::string& key, const std::string& value, std::int64_t min,
                          std::int64_t max)
{
    std::int64_t result = 0;
    const auto* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, result);
    // A partial parse is refused too: "5s" stops at the "s", so ptr differs from end. A value too
    // large for 64 bits sets ec, and from_chars itself rejects a leading plus sign or blank.
    if (value.empty() || ec != std::errc() || ptr != end || result < min || result > max) {
        throw UsageError{"--fault " + key + "= expects a whole number from " + std::to_string(min)
                         + " to " + std::to_string(max) + ", got '" + value + "'"};
    }
    return result;
}

Endpoint parseEndpoint(const std::string& value)
{
    // Compares through endpointName(), so option and output share one spelling. A new Endpoint
    // value must be added to this list as well, or --fault cannot name it.
    for (auto e : {Endpoint::any, Endpoint::geteventsandalbums, Endpoint::getuploadurl,
                   Endpoint::upload, Endpoint::confirmupload}) {
        if (endpointName(e) == value) {
            return e;
        }
    }
    throw UsageError{"--fault endpoint= expects geteventsandalbums, getuploadurl, upload, "
                     "confirmupload or any, got '"
                     + value + "'"};
}

FaultKind parseKind(const std::string& value)
{
    static const std::pair<const char*, FaultKind> kinds[] = {
        {"status", FaultKind::status}, {"stall", FaultKind::stall},
        {"drop", FaultKind::drop},     {"delay", FaultKind::delay},
        {"garbage", FaultKind::garbage}, {"reset", FaultKind::reset}};
    for (const auto& [name, kind] : kinds) {
        if (value == name) {
            return kind;
        }
    }
    throw UsageError{"--fault kind= expects status, stall, drop, delay, garbage or reset, got '"
                     + value + "'"};
}

} // namespace

std::string endpointName(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::any: return "any";
    case Endpoint::geteventsandalbums: return "geteventsandalbums";
    case Endpoint::getuploadurl: return "getuploadurl";
    case Endpoint::upload: return "upload";
    case Endpoint::confirmupload: return "confirmupload";
    }
    return "any";
}

FaultSpec parseFaultSpec(const std::string& text)
{
    FaultSpec spec;
    spec.text = text;
    bool kindGiven = false;
    bool statusGiven = false;
    std::istringstream parts(text);
    std::string part;
    // A trailing comma is harmless because getline yields no further part, but a doubled comma
    // yields an empty part, which fails for lack of "=". When a key is repeated, the later value
    // wins.
    while (std::getline(parts, part, ',')) {
        const auto eq = part.find('=');
        if (eq == std::string::npos) {
            throw UsageError{"--fault expects key=value pairs separated by commas, got '" + part
                             + "'"};
        }
        const std::string key = part.substr(0, eq);
        const std::string value = part.substr(eq + 1);
        if (key == "endpoint") {
            spec.endpoint = parseEndpoint(value);
        } else if (key == "kind") {
            spec.kind = parseKind(value);
            kindGiven = true;
        } else if (key == "status") {
            spec.status = static_cast<int>(faultInteger(key, value, 100, 599));
            statusGiven = true;
        } else if (key == "ms") {
            spec.ms = faultInteger(key, value, 0, 3'600'000);
        } else if (key == "rate") {
            try {
                std::size_t used = 0;
                spec.rate = std::stod(value, &used);
                // The range test is written as a negation so that NaN, which fails both
                // comparisons, is refused. The throw is caught just below, giving bad ranges,
                // trailing text and stod failures the same message.
                if (used != value.size() || !(spec.rate >= 0.0 && spec.rate <= 1.0)) {
                    throw std::invalid_argument("range");
                }
            } catch (const std::exception&) {
                throw UsageError{"--fault rate= expects a number from 0 to 1, got '" + value
                                 + "'"};
            }
        } else if (key == "count") {
            spec.count = faultInteger(key, value, 0, std::numeric_limits<std::int64_t>::max());
        } else if (key == "skip") {
            spec.skip = faultInteger(key, value, 0, std::numeric_limits<std::int64_t>::max());
        } else {
            throw UsageError{"--fault: unknown key '" + key + "'"};
        }
    }
    // FaultSpec defaults to kind status with code 500, so the flags are needed to tell a given
    // value from a default. "status=503" or "kind=status" alone is enough; "endpoint=upload" alone
    // is not.
    if (!kindGiven && !statusGiven) {
        throw UsageError{"--fault needs status=N or kind=... ('" + text + "')"};
    }
    if (kindGiven && statusGiven && spec.kind != FaultKind::status) {
        throw UsageError{"--fault: status= goes only with kind=status ('" + text + "')"};
    }
    if (spec.kind == FaultKind::delay && spec.ms <= 0) {
        throw UsageError{"--fault kind=delay needs ms=N ('" + text + "')"};
    }
    return spec;
}

FaultPlan::FaultPlan(std::vector<FaultSpec> specs, std::uint64_t seed)
    : m_random(seed)
{
    for (auto& spec : specs) {
        m_entries.push_back(Entry{std::move(spec)});
    }
}

// Returns a copy of the first spec in option order that passes its skip, count and rate tests.
// With skip=1,count=2 and the default rate, a lone spec passes over the first matching request,
// hits the second and third, and leaves the rest alone.
std::optional<FaultSpec> FaultPlan::pick(Endpoint endpoint)
{
    const std::lock_guard lock(m_mutex);
    std::optional<FaultSpec> chosen;
    for (auto& entry : m_entries) {
        if (entry.spec.endpoint != Endpoint::any && entry.spec.endpoint != endpoint) {
            continue;
        }
        // Every matching fault counts the request, so skip= and count= refer to the
        // requests of its endpoint, whichever fault ends up applied.
        const auto index = entry.seen++;
        // The loop goes on after a choice only to advance the seen counters of later specs; those
        // specs neither draw nor use up their count.
        if (chosen || index < entry.spec.skip) {
            continue;
        }
        // Only applied faults use up count, so a request spared by the rate draw does not. An
        // explicit count=0 never applies.
        if (entry.spec.count && entry.applied >= *entry.spec.count) {
            continue;
        }
        // The draw lies in [0, 1), so rate=0 never hits. A rate of 1 skips the draw and leaves the
        // generator's sequence untouched for the other specs.
        if (entry.spec.rate < 1.0) {
            std::uniform_real_distribution<double> draw(0.0, 1.0);
            if (draw(m_random) >= entry.spec.rate) {
                continue;
            }
        }
        ++entry.applied;
        chosen = entry.spec;
    }
    return chosen;
}

} // namespace lumora::devservice
