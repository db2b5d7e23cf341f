#pragma once
// The uploader's life beside its window: the tray icon, closing the window into the
// tray while watching, quitting from the tray, starting hidden, and starting to watch
// when the app opens if the user asked for it.
//
// Without a tray (availability false) nothing of this changes how the window behaves:
// closing it quits as before, and a hidden start shows the window anyway. A tray that
// comes up a little later (a panel slower than the autostart) is picked up then. The
// tray's availability is asked again at every close and every few seconds: a tray host
// that ends mid-session brings a hidden window back, and closing then quits as it
// would have without a tray from the start.
//
// Watching on open keeps trying while its folder or the API key is not there yet
// (WatchAutoStart); the tray's tooltip says what it waits for, and one notification.
//
// With a tray the application no longer quits when its last window closes (a message
// box closed while the window is hidden would otherwise end it): the window's close
// is followed by an explicit quit, unless it only went into the tray.

#include "app/app_controller.h"
#include "app/watch_auto_start.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

#include <chrono>
#include <functional>
#include <memory>

class QWidget;

namespace lumora {

class DesktopNotifier;
class HomeScreen;
class NotificationSink;
class Preferences;
class TrayIcon;

class DesktopShell final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Whether the desktop shows tray icons; unset: QSystemTrayIcon's answer.
        std::function<bool()> trayAvailable;
        // Ends the application; unset: QCoreApplication::quit.
        std::function<void()> quitApplication;
        // Where notifications go; unset: the desktop's notification service.
        std::shared_ptr<NotificationSink> notifications;
        // Without a tray at start, how often and how long to look for one coming up.
        std::chrono::milliseconds trayLookInterval = std::chrono::seconds(2);
        std::chrono::milliseconds trayLookFor = std::chrono::minutes(2);
        // The tries of "Start watching when the app opens".
        WatchAutoStart::Timing autoStartTiming;
        // How often the tray's availability is asked while the app runs.
        std::chrono::milliseconds trayCheckInterval = std::chrono::seconds(3);
    };

    // Preference keys (top level of the preferences store).
    static inline const QString kTrayNoticeShown = QStringLiteral("tray_notice_shown");

    DesktopShell(Options options, QWidget* window, HomeScreen* home, const PlatformServices& platform,
                 QObject* parent = nullptr);
    ~DesktopShell() override;

    // Null without a tray (until one comes up).
    TrayIcon* tray() const { return tray_.get(); }
    // The start of watching on open while it waits; null when there is none.
    WatchAutoStart* autoStart() const { return autoStart_; }
    DesktopNotifier* notifier() const { return notifier_; }
    // Whether a start with --hidden may leave the window closed: only with a tray to
    // bring it back from.
    bool mayStartHidden() const { return trayUsable(); }
    // Whether there is a tray to go into now.
    bool trayUsable() const { return tray_ != nullptr && options_.trayAvailable(); }

    // Shows the window in front, from the tray or from a second launch.
    void openWindow();
    // Ends the application the way the window's close does, asking first while
    // uploads are pending; nothing happens if the user declines.
    void quit();

Q_SIGNALS:
    // The window went into the tray instead of closing; `notice` is the one-line text
    // shown the first time (empty after that).
    void closedToTray(const QString& notice);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onInitialized();
    bool closeIntoTray();
    void setUpTray();
    // The line the tray shows while the start on open waits (empty otherwise).
    QString autoStartNote() const;
    void onAutoStartChanged();
    // A hidden window comes back when the tray it was hidden in has gone.
    void checkTray();

    Options options_;
    QPointer<QWidget> window_;
    QPointer<HomeScreen> home_;
    std::shared_ptr<AppController> controller_;
    std::shared_ptr<Preferences> preferences_;
    std::unique_ptr<TrayIcon> tray_;
    DesktopNotifier* notifier_ = nullptr; // child
    WatchAutoStart* autoStart_ = nullptr; // child
    bool toldAutoStartWait_ = false;
    QTimer trayLook_;
    int trayLooks_ = 0;
    bool quitting_ = false;
};

} // namespace lumora
