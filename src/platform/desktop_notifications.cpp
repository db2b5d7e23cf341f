#include "platform/desktop_notifications.h"

#include "platform/identifiers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace lumora {

void FreedesktopNotifications::notify(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop entry ties the notification to the installed application (its icon
    // and the user's notification settings for it).
    const QVariantMap hints{{QStringLiteral("desktop-entry"), ids::kApplicationName}};
    call << ids::kWindowTitle << 0U << ids::kApplicationName << summary << body << QStringList() << hints
         << -1;
    static_cast<void>(bus.asyncCall(call));
}

} // namespace lumora
