/*
 * Draws the card that tells whether watching is on, what is watched, where the files go and how
 * the uploads stand. The constructor builds the labels and the button once; each draw() then reads
 * the controller afresh and fills them in, keeping the titles of the current target cached between
 * draws. Titles come from the controller's catalogue first, then from the preferences, then from
 * the bare id. Texts written here go through StatusScreen::tr, so translations must be filed under
 * that context.
 */
#include "features/status/watching_card.h"

#include "app/app_controller.h"
#include "app/target_titles.h"
#include "features/status/queue_notes.h"
#include "features/status/status_screen.h"
#include "features/status/upload_state_line.h"
#include "ui/action_button.h"
#include "ui/buttons.h"
#include "ui/icons.h"
#include "ui/l10n/app_localizations.h"
#include "ui/theme.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

namespace {

void setColor(QLabel* label, const QColor& color)
{
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
}

QLabel* makeWrappedLabel(QWidget* parent, bool selectable)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    return label;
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

// Searches only events with this link id, so an equal album id under another event is not taken. A
// match without a title falls through to the kept title, and failing that to the id: album "a1"
// with no title anywhere gives "a1".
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

WatchingCard::WatchingCard(QWidget* parent)
    : QFrame(parent)
{
    theme::setStyleProperty(this, "lumoraCard", true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    icon_ = new QLabel(this);
    icon_->setFixedSize(32, 32);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    theme::setStyleProperty(title_, "lumoraSemiBold", true);
    state_ = makeWrappedLabel(this, true);
    details_ = makeWrappedLabel(this, true);
    note_ = makeWrappedLabel(this, false);
    offlineLine_ = makeWrappedLabel(this, false);
    offlineLine_->setVisible(false);
    uploadStateLine_ = makeWrappedLabel(this, false);
    uploadStateLine_->setVisible(false);
    uploadStateLine_->setObjectName(QStringLiteral("lumoraUploadState"));
    texts->addWidget(title_);
    texts->addWidget(state_);
    texts->addSpacing(6);
    texts->addWidget(details_);
    texts->addWidget(note_);
    texts->addWidget(offlineLine_);
    texts->addWidget(uploadStateLine_);
    row->addWidget(icon_);
    row->addLayout(texts, 1);
    button_ = makeButton(this);
    layout->addLayout(row);
    layout->addWidget(actionButtonRow(button_));
}

// Prefers the folder the controller reports as watched over the one in the settings; empty when
// neither is set.
QString WatchingCard::watchedFolderText(const AppController& controller)
{
    if (const std::optional<QString> watched = controller.watchedFolder()) {
        return *watched;
    }
    return controller.settings().watchFolder.value_or(QString());
}

void WatchingCard::draw(const AppController& controller)
{
    const bool watching = controller.isWatching();
    const QString folder = watchedFolderText(controller);
    drawState(controller, watching, folder);
    details_->setText(detailsText(controller, folder));
    const QStringList lines = notes(controller);
    // A pause hides the notes even when there are some.
    note_->setVisible(watching && !lines.isEmpty());
    note_->setText(lines.join(QLatin1Char('\n')));
    drawUploadLines(controller, watching);
    setButtonText(button_, watching ? StatusScreen::tr("Pause") : StatusScreen::tr("Start"));
}

void WatchingCard::drawState(const AppController& controller, bool watching, const QString& folder)
{
    // A missing folder counts only while watching; when paused, the card stays orange with the
    // paused text.
    const bool folderGone = watching && controller.isWatchFolderMissing();
    const QColor color = folderGone ? theme::kError : watching ? theme::kGreen : theme::kOrange;
    // The last colour is remembered in a property of the label, so the pixmap is rendered again
    // only when the colour changes. The property is unset at first and reads as an empty string,
    // which makes the first draw render the icon.
    if (icon_->property("lumoraColor").toString() != color.name()) {
        icon_->setProperty("lumoraColor", color.name());
        icon_->setPixmap(icons::pixmap(QStringLiteral("sync"), color, 32, devicePixelRatioF()));
    }
    title_->setText(StatusScreen::tr("Watching status"));
    if (folderGone) {
        state_->setText(StatusScreen::tr("The watched folder is gone: %1. Uploading goes on when it is back.")
                            .arg(QDir::toNativeSeparators(folder)));
    } else {
        state_->setText(watching ? StatusScreen::tr("Watching") : pausedText(controller.waitingCount()));
    }
    setColor(title_, color);
    setColor(state_, color);
}

QString WatchingCard::detailsText(const AppController& controller, const QString& folder)
{
    const AppSettings& settings = controller.settings();
    const QList<LumoraEvent>& catalogue = controller.catalogue();
    const QString linkId = settings.linkId.value_or(QString());
    const QString albumId = settings.albumId.value_or(QString());
    // The kept titles are read once per target, not at every redraw: a redraw may
    // come while a save to the same store is failing.
    const QString target = linkId + QLatin1Char('\n') + albumId;
    // The newline in the key keeps the pair unambiguous: ids "ab" and "c" would otherwise give the
    // same key as "a" and "bc". Another event or album changes the key and so replaces the cached
    // titles.
    if (!keptTitles_ || keptTitles_->target != target) {
        const TargetTitles titles(controller.preferences());
        keptTitles_ = KeptTitles{target, titles.eventTitle(linkId), titles.albumTitle(linkId, albumId)};
    }
    const KeptTitles& kept = *keptTitles_;
    // No album is a valid choice and reads "none"; looking up an empty id could leave the line
    // blank.
    const QString album = albumId.isEmpty() ? StatusScreen::tr("none")
                                            : albumTitle(catalogue, kept.album, linkId, albumId);
    const QStringList details{StatusScreen::tr("Folder: %1").arg(QDir::toNativeSeparators(folder)),
                              StatusScreen::tr("Event: %1").arg(eventTitle(catalogue, kept.event, linkId)),
                              StatusScreen::tr("Album: %1").arg(album)};
    return details.join(QLatin1Char('\n'));
}

QStringList WatchingCard::notes(const AppController& controller)
{
    QStringList notes;
    if (controller.restartedForNewSettings()) {
        notes << StatusScreen::tr("Watching restarted with the new settings.");
    }
    switch (controller.lastCatchUp()) {
    case AppController::CatchUp::partial:
        notes << StatusScreen::tr("Files added while watching was off were looked for only where the last watch "
                                  "looked; the rest counts as already there.");
        break;
    case AppController::CatchUp::notPossible:
        notes << StatusScreen::tr("The list of files from the last watch was kept for another event: files added "
                                  "while watching was off count as already there.");
        break;
    // These two results add no note. They are named instead of using a default, so a compiler can
    // warn about a new value.
    case AppController::CatchUp::none:
    case AppController::CatchUp::complete:
        break;
    }
    return notes;
}

void WatchingCard::drawUploadLines(const AppController& controller, bool watching)
{
    // Offline is one line here, not a failure on every card.
    const UploadCounters counters = controller.counters();
    // Only queued files count here, while uploadStateLine also counts those uploading and failed.
    // With 2 queued, 1 uploading and 1 failed, the offline line says 2 and the state line says 4.
    const int waiting = counters.queued;
    offlineLine_->setVisible(controller.isOffline() && waiting > 0);
    offlineLine_->setText(StatusScreen::_offlineLine(waiting, controller.lastOfflineTry()));
    setColor(offlineLine_, theme::kOrange);
    const QString state = uploadStateLine(counters, lastConfirmationOf(controller.recentItems()));
    uploadStateLine_->setText(state);
    // The two lines never show together, so the offline line's visibility must be set before this.
    // isVisibleTo(this) asks whether that line would show if the card did; isVisible() would be
    // false whenever the card itself is not shown, and both lines could end up turned on.
    uploadStateLine_->setVisible(watching && !state.isEmpty() && !offlineLine_->isVisibleTo(this));
}

} // namespace lumora
