/*
 * Lists uploads page by page, filters them by file name and exports the loaded lines as CSV. A
 * pause in typing, a change in the history or the "Show more" button leads to load(), which asks
 * the history for one page as a future. When that finishes, apply() stores the answer in lines_,
 * days_ and total_ and has the rows and texts rebuilt from them. An upload's row holds only its
 * index in lines_, so the rows must be redrawn whenever lines_ changes.
 */
#include "features/history/history_page.h"

#include "core/history/history_csv.h"
#include "features/status/error_texts.h"
#include "ui/l10n/app_localizations.h"
#include "ui/theme.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace lumora {

namespace {

// Rows of the list: a day's heading, or the index of a line in lines_.
constexpr int kLineRole = Qt::UserRole + 1;

// The traditional format counts in steps of 1024, so 1536 bytes read as 1.5 kB, with the decimal
// sign of the locale.
QString sizeText(std::int64_t bytes, const QLocale& locale)
{
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

HistoryPage::HistoryPage(UploadHistory* history, QWidget* parent)
    : Page(parent)
    , history_(history)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);

    search_ = new QLineEdit(this);
    search_->setClearButtonEnabled(true);
    layout->addWidget(search_);
    summary_ = new QLabel(this);
    summary_->setWordWrap(true);
    layout->addWidget(summary_);

