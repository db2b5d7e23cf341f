/*
 * Keeps a tray menu and an optional tray icon in step with the controller. Controller changes,
 * upload progress, a language change and a new start note all end in refresh, which rebuilds
 * state_ from scratch and writes it to the menu actions and, once show has created it, to the
 * icon. The menu actions either emit a signal for the owner or start an operation on the
 * controller, whose effect is displayed by a later refresh.
 */
#include "shell/tray_icon.h"

#include "features/status/upload_state_line.h"

#include "app/detached_task.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/l10n/app_localizations.h"
#include "platform/identifiers.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QSet>
#include <QSystemTrayIcon>

namespace lumora {

namespace {

// The application icon with a badge for the state in its lower right corner, so the
// tray says at a glance whether the uploader is working, idle or needs the user.
QIcon stateIcon(TrayState::Kind kind)
{
    struct Badge {
        const char* name;
        QColor color;
    };
    const Badge badge = [kind]() -> Badge {
        switch (kind) {
        case TrayState::Kind::watching:
            return {"sync", theme::kGreen};
        case TrayState::Kind::uploading:
            return {"upload", theme::kBlue};
        case TrayState::Kind::failed:
            return {"error", theme::kError};
        case TrayState::Kind::paused:
            break;
        }
        // Paused leaves the switch and lands here, so a kind without a case of its own would also
        // get the muted clock.
        return {"clock", theme::kMuted};
    }();
    constexpr int size = 64;
    QPixmap canvas(size, size);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPixmap app = icons::appIcon();
    if (!app.isNull()) {
        painter.drawPixmap(QRect(0, 0, size, size), app);
    }
    // The badge is the lower right 32 by 32 pixels of the canvas; an inset of 4 on each side
    // leaves 24 by 24 for the symbol, the same size it is requested in below.
    const QRect badgeRect(size / 2, size / 2, size / 2, size / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(badgeRect);
    painter.drawPixmap(badgeRect.adjusted(4, 4, -4, -4),
                       icons::pixmap(QString::fromLatin1(badge.name), badge.color, badgeRect.width() - 8));
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(canvas);
}

} // namespace

TrayIcon::TrayIcon(std::shared_ptr<AppController> controller, QWidget* languageSource, QObject* parent)
    : QObject(parent)
    , controller_(std::move(controller))
    , languageSource_(languageSource)
    , menu_(std::make_unique<QMenu>())
{
    icons::initResources();
    // The actions start without text. The refresh at the end of the constructor fills them in, so
    // it has to come after they all exist.
    openWindow_ = menu_->addAction(QString());
    toggleWatching_ = menu_->addAction(QString());
    retryFailed_ = menu_->addAction(QString());
    menu_->addSeparator();
    quit_ = menu_->addAction(QString());
    connect(openWindow_, &QAction::triggered, this, &TrayIcon::openWindowRequested);
    connect(toggleWatching_, &QAction::triggered, this, &TrayIcon::toggleWatching);
    connect(retryFailed_, &QAction::triggered, this, &TrayIcon::retryFailed);
    connect(quit_, &QAction::triggered, this, &TrayIcon::quitRequested);

    connect(controller_.get(), &AppController::changed, this, &TrayIcon::refresh);
    connect(controller_.get(), &AppController::uploadProgress, this, &TrayIcon::onProgress);
    if (languageSource_) {
        languageSource_->installEventFilter(this);
    }
    refresh();
}

TrayIcon::~TrayIcon()
{
    // The QPointer is null if the window was destroyed first, so a deleted widget is not touched.
    if (languageSource_) {
        languageSource_->removeEventFilter(this);
    }
}

void TrayIcon::show()
{
    if (icon_ != nullptr) {
        return;
    }
    icon_ = new QSystemTrayIcon(this);
    // QSystemTrayIcon does not take ownership of the menu; it stays with menu_.
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            Q_EMIT openWindowRequested();
        }
    });
    // An empty drawnKind_ differs from every kind, so this refresh sets a picture before the icon
    // is shown.
    drawnKind_.reset();
    refresh();
    icon_->show();
}

void TrayIcon::showMessage(const QString& text)
{
    // Before show() there is no icon, and the message is dropped silently.
    if (icon_ != nullptr) {
        icon_->showMessage(ids::kWindowTitle, text, icon_->icon());
    }
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == languageSource_ && event->type() == QEvent::LanguageChange) {
        refresh();
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::setStartNote(const QString& note)
{
    // Kept in a field because refresh rebuilds the tooltip lines each time and appends the note
    // anew.
    startNote_ = note;
    refresh();
}

void TrayIcon::onProgress(const QString& itemId, qint64 bytesSent, qint64 bytesTotal)
{
    // Replaces the item's earlier figures; refresh discards them at once if the item is not listed
    // as uploading.
    progress_.insert(itemId, TrayProgress{bytesSent, bytesTotal});
    refresh();
}

void TrayIcon::forgetEndedProgress(const QList<UploadQueueItem>& recent)
{
    // Only items still uploading keep their progress: a file sent again starts at 0%.
    QSet<QString> uploading;
    for (const UploadQueueItem& item : recent) {
        if (item.status == UploadStatus::uploading) {
            uploading.insert(item.id);
        }
    }
    progress_.removeIf([&uploading](const TrayProgressById::iterator& entry) { return !uploading.contains(entry.key()); });
}

void TrayIcon::refresh()
{
    const bool ready = controller_->isInitialized();
    // Before the settings are loaded nothing is known to be missing.
    const bool setupComplete = !ready || controller_->isSetupComplete();
    const QList<UploadQueueItem> recent = ready ? controller_->recentItems() : QList<UploadQueueItem>{};
    // Has to run before describe, which shows 0% for an uploading item without an entry. Until the
    // controller is initialised the list is empty, so all stored progress is dropped.
    forgetEndedProgress(recent);
    state_ = TrayState::describe(controller_->isWatching(), setupComplete,
                                 ready ? controller_->counters() : UploadCounters{}, recent, progress_,
                                 ready ? lastConfirmationOf(recent) : std::nullopt);
    if (!startNote_.isEmpty()) {
        state_.lines.append(startNote_);
    }

    openWindow_->setText(tr("Open window"));
    toggleWatching_->setText(controller_->isWatching()
                                 ? tr("Pause watching")
                                 : tr("Start watching"));
    // Starting needs the settings; until they are loaded there is nothing to start.
    toggleWatching_->setEnabled(ready);
    retryFailed_->setText(tr("Retry failed"));
    retryFailed_->setVisible(ready && controller_->hasFailedUploads());
    quit_->setText(tr("Quit"));
    menu_->setAccessibleName(tr("Uploader menu"));

    if (icon_ != nullptr) {
        icon_->setToolTip(state_.toolTip());
        // A new picture is a message on the session bus: only when the state changes.
        if (drawnKind_ != state_.kind) {
            icon_->setIcon(stateIcon(state_.kind));
            drawnKind_ = state_.kind;
        }
    }
}

void TrayIcon::toggleWatching()
{
    // The action is disabled until then, but only as of the last refresh, so the controller is
    // asked again.
    if (!controller_->isInitialized()) {
        return;
    }
    if (controller_->isWatching()) {
        runDetachedKeepingAlive(controller_, controller_->pauseWatching());
    } else {
        runDetachedKeepingAlive(controller_, controller_->startWatching());
    }
}

void TrayIcon::retryFailed()
{
    // There is no check here: refresh shows the action only when the controller is initialised and
    // has failed uploads.
    runDetachedKeepingAlive(controller_, controller_->retryFailedNow());
}

} // namespace lumora
