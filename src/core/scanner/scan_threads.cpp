#include "core/scanner/scan_threads.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace lumora {
namespace {

#if defined(Q_OS_LINUX)
// Ten nice steps weigh a thread about ten times less than one at its parent's
// level: a listing competing with the window for one processor gets a small share,
// and the scheduler lets the waking window preempt it.
constexpr int backgroundNiceSteps = 10;
constexpr int weakestNice = 19;

// The nice value of the thread that first asked for the pool (the scanner's owner):
// the pool's threads sit a fixed distance below it, however the program was started.
int ownerNice()
{
    static const int nice = [] {
        errno = 0;
        const int value = ::getpriority(PRIO_PROCESS, 0);
        return errno == 0 ? value : 0;
    }();
    return nice;
}
#endif

} // namespace

QThreadPool* scanThreads()
{
#if defined(Q_OS_LINUX)
    ownerNice();
#endif
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        // Honoured where thread priorities apply to ordinary threads; Linux ignores
        // it for them, hence the nice value set by enterScanPriority.
        threads->setThreadPriority(QThread::LowPriority);
        return threads;
    }();
    return pool;
}

void enterScanPriority()
{
#if defined(Q_OS_LINUX)
    thread_local bool entered = false;
    if (entered) {
        return;
    }
    entered = true;
    // On Linux a nice value set for the thread id applies to that thread alone. A
    // thread created by an already lowered one inherits its value: never lower twice.
    const int target = std::min(ownerNice() + backgroundNiceSteps, weakestNice);
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0 && current < target) {
        // Failure leaves the thread at its priority: slower to yield, nothing else.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), target);
    }
#endif
}

} // namespace lumora