    list_ = new QListWidget(this);
    // Rows differ in height: a heading has one line of text, an upload two, a failed upload at
    // least three.
    list_->setUniformItemSizes(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setWordWrap(true);
    layout->addWidget(list_, 1);

    more_ = new QPushButton(this);
    more_->hide();
    layout->addWidget(more_);

    auto* buttons = new QHBoxLayout;
    showInFolder_ = new QPushButton(this);
    showInFolder_->setEnabled(false);
    export_ = new QPushButton(this);
    buttons->addWidget(showInFolder_);
    buttons->addStretch(1);
    buttons->addWidget(export_);
    layout->addLayout(buttons);
    exportResult_ = new QLabel(this);
    exportResult_->setWordWrap(true);
    exportResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    exportResult_->hide();
    layout->addWidget(exportResult_);

    // Typing narrows the list once the user pauses, not at every key.
    searchDelay_ = new QTimer(this);
    searchDelay_->setSingleShot(true);
    searchDelay_->setInterval(150);
    connect(searchDelay_, &QTimer::timeout, this, &HistoryPage::reload);
    // Each start() sets the running timer back to its full 150 ms, so five letters typed 100 ms
    // apart cause one reload, 150 ms after the last. qOverload<>() picks the start() without an
    // argument.
    connect(search_, &QLineEdit::textChanged, searchDelay_, qOverload<>(&QTimer::start));
    connect(list_, &QListWidget::itemSelectionChanged, this, &HistoryPage::onSelectionChanged);
    connect(list_, &QListWidget::itemActivated, this, &HistoryPage::openFolderOfSelected);
    connect(showInFolder_, &QPushButton::clicked, this, &HistoryPage::openFolderOfSelected);
    connect(export_, &QPushButton::clicked, this, &HistoryPage::chooseExportFile);
    // The number of lines already held is the offset of the next page: with 200 loaded, the next
    // request starts at 200.
    connect(more_, &QPushButton::clicked, this, [this] { load(int(lines_.size())); });
    if (history_) {
        // A new upload shows at once, where the list starts.
        connect(history_, &UploadHistory::changed, this, [this] {
            // Reloading starts again at the first page, so it is done only while no more than one
            // page is held. After "Show more" has grown the list to 400 lines, say, a change
            // leaves it alone instead of cutting it back to 200.
            if (lines_.size() <= size_t(kPageSize)) {
                reload();
            }
        });
    }
    retranslate();
    reload();
}

QString HistoryPage::title() const
{
    return tr("History");
}

void HistoryPage::reload()
{
    load(0);
}

void HistoryPage::load(int offset)
{
    // Counted up before the null check, so that a reply still under way is outdated in that case
    // too. If request 5 is open when request 6 starts, the reply to 5 finds generation_ at 6 and
    // is not applied.
    const quint64 generation = ++generation_;
    // The QPointer is also null once the history has been destroyed. The empty slice is applied
    // directly, so loaded() fires before this call returns.
    if (!history_) {
        apply(HistorySlice{}, 0);
        return;
    }
    auto* watcher = new QFutureWatcher<HistorySlice>(this);
    // Connected before setFuture(), so that a future that finishes at once is not missed. The
    // watcher is a child of the page, so no reply arrives after the page is gone.
    connect(watcher, &QFutureWatcher<HistorySlice>::finished, this, [this, watcher, generation, offset] {
        // The watcher serves one request and is released even when its reply is dropped.
        watcher->deleteLater();
        if (generation == generation_) {
            apply(watcher->result(), offset);
        }
    });
    watcher->setFuture(history_->page(search_->text().trimmed(), kPageSize, offset));
}

// Offset 0 replaces the lines and any other offset appends to them, while the day counts and the
// total are taken from the newest slice each time. Both must be stored before the redraw, which
// reads them for the headings, the summary and the "Show more" button.
void HistoryPage::apply(const HistorySlice& slice, int offset)
{
    if (offset == 0) {
        lines_.clear();
    }
    lines_.insert(lines_.end(), slice.lines.begin(), slice.lines.end());
    days_ = slice.days;
    total_ = slice.total;
    redrawRows();
    retranslate();
    Q_EMIT loaded();
}

void HistoryPage::redrawRows()
{
    const QLocale locale = this->locale();
    const QString selectedId = selectedLine() ? selectedLine()->itemId + QString::number(selectedLine()->at.toMSecsSinceEpoch()) : QString();
    list_->clear();
    // Starts as a null date, so the first line with a valid date differs from it and gets a
    // heading. Only neighbouring lines are compared, so a day stays under one heading as long as
    // its lines arrive next to each other.
    QDate day;
    for (size_t index = 0; index < lines_.size(); ++index) {
        const HistoryEntry& line = lines_[index];
        const QDate lineDay = line.at.toLocalTime().date();
        if (lineDay != day) {
            day = lineDay;
            // The count comes from the slice's day list, not from the lines loaded so far, so a
            // day of which only a part is loaded need not show that part's number. A day missing
            // from the list shows 0.
            int count = 0;
            for (const HistoryDay& known : days_) {
                if (known.day == day) {
                    count = known.count;
                }
            }
            const QString countText = tr("%Ln files", nullptr, count);
            auto* heading = new QListWidgetItem(locale.toString(day, QLocale::LongFormat) + QStringLiteral(" · ")
                                                + countText);
            QFont font = heading->font();
            font.setWeight(QFont::DemiBold);
            heading->setFont(font);
            // Leaves out the selectable flag, so a heading cannot become the selected row. It gets
            // no kLineRole value either, which is how selectedLine() tells it from an upload.
            heading->setFlags(Qt::ItemIsEnabled);
            list_->addItem(heading);
        }
        QString target = line.linkId;
        if (line.albumId && !line.albumId->isEmpty()) {
            target += QStringLiteral(" / ") + *line.albumId;
        }
        QString text = line.fileName + QStringLiteral("\n") + locale.toString(line.at.toLocalTime().time(), QStringLiteral("HH:mm"))
                       + QStringLiteral(" · ") + sizeText(line.sizeBytes, locale) + QStringLiteral(" · ") + target;
        // Giving the list as parent appends the row at once, below the heading added just before.
        auto* row = new QListWidgetItem(list_);
        if (line.state == HistoryEntry::State::failed) {
            const QString why = line.lastError ? localizedError(*line.lastError) : QString();
            text += QStringLiteral("\n") + tr("Failed: %1").arg(why);
            row->setForeground(theme::kError);
        }
        row->setText(text);
        row->setData(kLineRole, qulonglong(index));
        row->setToolTip(QString::fromUtf8(line.nativePath()));
        if (!selectedId.isEmpty() && line.itemId + QString::number(line.at.toMSecsSinceEpoch()) == selectedId) {
            row->setSelected(true);
        }
    }
    // With 200 lines of 450 the button shows; once all 450 are loaded it goes away.
    more_->setVisible(int(lines_.size()) < total_);
    export_->setEnabled(!lines_.empty());
    onSelectionChanged();
}

// Rebuilds the texts outside the rows from the stored state, so it serves a new load and a
// finished export as well as a change of language.
void HistoryPage::retranslate()
{
    search_->setPlaceholderText(tr("Search file names"));
    search_->setAccessibleName(tr("Search file names"));
    list_->setAccessibleName(tr("Uploads"));
    const QLocale locale = this->locale();
    if (total_ == 0) {
        summary_->setText(search_->text().trimmed().isEmpty()
                              ? tr("No uploads yet.")
                              : tr("No file name holds “%1”.")
                                    .arg(search_->text().trimmed()));
    } else {
        // The two-argument arg() fills both places in one pass, giving "200 of 450 shown" with the
        // locale's digit grouping.
        summary_->setText(tr("%1 of %2 shown")
                              .arg(locale.toString(qlonglong(lines_.size())), locale.toString(total_)));
    }
    more_->setText(tr("Show more"));
    showInFolder_->setText(tr("Show in folder"));
    export_->setText(tr("Export CSV…"));
    // At most one of the two results is set, because exportTo() clears both before it sets one.
    // With neither, the label stays hidden.
    if (exportedTo_) {
        exportResult_->setText(tr("Exported to %1")
                                   .arg(QDir::toNativeSeparators(*exportedTo_)));
    } else if (exportFailure_) {
        exportResult_->setText(tr("The export failed: %1")
                                   .arg(*exportFailure_));
    }
    exportResult_->setVisible(exportedTo_ || exportFailure_);
}

QStringList HistoryPage::rowTexts() const
{
    QStringList texts;
    for (int row = 0; row < list_->count(); ++row) {
        texts << list_->item(row)->text();
    }
    return texts;
}

// The pointer leads into lines_ and holds only until lines_ changes, so callers use it at once and
// do not keep it.
const HistoryEntry* HistoryPage::selectedLine() const
{
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty() || !selected.first()->data(kLineRole).isValid()) {
        return nullptr;
    }
    const size_t index = selected.first()->data(kLineRole).toULongLong();
    return index < lines_.size() ? &lines_[index] : nullptr;
}

