#pragma once
// The main content of the home screen: whether setup is complete and watching is on,
// the Start/Pause button, the queue counters, the most recent uploads, the retry of
// failed uploads and, after a folder-permission error, the choice of another folder.
//
// The watching card names what is watched and where files go (folder, event, album),
// says when the folder is gone and when a save restarted watching. The red banner
// holds the controller's coded and scanner errors, an upload failure that will fail
// every upload (until an upload succeeds) and failures of this screen's own actions;
// other upload failures show on their cards only.
//
// It keeps no state of the application's own: it draws from the controller. Every
// changed() of the controller schedules one redraw for the next turn of the event
// loop, so a burst of notifications costs one redraw, which reads the state as it is
// then. redrawn() fires after each redraw. The cards of the recent uploads follow a
// RecentUploadsModel of the queue on their own (RecentUploadsList): a card redraws
// when its item changes, not at every redraw of the screen.

#include "app/app_controller.h"
#include "core/queue/upload_queue_item.h"

#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;
class StatusTextsTest;

namespace lumora {

class AppController;
class CounterChip;
class FolderDialog;
class ItemCard;
class RecentUploadsList;
class RecentUploadsModel;
class WatchingCard;

class StatusScreen : public QWidget {
    Q_OBJECT
public:
    // The most recent uploads shown (the controller hands out at most this many).
    static constexpr int kMaxItemCards = 20;

    StatusScreen(std::shared_ptr<AppController> controller, std::shared_ptr<FolderDialog> folderDialog,
                 QWidget* parent = nullptr);
    ~StatusScreen() override;

    // Draws everything again now (also in a new language).
    void redraw();

    // Whether the controller's error belongs in the banner: a code or a scanner error
    // (an upload failure shows on its card).
    static bool isBannerError(const std::optional<AppError>& error);
    // The status word alone ("Queued", "Uploading", "Done", "Failed").
    static QString statusText(UploadStatus status);
    // A local time as two-digit hour and minute on the 24-hour clock ("09:07").
    static QString formatTime(const QDateTime& time);

Q_SIGNALS:
    // The setup card's button: the home screen pushes the setup page.
    void setupRequested();
    void redrawn();

private:
    friend class ItemCard; // its status line
    friend class WatchingCard; // its offline line
    friend class ::StatusTextsTest; // the rules above, value by value

    // Whether the controller's error is a folder-permission problem: its kind says so.
    static bool _isPermissionError(const std::optional<AppError>& error);
    // The controller's error in the window's language, a scanner's behind its prefix.
    static QString _localizedControllerError(const std::optional<AppError>& error);
    // The status line of an item card.
    static QString _statusLabel(const UploadQueueItem& item);
    // The one line that says the uploads wait for the connection, with the time of the
    // last try.
    static QString _offlineLine(int waiting, const std::optional<QDateTime>& lastTry);

    void buildPermissionCard(QVBoxLayout* column);
    void buildErrorBanner(QVBoxLayout* column);
    void buildWatchingAndSetupCards(QVBoxLayout* column);
    void buildCounters(QVBoxLayout* column);
    void buildRecentUploads(QVBoxLayout* column);
    void scheduleRedraw();
    void redrawErrors();
    void redrawCounters();
    void onWatchButton();
    void onChooseFolder();
    void onRetry();
    // Asks before clearing the uploads an earlier session left for `waiting`'s folder.
    void onClearWaiting(const AppController::WaitingUploads& waiting);
    void redrawWaitingUploads();
    void showActionError(AppError error);
    void showSaveError(AppError error);

    std::shared_ptr<AppController> controller_;
    std::shared_ptr<FolderDialog> folderDialog_;
    bool redrawPending_ = false;
    // A failure of an operation started here (not a controller error), shown until
    // the next operation succeeds.
    std::optional<AppError> actionError_;
    // A save started here that failed, shown until a save (here or elsewhere) succeeds.
    std::optional<AppError> saveError_;
    QWidget* permissionCard_ = nullptr;
    QLabel* permissionText_ = nullptr;
    QPushButton* chooseFolderButton_ = nullptr;
    QWidget* errorBanner_ = nullptr;
    QLabel* errorBannerText_ = nullptr;
    // One row per folder/event an earlier session left uploads for, with its Clear button.
    struct WaitingRow {
        QWidget* row = nullptr;
        QLabel* text = nullptr;
        QPushButton* clear = nullptr;
    };
    QWidget* waitingCard_ = nullptr;
    QVBoxLayout* waitingLayout_ = nullptr;
    QList<WaitingRow> waitingRows_;
    QList<AppController::WaitingUploads> waiting_; // as last drawn, row by row
    QMessageBox* clearQuestion_ = nullptr; // open while the user is asked; deletes itself
    WatchingCard* watchingCard_ = nullptr;
    QWidget* setupCard_ = nullptr;
    QLabel* setupText_ = nullptr;
    QPushButton* setupButton_ = nullptr;
    QLabel* countersHeading_ = nullptr;
    QList<CounterChip*> chips_;
    QLabel* queueNotes_ = nullptr; // out of attempts, removed before upload
    QWidget* retryRow_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    QLabel* recentHeading_ = nullptr;
    RecentUploadsModel* recentUploads_ = nullptr; // child
    RecentUploadsList* recentList_ = nullptr;
};

} // namespace lumora
