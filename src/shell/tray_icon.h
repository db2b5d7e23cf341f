#pragma once
// The icon in the desktop's tray (StatusNotifierItem on Linux): its picture and
// tooltip follow the controller's state (see TrayState), its menu opens the window,
// starts or pauses watching, retries failed uploads (shown only while some failed)
// and quits. Texts follow the language of `languageSource` (the main window) and are
// redrawn when it receives QEvent::LanguageChange.
//
// The menu and its actions exist whether or not the icon is shown, so they work (and
// can be checked) on a desktop without a tray; the icon itself is made by show().

#include "app/app_controller.h"
#include "shell/tray_state.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace lumora {

class TrayIcon final : public QObject {
    Q_OBJECT
public:
    TrayIcon(std::shared_ptr<AppController> controller, QWidget* languageSource, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Puts the icon into the tray (once).
    void show();
    // Null until show().
    QSystemTrayIcon* systemTrayIcon() const { return icon_; }
    // A short message from the icon, through the desktop's notifications.
    void showMessage(const QString& text);

    QMenu* menu() const { return menu_.get(); }
    QAction* openWindowAction() const { return openWindow_; }
    QAction* toggleWatchingAction() const { return toggleWatching_; }
    QAction* retryFailedAction() const { return retryFailed_; }
    QAction* quitAction() const { return quit_; }
    const TrayState& state() const { return state_; }

    // Redraws icon, tooltip and menu from the controller's current state.
    void refresh();
    // A line the tooltip shows below the state (what the start on open waits for);
    // empty: none.
    void setStartNote(const QString& note);

Q_SIGNALS:
    void openWindowRequested();
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onProgress(const QString& itemId, qint64 bytesSent, qint64 bytesTotal);
    void forgetEndedProgress(const QList<UploadQueueItem>& recent);
    void toggleWatching();
    void retryFailed();

    std::shared_ptr<AppController> controller_;
    QPointer<QWidget> languageSource_;
    std::unique_ptr<QMenu> menu_;
    QAction* openWindow_ = nullptr;
    QAction* toggleWatching_ = nullptr;
    QAction* retryFailed_ = nullptr;
    QAction* quit_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr; // child
    TrayState state_;
    std::optional<TrayState::Kind> drawnKind_;
    TrayProgressById progress_;
    QString startNote_;
};

} // namespace lumora
