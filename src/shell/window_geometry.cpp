#include "shell/window_geometry.h"

#include "platform/preferences.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace lumora::window_geometry {

namespace {

// Qt moves a restored window back on screen only when its title bar is out of reach;
// a window that overlaps a smaller screen by a corner keeps the rest outside. Pull the
// whole frame onto the screen that holds most of it (or the primary one).
void keepOnScreen(QWidget& window)
{
    const QRect frame = window.frameGeometry();
    QScreen* best = QGuiApplication::primaryScreen();
    qint64 bestArea = -1;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->availableGeometry().intersected(frame);
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (best == nullptr) {
        return;
    }
    const QRect available = best->availableGeometry();
    const QMargins frameMargins(window.geometry().left() - frame.left(), window.geometry().top() - frame.top(),
                                frame.right() - window.geometry().right(),
                                frame.bottom() - window.geometry().bottom());
    QRect client = window.geometry();
    client.setWidth(qMin(client.width(), available.width() - frameMargins.left() - frameMargins.right()));
    client.setHeight(qMin(client.height(), available.height() - frameMargins.top() - frameMargins.bottom()));
    client.setWidth(qMax(client.width(), window.minimumWidth()));
    client.setHeight(qMax(client.height(), window.minimumHeight()));
    QRect outer = client.marginsAdded(frameMargins);
    if (outer.right() > available.right()) {
        outer.moveRight(available.right());
    }
    if (outer.bottom() > available.bottom()) {
        outer.moveBottom(available.bottom());
    }
    if (outer.left() < available.left()) {
        outer.moveLeft(available.left());
    }
    if (outer.top() < available.top()) {
        outer.moveTop(available.top());
    }
    window.setGeometry(outer.marginsRemoved(frameMargins));
}

} // namespace

bool restore(QWidget& window, const Preferences& preferences)
{
    std::optional<QString> saved;
    try {
        saved = preferences.text(kKey);
    } catch (...) {
        // The settings load reports an unreadable store; the window just opens at its default size.
        return false;
    }
    if (!saved || saved->isEmpty()) {
        return false;
    }
    const QByteArray geometry = QByteArray::fromBase64(saved->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (geometry.isEmpty() || !window.restoreGeometry(geometry)) {
        return false;
    }
    if (!window.isMaximized() && !window.isFullScreen()) {
        keepOnScreen(window);
    }
    return true;
}

bool save(const QWidget& window, Preferences& preferences)
{
    try {
        preferences.setText(kKey, QString::fromLatin1(window.saveGeometry().toBase64()));
        return true;
    } catch (...) {
        // Nothing to tell the user while the window closes; the next start uses the default size.
        return false;
    }
}

} // namespace lumora::window_geometry
