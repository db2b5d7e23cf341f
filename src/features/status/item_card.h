#pragma once
// The card of one recent upload: status icon, file name, the subfolder it came from
// (its path relative to the watched folder, when that is more than its name), status
// line and the time of its last change; while uploading also a progress bar with
// bytes and speed.
// A photo's card shows its thumbnail once there is one; the context menu shows the
// file's folder.
//
// A card draws one row of a RecentUploadsModel. It is told which roles changed
// (invalidate) and redraws only the parts that show them when it is drawn next.

#include <QFrame>
#include <QSet>

#include <memory>

class QLabel;
class QMenu;
class QModelIndex;
class QProgressBar;

namespace lumora {

class ThumbnailProvider;
struct UploadQueueItem;

class ItemCard final : public QFrame {
    Q_OBJECT
public:
    explicit ItemCard(QWidget* parent = nullptr);

    // The row's roles that changed since the card was drawn; none: all of it (a new
    // row, another language).
    void invalidate(const QList<int>& roles = {});
    bool needsDrawing() const { return drawAll_ || !changed_.isEmpty(); }
    // Draws what was invalidated from the model row `index`: the path shown relative
    // to `watchedFolder`, a photo's thumbnail from `thumbnails` (asked for once per
    // file version; thumbnailReady() invalidates it again).
    void draw(const QModelIndex& index, const QString& watchedFolder, ThumbnailProvider& thumbnails);
    // The fingerprint of the item drawn last.
    QString itemId() const { return itemId_; }

    // The path of `filePath` as shown under the name: relative to `watchedFolder` when
    // it lies inside, else the whole path; empty when it is just the file's name.
    static QString shownPath(const QString& filePath, const QString& watchedFolder);

    QString fileName() const;
    // The shown path (empty, and hidden, for a file directly in the watched folder).
    QString pathText() const;
    QString statusLine() const;
    QString timeText() const;
    // The icon's name (clock, upload, check_circle, error).
    QString iconName() const { return iconName_; }
    bool progressVisible() const;
    QString progressText() const;

    // A null image shows the status icon alone.
    void setThumbnail(const QImage& image);
    bool hasThumbnail() const;
    // The context menu: "Show in folder" (the folder of the item's file).
    std::unique_ptr<QMenu> makeContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool shows(std::initializer_list<int> roles) const;
    void drawIcon(const UploadQueueItem& item);
    void drawName(const UploadQueueItem& item, const QString& watchedFolder);
    void drawProgress(const QModelIndex& index, const UploadQueueItem& item);
    void drawThumbnail(const UploadQueueItem& item, const QString& thumbnailPath, ThumbnailProvider& thumbnails);

    QLabel* icon_ = nullptr;
    QLabel* thumbnail_ = nullptr;
    qint64 thumbnailKey_ = 0;
    QString itemId_;
    QString filePath_;
    QLabel* fileName_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* time_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressText_ = nullptr;
    QString iconName_;
    QString iconColor_;
    bool drawAll_ = true;
    QSet<int> changed_;
};

} // namespace lumora
