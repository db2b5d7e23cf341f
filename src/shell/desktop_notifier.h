#pragma once
// Tells the user through the desktop's notifications what needs them while the
// window is not in front: an upload failure that will fail every upload (at once,
// once until an upload succeeds), an upload that used its last attempt, an error of
// the folder scan (once per distinct error, not on every poll), and a summary when a
// burst of uploads has finished. At most one notification per 10 s by the clock
// seam; none while the window is the active window (it shows all of this itself).
// What the window showed, or a notification told, is not told again.

#include "app/app_controller.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class QWidget;

namespace lumora {

class Clock;
class NotificationSink;

class DesktopNotifier final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kMinimumGap{10};

    DesktopNotifier(std::shared_ptr<AppController> controller, std::shared_ptr<NotificationSink> sink,
                    std::shared_ptr<const Clock> clock, QWidget* window, QObject* parent = nullptr);

    // Looks at the controller's state now (it does so on every change by itself).
    void check();

private:
    struct Message {
        QString summary;
        QString body;
    };
    // What check() found that was not told yet.
    struct News {
        QList<UploadQueueItem> finals; // used their last attempt
        std::optional<AppError> scanError;
        QString errorKey;
        std::optional<AppError> lasting; // fails every upload
        QString lastingKey;
        bool lastingNews = false;
        std::optional<int> finishedBurst; // uploads done in a burst that just ended
    };
    News gatherNews();
    QList<UploadQueueItem> newFinals();
    std::optional<int> finishedBurst();
    // The window showed it: not to be told.
    void markTold(const News& news);
    // Tells the most pressing piece of news, or holds it back while the gap lasts.
    void tell(const News& news);
    bool send(const Message& message);
    std::optional<Message> lastAttemptMessage(const QList<UploadQueueItem>& finals) const;

    std::shared_ptr<AppController> controller_;
    std::shared_ptr<NotificationSink> sink_;
    std::shared_ptr<const Clock> clock_;
    QPointer<QWidget> window_;
    std::optional<QDateTime> lastSent_;
    // While the gap holds a message back, it is looked at again every second: the
    // controller may not change again for a long time, and a message must not wait
    // for it.
    QTimer heldBack_;

    bool seeded_ = false;
    QSet<QString> toldFinal_;
    QSet<QString> toldErrors_;
    QString toldLasting_; // the failure of every upload last told; empty: none
    // The burst in progress: uploads done when it began.
    std::optional<int> burstStartDone_;
};

} // namespace lumora
