/*
 * Builds the widgets of one upload's card once and afterwards only changes their texts, pictures
 * and visibility. Role changes pile up through invalidate() until draw() takes the item out of the
 * model row, rewrites the parts whose roles were marked and forgets the marks. The id and path
 * kept from that draw serve the list, which matches finished thumbnails by id, and the context
 * menu. The getters read back what the card holds, so they answer for the last draw and not for
 * the model's present state.
 */
#include "features/status/item_card.h"

#include "app/recent_uploads_model.h"
#include "core/queue/upload_queue_item.h"
#include "features/status/status_screen.h"
#include "ui/icons.h"
#include "ui/l10n/app_localizations.h"
#include "ui/theme.h"
#include "ui/thumbnail_provider.h"

#include <QDir>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace lumora {

namespace {

struct StatusLook {
    const char* icon;
    QColor color;
};

StatusLook lookOf(UploadStatus status)
{
    switch (status) {
    case UploadStatus::queued:
        return {"clock", theme::kBlueGrey};
    case UploadStatus::uploading:
        return {"upload", theme::kBlue};
    case UploadStatus::done:
        return {"check_circle", theme::kGreen};
    case UploadStatus::failed:
        return {"error", theme::kError};
    }
    return {"clock", theme::kBlueGrey};
}

// Fits the thumbnails the provider makes (128 device pixels) at a scale of 2 and less.
constexpr int kThumbnailSize = 56;

} // namespace

ItemCard::ItemCard(QWidget* parent)
    : QFrame(parent)
{
    theme::setStyleProperty(this, "lumoraCard", true);
    auto* row = new QHBoxLayout(this);
    // The 12 above and 12 below are the 24 added to the thumbnail's side in the minimum height: 56
    // + 24 = 80.
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);
    // As tall as a card with a thumbnail, so the list does not jump as pictures come.
    setMinimumHeight(kThumbnailSize + 24);

    icon_ = new QLabel(this);
    icon_->setFixedSize(24, 24);
    row->addWidget(icon_, 0, Qt::AlignTop);
    thumbnail_ = new QLabel(this);
    thumbnail_->setFixedSize(kThumbnailSize, kThumbnailSize);
    thumbnail_->setAlignment(Qt::AlignCenter);
    thumbnail_->hide();
    row->addWidget(thumbnail_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    fileName_ = new QLabel(this);
    fileName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileName_->setWordWrap(true);
    path_ = new QLabel(this);
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path_->setWordWrap(true);
    path_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kMuted.name()));
    path_->hide();
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setStyleProperty(status_, "lumoraSemiBold", true);
    progressBar_ = new QProgressBar(this);
    // Thousandths instead of bytes: the bar counts in int, which a large file's size would
    // overflow.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressText_ = new QLabel(this);
    column->addWidget(fileName_);
    column->addWidget(path_);
    column->addWidget(status_);
    column->addWidget(progressBar_);
    column->addWidget(progressText_);
    row->addLayout(column, 1);

    time_ = new QLabel(this);
    row->addWidget(time_, 0, Qt::AlignTop);

    progressBar_->hide();
    progressText_->hide();
}

// For the watched folder /photos, /photos/trip/a.jpg gives trip/a.jpg; /photos/a.jpg gives an
// empty string, as only the name is left; and /other/a.jpg, whose relative path would be
// ../other/a.jpg, stays whole.
QString ItemCard::shownPath(const QString& filePath, const QString& watchedFolder)
{
    QString shown = filePath;
    // QDir takes an empty path as the current directory, so without this test paths would be shown
    // relative to wherever the program runs.
    if (!watchedFolder.isEmpty()) {
        const QString relative = QDir(watchedFolder).relativeFilePath(filePath);
        // An item of a folder watched before lies outside: its whole path says more.
        if (!relative.startsWith(QLatin1String("../")) && !QDir::isAbsolutePath(relative)) {
            shown = relative;
        }
    }
    const QString name = shown.sliced(shown.lastIndexOf(QLatin1Char('/')) + 1);
    return shown == name ? QString() : shown;
}

// Marks add up over several calls until draw() clears them; a role marked twice is kept once, and
// a full redraw outweighs any roles marked beside it.
void ItemCard::invalidate(const QList<int>& roles)
{
    if (roles.isEmpty()) {
        drawAll_ = true;
        return;
    }
    for (const int role : roles) {
        changed_.insert(role);
    }
}

bool ItemCard::shows(std::initializer_list<int> roles) const
{
    return drawAll_ || std::any_of(roles.begin(), roles.end(), [this](int role) { return changed_.contains(role); });
}

void ItemCard::draw(const QModelIndex& index, const QString& watchedFolder, ThumbnailProvider& thumbnails)
{
    using Model = RecentUploadsModel;
    if (!needsDrawing()) {
        return;
    }
    // The item is read anew even for a single changed role, so id and path follow the row when the
    // card is given to another one.
    const auto item = index.data(Model::ItemRole).value<UploadQueueItem>();
    itemId_ = item.id;
    filePath_ = item.path;
    if (shows({Model::StatusRole})) {
        drawIcon(item);
    }
    if (shows({Model::FileNameRole, Model::PathRole})) {
        drawName(item, watchedFolder);
    }
    if (shows({Model::StatusRole, Model::LastErrorRole, Model::NextRetryAtRole, Model::AttemptsRole})) {
        status_->setText(StatusScreen::_statusLabel(item));
        status_->setStyleSheet(QStringLiteral("color: %1;").arg(lookOf(item.status).color.name()));
    }
    if (shows({Model::UpdatedAtRole})) {
        time_->setText(StatusScreen::formatTime(item.updatedAt));
    }
    if (shows({Model::StatusRole, Model::BytesSentRole, Model::BytesTotalRole, Model::BytesPerSecondRole})) {
        drawProgress(index, item);
    }
    if (shows({Model::IdRole, Model::ThumbnailPathRole})) {
        drawThumbnail(item, index.data(Model::ThumbnailPathRole).toString(), thumbnails);
    }
    // Put together from the labels, so it has to come after they are drawn; parts not redrawn add
    // the text they already hold. The shown path stands in for the name when there is one, since
    // it says more.
    const QString shown = path_->text();
    setAccessibleName((shown.isEmpty() ? item.fileName : shown) + QStringLiteral(", ") + status_->text()
                      + QStringLiteral(", ") + time_->text());
    drawAll_ = false;
    changed_.clear();
}

