/*
 * Shows the controller's state from top to bottom: errors, uploads waiting from an earlier
 * session, the watching or setup card, the counters and the recent uploads. The constructor builds
 * the widgets once, and redraw() fills in texts and visibility; the controller's changes reach it
 * through scheduleRedraw(), which folds a burst into one pass. Button clicks start controller
 * tasks that run on their own, and their failures come back as actionError_ or saveError_, which
 * the banner shows. Because such a task can outlive the screen, its callbacks hold the screen
 * through a QPointer.
 */
#include "features/status/status_screen.h"

#include "app/app_controller.h"
#include "app/detached_task.h"
#include "app/recent_uploads_model.h"
#include "app/upload_pipeline.h"
#include "features/status/counter_chip.h"
#include "features/status/error_texts.h"
#include "features/status/journal_notices.h"
#include "features/status/queue_notes.h"
#include "features/status/recent_uploads_list.h"
#include "features/status/watching_card.h"
#include "platform/folder_dialog.h"
#include "platform/identifiers.h"
#include "ui/action_button.h"
#include "ui/buttons.h"
#include "ui/flow_layout.h"
#include "ui/icons.h"
#include "ui/l10n/app_localizations.h"
#include "ui/theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace lumora {

namespace {

QFrame* makeCard(QWidget* parent)
{
    auto* card = new QFrame(parent);
    theme::setStyleProperty(card, "lumoraCard", true);
    return card;
}

QLabel* makeHeading(QWidget* parent)
{
    auto* heading = new QLabel(parent);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    return heading;
}

// Picks the folder and saves it; the settings are read after the dialog closes, so a
// change made meanwhile is not overwritten. Answers the failure of the save, if any.
QCoro::Task<std::optional<AppError>> chooseAndSaveFolder(std::shared_ptr<FolderDialog> dialog,
                                                        std::shared_ptr<AppController> controller)
{
    const QString title = StatusScreen::tr("Select watch folder");
    // The card is shown because the watched folder cannot be read: start beside it,
    // where the user most likely picks the right one.
    const std::optional<QString> current = controller->settings().watchFolder;
    // With /data/photos/camera as the watched folder the dialog opens in /data/photos; with none
    // set it opens in the user's pictures.
    const QString start = current && !current->isEmpty()
        ? QFileInfo(*current).absolutePath()
        : QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const std::optional<QString> chosen = co_await dialog->chooseFolderIn(title, start);
    // A cancelled dialog is no failure: nothing is saved and nothing reported.
    if (!chosen.has_value() || chosen->isEmpty()) {
        co_return std::nullopt;
    }
    AppSettings updated = controller->settings().copyWith(*chosen);
    // Only a failed save is turned into an answer here. An exception from the dialog leaves the
    // coroutine as it is, so the caller can tell the two apart.
    try {
        co_await controller->saveSettings(std::move(updated));
    } catch (...) {
        co_return errorValue(std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace

StatusScreen::StatusScreen(std::shared_ptr<AppController> controller, std::shared_ptr<FolderDialog> folderDialog,
                           QWidget* parent)
    : QWidget(parent)
    , controller_(std::move(controller))
    , folderDialog_(std::move(folderDialog))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(14);
    buildPermissionCard(column);
    buildErrorBanner(column);
    // Uploads an earlier session left for another folder or event; rows made on demand.
    waitingCard_ = makeCard(this);
    waitingLayout_ = new QVBoxLayout(waitingCard_);
    waitingLayout_->setContentsMargins(16, 10, 16, 10);
    waitingLayout_->setSpacing(8);
    column->addWidget(waitingCard_);
    buildWatchingAndSetupCards(column);
    buildCounters(column);
    buildRecentUploads(column);

    connect(controller_.get(), &AppController::changed, this, &StatusScreen::scheduleRedraw);
    // Whatever saved the settings, the failure of an earlier save is over.
    connect(controller_.get(), &AppController::settingsSaved, this, [this] {
        if (saveError_) {
            saveError_.reset();
            scheduleRedraw();
        }
    });
    // The builders leave most labels and buttons without text; this first pass fills them.
    redraw();
}

// The list goes before the model it points to. Left to the parent's clean-up, both would go only
// after the members, controller_ among them, were released.
StatusScreen::~StatusScreen()
{
    // The cards and their model go while the controller (and so the queue they
    // follow) is surely still there.
    delete recentList_;
    delete recentUploads_;
}

// The text comes from redrawErrors(), which shows the card only for a permission error.
void StatusScreen::buildPermissionCard(QVBoxLayout* column)
{
    permissionCard_ = makeCard(this);
    auto* layout = new QVBoxLayout(permissionCard_);
    layout->setContentsMargins(16, 16, 16, 16);
    permissionText_ = new QLabel(permissionCard_);
    permissionText_->setWordWrap(true);
    permissionText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setErrorState(permissionText_, true);
    chooseFolderButton_ = makeButton(permissionCard_);
    chooseFolderButton_->setIcon(icons::icon(QStringLiteral("folder"), theme::kOnPrimary));
    layout->addWidget(permissionText_);
    layout->addWidget(actionButtonRow(chooseFolderButton_));
    column->addWidget(permissionCard_);
    connect(chooseFolderButton_, &QPushButton::clicked, this, &StatusScreen::onChooseFolder);
}

void StatusScreen::buildErrorBanner(QVBoxLayout* column)
{
    // The controller's other coded and scanner errors (and failures of our own actions).
    errorBanner_ = new QFrame(this);
    errorBanner_->setObjectName(QStringLiteral("lumoraErrorBanner"));
    theme::setStyleProperty(errorBanner_, "lumoraErrorBanner", true);
    auto* layout = new QHBoxLayout(errorBanner_);
    layout->setContentsMargins(14, 10, 14, 10);
    auto* icon = new QLabel(errorBanner_);
    icon->setPixmap(icons::pixmap(QStringLiteral("error"), theme::kError, 22, devicePixelRatioF()));
    errorBannerText_ = new QLabel(errorBanner_);
    errorBannerText_->setWordWrap(true);
    errorBannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setErrorState(errorBannerText_, true);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(errorBannerText_, 1);
    column->addWidget(errorBanner_);
}

// Both cards are built, and redraw() shows exactly one of them, depending on whether setup is
// complete.
void StatusScreen::buildWatchingAndSetupCards(QVBoxLayout* column)
{
    watchingCard_ = new WatchingCard(this);
    column->addWidget(watchingCard_);
    connect(watchingCard_->button(), &QPushButton::clicked, this, &StatusScreen::onWatchButton);

    setupCard_ = makeCard(this);
    auto* layout = new QVBoxLayout(setupCard_);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    setupText_ = new QLabel(setupCard_);
    theme::setStyleProperty(setupText_, "lumoraSemiBold", true);
    setupButton_ = makeButton(setupCard_);
    layout->addWidget(setupText_);
    layout->addWidget(actionButtonRow(setupButton_));
    column->addWidget(setupCard_);
    // The click is only passed on as a signal; opening the setup is up to whoever listens.
    connect(setupButton_, &QPushButton::clicked, this, &StatusScreen::setupRequested);
}

void StatusScreen::buildCounters(QVBoxLayout* column)
{
    countersHeading_ = makeHeading(this);
    column->addWidget(countersHeading_);
    auto* chipArea = new QWidget(this);
    auto* chipLayout = new FlowLayout(chipArea, 8);
    // redrawCounters() reaches the chips by position, so there must be four, in the order queued,
    // uploading, done, failed.
    for (int i = 0; i < 4; ++i) {
        auto* chip = new CounterChip(chipArea);
        chipLayout->addWidget(chip);
        chips_.append(chip);
    }
    column->addWidget(chipArea);

    queueNotes_ = new QLabel(this);
    queueNotes_->setObjectName(QStringLiteral("lumoraQueueNotes"));
    queueNotes_->setWordWrap(true);
    column->addWidget(queueNotes_);

    retryButton_ = makeButton(this);
    retryButton_->setIcon(icons::icon(QStringLiteral("refresh"), theme::kOnPrimary));
    // The whole row is kept, since redrawCounters() hides it and not just the button.
    retryRow_ = actionButtonRow(retryButton_);
    column->addWidget(retryRow_);
    connect(retryButton_, &QPushButton::clicked, this, &StatusScreen::onRetry);
}

void StatusScreen::buildRecentUploads(QVBoxLayout* column)
{
    recentHeading_ = makeHeading(this);
    column->addWidget(recentHeading_);
    // The model must exist before the list, whose constructor reads its rows. Progress has a
    // signal of its own that goes straight to the model.
    recentUploads_ = new RecentUploadsModel(controller_->pipeline().queue(), this);
    connect(controller_.get(), &AppController::uploadProgress, recentUploads_, &RecentUploadsModel::setProgress);
    recentList_ = new RecentUploadsList(recentUploads_, this);
    column->addWidget(recentList_);
}

void StatusScreen::scheduleRedraw()
{
    if (redrawPending_) {
        return;
    }
    // Set until redraw() runs, so further changes in this turn queue nothing more. A direct
    // redraw() clears it, and the queued call then does nothing. With this as the context, Qt
    // drops the call if the screen is destroyed first.
    redrawPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (redrawPending_) {
                redraw();
            }
        },
        Qt::QueuedConnection);
}

void StatusScreen::redraw()
{
    // Cleared first, so a change that arrives during the drawing schedules another pass.
    redrawPending_ = false;
    redrawErrors();
    redrawWaitingUploads();

    const bool setupComplete = controller_->isSetupComplete();
    watchingCard_->setVisible(setupComplete);
    setupCard_->setVisible(!setupComplete);
    watchingCard_->draw(*controller_);
    setupText_->setText(tr("Setup not completed"));
    setButtonText(setupButton_, tr("Setup"));

    redrawCounters();

    recentHeading_->setText(tr("Last uploads"));
    // The folder has to be set before refresh(), which then draws the paths against it at once
    // instead of in a later turn.
    recentList_->setWatchedFolder(WatchingCard::watchedFolderText(*controller_));
    recentList_->refresh();

    Q_EMIT redrawn();
}

void StatusScreen::redrawErrors()
{
    const std::optional<AppError>& error = controller_->errorCode();
    const bool permissionError = _isPermissionError(error);
    permissionCard_->setVisible(permissionError);
    permissionText_->setText(permissionError ? _localizedControllerError(error) : QString());
    setButtonText(chooseFolderButton_, tr("Choose folder"));

    QStringList bannerLines;
    // A permission error already has its own card with the folder button, so it is not repeated
    // here.
    if (!permissionError && isBannerError(error)) {
        bannerLines.append(_localizedControllerError(error));
    }
    // The sources are independent of each other and can add their lines at the same time; the
    // banner shows while there is at least one.
    if (const std::optional<AppError>& lasting = controller_->pipeline().lastingFailure()) {
        bannerLines.append(localizedError(*lasting));
    }
    if (saveError_.has_value()) {
        bannerLines.append(tr("Settings could not be saved: %1").arg(localizedError(*saveError_)));
    }
    if (actionError_.has_value()) {
        bannerLines.append(localizedError(*actionError_));
    }
    bannerLines.append(journalNotices(*controller_));
    errorBanner_->setVisible(!bannerLines.isEmpty());
    errorBannerText_->setText(bannerLines.join(QLatin1Char('\n')));
}

void StatusScreen::redrawCounters()
{
    countersHeading_->setText(tr("Queue counters"));
    // One copy for all four chips, so the numbers come from the same moment.
    const UploadCounters counters = controller_->counters();
    chips_[0]->setCount(statusText(UploadStatus::queued), counters.queued);
    chips_[1]->setCount(statusText(UploadStatus::uploading), counters.uploading);
    chips_[2]->setCount(statusText(UploadStatus::done), counters.done);
    chips_[3]->setCount(statusText(UploadStatus::failed), counters.failed);

    const QStringList notes = queueNotes(*controller_);
    queueNotes_->setVisible(!notes.isEmpty());
    queueNotes_->setText(notes.join(QLatin1Char('\n')));
    retryRow_->setVisible(controller_->hasFailedUploads());
    setButtonText(retryButton_, tr("Retry failed"));
}

void StatusScreen::redrawWaitingUploads()
{
    // Rows are added when there are more groups than rows and otherwise kept: when three groups
    // shrink to one, rows 1 and 2 are hidden and used again later. waiting_ is what the rows were
    // drawn from, and the buttons look into it.
    waiting_ = controller_->uploadsFromEarlierSession();
    while (waitingRows_.size() < waiting_.size()) {
        WaitingRow row;
        row.row = new QWidget(waitingCard_);
        auto* layout = new QHBoxLayout(row.row);
        layout->setContentsMargins(0, 0, 0, 0);
        row.text = new QLabel(row.row);
        row.text->setWordWrap(true);
        row.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row.clear = makeButton(row.row);
        layout->addWidget(row.text, 1);
        layout->addWidget(row.clear, 0, Qt::AlignVCenter);
        waitingLayout_->addWidget(row.row);
        // Read before the append below, so it is this row's own position.
        const qsizetype index = waitingRows_.size();
        // The group is read when clicked: the row shows what the last redraw drew.
        connect(row.clear, &QPushButton::clicked, this, [this, index] {
            if (index < waiting_.size()) {
                onClearWaiting(waiting_[index]);
            }
        });
        waitingRows_.append(row);
    }
    for (qsizetype i = 0; i < waitingRows_.size(); ++i) {
        const WaitingRow& row = waitingRows_[i];
        row.row->setVisible(i < waiting_.size());
        if (i >= waiting_.size()) {
            continue;
        }
        row.text->setText(waitingUploadsText(waiting_[i]));
        row.clear->setText(tr("Clear"));
        row.clear->setAccessibleName(clearWaitingUploadsName(waiting_[i]));
    }
    waitingCard_->setVisible(!waiting_.isEmpty());
}

void StatusScreen::onClearWaiting(const AppController::WaitingUploads& waiting)
{
    // One question at a time; a click while one is open is ignored.
    if (clearQuestion_) {
        return;
    }
    const QStringList question = clearWaitingUploadsQuestion(waiting);
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(ids::kWindowTitle);
    box->setText(question[0]);
    box->setInformativeText(question[1]);
    QPushButton* clear = box->addButton(tr("Clear"),
                                        QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(tr("Cancel"),
                                       QMessageBox::RejectRole);
    clear->setAccessibleName(clearWaitingUploadsName(waiting));
    keep->setAccessibleName(keep->text());
    // Enter and Escape both keep the uploads; clearing takes a choice of the other button.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    clearQuestion_ = box;
    // The box deletes itself when closed; forgetting it then lets the question be asked again.
    connect(box, &QObject::destroyed, this, [this, box] {
        if (clearQuestion_ == box) {
            clearQuestion_ = nullptr;
        }
    });
    // waiting is captured as a copy: the parameter refers to an entry of waiting_, which a redraw
    // behind the open box replaces. The group is cleared by folder and link id and not by row, so
    // the answer applies to the one asked about.
    connect(box, &QMessageBox::buttonClicked, this, [this, clear, waiting](QAbstractButton* clicked) {
        if (clicked == clear) {
            controller_->clearUploadsFromEarlierSession(waiting.folder, waiting.linkId);
        }
    });
    // Window-modal and not blocking: the screen goes on redrawing behind the question.
    box->open();
}

// The error is kept until the next watch, folder or retry click resets it; a new failure replaces
// an older one.
void StatusScreen::showActionError(AppError error)
{
    actionError_ = std::move(error);
    redraw();
}

void StatusScreen::onWatchButton()
{
    actionError_.reset();
    // The task may end after the screen is gone; the pointer is null by then and the error is
    // dropped.
    QPointer<StatusScreen> self(this);
    auto onError = [self](AppError error) {
        if (self) {
            self->showActionError(std::move(error));
        }
    };
    // Read the state again: a redraw may still be pending after a change.
    if (controller_->isWatching()) {
        runDetachedKeepingAlive(controller_, controller_->pauseWatching(), onError);
    } else {
        runDetachedKeepingAlive(controller_, controller_->startWatching(), onError);
    }
}

// Kept apart from actionError_ because it ends differently: the settingsSaved signal clears it,
// whoever saved, while another button click does not.
void StatusScreen::showSaveError(AppError error)
{
    saveError_ = std::move(error);
    redraw();
}

void StatusScreen::onChooseFolder()
{
    actionError_.reset();
    QPointer<StatusScreen> self(this);
    // This coroutine outlives the function that starts it. It captures nothing and takes
    // everything as parameters, because parameters are copied or moved into the coroutine's frame,
    // while captures stay in the lambda object, which is gone once onChooseFolder() returns.
    auto chooseAndReport = [](QPointer<StatusScreen> screen, std::shared_ptr<FolderDialog> dialog,
                              std::shared_ptr<AppController> controller) -> QCoro::Task<void> {
        const std::optional<AppError> saveFailure = co_await chooseAndSaveFolder(std::move(dialog),
                                                                                std::move(controller));
        // Checked only after the wait, as the screen may have gone while the dialog was open or
        // the save ran.
        if (saveFailure && screen) {
            screen->showSaveError(*saveFailure);
        }
    };
    // The failure of a save is reported inside the coroutine; this handler is for whatever else
    // ends it with an error.
    runDetachedKeepingAlive(controller_, chooseAndReport(self, folderDialog_, controller_), [self](AppError error) {
        if (self) {
            self->showActionError(std::move(error));
        }
    });
}

void StatusScreen::onRetry()
{
    actionError_.reset();
    QPointer<StatusScreen> self(this);
    // Only a failure is answered here; the counters and this button's row are redrawn through the
    // controller's changed signal.
    runDetachedKeepingAlive(controller_, controller_->retryFailedNow(), [self](AppError error) {
        if (self) {
            self->showActionError(std::move(error));
        }
    });
}

} // namespace lumora
