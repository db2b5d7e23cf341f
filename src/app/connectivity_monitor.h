#pragma once
// Knows whether the service can be reached, and says so the moment it can again.
//
// The upload pipeline reports a try that could not reach the service
// (reportOffline); from then on the monitor listens to every sign Linux gives: the
// desktop's network state turning Online, the end of a suspend, and a probe of the
// service's host on a back-off: every `firstProbe` for the first `steadyFor` of an
// outage (most drops of a venue's network last seconds to a minute or two, and one
// connection every few seconds costs nothing), then each wait doubling up to
// `longestProbe`. The first that says yes ends the offline state and fires
// connectionBack(), and the waiting items are tried at once.
//
// sleepStarting() and wokeUp() pass on the suspend signals; between them isAsleep()
// is true and nothing should be started. offlineChanged() fires when the offline state
// or the time of the last try changes.

#include "platform/network_reachability.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace lumora {

class LogindSession;

class ConnectivityMonitor : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<QCoro::Task<bool>()>;
    struct Backoff {
        std::chrono::milliseconds firstProbe{5000};
        std::chrono::milliseconds longestProbe{60000};
        std::chrono::milliseconds steadyFor{120000};
    };

    // `probe` answers whether the service's host takes a connection now.
    ConnectivityMonitor(Probe probe, Backoff backoff, QObject* parent = nullptr);
    ~ConnectivityMonitor() override;

    // The sources of news; neither is owned, either may be absent.
    void watchNetwork(NetworkReachability* network);
    void watchSleep(LogindSession* session);

    Reachability reachability() const;
    bool isOffline() const { return offline_; }
    bool isAsleep() const { return asleep_; }
    // Whether a new try may start now.
    bool mayTry() const { return !offline_ && !asleep_; }
    // When the last try that could not reach the service was made (while offline).
    std::optional<QDateTime> lastTry() const { return lastTry_; }

    // A try made at `at` could not reach the service.
    void reportOffline(const QDateTime& at);

Q_SIGNALS:
    void offlineChanged();
    void connectionBack();
    void sleepStarting();
    void wokeUp();

private:
    void scheduleProbe();
    QCoro::Task<void> runProbe();
    void comeBack();
    void onReachabilityChanged(Reachability reachability);
    void onSleepStarting();
    void onWokeUp();

    Probe probe_;
    Backoff backoff_;
    QPointer<NetworkReachability> network_;
    QTimer* probeTimer_; // child
    std::chrono::milliseconds nextWait_;
    QElapsedTimer offlineFor_;
    bool probing_ = false;
    bool offline_ = false;
    bool asleep_ = false;
    std::optional<QDateTime> lastTry_;
};

} // namespace lumora