void HistoryPage::onSelectionChanged()
{
    const HistoryEntry* line = selectedLine();
    // Looks at the disk when the selection changes or the rows are redrawn. A file removed later
    // leaves the button enabled, which is why openFolderOfSelected() checks again.
    showInFolder_->setEnabled(line != nullptr && QFileInfo::exists(QFile::decodeName(line->nativePath())));
}

void HistoryPage::openFolderOfSelected()
{
    // Activating a row comes here without passing the button, so a missing selection and a missing
    // file are both handled here, by doing nothing.
    const HistoryEntry* line = selectedLine();
    if (line == nullptr) {
        return;
    }
    const QFileInfo file(QFile::decodeName(line->nativePath()));
    if (file.exists()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
    }
}

void HistoryPage::chooseExportFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the platform names no documents folder.
    const QString suggested = (folder.isEmpty() ? QDir::homePath() : folder)
                              + QStringLiteral("/lumora-uploads-%1.csv")
                                    .arg(QDate::currentDate().toString(Qt::ISODate));
    // Opened without a nested event loop: uploads and the window go on meanwhile.
    auto* dialog = new QFileDialog(window(), tr("Export CSV"),
                                   suggested);
    // The dialog outlives this method and deletes itself when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QStringLiteral("CSV (*.csv)"));
    dialog->selectFile(suggested);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (!path.isEmpty()) {
            exportTo(path);
        }
    });
    dialog->open();
}

bool HistoryPage::exportTo(const QString& path)
{
    exportedTo_.reset();
    exportFailure_.reset();
    // Only the lines loaded so far are written: with 200 of 450 shown, the file holds 200 uploads.
    const QByteArray csv = historyCsv(lines_, [](const AppError& error) { return localizedError(error); });
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place of `path` on commit(). If opening,
    // writing or committing fails, the chain stops there and a file already at `path` keeps its
    // content.
    if (file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size() && file.commit()) {
        exportedTo_ = path;
    } else {
        exportFailure_ = file.errorString();
    }
    retranslate();
    return exportedTo_.has_value();
}

} // namespace lumora
