#include "shell/desktop_shell.h"

#include "shell/desktop_notifier.h"
#include "app/detached_task.h"
#include "shell/home_screen.h"
#include "shell/main_window.h"
#include "app/startup_options.h"
#include "shell/tray_icon.h"
#include "app/watch_auto_start.h"
#include "ui/l10n/app_localizations.h"
#include "platform/desktop_notifications.h"
#include "platform/preferences.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace lumora {

DesktopShell::DesktopShell(Options options, QWidget* window, HomeScreen* home, const PlatformServices& platform,
                           QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , window_(window)
    , home_(home)
    , controller_(home->controller())
    , preferences_(platform.preferences)
{
    if (!options_.trayAvailable) {
        options_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    }
    if (!options_.quitApplication) {
        options_.quitApplication = [] { QCoreApplication::quit(); };
    }
    connect(home, &HomeScreen::initialized, this, &DesktopShell::onInitialized);
    if (!options_.notifications) {
        options_.notifications = std::make_shared<FreedesktopNotifications>();
    }
    if (platform.clock) {
        notifier_ = new DesktopNotifier(controller_, options_.notifications, platform.clock, window, this);
    }
    if (options_.trayAvailable()) {
        setUpTray();
        return;
    }
    // After login the desktop's panel may come up a moment after the autostarted app:
    // look for it a while longer.
    trayLook_.setInterval(options_.trayLookInterval);
    connect(&trayLook_, &QTimer::timeout, this, [this] {
        if (options_.trayAvailable()) {
            trayLook_.stop();
            setUpTray();
        } else if (++trayLooks_ * options_.trayLookInterval >= options_.trayLookFor) {
            trayLook_.stop();
        }
    });
    trayLook_.start();
}

void DesktopShell::setUpTray()
{
    if (tray_ || !window_) {
        return;
    }
    tray_ = std::make_unique<TrayIcon>(controller_, window_.data());
    connect(tray_.get(), &TrayIcon::openWindowRequested, this, &DesktopShell::openWindow);
    connect(tray_.get(), &TrayIcon::quitRequested, this, &DesktopShell::quit);
    tray_->setStartNote(autoStartNote());
    tray_->show();
    auto* trayCheck = new QTimer(this);
    trayCheck->setInterval(options_.trayCheckInterval);
    connect(trayCheck, &QTimer::timeout, this, &DesktopShell::checkTray);
    trayCheck->start();
    QApplication::setQuitOnLastWindowClosed(false);
    window_->installEventFilter(this);
    // Ctrl+Q and the side menu's Quit end the uploader; only the window's own close
    // goes into the tray.
    if (auto* main = qobject_cast<MainWindow*>(window_.data())) {
        main->setQuitHandler([this] { quit(); });
    }
}

DesktopShell::~DesktopShell()
{
    if (window_) {
        window_->removeEventFilter(this);
    }
}

void DesktopShell::openWindow()
{
    if (!window_) {
        return;
    }
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void DesktopShell::quit()
{
    if (!window_) {
        options_.quitApplication();
        return;
    }
    quitting_ = true;
    // The window's own close path: its guard asks while uploads are pending, and it
    // remembers its geometry.
    const bool closed = window_->close();
    quitting_ = false;
    if (closed) {
        options_.quitApplication();
    }
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::Close || quitting_) {
        return QObject::eventFilter(watched, event);
    }
    if (closeIntoTray()) {
        event->ignore();
        return true;
    }
    // A close as before; once it has gone through (the guard may refuse it), the
    // application ends, as it would have on its last window closing.
    QPointer<QWidget> window(window_);
    QTimer::singleShot(0, this, [this, window] {
        if (!window || !window->isVisible()) {
            options_.quitApplication();
        }
    });
    return QObject::eventFilter(watched, event);
}

void DesktopShell::checkTray()
{
    if (window_ && !window_->isVisible() && !trayUsable()) {
        openWindow();
    }
}

bool DesktopShell::closeIntoTray()
{
    if (!controller_->isWatching() || !trayUsable()) {
        return false;
    }
    window_->hide();
    QString notice;
    try {
        if (preferences_ && !preferences_->boolean(kTrayNoticeShown).value_or(false)) {
            notice = tr("Lumora Folder Uploader keeps watching and uploading in the tray; quit it from "
                        "the tray icon's menu.");
            tray_->showMessage(notice);
            preferences_->setBoolean(kTrayNoticeShown, true);
        }
    } catch (...) {
        // A store that cannot be read or written only means the notice comes again.
    }
    Q_EMIT closedToTray(notice);
    return true;
}

void DesktopShell::onInitialized()
{
    bool startWatching = false;
    try {
        startWatching = preferences_ && StartupOptions(preferences_).startWatchingOnOpen();
    } catch (...) {
        startWatching = false; // an unreadable store keeps the default: paused
    }
    if (startWatching && !controller_->isWatching()) {
        autoStart_ = new WatchAutoStart(controller_.get(), options_.autoStartTiming, this);
        connect(autoStart_, &WatchAutoStart::changed, this, &DesktopShell::onAutoStartChanged);
        autoStart_->begin();
    }
}

QString DesktopShell::autoStartNote() const
{
    if (!autoStart_ || !autoStart_->waiting()) {
        return {};
    }
    if (*autoStart_->waiting() == WatchAutoStart::Waiting::apiKey) {
        return tr("Waiting for the keyring to hand out the API key; watching starts then.");
    }
    return tr("Waiting for the watch folder %1 to appear; watching starts then.")
        .arg(QDir::toNativeSeparators(autoStart_->folder()));
}

void DesktopShell::onAutoStartChanged()
{
    const QString note = autoStartNote();
    if (tray_) {
        tray_->setStartNote(note);
    }
    // One notification for the wait, not one per try or per change of reason.
    if (!note.isEmpty() && !toldAutoStartWait_) {
        toldAutoStartWait_ = true;
        options_.notifications->notify(tr("Watching has not started yet"),
                                       note);
    }
}

} // namespace lumora