void ItemCard::drawIcon(const UploadQueueItem& item)
{
    const StatusLook look = lookOf(item.status);
    const QString iconName = QString::fromLatin1(look.icon);
    // The pixmap is rendered again only for another icon or colour. The accessible name below is
    // set each time, because its words change with the language while the look stays.
    if (iconName != iconName_ || look.color.name() != iconColor_) {
        iconName_ = iconName;
        iconColor_ = look.color.name();
        icon_->setPixmap(icons::pixmap(iconName_, look.color, 24, devicePixelRatioF()));
    }
    icon_->setAccessibleName(StatusScreen::statusText(item.status));
}

void ItemCard::drawName(const UploadQueueItem& item, const QString& watchedFolder)
{
    fileName_->setText(item.fileName);
    const QString shown = shownPath(item.path, watchedFolder);
    path_->setText(shown);
    path_->setVisible(!shown.isEmpty());
}

void ItemCard::drawProgress(const QModelIndex& index, const UploadQueueItem& item)
{
    using Model = RecentUploadsModel;
    const qint64 sent = index.data(Model::BytesSentRole).toLongLong();
    const qint64 total = index.data(Model::BytesTotalRole).toLongLong();
    // The total must be above 0 because the fraction below divides by it.
    const bool showProgress = item.status == UploadStatus::uploading && total > 0;
    if (showProgress) {
        const QLocale locale = this->locale();
        const auto size = [&locale](qint64 bytes) {
            return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
        };
        QString text = StatusScreen::tr("%1 of %2").arg(size(sent), size(total));
        if (const QVariant perSecond = index.data(Model::BytesPerSecondRole); perSecond.isValid()) {
            text += QStringLiteral(" · %1/s").arg(size(perSecond.toLongLong()));
        }
        const double fraction = static_cast<double>(sent) / static_cast<double>(total);
        // 3 of 4 bytes sent gives 0.75 and so 750; the clamp keeps the bar at 1000 if more is
        // reported as sent than the total.
        progressBar_->setValue(qRound(std::clamp(fraction, 0.0, 1.0) * 1000));
        progressText_->setText(text);
        progressBar_->setAccessibleName(text);
    }
    // Hiding leaves the last text and value in the widgets, so progressText() means something only
    // together with progressVisible().
    progressBar_->setVisible(showProgress);
    progressText_->setVisible(showProgress);
}

void ItemCard::drawThumbnail(const UploadQueueItem& item, const QString& thumbnailPath, ThumbnailProvider& thumbnails)
{
    // Videos keep the icon; a photo's thumbnail comes from the cache or later.
    setThumbnail(thumbnailPath.isEmpty() ? QImage() : thumbnails.thumbnail(item.id, thumbnailPath));
}

// A null image has the key 0, which is also what thumbnailKey_ starts with, so a card without a
// picture returns at once when given none.
void ItemCard::setThumbnail(const QImage& image)
{
    // A finished decode of another card hands the same image again: scale it only
    // when it is another one.
    if (image.cacheKey() == thumbnailKey_ && !thumbnail_->isHidden() == !image.isNull()) {
        return;
    }
    thumbnailKey_ = image.cacheKey();
    if (image.isNull()) {
        thumbnail_->clear();
        thumbnail_->hide();
        return;
    }
    // Scaled to device pixels and then marked with the ratio, so the picture is sharp and still
    // fits the label: at a ratio of 2, 128 by 96 becomes 112 by 84 pixels, shown as 56 by 42.
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(image.scaled(QSize(kThumbnailSize, kThumbnailSize) * ratio,
                                                     Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    thumbnail_->setPixmap(pixmap);
    thumbnail_->show();
}

bool ItemCard::hasThumbnail() const
{
    // isHidden() looks at the label's own show and hide calls; isVisible() would also be false
    // while the window is not on screen.
    return !thumbnail_->isHidden();
}

// The caller owns the menu and must let go of it while the card lives, since the card is its
// parent; deleting it takes it off the card's children.
std::unique_ptr<QMenu> ItemCard::makeContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    QAction* show = menu->addAction(tr("Show in folder"));
    // Taken now and captured by value: the card may be drawn for another file while the menu is
    // open.
    const QString folder = QFileInfo(filePath_).absolutePath();
    show->setEnabled(!filePath_.isEmpty());
    connect(show, &QAction::triggered, this, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    return menu;
}

void ItemCard::contextMenuEvent(QContextMenuEvent* event)
{
    makeContextMenu()->exec(event->globalPos());
}

QString ItemCard::fileName() const
{
    return fileName_->text();
}

QString ItemCard::pathText() const
{
    return path_->text();
}

QString ItemCard::statusLine() const
{
    return status_->text();
}

QString ItemCard::timeText() const
{
    return time_->text();
}

bool ItemCard::progressVisible() const
{
    return !progressBar_->isHidden();
}

QString ItemCard::progressText() const
{
    return progressText_->text();
}

} // namespace lumora
