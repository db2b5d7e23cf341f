#include "features/status/status_screen.h"
#include "features/status/upload_state_line.h"

#include "app/app_controller.h"
#include "app/target_titles.h"
#include "app/upload_pipeline.h"
#include "ui/action_button.h"
#include "app/detached_task.h"
#include "ui/flow_layout.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/thumbnail_provider.h"
#include "features/status/counter_chip.h"
#include "features/status/item_card.h"
#include "features/status/error_texts.h"
#include "features/status/journal_notices.h"
#include "features/status/queue_notes.h"
#include "ui/l10n/app_localizations.h"
#include "platform/folder_dialog.h"
#include "platform/identifiers.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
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

QPushButton* makeButton(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setButtonText(QPushButton* button, const QString& text)
{
    button->setText(text);
    button->setAccessibleName(text);
}

void setColor(QLabel* label, const QColor& color)
{
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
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
    const QString start = current && !current->isEmpty()
        ? QFileInfo(*current).absolutePath()
        : QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const std::optional<QString> chosen = co_await dialog->chooseFolderIn(title, start);
    if (!chosen.has_value() || chosen->isEmpty()) {
        co_return std::nullopt;
    }
    AppSettings updated = controller->settings().copyWith(*chosen);
    try {
        co_await controller->saveSettings(std::move(updated));
    } catch (...) {
        co_return errorValue(std::current_exception());
    }
    co_return std::nullopt;
}

// The title of the event `linkId` in `catalogue`, else the one kept with the
// settings, else the id itself.
QString eventTitle(const QList<LumoraEvent>& catalogue, const QString& kept, const QString& linkId)
{
    for (const LumoraEvent& event : catalogue) {
        if (event.linkId == linkId && !event.title.isEmpty()) {
            return event.title;
        }
    }
    return kept.isEmpty() ? linkId : kept;
}

QString albumTitle(const QList<LumoraEvent>& catalogue, const QString& kept, const QString& linkId,
                   const QString& albumId)
{
    for (const LumoraEvent& event : catalogue) {
        if (event.linkId != linkId) {
            continue;
        }
        for (const LumoraAlbum& album : event.albums) {
            if (album.id == albumId && !album.title.isEmpty()) {
                return album.title;
            }
        }
    }
    return kept.isEmpty() ? albumId : kept;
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
    buildCards(column);

    connect(controller_.get(), &AppController::changed, this, &StatusScreen::scheduleRedraw);
    connect(controller_.get(), &AppController::uploadProgress, this, &StatusScreen::onUploadProgress);
    // Whatever saved the settings, the failure of an earlier save is over.
    connect(controller_.get(), &AppController::settingsSaved, this, [this] {
        if (saveError_) {
            saveError_.reset();
            scheduleRedraw();
        }
    });
    redraw();
}

StatusScreen::~StatusScreen() = default;

void StatusScreen::buildCards(QVBoxLayout* column)
{
    // 1. Folder-permission card.
    permissionCard_ = makeCard(this);
    auto* permissionLayout = new QVBoxLayout(permissionCard_);
    permissionLayout->setContentsMargins(16, 16, 16, 16);
    permissionText_ = new QLabel(permissionCard_);
    permissionText_->setWordWrap(true);
    permissionText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setErrorState(permissionText_, true);
    chooseFolderButton_ = makeButton(permissionCard_);
    chooseFolderButton_->setIcon(icons::icon(QStringLiteral("folder"), theme::kOnPrimary));
    permissionLayout->addWidget(permissionText_);
    permissionLayout->addWidget(actionButtonRow(chooseFolderButton_));
    column->addWidget(permissionCard_);
    connect(chooseFolderButton_, &QPushButton::clicked, this, &StatusScreen::onChooseFolder);

    // The controller's other coded and scanner errors (and failures of our own actions).
    errorBanner_ = new QFrame(this);
    errorBanner_->setObjectName(QStringLiteral("lumoraErrorBanner"));
    errorBanner_->setStyleSheet(QStringLiteral(
        "#lumoraErrorBanner { background: #FDECEE; border: 1px solid #D40020; border-radius: 12px; }"));
    auto* bannerLayout = new QHBoxLayout(errorBanner_);
    bannerLayout->setContentsMargins(14, 10, 14, 10);
    auto* bannerIcon = new QLabel(errorBanner_);
    bannerIcon->setPixmap(icons::pixmap(QStringLiteral("error"), theme::kError, 22, devicePixelRatioF()));
    errorBannerText_ = new QLabel(errorBanner_);
    errorBannerText_->setWordWrap(true);
    errorBannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setErrorState(errorBannerText_, true);
    bannerLayout->addWidget(bannerIcon, 0, Qt::AlignTop);
    bannerLayout->addWidget(errorBannerText_, 1);
    column->addWidget(errorBanner_);

    // Uploads an earlier session left for another folder or event; rows made on demand.
    waitingCard_ = makeCard(this);
    waitingLayout_ = new QVBoxLayout(waitingCard_);
    waitingLayout_->setContentsMargins(16, 10, 16, 10);
    waitingLayout_->setSpacing(8);
    column->addWidget(waitingCard_);

    // 2. Watching card or setup card.
    watchingCard_ = makeCard(this);
    auto* watchingLayout = new QVBoxLayout(watchingCard_);
    watchingLayout->setContentsMargins(16, 16, 16, 16);
    watchingLayout->setSpacing(12);
    auto* watchingRow = new QHBoxLayout;
    watchingRow->setSpacing(14);
    watchingIcon_ = new QLabel(watchingCard_);
    watchingIcon_->setFixedSize(32, 32);
    auto* watchingTexts = new QVBoxLayout;
    watchingTexts->setSpacing(2);
    watchingTitle_ = new QLabel(watchingCard_);
    theme::setStyleProperty(watchingTitle_, "lumoraSemiBold", true);
    watchingState_ = new QLabel(watchingCard_);
    watchingState_->setWordWrap(true);
    watchingState_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    watchingDetails_ = new QLabel(watchingCard_);
    watchingDetails_->setWordWrap(true);
    watchingDetails_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    watchingNote_ = new QLabel(watchingCard_);
    watchingNote_->setWordWrap(true);
    watchingTexts->addWidget(watchingTitle_);
    watchingTexts->addWidget(watchingState_);
    watchingTexts->addSpacing(6);
    watchingTexts->addWidget(watchingDetails_);
    watchingTexts->addWidget(watchingNote_);
    offlineLine_ = new QLabel(watchingCard_);
    offlineLine_->setWordWrap(true);
    offlineLine_->setVisible(false);
    watchingTexts->addWidget(offlineLine_);
    uploadStateLine_ = new QLabel(watchingCard_);
    uploadStateLine_->setWordWrap(true);
    uploadStateLine_->setVisible(false);
    uploadStateLine_->setObjectName(QStringLiteral("lumoraUploadState"));
    watchingTexts->addWidget(uploadStateLine_);
    watchingRow->addWidget(watchingIcon_);
    watchingRow->addLayout(watchingTexts, 1);
    watchButton_ = makeButton(watchingCard_);
    watchingLayout->addLayout(watchingRow);
    watchingLayout->addWidget(actionButtonRow(watchButton_));
    column->addWidget(watchingCard_);
    connect(watchButton_, &QPushButton::clicked, this, &StatusScreen::onWatchButton);

    setupCard_ = makeCard(this);
    auto* setupLayout = new QVBoxLayout(setupCard_);
    setupLayout->setContentsMargins(16, 16, 16, 16);
    setupLayout->setSpacing(12);
    setupText_ = new QLabel(setupCard_);
    theme::setStyleProperty(setupText_, "lumoraSemiBold", true);
    setupButton_ = makeButton(setupCard_);
    setupLayout->addWidget(setupText_);
    setupLayout->addWidget(actionButtonRow(setupButton_));
    column->addWidget(setupCard_);
    connect(setupButton_, &QPushButton::clicked, this, &StatusScreen::setupRequested);

    // 3.-4. Counters.
    countersHeading_ = makeHeading(this);
    column->addWidget(countersHeading_);
    auto* chipArea = new QWidget(this);
    auto* chipLayout = new FlowLayout(chipArea, 8);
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

    // 5. Retry.
    retryButton_ = makeButton(this);
    retryButton_->setIcon(icons::icon(QStringLiteral("refresh"), theme::kOnPrimary));
    retryRow_ = actionButtonRow(retryButton_);
    column->addWidget(retryRow_);
    connect(retryButton_, &QPushButton::clicked, this, &StatusScreen::onRetry);

    // 6.-7. Recent uploads.
    recentHeading_ = makeHeading(this);
    column->addWidget(recentHeading_);
    thumbnails_ = new ThumbnailProvider(ThumbnailProvider::kDefaultSize, ThumbnailProvider::kDefaultCacheBytes, this);
    connect(thumbnails_, &ThumbnailProvider::thumbnailReady, this, &StatusScreen::scheduleRedraw);
    for (int i = 0; i < kMaxItemCards; ++i) {
        auto* card = new ItemCard(this);
        card->hide();
        column->addWidget(card);
        itemCards_.append(card);
    }
    emptyCard_ = makeCard(this);
    auto* emptyLayout = new QVBoxLayout(emptyCard_);
    emptyLayout->setContentsMargins(16, 16, 16, 16);
    emptyText_ = new QLabel(emptyCard_);
    emptyLayout->addWidget(emptyText_);
    column->addWidget(emptyCard_);
}

void StatusScreen::scheduleRedraw()
{
    if (redrawPending_) {
        return;
    }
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
    redrawPending_ = false;
    const std::optional<AppError>& error = controller_->errorCode();

    const bool permissionError = _isPermissionError(error);
    permissionCard_->setVisible(permissionError);
    permissionText_->setText(permissionError ? _localizedControllerError(error) : QString());
    setButtonText(chooseFolderButton_, tr("Choose folder"));

    QStringList bannerLines;
    if (!permissionError && isBannerError(error)) {
        bannerLines.append(_localizedControllerError(error));
    }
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
    redrawWaitingUploads();

    const bool setupComplete = controller_->isSetupComplete();
    watchingCard_->setVisible(setupComplete);
    setupCard_->setVisible(!setupComplete);
    redrawWatchingCard();
    setupText_->setText(
        tr("Setup not completed"));
    setButtonText(setupButton_, tr("Setup"));

    countersHeading_->setText(tr("Queue counters"));
    const UploadCounters counters = controller_->counters();
    chips_[0]->setCount(statusText(UploadStatus::queued), counters.queued);
    chips_[1]->setCount(statusText(UploadStatus::uploading), counters.uploading);
    chips_[2]->setCount(statusText(UploadStatus::done), counters.done);
    chips_[3]->setCount(statusText(UploadStatus::failed), counters.failed);

    const QStringList notes = queueNotes(*controller_);
    queueNotes_->setVisible(!notes.isEmpty());
    queueNotes_->setText(notes.join(QLatin1Char('\n')));
    retryRow_->setVisible(controller_->hasFailedUploads());
    setButtonText(retryButton_,
                  tr("Retry failed"));

    recentHeading_->setText(tr("Last uploads"));
    const QList<UploadQueueItem> items = controller_->recentItems();
    const QString watchedFolder = watchedFolderText();
    QSet<QString> uploadingIds;
    for (int i = 0; i < itemCards_.size(); ++i) {
        ItemCard* card = itemCards_[i];
        if (i >= items.size()) {
            card->hide();
            continue;
        }
        const UploadQueueItem& item = items[i];
        std::optional<ItemCard::ProgressView> view;
        if (item.status == UploadStatus::uploading) {
            uploadingIds.insert(item.id);
            const auto found = progress_.constFind(item.id);
            if (found != progress_.constEnd() && found->total > 0) {
                view = ItemCard::ProgressView{static_cast<double>(found->sent) / static_cast<double>(found->total),
                                              progressText(*found)};
            }
        }
        card->setItem(item, view, watchedFolder);
        // Videos keep the icon; a photo's thumbnail comes from the cache or later.
        card->setThumbnail(item.mediaType == MediaType::photo
                               ? thumbnails_->thumbnail(item.id, item.path)
                               : QImage());
        card->show();
    }
    // Progress belongs to one upload attempt: forget it once the item is no longer uploading.
    for (auto it = progress_.begin(); it != progress_.end();) {
        it = uploadingIds.contains(it.key()) ? std::next(it) : progress_.erase(it);
    }
    emptyCard_->setVisible(items.isEmpty());
    emptyText_->setText(tr("No uploads yet"));

    Q_EMIT redrawn();
}

void StatusScreen::redrawWaitingUploads()
{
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
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    clearQuestion_ = box;
    connect(box, &QObject::destroyed, this, [this, box] {
        if (clearQuestion_ == box) {
            clearQuestion_ = nullptr;
        }
    });
    connect(box, &QMessageBox::buttonClicked, this, [this, clear, waiting](QAbstractButton* clicked) {
        if (clicked == clear) {
            controller_->clearUploadsFromEarlierSession(waiting.folder, waiting.linkId);
        }
    });
    // Window-modal and not blocking: the screen goes on redrawing behind the question.
    box->open();
}

QString StatusScreen::watchedFolderText() const
{
    // While watching, the folder the scanner really watches (a save may have named
    // another one that could not be started); else the one a Start would watch.
    if (const std::optional<QString> watched = controller_->watchedFolder()) {
        return *watched;
    }
    return controller_->settings().watchFolder.value_or(QString());
}

void StatusScreen::redrawWatchingCard()
{
    const bool watching = controller_->isWatching();
    const bool folderGone = watching && controller_->isWatchFolderMissing();
    const QColor watchColor = folderGone ? theme::kError : watching ? theme::kGreen : theme::kOrange;
    if (watchingIcon_->property("lumoraColor").toString() != watchColor.name()) {
        watchingIcon_->setProperty("lumoraColor", watchColor.name());
        watchingIcon_->setPixmap(icons::pixmap(QStringLiteral("sync"), watchColor, 32, devicePixelRatioF()));
    }
    const QString folder = watchedFolderText();
    watchingTitle_->setText(tr("Watching status"));
    if (folderGone) {
        watchingState_->setText(
            tr("The watched folder is gone: %1. Uploading goes on when it is back.")
                .arg(QDir::toNativeSeparators(folder)));
    } else {
        watchingState_->setText(watching ? tr("Watching")
                                         : pausedText(controller_->waitingCount()));
    }
    setColor(watchingTitle_, watchColor);
    setColor(watchingState_, watchColor);

    const AppSettings& settings = controller_->settings();
    const QList<LumoraEvent>& catalogue = controller_->catalogue();
    const QString linkId = settings.linkId.value_or(QString());
    const QString albumId = settings.albumId.value_or(QString());
    // The kept titles are read once per target, not at every redraw: a redraw may
    // come while a save to the same store is failing.
    const QString target = linkId + QLatin1Char('\n') + albumId;
    if (!keptTitles_ || keptTitles_->target != target) {
        const TargetTitles titles(controller_->preferences());
        keptTitles_ = KeptTitles{target, titles.eventTitle(linkId), titles.albumTitle(linkId, albumId)};
    }
    const KeptTitles& kept = *keptTitles_;
    const QString album = albumId.isEmpty() ? tr("none")
                                            : albumTitle(catalogue, kept.album, linkId, albumId);
    const QStringList details{
        tr("Folder: %1").arg(QDir::toNativeSeparators(folder)),
        tr("Event: %1").arg(eventTitle(catalogue, kept.event, linkId)),
        tr("Album: %1").arg(album)};
    watchingDetails_->setText(details.join(QLatin1Char('\n')));

    QStringList notes;
    if (controller_->restartedForNewSettings()) {
        notes << tr("Watching restarted with the new settings.");
    }
    switch (controller_->lastCatchUp()) {
    case AppController::CatchUp::partial:
        notes << tr("Files added while watching was off were looked for only where the last watch "
                    "looked; the rest counts as already there.");
        break;
    case AppController::CatchUp::notPossible:
        notes << tr("The list of files from the last watch was kept for another event: files added "
                    "while watching was off count as already there.");
        break;
    case AppController::CatchUp::none:
    case AppController::CatchUp::complete:
        break;
    }
    watchingNote_->setVisible(watching && !notes.isEmpty());
    watchingNote_->setText(notes.join(QLatin1Char('\n')));
    // Offline is one line here, not a failure on every card.
    const int waiting = controller_->counters().queued;
    offlineLine_->setVisible(controller_->isOffline() && waiting > 0);
    offlineLine_->setText(_offlineLine(waiting, controller_->lastOfflineTry()));
    setColor(offlineLine_, theme::kOrange);
    const QString state = uploadStateLine(controller_->counters(), lastConfirmationOf(controller_->recentItems()));
    uploadStateLine_->setText(state);
    uploadStateLine_->setVisible(watching && !state.isEmpty() && !offlineLine_->isVisibleTo(watchingCard_));
    setButtonText(watchButton_, watching ? tr("Pause")
                                         : tr("Start"));
}

void StatusScreen::onUploadProgress(const QString& itemId, qint64 sent, qint64 total)
{
    Progress& progress = progress_[itemId];
    if (!progress.since.isValid() || sent < progress.sent) {
        progress.since.start();
        progress.firstSent = sent;
    }
    progress.sent = sent;
    progress.total = total;
    scheduleRedraw();
}

QString StatusScreen::progressText(const Progress& progress) const
{
    const QLocale locale = this->locale();
    const auto size = [&locale](qint64 bytes) { return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); };
    QString text = tr("%1 of %2")
                       .arg(size(progress.sent), size(progress.total));
    const qint64 elapsedMs = progress.since.elapsed();
    if (elapsedMs >= 500 && progress.sent > progress.firstSent) {
        const qint64 perSecond = (progress.sent - progress.firstSent) * 1000 / elapsedMs;
        text += QStringLiteral(" · %1/s").arg(size(perSecond));
    }
    return text;
}

void StatusScreen::showActionError(AppError error)
{
    actionError_ = std::move(error);
    redraw();
}

void StatusScreen::onWatchButton()
{
    actionError_.reset();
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

void StatusScreen::showSaveError(AppError error)
{
    saveError_ = std::move(error);
    redraw();
}

void StatusScreen::onChooseFolder()
{
    actionError_.reset();
    QPointer<StatusScreen> self(this);
    auto chooseAndReport = [](QPointer<StatusScreen> screen, std::shared_ptr<FolderDialog> dialog,
                              std::shared_ptr<AppController> controller) -> QCoro::Task<void> {
        const std::optional<AppError> saveFailure = co_await chooseAndSaveFolder(std::move(dialog),
                                                                                std::move(controller));
        if (saveFailure && screen) {
            screen->showSaveError(*saveFailure);
        }
    };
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
    runDetachedKeepingAlive(controller_, controller_->retryFailedNow(), [self](AppError error) {
        if (self) {
            self->showActionError(std::move(error));
        }
    });
}

} // namespace lumora
