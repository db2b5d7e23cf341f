#pragma once
// The one way tests act as an unprivileged user. Tests run as root (CI and sessions
// do), for whom permission bits deny nothing, so a test of denied access drops to the
// user "nobody" through this header:
// - UnprivilegedScope: this whole process, for a while (effective ids; root comes back);
// - dropPrivilegesOf: a child process, for good;
// - passesUnprivileged: the current test function again, in such a child;
// - handToUnprivilegedUser: files and folders that user is to own;
// - runInRootChild: a few system calls as root while this process is unprivileged.
// Run as another user, nothing drops: permission bits already apply to it.

#include <QProcess>
#include <QString>

#include <functional>

#include <sys/types.h>

namespace lumora::test {

inline constexpr uid_t kUnprivilegedUid = 65534; // nobody
inline constexpr gid_t kUnprivilegedGid = 65534; // nogroup

// Whether this process runs as root, so that the helpers below change the user.
bool runsAsRoot();

class UnprivilegedScope {
public:
    UnprivilegedScope();
    ~UnprivilegedScope();
    UnprivilegedScope(const UnprivilegedScope&) = delete;
    UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;

    // Whether the drop worked (it needs root to begin with).
    bool active() const { return active_; }

    static bool possible() { return runsAsRoot(); }

private:
    bool active_ = false;
};

// Makes `process` run its program as the unprivileged user with no supplementary
// groups (real, effective and saved ids: it cannot take root back). Call before start().
void dropPrivilegesOf(QProcess& process);

// Runs the current test function (the current data row alone) again in a child of
// this test executable as the unprivileged user, with `environment` added. True when
// the child passed it; otherwise its output goes to the log. Call it only as root.
bool passesUnprivileged(const QProcessEnvironment& environment = {});

// Gives `path` (and, if `recursive`, everything below it) to the unprivileged user;
// links themselves, never what they point to.
bool handToUnprivilegedUser(const QString& path, bool recursive = false);

// Runs `work` as root in a forked child while this process is inside an
// UnprivilegedScope, so no thread of this process (a running poll) ever acts as root.
// `work` runs in a copy of a process with threads: system calls only, no locks, no
// allocation. True when it returned true.
bool runInRootChild(const std::function<bool()>& work);

} // namespace lumora::test
