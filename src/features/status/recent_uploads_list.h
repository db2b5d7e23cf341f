#pragma once
// The status screen's list of recent uploads: one ItemCard per row of a
// RecentUploadsModel, most recently changed first, or the card "No uploads yet".
//
// The cards follow the model's rows: an inserted row gets a card (a spare one if
// there is one), a removed row's card becomes spare, a moved row keeps its card, and a
// changed row's card redraws only the roles that changed. The widgets are touched
// once per turn of the event loop (or at refresh()), so a burst of queue changes
// costs one pass over the cards that changed, and a photo's thumbnail is asked for
// only while its card is shown.

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace lumora {

class ItemCard;
class RecentUploadsModel;
class ThumbnailProvider;

class RecentUploadsList final : public QWidget {
    Q_OBJECT
public:
    // `model` must outlive the list.
    explicit RecentUploadsList(RecentUploadsModel* model, QWidget* parent = nullptr);
    ~RecentUploadsList() override;

    // The folder a card's path is shown relative to.
    void setWatchedFolder(const QString& folder);
    // Draws what changed now, instead of at the next turn of the event loop.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void scheduleRefresh();
    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onRowsMoved(int first, int last, int destination);
    void onDataChanged(int first, int last, const QList<int>& roles);
    void onModelReset();
    void onThumbnailReady(const QString& fingerprint);
    void invalidateAll();
    // The cards in the layout in row order, the spare ones hidden after them.
    void arrangeCards();

    RecentUploadsModel* model_;
    QVBoxLayout* layout_ = nullptr;
    QList<ItemCard*> cards_; // row by row
    QList<ItemCard*> spare_; // of removed rows, hidden
    QWidget* emptyCard_ = nullptr;
    QLabel* emptyText_ = nullptr;
    ThumbnailProvider* thumbnails_ = nullptr; // child
    QString watchedFolder_;
    bool arranged_ = true;
    bool refreshPending_ = false;
};

} // namespace lumora
