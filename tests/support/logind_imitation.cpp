/*
 * Provides a private message bus and a login manager on it whose inhibitors are pipes.
 * PrivateBus::start() launches the daemon and reads the address that connect() needs, so it has to
 * succeed first. LogindImitation then registers on such a connection; each Inhibit() call hands
 * the pipe's write end to the caller and keeps the read end under a notifier. When the last writer
 * closes, the notifier marks the record released, which held() counts by.
 */
#include "logind_imitation.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace lumora::test {

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus()
{
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
}

bool PrivateBus::start()
{
    const QString socket = dir_.filePath(QStringLiteral("bus"));
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                   QStringLiteral("--address=unix:path=") + socket, QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start dbus-daemon: ") + daemon_.errorString();
        return false;
    }
    // It prints its address once it listens.
    const QDeadlineTimer deadline(30000);
    // Waiting for a whole line avoids taking half an address; the 100 ms slices let the loop
    // notice an exited daemon or the deadline.
    while (!daemon_.canReadLine() && !deadline.hasExpired() && daemon_.state() == QProcess::Running) {
        daemon_.waitForReadyRead(100);
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon did not print its address: ") +
                 QString::fromLocal8Bit(daemon_.readAllStandardError());
        return false;
    }
    return true;
}

QDBusConnection PrivateBus::connect(const QString& name) const
{
    return QDBusConnection::connectToBus(address_, name);
}

LogindImitation::LogindImitation(QDBusConnection bus)
    : bus_(std::move(bus))
{
    // The object comes before the name, so a client that sees the name appear finds the object
    // already there.
    registered_ = bus_.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
                  bus_.registerService(QStringLiteral("org.freedesktop.login1"));
}

LogindImitation::~LogindImitation()
{
    bus_.unregisterService(QStringLiteral("org.freedesktop.login1"));
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    for (const Watch& watch : watches_) {
        // The notifier goes before its descriptor is closed, so it does not watch a closed or
        // reused number.
        delete watch.notifier;
        ::close(watch.readEnd);
    }
}

int LogindImitation::held() const
{
    int count = 0;
    for (const Inhibition& inhibition : inhibitions_) {
        count += inhibition.released ? 0 : 1;
    }
    return count;
}

QDBusUnixFileDescriptor LogindImitation::Inhibit(const QString& what, const QString& who, const QString& why,
                                                 const QString& mode)
{
    int ends[2] = {-1, -1};
    // Close-on-exec keeps programs started by this process from inheriting the write end, which
    // would hold the inhibitor after the caller let go.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
    // The handler below keeps an index, not a reference: appending can move the list's elements,
    // but none is removed, so the index stays right.
    const qsizetype index = inhibitions_.size();
    inhibitions_.append(Inhibition{what, who, why, mode, false});
    // The caller's copy is the only writer left once the reply is sent: the read end
    // sees end of file when the caller closes it, as logind's FIFO does.
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read);
    watches_.append(Watch{ends[0], notifier});
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this, index, notifier, readEnd = ends[0]] {
        char byte = 0;
        if (::read(readEnd, &byte, 1) <= 0) {
            // A pipe at end of file stays readable, so an enabled notifier would fire again and
            // again and repeat released().
            notifier->setEnabled(false);
            inhibitions_[index].released = true;
            Q_EMIT released();
        }
    });
    // The constructor duplicates the descriptor, so the original has to be closed here; left open,
    // it would be a second writer and the read end would never see end of file.
    QDBusUnixFileDescriptor descriptor(ends[1]);
    ::close(ends[1]);
    return descriptor;
}

} // namespace lumora::test
