/*
 * Lays one label over the bottom of a window and takes it away after a delay. showIn() retires the
 * notice that current() finds, builds the next one as a child of the anchor's window and has
 * place() size and position it. The event filter runs place() again when that window is resized.
 */
#include "features/setup/transient_notice.h"

#include <QEvent>
#include <QTimer>

#include <algorithm>

namespace lumora {

namespace {
const char* const kObjectName = "lumoraTransientNotice";
} // namespace

TransientNotice::TransientNotice(QWidget* window)
    : QLabel(window)
{
    setObjectName(QLatin1String(kObjectName));
    setStyleSheet(QStringLiteral("#lumoraTransientNotice { background: #323232; color: #FFFFFF;"
                                 " border-radius: 8px; padding: 12px 20px; }"));
    setWordWrap(true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    window->installEventFilter(this);
}

TransientNotice* TransientNotice::showIn(QWidget* anchor, const QString& text, std::chrono::milliseconds duration,
                                         QWidget* keepClear)
{
    QWidget* window = anchor->window();
    if (TransientNotice* previous = current(window)) {
        // Hidden at once because deleteLater() waits for the event loop; current() skips hidden
        // notices, so the old one is not found meanwhile.
        previous->hide();
        previous->deleteLater();
    }
    auto* notice = new TransientNotice(window);
    notice->setText(text);
    notice->setAccessibleName(text);
    notice->keepClear_ = keepClear;
    notice->place();
    notice->show();
    notice->raise();
    // The notice is also the timer's context object: if it is deleted earlier, the lambda does not
    // run on a dangling pointer.
    QTimer::singleShot(duration, notice, [notice] {
        notice->hide();
        notice->deleteLater();
    });
    return notice;
}

TransientNotice* TransientNotice::current(const QWidget* window)
{
    if (window == nullptr) {
        return nullptr;
    }
    const auto notices = window->findChildren<TransientNotice*>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly);
    for (TransientNotice* notice : notices) {
        if (!notice->isHidden()) {
            return notice;
        }
    }
    return nullptr;
}

bool TransientNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QLabel::eventFilter(watched, event);
}

void TransientNotice::place()
{
    QWidget* window = parentWidget();
    // A window 1000 wide gives 560, one 400 wide gives 368, and one 100 wide gives 120, where the
    // clamp in move() keeps x at 0.
    const int maxWidth = std::max(120, std::min(560, window->width() - 32));
    setMaximumWidth(maxWidth);
    adjustSize();
    const int x = (window->width() - width()) / 2;
    int bottom = window->height() - 24;
    if (keepClear_ && keepClear_->isVisible() && keepClear_->window() == window) {
        bottom = std::min(bottom, keepClear_->mapTo(window, QPoint(0, 0)).y() - 12);
    }
    move(std::max(0, x), std::max(0, bottom - height()));
}

} // namespace lumora
