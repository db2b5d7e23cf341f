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
// then. redrawn() fires after each redraw.

#include "app/app_controller.h"
#include "core/queue/upload_queue_item.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;
class StatusTextsTest;

namespace lumora {

class AppController;class CounterChip;
class FolderDialog;
class ItemCard;
class ThumbnailProvider;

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

    struct Progress {
        qint64 sent = 0;
        qint64 total = 0;
        qint64 firstSent = 0;
        QElapsedTimer since;
    };

    void scheduleRedraw();
    void onUploadProgress(const QString& itemId, qint64 sent, qint64 total);
    void onWatchButton();
    void onChooseFolder();
    void onRetry();
    // Asks before clearing the uploads an earlier session left for `waiting`'s folder.
    void onClearWaiting(const AppController::WaitingUploads& waiting);
    void redrawWaitingUploads();
    void showActionError(AppError error);
    void showSaveError(AppError error);
    void redrawWatchingCard();
    QString watchedFolderText() const;
    QString progressText(const Progress& progress) const;
    void buildCards(QVBoxLayout* column);

    std::shared_ptr<AppController> controller_;
    std::shared_ptr<FolderDialog> folderDialog_;
    bool redrawPending_ = false;
    QHash<QString, Progress> progress_;
    // A failure of an operation started here (not a controller error), shown until
    // the next operation succeeds.
    std::optional<AppError> actionError_;
    // A save started here that failed, shown until a save (here or elsewhere) succeeds.
    std::optional<AppError> saveError_;
    // The titles kept with the settings for the target drawn last.
    struct KeptTitles {
        QString target; // link id and album id
        QString event;
        QString album;
    };
    std::optional<KeptTitles> keptTitles_;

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
    QWidget* watchingCard_ = nullptr;
    QLabel* watchingIcon_ = nullptr;
    QLabel* watchingTitle_ = nullptr;
    QLabel* watchingState_ = nullptr;
    QLabel* watchingDetails_ = nullptr;
    QLabel* watchingNote_ = nullptr;
    QLabel* offlineLine_ = nullptr;
    QLabel* uploadStateLine_ = nullptr; // "All uploaded", or how many wait
    QPushButton* watchButton_ = nullptr;
    QWidget* setupCard_ = nullptr;
    QLabel* setupText_ = nullptr;
    QPushButton* setupButton_ = nullptr;
    QLabel* countersHeading_ = nullptr;
    QList<CounterChip*> chips_;
    QLabel* queueNotes_ = nullptr; // out of attempts, removed before upload
    QWidget* retryRow_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    QLabel* recentHeading_ = nullptr;
    QList<ItemCard*> itemCards_;
    QWidget* emptyCard_ = nullptr;
    QLabel* emptyText_ = nullptr;
    // Thumbnails of the photos on the cards; a finished decode redraws.
    ThumbnailProvider* thumbnails_ = nullptr; // child
};

} // namespace lumora
