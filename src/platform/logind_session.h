#pragma once
// logind on the system bus: the signals around a suspend, and an idle inhibitor.
//
// sleepStarting() fires on PrepareForSleep(true), just before the computer suspends;
// wokeUp() on PrepareForSleep(false), once it runs again. Only an "idle" inhibitor is
// ever taken: it keeps an idle computer awake and never blocks a suspend the user asks
// for (lid, menu, power key). It is held from the moment logind hands out its
// descriptor until releaseIdleInhibitor() closes it; inhibitorChanged() fires on both.
//
// The bus is given, so tests can put an imitation of logind on a bus of their own.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <optional>

namespace lumora {

class LogindSession : public QObject {
    Q_OBJECT
public:
    explicit LogindSession(QDBusConnection bus, QObject* parent = nullptr);
    ~LogindSession() override;

    // Whether the bus is there at all (no system bus: no signals, no inhibitor).
    bool isConnected() const { return bus_.isConnected(); }

    // Asks for the inhibitor unless it is held or asked for; `why` is shown by the
    // desktop ("Uploading photos").
    void holdIdleInhibitor(const QString& why);
    void releaseIdleInhibitor();
    bool holdsIdleInhibitor() const { return inhibitor_.has_value(); }

Q_SIGNALS:
    void sleepStarting();
    void wokeUp();
    void inhibitorChanged(bool held);

private Q_SLOTS:
    void onPrepareForSleep(bool starting);

private:
    QDBusConnection bus_;
    std::optional<QDBusUnixFileDescriptor> inhibitor_;
    bool wanted_ = false;
    bool asking_ = false;
};

} // namespace lumora
