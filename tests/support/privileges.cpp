/*
 * Changes user ids at three levels. UnprivilegedScope switches this process's effective ids and
 * restores them when destroyed; dropPrivilegesOf() installs a hook that gives up root inside a
 * child before its program runs; runInRootChild() goes the other way and regains root in a forked
 * copy. passesUnprivileged() builds on the hook: it runs this executable again for one test
 * function and judges by exit code and printed result.
 */
#include "privileges.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumora::test {

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

UnprivilegedScope::UnprivilegedScope()
{
    if (!possible()) {
        return;
    }
    // Effective ids only: the real and saved ids stay root, so root can come back.
    if (::setegid(kUnprivilegedGid) != 0) {
        return;
    }
    // The user changes last, since switching to a foreign group needs the root user id that this
    // call gives up.
    if (::seteuid(kUnprivilegedUid) != 0) {
        // Takes the group change back, so a failed drop does not leave the process half switched.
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

void dropPrivilegesOf(QProcess& process)
{
    if (!runsAsRoot()) {
        return;
    }
    // Runs in the child between fork and exec: system calls only.
    process.setChildProcessModifier([] {
        // The order matters: setuid() gives up root for good, after which the two group calls
        // would be refused. Clearing the supplementary groups keeps root's groups from still
        // granting access.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGid) != 0 || ::setuid(kUnprivilegedUid) != 0) {
            static const char message[] = "cannot drop privileges\n";
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
            ::_exit(126);
        }
    });
}

bool passesUnprivileged(const QProcessEnvironment& environment)
{
    const QByteArray function = QTest::currentTestFunction();
    // The tag is null for a test function without data rows.
    const QByteArray tag = QTest::currentDataTag() ? QByteArray(QTest::currentDataTag()) : QByteArray();
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    childEnvironment.insert(environment);
    QProcess child;
    child.setProcessEnvironment(childEnvironment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    dropPrivilegesOf(child);
    // For function "denied" and row "folder" this selects "denied:folder", and the line looked for
    // below ends in "::denied(folder)"; without a row they are "denied" and "::denied()".
    const QString selected = QString::fromUtf8(tag.isEmpty() ? function : function + ':' + tag);
    child.start(QCoreApplication::applicationFilePath(), {selected});
    const bool finished = child.waitForFinished(60000);
    const QByteArray output = child.readAll();
    // A skip also exits with 0: the function's own PASS line tells.
    const QByteArray passLine = "::" + function + '(' + tag + ')';
    bool sawPass = false;
    for (const QByteArray& line : output.split('\n')) {
        sawPass = sawPass || (line.startsWith("PASS   : ") && line.trimmed().endsWith(passLine));
    }
    // A child still running after 60 seconds counts as failed, whatever it has printed.
    const bool passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && sawPass;
    if (!passed) {
        qWarning().noquote() << "the unprivileged run of" << selected << "failed:\n" << output;
    }
    return passed;
}

bool handToUnprivilegedUser(const QString& path, bool recursive)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0
        || ::lchown(native.constData(), kUnprivilegedUid, kUnprivilegedGid) != 0) {
        return false;
    }
    // lstat() describes a link itself, so a link to a folder is no directory here and the walk
    // does not follow it out of the tree.
    if (!recursive || !S_ISDIR(status.st_mode)) {
        return true;
    }
    // Hidden and System add dot files, broken links and special files, which the listing would
    // otherwise leave out and root would keep.
    const QStringList entries =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!handToUnprivilegedUser(path + QLatin1Char('/') + entry, true)) {
            return false;
        }
    }
    return true;
}

bool runInRootChild(const std::function<bool()>& work)
{
    const pid_t child = ::fork();
    // The child regains root through the saved user id, which UnprivilegedScope leaves at 0; -1
    // keeps an id as it is. It leaves by _exit(), so no exit handlers or destructors copied from
    // the parent run.
    if (child == 0) {
        // The raw system call changes this thread alone; glibc's wrapper would signal
        // threads that the copy does not have.
        if (::syscall(SYS_setresuid, -1, 0, -1) != 0) {
            ::_exit(2);
        }
        ::_exit(work() ? 0 : 3);
    }
    int status = 0;
    // A failed fork gives -1, which waitpid() would take as any child, so it is ruled out first.
    // Exit codes 2 (no root) and 3 (work returned false) both come back as false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace lumora::test
