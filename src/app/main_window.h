#pragma once
// The application's one window. Closing it asks the close guard first (the home
// screen, which asks the user while uploads are pending).

#include <QMainWindow>

#include <functional>

namespace lumora {

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Returns whether the window may close now.
    void setCloseGuard(std::function<bool()> guard) { closeGuard_ = std::move(guard); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<bool()> closeGuard_;
};

} // namespace lumora
