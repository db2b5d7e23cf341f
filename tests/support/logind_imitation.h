#pragma once
// A loopback imitation of logind for tests: a private bus (a dbus-daemon of the
// test's own, on a socket in a temporary folder) and, registered on it under
// logind's name, a Manager that hands out idle inhibitors as logind does (the
// inhibitor lasts until every copy of its descriptor is closed) and records each
// Inhibit call and the release of its descriptor. The test sends PrepareForSleep.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QSocketNotifier;

namespace lumora::test {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool start();
    QString address() const { return address_; }
    // A new connection to the bus, under a name unique in this process.
    QDBusConnection connect(const QString& name) const;
    QString errorText() const { return error_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QString error_;
};

class LogindImitation : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Inhibition {
        QString what;
        QString who;
        QString why;
        QString mode;
        bool released = false;
    };

    explicit LogindImitation(QDBusConnection bus);
    ~LogindImitation() override;

    // Registered under org.freedesktop.login1 at /org/freedesktop/login1.
    bool registered() const { return registered_; }
    const QList<Inhibition>& inhibitions() const { return inhibitions_; }
    // How many inhibitors are held now.
    int held() const;

    void sendPrepareForSleep(bool starting) { Q_EMIT PrepareForSleep(starting); }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode);

Q_SIGNALS:
    void PrepareForSleep(bool start);
    void released();

private:
    struct Watch {
        int readEnd = -1;
        QSocketNotifier* notifier = nullptr;
    };

    QDBusConnection bus_;
    bool registered_ = false;
    QList<Inhibition> inhibitions_;
    QList<Watch> watches_;
};

} // namespace lumora::test
