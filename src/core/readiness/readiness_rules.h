#pragma once
// When a file counts as completely written, per media type. The defaults are the
// product's rules; tests hand in shorter ones instead of waiting 45 or 180 seconds.

#include <chrono>

namespace lumora {

struct ReadinessRule {
    std::chrono::milliseconds timeLimit;
    int equalSamplesNeeded;
    std::chrono::milliseconds leastRunTime;
    std::chrono::milliseconds pause;
};

struct ReadinessRules {
    ReadinessRule photo{std::chrono::seconds(45), 3, std::chrono::milliseconds(0), std::chrono::milliseconds(400)};
    ReadinessRule video{std::chrono::seconds(180), 7, std::chrono::seconds(2), std::chrono::milliseconds(400)};
    // How long a file that kept changing while it was sent must then stay unchanged
    // before it is sent again (writers that hold no lease the platform can see).
    std::chrono::milliseconds unstableQuiet = std::chrono::seconds(30);
};

} // namespace lumora
