#pragma once
// The History page, opened from the side menu: every confirmed upload newest first,
// under a heading per day with that day's count, and the items that ended failed,
// marked, with their error. A search box narrows the list to file names that hold the
// text; "Show in folder" opens the folder of a file that is still there; "Export CSV…"
// writes the rows shown.

#include "core/history/upload_history.h"
#include "ui/page.h"

#include <QFutureWatcher>
#include <QPointer>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;

namespace lumora {

class HistoryPage final : public Page {
    Q_OBJECT
public:
    // How many lines one load adds ("Show more" adds as many again).
    static constexpr int kPageSize = 200;

    explicit HistoryPage(UploadHistory* history, QWidget* parent = nullptr);

    QString title() const override;
    void retranslate() override;

    // Loads the list again for the search box's text; loaded() fires when it is shown.
    void reload();
    // Writes the rows shown as CSV to `path`; true when written.
    bool exportTo(const QString& path);

    QLineEdit* searchBox() const { return search_; }
    QListWidget* list() const { return list_; }
    QPushButton* showInFolderButton() const { return showInFolder_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* moreButton() const { return more_; }
    const std::vector<HistoryEntry>& shownLines() const { return lines_; }
    // The texts of the list's rows as shown (headings and lines), for tests.
    QStringList rowTexts() const;

Q_SIGNALS:
    void loaded();

private:
    void load(int offset);
    void apply(const HistorySlice& slice, int offset);
    void redrawRows();
    void onSelectionChanged();
    void openFolderOfSelected();
    void chooseExportFile();
    const HistoryEntry* selectedLine() const;

    QPointer<UploadHistory> history_;
    QLabel* summary_ = nullptr;
    QLineEdit* search_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* showInFolder_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* more_ = nullptr;
    QLabel* exportResult_ = nullptr;
    QTimer* searchDelay_ = nullptr;
    std::vector<HistoryEntry> lines_;
    std::vector<HistoryDay> days_;
    int total_ = 0;
    quint64 generation_ = 0; // a reply to an older search is dropped
    std::optional<QString> exportedTo_;
    std::optional<QString> exportFailure_;
};

} // namespace lumora
