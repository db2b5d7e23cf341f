#pragma once
// The application's one window. Closing it asks the close guard first (the home
// screen, which asks the user while uploads are pending); Ctrl+Q closes it the same
// way, and closing the last window quits the application. Its size and position are
// remembered between runs in the preferences store (see window_geometry.h).

#include <QMainWindow>

#include <functional>
#include <memory>

namespace lumora {

class Preferences;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Returns whether the window may close now.
    void setCloseGuard(std::function<bool()> guard) { closeGuard_ = std::move(guard); }

    // Quit as the user asked for it (Ctrl+Q, the side menu): closes the window, or,
    // when a handler is set (the window only goes into the tray on close), calls it.
    void requestQuit();
    void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }

    // Restores the geometry saved in `preferences` now, and saves it there whenever the
    // window closes.
    void rememberGeometry(std::shared_ptr<Preferences> preferences);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<bool()> closeGuard_;
    std::function<void()> quitHandler_;
    std::shared_ptr<Preferences> geometryStore_;
};

} // namespace lumora
