/*
 * Relays logind's sleep signal as two Qt signals and keeps at most one idle inhibitor. The
 * inhibitor is requested asynchronously, so wanted_ records what the caller last asked for and
 * asking_ that a reply is pending. The reply handler compares them with the present state before
 * it keeps the descriptor.
 */
#include "platform/logind_session.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPointer>

namespace lumora {

namespace {

Q_LOGGING_CATEGORY(lcLogind, "lumora.platform.logind")

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindSession::LogindSession(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
{
    if (bus_.isConnected()) {
        bus_.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                     SLOT(onPrepareForSleep(bool)));
    }
}

LogindSession::~LogindSession()
{
    if (bus_.isConnected()) {
        bus_.disconnect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)));
    }
}

void LogindSession::onPrepareForSleep(bool starting)
{
    if (starting) {
        Q_EMIT sleepStarting();
    } else {
        Q_EMIT wokeUp();
    }
}

void LogindSession::holdIdleInhibitor(const QString& why)
{
    // Set before the early return: a hold that follows a release while the first request is still
    // pending revives that request instead of sending a second.
    wanted_ = true;
    if (inhibitor_ || asking_ || !bus_.isConnected()) {
        return;
    }
    asking_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    // Inhibit takes what, who, why and mode, in this order.
    call << QStringLiteral("idle") << QStringLiteral("Lumora Folder Uploader") << why << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // Cleared on failure too, so the next holdIdleInhibitor() call can ask again; nothing
        // retries by itself.
        asking_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        if (reply.isError()) {
            qCWarning(lcLogind) << "no idle inhibitor:" << reply.error().message();
            return;
        }
        if (!wanted_) {
            return; // released while it was on its way: the reply's copy closes with it
        }
        inhibitor_ = reply.value();
        Q_EMIT inhibitorChanged(true);
    });
}

void LogindSession::releaseIdleInhibitor()
{
    // Cleared even when nothing is held yet, which makes the handler drop a descriptor that
    // arrives later. No inhibitorChanged() is sent then, as none was announced.
    wanted_ = false;
    if (!inhibitor_) {
        return;
    }
    // logind lets go when the last copy of the descriptor is closed.
    inhibitor_.reset();
    Q_EMIT inhibitorChanged(false);
}

} // namespace lumora
