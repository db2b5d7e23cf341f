#include "features/status/item_card.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "features/status/status_screen.h"
#include "ui/l10n/app_localizations.h"

#include <QDir>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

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
    path_->setStyleSheet(QStringLiteral("color: #616161;"));
    path_->hide();
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setStyleProperty(status_, "lumoraSemiBold", true);
    progressBar_ = new QProgressBar(this);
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

QString ItemCard::shownPath(const QString& filePath, const QString& watchedFolder)
{
    QString shown = filePath;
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

void ItemCard::setItem(const UploadQueueItem& item, const std::optional<ProgressView>& progress, const QString& watchedFolder)
{
    const StatusLook look = lookOf(item.status);
    const QString iconName = QString::fromLatin1(look.icon);
    if (iconName != iconName_ || look.color.name() != iconColor_) {
        iconName_ = iconName;
        iconColor_ = look.color.name();
        icon_->setPixmap(icons::pixmap(iconName_, look.color, 24, devicePixelRatioF()));
    }
    icon_->setAccessibleName(StatusScreen::statusText(item.status));

    filePath_ = item.path;
    fileName_->setText(item.fileName);
    const QString shown = shownPath(item.path, watchedFolder);
    path_->setText(shown);
    path_->setVisible(!shown.isEmpty());
    status_->setText(StatusScreen::_statusLabel(item));
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(look.color.name()));
    time_->setText(StatusScreen::formatTime(item.updatedAt));

    const bool showProgress = item.status == UploadStatus::uploading && progress.has_value();
    if (showProgress) {
        progressBar_->setValue(qRound(std::clamp(progress->fraction, 0.0, 1.0) * 1000));
        progressText_->setText(progress->text);
        progressBar_->setAccessibleName(progress->text);
    }
    progressBar_->setVisible(showProgress);
    progressText_->setVisible(showProgress);

    setAccessibleName((shown.isEmpty() ? item.fileName : shown) + QStringLiteral(", ") + status_->text() + QStringLiteral(", ") + time_->text());
}

void ItemCard::setThumbnail(const QImage& image)
{
    // Every redraw hands the thumbnail again: scale it only when it is another one.
    if (image.cacheKey() == thumbnailKey_ && !thumbnail_->isHidden() == !image.isNull()) {
        return;
    }
    thumbnailKey_ = image.cacheKey();
    if (image.isNull()) {
        thumbnail_->clear();
        thumbnail_->hide();
        return;
    }
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(image.scaled(QSize(kThumbnailSize, kThumbnailSize) * ratio,
                                                     Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    thumbnail_->setPixmap(pixmap);
    thumbnail_->show();
}

bool ItemCard::hasThumbnail() const
{
    return !thumbnail_->isHidden();
}

std::unique_ptr<QMenu> ItemCard::makeContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    QAction* show = menu->addAction(tr("Show in folder"));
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
