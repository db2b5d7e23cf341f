#include "shell/main_window.h"

#include "ui/icons.h"
#include "shell/window_geometry.h"
#include "platform/identifiers.h"

#include <QCloseEvent>
#include <QShortcut>

namespace lumora {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(ids::kWindowTitle);
    // The installed theme icon where there is one (the desktop then shows the same icon
    // as in its menus); else the SVG from the resources, sharp at any scale.
    icons::initResources();
    QIcon fallback(QStringLiteral(":/assets/app_icon.svg"));
    fallback.addPixmap(icons::appIcon());
    setWindowIcon(QIcon::fromTheme(ids::kApplicationName, fallback));
    setMinimumSize(360, 480);
    // Quitting is closing the window: one path, one question about pending uploads.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, &MainWindow::requestQuit);
    resize(900, 720);
}

void MainWindow::requestQuit()
{
    if (quitHandler_) {
        quitHandler_();
    } else {
        close();
    }
}

void MainWindow::rememberGeometry(std::shared_ptr<Preferences> preferences)
{
    geometryStore_ = std::move(preferences);
    if (geometryStore_) {
        window_geometry::restore(*this, *geometryStore_);
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (closeGuard_ && !closeGuard_()) {
        event->ignore();
        return;
    }
    if (geometryStore_) {
        window_geometry::save(*this, *geometryStore_);
    }
    event->accept();
}

} // namespace lumora
