#pragma once
// Tests run as root, for whom permission bits deny nothing. While an instance of
// this lives, the whole process (every thread) acts as the unprivileged user
// "nobody", so permission bits apply; root is restored when it goes away.

#include <sys/types.h>

namespace lumora::test {

class UnprivilegedScope {
public:
    UnprivilegedScope();
    ~UnprivilegedScope();
    UnprivilegedScope(const UnprivilegedScope&) = delete;
    UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;

    // Whether the drop worked (it needs root to begin with).
    bool active() const { return active_; }

    static bool possible();

private:
    bool active_ = false;
};

} // namespace lumora::test
