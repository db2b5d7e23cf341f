/*
 * Holds back a piece of work until a window has painted its first frame. A small self-deleting
 * object looks at the window on the next pass of the event loop, then either goes ahead or waits
 * for the native window's expose event, with a timer as the fallback. Both ways end in runSoon(),
 * which lets only the first caller through and queues the work, so that it runs after the paint.
 */
#include "shell/first_frame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace lumora {

namespace {

// Lives as a child of the context; runs the work once and goes.
class FirstFrameWatcher final : public QObject {
public:
    FirstFrameWatcher(QWidget* widget, QObject* context, std::function<void()> work,
                      std::chrono::milliseconds patience)
        : QObject(context)
        , widget_(widget)
        , work_(std::move(work))
        , patience_(patience)
    {
        QMetaObject::invokeMethod(this, &FirstFrameWatcher::arm, Qt::QueuedConnection);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The widgets paint and flush the exposed frame while handling this very
        // event; the queued run comes after that.
        if (event->type() == QEvent::Expose && watched == handle_ && handle_->isExposed()) {
            runSoon();
        }
        // The event is only observed: returning true would keep it from the window, which needs it
        // to paint.
        return false;
    }

private:
    void arm()
    {
        QWidget* window = widget_ ? widget_->window() : nullptr;
        if (window == nullptr || !window->isVisible() || window->windowHandle() == nullptr
            || window->windowHandle()->isExposed()) {
            runSoon();
            return;
        }
        handle_ = window->windowHandle();
        handle_->installEventFilter(this);
        QTimer::singleShot(patience_, this, &FirstFrameWatcher::runSoon);
    }

    void runSoon()
    {
        if (started_) {
            return;
        }
        // The expose event and the timer can both get here; whichever comes second finds this set.
        started_ = true;
        if (handle_) {
            handle_->removeEventFilter(this);
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The work may destroy the context and, with it, this object; the local keeps the
                // running function alive.
                std::function<void()> work = std::move(work_);
                deleteLater();
                work();
            },
            Qt::QueuedConnection);
    }

    QPointer<QWidget> widget_;
    QPointer<QWindow> handle_;
    std::function<void()> work_;
    std::chrono::milliseconds patience_;
    bool started_ = false;
};

} // namespace

void afterFirstFrame(QWidget* widget, QObject* context, std::function<void()> work, std::chrono::milliseconds patience)
{
    new FirstFrameWatcher(widget, context, std::move(work), patience);
}

} // namespace lumora
