#pragma once
// The card of one recent upload: status icon, file name, the subfolder it came from
// (its path relative to the watched folder, when that is more than its name), status
// line and the time of its last change; while uploading also a progress bar with
// bytes and speed.
// A photo's card shows its thumbnail once there is one; the context menu shows the
// file's folder.

#include "core/queue/upload_queue_item.h"

#include <QFrame>

#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QProgressBar;

namespace lumora {

class ItemCard final : public QFrame {
    Q_OBJECT
public:
    struct ProgressView {
        double fraction = 0; // 0..1
        QString text;        // "1.2 MB of 5.0 MB · 800 kB/s"
    };

    explicit ItemCard(QWidget* parent = nullptr);

    // `watchedFolder` is the folder the item's path is shown relative to.
    void setItem(const UploadQueueItem& item, const std::optional<ProgressView>& progress, const QString& watchedFolder = QString());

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
    QLabel* icon_ = nullptr;
    QLabel* thumbnail_ = nullptr;
    qint64 thumbnailKey_ = 0;
    QString filePath_;
    QLabel* fileName_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* time_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressText_ = nullptr;
    QString iconName_;
    QString iconColor_;
};

} // namespace lumora
