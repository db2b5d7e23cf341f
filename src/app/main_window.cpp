/*
 * Gives the window its title, icon and sizes, and lets the close guard refuse a close.
 */
#include "app/main_window.h"

#include "app/icons.h"
#include "platform/identifiers.h"

#include <QCloseEvent>

namespace lumora {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(ids::kWindowTitle);
    QIcon icon;
    icon.addPixmap(icons::appIcon());
    setWindowIcon(icon);
    setMinimumSize(360, 480);
    resize(900, 720);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Without a guard the window simply closes.
    if (closeGuard_ && !closeGuard_()) {
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace lumora
