/*
 * Keeps one offline state, opened by reportOffline() and closed by a probe that gets through, by
 * the network reporting online, or by a wake. While it is open, a single-shot timer starts
 * runProbe(), which awaits the probe and, on a no, has scheduleProbe() arm the timer again. The
 * timer is armed in scheduleProbe() alone, so the offline, asleep and probing flags are checked
 * together there.
 */
#include "app/connectivity_monitor.h"
#include "app/log_categories.h"

#include "core/task_utils.h"
#include "platform/logind_session.h"

#include <QTimer>

#include <algorithm>

namespace lumora {

ConnectivityMonitor::ConnectivityMonitor(Probe probe, Backoff backoff, QObject* parent)
    : QObject(parent)
    , probe_(std::move(probe))
    , backoff_(backoff)
    , probeTimer_(new QTimer(this))
    , nextWait_(backoff.firstProbe)
{
    probeTimer_->setSingleShot(true);
    connect(probeTimer_, &QTimer::timeout, this, [this] { runDetached(runProbe()); });
}

ConnectivityMonitor::~ConnectivityMonitor() = default;

void ConnectivityMonitor::watchNetwork(NetworkReachability* network)
{
    network_ = network;
    if (network) {
        connect(network, &NetworkReachability::reachabilityChanged, this,
                &ConnectivityMonitor::onReachabilityChanged);
    }
}

void ConnectivityMonitor::watchSleep(LogindSession* session)
{
    if (session) {
        connect(session, &LogindSession::sleepStarting, this, &ConnectivityMonitor::onSleepStarting);
        connect(session, &LogindSession::wokeUp, this, &ConnectivityMonitor::onWokeUp);
    }
}

Reachability ConnectivityMonitor::reachability() const
{
    return network_ ? network_->reachability() : Reachability::unknown;
}

void ConnectivityMonitor::reportOffline(const QDateTime& at)
{
    lastTry_ = at;
    // Further reports during an outage just move lastTry_; the outage clock, the wait and the
    // running timer go on as they were.
    if (!offline_) {
        qCInfo(logApp) << "Offline: uploads wait for the connection";
        offline_ = true;
        offlineFor_.start();
        nextWait_ = backoff_.firstProbe;
        scheduleProbe();
    }
    Q_EMIT offlineChanged();
}

void ConnectivityMonitor::scheduleProbe()
{
    // While a probe is out nothing is armed; runProbe() calls here again once it has its answer.
    if (offline_ && !asleep_ && !probing_ && !probeTimer_->isActive()) {
        probeTimer_->start(nextWait_);
    }
}

QCoro::Task<void> ConnectivityMonitor::runProbe()
{
    if (!offline_ || probing_ || !probe_) {
        co_return;
    }
    probing_ = true;
    // The monitor may be deleted while the probe is awaited, so no member is touched afterwards
    // before this pointer is checked.
    QPointer<ConnectivityMonitor> self(this);
    bool reachable = false;
    try {
        reachable = co_await probe_();
    } catch (...) {
        reachable = false;
    }
    if (!self) {
        co_return;
    }
    probing_ = false;
    if (reachable) {
        comeBack();
        co_return;
    }
    // With the default back-off the waits stay at 5 s until the outage has lasted 120 s, then go
    // 10, 20, 40 and 60 s, where 80 is capped.
    if (offlineFor_.elapsed() >= backoff_.steadyFor.count()) {
        nextWait_ = std::min(nextWait_ * 2, backoff_.longestProbe);
    }
    scheduleProbe();
}

void ConnectivityMonitor::comeBack()
{
    if (!offline_) {
        return;
    }
    offline_ = false;
    probeTimer_->stop();
    qCInfo(logApp) << "Connection back after" << offlineFor_.elapsed() / 1000 << "s offline";
    Q_EMIT offlineChanged();
    Q_EMIT connectionBack();
}

void ConnectivityMonitor::onReachabilityChanged(Reachability reachability)
{
    if (reachability == Reachability::online) {
        comeBack();
    }
}

void ConnectivityMonitor::onSleepStarting()
{
    asleep_ = true;
    probeTimer_->stop();
    qCInfo(logApp) << "The computer goes to sleep";
    Q_EMIT sleepStarting();
}

void ConnectivityMonitor::onWokeUp()
{
    if (!asleep_) {
        return;
    }
    asleep_ = false;
    qCInfo(logApp) << "The computer woke up";
    // A wake is news enough: the laptop may be on another network now. The waiting
    // items are tried at once; a try that still fails just waits again, uncounted.
    if (offline_) {
        // connectionBack() is not fired, since nothing has shown the service to answer; if the
        // next try fails, reportOffline() opens a new outage with the first, short wait.
        offline_ = false;
        probeTimer_->stop();
        Q_EMIT offlineChanged();
    }
    Q_EMIT wokeUp();
}

} // namespace lumora
