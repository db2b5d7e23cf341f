#include "privileges.h"

#include <unistd.h>

namespace lumora::test {

namespace {
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
} // namespace

bool UnprivilegedScope::possible()
{
    return ::geteuid() == 0;
}

UnprivilegedScope::UnprivilegedScope()
{
    if (!possible()) {
        return;
    }
    // Effective ids only: the real and saved ids stay root, so root can come back.
    if (::setegid(kNogroup) != 0) {
        return;
    }
    if (::seteuid(kNobody) != 0) {
        [[maybe_unused]] const int ignored = ::setegid(0);
        return;
    }
    active_ = true;
}

UnprivilegedScope::~UnprivilegedScope()
{
    if (active_) {
        [[maybe_unused]] const int uidResult = ::seteuid(0);
        [[maybe_unused]] const int gidResult = ::setegid(0);
    }
}

} // namespace lumora::test
