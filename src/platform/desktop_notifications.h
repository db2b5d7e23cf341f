#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the session
// bus). A seam: the notifier decides what to say and when; this only delivers.

#include <QString>

namespace lumora {

class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual void notify(const QString& summary, const QString& body) = 0;
};

// Sends without waiting for an answer: a missing or slow notification service must
// never hold up the window.
class FreedesktopNotifications final : public NotificationSink {
public:
    void notify(const QString& summary, const QString& body) override;
};

} // namespace lumora
