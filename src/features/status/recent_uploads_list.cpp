/*
 * Mirrors the model's rows in a list of cards. The model's signals change only the bookkeeping,
 * that is which card stands at which row and what on it is out of date; the one refresh() they
 * schedule then puts the layout in order, draws the marked cards and shows them. arranged_ tells
 * whether the layout still matches cards_. Cards of removed rows wait in spare_ for the next
 * insertion instead of being deleted.
 */
#include "features/status/recent_uploads_list.h"

#include "app/recent_uploads_model.h"
#include "features/status/item_card.h"
#include "features/status/status_screen.h"
#include "ui/l10n/app_localizations.h"
#include "ui/theme.h"
#include "ui/thumbnail_provider.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace lumora {

RecentUploadsList::RecentUploadsList(RecentUploadsModel* model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(14);
    emptyCard_ = new QFrame(this);
    theme::setStyleProperty(emptyCard_, "lumoraCard", true);
    auto* emptyLayout = new QVBoxLayout(emptyCard_);
    emptyLayout->setContentsMargins(16, 16, 16, 16);
    emptyText_ = new QLabel(emptyCard_);
    emptyText_->setText(StatusScreen::tr("No uploads yet"));
    emptyLayout->addWidget(emptyText_);
    layout_->addWidget(emptyCard_);
    thumbnails_ = new ThumbnailProvider(ThumbnailProvider::kDefaultSize, ThumbnailProvider::kDefaultCacheBytes, this);
    connect(thumbnails_, &ThumbnailProvider::thumbnailReady, this, &RecentUploadsList::onThumbnailReady);

    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { onRowsInserted(first, last); });
    connect(model_, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { onRowsRemoved(first, last); });
    connect(model_, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                onRowsMoved(first, last, destination);
            });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
                onDataChanged(topLeft.row(), bottomRight.row(), roles);
            });
    connect(model_, &QAbstractItemModel::modelReset, this, &RecentUploadsList::onModelReset);
    // Rows the model already holds come in the way they do after a reset. The direct refresh()
    // clears the pending mark, so the call queued here finds nothing to do.
    onModelReset();
    refresh();
}

RecentUploadsList::~RecentUploadsList() = default;

void RecentUploadsList::setWatchedFolder(const QString& folder)
{
    if (folder == watchedFolder_) {
        return;
    }
    watchedFolder_ = folder;
    for (ItemCard* card : std::as_const(cards_)) {
        card->invalidate({RecentUploadsModel::PathRole});
    }
    scheduleRefresh();
}

void RecentUploadsList::onRowsInserted(int first, int last)
{
    // A spare card still shows its old row, so it is marked for a full redraw. A range that ends
    // before it starts, such as 0 to -1 from an empty model, adds nothing.
    for (int row = first; row <= last; ++row) {
        ItemCard* card = spare_.isEmpty() ? new ItemCard(this) : spare_.takeLast();
        card->invalidate();
        cards_.insert(row, card);
    }
    arranged_ = false;
    scheduleRefresh();
}

void RecentUploadsList::onRowsRemoved(int first, int last)
{
    // Backwards, so taking a card out does not shift the rows still to be taken.
    for (int row = last; row >= first; --row) {
        spare_.append(cards_.takeAt(row));
    }
    arranged_ = false;
    scheduleRefresh();
}

void RecentUploadsList::onRowsMoved(int first, int last, int destination)
{
    // `destination` is the row before which they go, counted before the move.
    const QList<ItemCard*> moving = cards_.mid(first, last - first + 1);
    cards_.remove(first, moving.size());
    // With A B C D, moving row 1 before row 4 gives 4 - 1 = 3 once B is out: A C D B. Moving up
    // needs no correction, as the rows taken out lay behind the destination.
    const int at = destination > last ? destination - static_cast<int>(moving.size()) : destination;
    for (int i = 0; i < moving.size(); ++i) {
        cards_.insert(at + i, moving[i]);
    }
    arranged_ = false;
    scheduleRefresh();
}

void RecentUploadsList::onDataChanged(int first, int last, const QList<int>& roles)
{
    for (int row = first; row <= last && row < cards_.size(); ++row) {
        cards_[row]->invalidate(roles);
    }
    scheduleRefresh();
}

void RecentUploadsList::onModelReset()
{
    // All cards become spare first, and the insertion takes them back as needed.
    spare_.append(cards_);
    cards_.clear();
    onRowsInserted(0, model_->rowCount() - 1);
}

void RecentUploadsList::onThumbnailReady(const QString& fingerprint)
{
    for (ItemCard* card : std::as_const(cards_)) {
        // The id is that of the last draw; a card given to another row since then is due for a
        // full redraw in any case.
        if (card->itemId() == fingerprint) {
            card->invalidate({RecentUploadsModel::ThumbnailPathRole});
            scheduleRefresh();
        }
    }
}

void RecentUploadsList::invalidateAll()
{
    for (ItemCard* card : std::as_const(cards_)) {
        card->invalidate();
    }
}

void RecentUploadsList::scheduleRefresh()
{
    if (refreshPending_) {
        return;
    }
    // One queued call serves all changes of this turn; if refresh() runs directly before it, the
    // cleared mark makes it do nothing.
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (refreshPending_) {
                refresh();
            }
        },
        Qt::QueuedConnection);
}

void RecentUploadsList::refresh()
{
    refreshPending_ = false;
    if (!arranged_) {
        arrangeCards();
    }
    // Each card is drawn before it is shown, so a new or reused one does not appear with old
    // content.
    for (int row = 0; row < cards_.size(); ++row) {
        ItemCard* card = cards_[row];
        if (card->needsDrawing()) {
            card->draw(model_->index(row), watchedFolder_, *thumbnails_);
        }
        card->show();
    }
    emptyCard_->setVisible(cards_.isEmpty());
}

void RecentUploadsList::arrangeCards()
{
    for (int row = 0; row < cards_.size(); ++row) {
        ItemCard* card = cards_[row];
        // Rows before this one are in place already, so a card found elsewhere lies further back
        // or is not in the layout yet, and moving it shifts none of them. Spare cards and the
        // empty card drift to the end.
        if (layout_->indexOf(card) != row) {
            layout_->removeWidget(card);
            layout_->insertWidget(row, card);
        }
    }
    for (ItemCard* card : std::as_const(spare_)) {
        card->hide();
    }
    arranged_ = true;
}

void RecentUploadsList::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
        emptyText_->setText(StatusScreen::tr("No uploads yet"));
        invalidateAll();
        refresh();
    }
    QWidget::changeEvent(event);
}

} // namespace lumora
