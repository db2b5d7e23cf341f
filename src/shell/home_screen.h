#pragma once
// The home page: shows a progress indicator until the controller it is given has
// loaded. Its owner calls start() once the window is on screen: it builds the status
// screen and the side menu, starts the controller's initialize() (without waiting)
// and, when that completes, shows the title bar with the side-menu button and the
// status screen in a centred, scrolling column of at most 800 px. If loading fails it
// shows the failure and a Retry button (which calls start() again). It builds the
// pages the side menu and the status screen lead to.

#include "app/app_controller.h"
#include "ui/page.h"

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace lumora {
class FolderDialog;
class SideMenu;
class StatusScreen;

class HomeScreen final : public Page {
    Q_OBJECT
public:
    static constexpr int kMaxContentWidth = 800;

    // `folderDialog` is the folder chooser of the status screen and the setup page.
    HomeScreen(std::shared_ptr<AppController> controller, std::shared_ptr<FolderDialog> folderDialog,
               QWidget* parent = nullptr);
    ~HomeScreen() override;

    QString title() const override;
    void retranslate() override;

    const std::shared_ptr<AppController>& controller() const { return controller_; }
    // The parts below exist once start() has run (null before).
    StatusScreen* statusScreen() const { return statusScreen_; }
    SideMenu* sideMenu() const { return sideMenu_; }
    QToolButton* menuButton() const { return menuButton_; }
    // Which of the three views is shown.
    enum class View { loading, failed, ready };
    View view() const { return view_; }

    // Whether the window may close now: first every open page may keep it (unsaved
    // setup changes), then, while files are not uploaded yet (queued, uploading, or
    // failed with an automatic retry pending), the user is asked, with a count that
    // follows the uploads going on meanwhile. True when the window may close.
    bool confirmClose();
    // The question about `pending` files: its text and its informative text, in the
    // forms for one file or for several; `keptForNextStart` when the upload journal
    // keeps them for the next start of watching.
    static QStringList quitQuestion(int pending, bool keptForNextStart);
    // The number of files closing would abandon.
    int pendingUploads() const;

    // Builds what the loading view does not show and loads the settings, unless they
    // are loaded already.
    void start();

Q_SIGNALS:
    // initialize() completed: the controller's settings are loaded. The application
    // switches to the saved language (if any) on this, before initialized().
    void settingsLoaded();
    // initialize() completed and the saved language (if any) is applied.
    void initialized();
    // The side menu's Settings entry was chosen (the menu is closed).
    void settingsRequested();
    // The side menu's About entry was chosen (the About page is pushed).
    void aboutRequested();
    // The side menu's History entry was chosen (the History page is pushed).
    void historyRequested();
    // The status screen's Setup button was pressed.
    void setupRequested();

private:
    // Hook of the side menu's Settings entry: pushes the settings page.
    void openSettingsPage();
    // The side menu's About entry: pushes the About page.
    void openAboutPage();
    // The side menu's History entry: pushes the History page.
    void openHistoryPage();
    // Hook of the status screen's Setup button: pushes the setup page.
    void openSetupPage();

    // Asks every page on the navigator whether the application may quit.
    bool confirmQuitOfPages();
    void buildViews();
    QCoro::Task<void> _initialize();
    void showView(View view);
    QWidget* buildLoadingView();
    QWidget* buildFailedView();
    QWidget* buildReadyView();

    std::shared_ptr<AppController> controller_;
    std::shared_ptr<FolderDialog> folderDialog_;
    QString settingsFile_;
    View view_ = View::loading;
    std::optional<AppError> loadError_; // worded at each redraw

    QStackedWidget* views_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* failedText_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    QWidget* readyView_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    StatusScreen* statusScreen_ = nullptr;
    SideMenu* sideMenu_ = nullptr;
};

} // namespace lumora
