// The History page over a real history file: days with their counts, newest first, a
// failed item marked with its error in the window's language, the search, Show in
// folder only for a file that is still there, and the CSV of the rows shown.

#include "core/history/upload_history.h"
#include "features/history/history_page.h"
#include "fake_clock.h"
#include "use_language.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace lumora;
using namespace lumora::test;

namespace {

// Runs a history page over a real database in a temporary folder and compares what it shows. Each
// test builds a fixture that records four entries over two days, opens the page and waits until
// its rows are there, then reads row texts, button states or the exported file. Dates count from
// one fixed afternoon, so the expected headings can be literal text.
const QDateTime kNow(QDate(2026, 12, 17), QTime(15, 0));

// The id joins path, size and modified time, as in "<folder>/kept.jpg|4096|1". The same 4096 and 1
// go into sizeBytes and modifiedMs, so change them together.
HistoryEntry line(const QString& folder, const QByteArray& name, const QDateTime& at, bool failed = false)
{
    HistoryEntry entry;
    entry.state = failed ? HistoryEntry::State::failed : HistoryEntry::State::uploaded;
    entry.itemId = folder + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral("|4096|1");
    entry.watchedFolder = QFile::encodeName(folder);
    entry.relativePath = name;
    entry.fileName = QString::fromUtf8(name);
    entry.sizeBytes = 4096;
    entry.modifiedMs = 1;
    entry.linkId = QStringLiteral("evt-wedding");
    entry.at = at;
    if (failed) {
        // Only the kind is filled in, so the sentence the tests expect has to come from it.
        entry.lastError = AppError{ErrorKind::fileNotReady, {}, {}, 0};
    }
    return entry;
}

// Members are destroyed in reverse order: the host takes the page with it while the history still
// exists, and the folder is removed last.
struct PageFixture {
    QTemporaryDir dir;
    QString photos = dir.filePath(QStringLiteral("photos"));
    UploadHistory history{dir.filePath(QStringLiteral("history.sqlite")), std::make_shared<FakeClock>(kNow)};
    QWidget host;

    PageFixture(const QLocale& locale)
    {
        QDir().mkpath(photos);
        useLanguage(&host, locale);
        // Only kept.jpg exists on disk. It is empty despite its recorded 4096 bytes, since the
        // tests need just its presence.
        QFile kept(photos + QStringLiteral("/kept.jpg"));
        kept.open(QIODevice::WriteOnly);
        // Entries go in oldest first: December 16 at 15:00 and 15:01, then December 17 at 14:59
        // and 15:00. A page that kept this order would fail the newest-first test.
        history.record(line(photos, "gone.jpg", kNow.addDays(-1)));
        history.record(line(photos, "kept.jpg", kNow.addDays(-1).addSecs(60)));
        history.record(line(photos, "late.jpg", kNow.addSecs(-60), true));
        // The comma in the name makes the export quote it.
        history.record(line(photos, "a,b.jpg", kNow));
    }
    HistoryPage* openPage()
    {
        auto* page = new HistoryPage(&history, &host);
        QSignalSpy loaded(page, &HistoryPage::loaded);
        // Rows already present mean the load ended before the spy was attached, and waiting would
        // then be for a signal that has passed.
        if (page->shownLines().empty()) {
            loaded.wait();
        }
        return page;
    }
};

} // namespace

class HistoryPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsDaysNewestFirst_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("rows");
        QTest::addRow("en") << QLocale(QLocale::English)
                            << QStringList{"Thursday, December 17, 2026 · 2 files", "a,b.jpg", "late.jpg",
                                           "Wednesday, December 16, 2026 · 2 files", "kept.jpg", "gone.jpg"};
        QTest::addRow("de") << QLocale(QLocale::German)
                            << QStringList{"Donnerstag, 17. Dezember 2026 · 2 Dateien", "a,b.jpg", "late.jpg",
                                           "Mittwoch, 16. Dezember 2026 · 2 Dateien", "kept.jpg", "gone.jpg"};
    }
    void showsDaysNewestFirst()
    {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, rows);
        PageFixture f(locale);
        HistoryPage* page = f.openPage();
        // Day headings are rows too, so two days with four files give six texts.
        const QStringList shown = page->rowTexts();
        QCOMPARE(shown.size(), rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(shown[i].section(QLatin1Char('\n'), 0, 0), rows[i]);
        }
        // The failed line says why, in the window's language; the others do not fail.
        QCOMPARE(shown[2].section(QLatin1Char('\n'), 2),
                 locale.language() == QLocale::English ? QString("Failed: File not ready (timeout).")
                                                       : QString("Fehlgeschlagen: Datei nicht bereit (Zeitüberschreitung)."));
        // One line break means two lines: the name and one line of details, with no error line.
        QCOMPARE(shown[1].count(QLatin1Char('\n')), 1);
    }

    void searchNarrowsAndSaysWhenNothingMatches()
    {
        PageFixture f(QLocale(QLocale::English));
        HistoryPage* page = f.openPage();
        QSignalSpy loaded(page, &HistoryPage::loaded);
        // Capitals against the stored "kept.jpg" show that the search ignores case.
        page->searchBox()->setText(QStringLiteral("KEPT"));
        QVERIFY(loaded.wait());
        QCOMPARE(page->shownLines().size(), size_t(1));
        QCOMPARE(page->shownLines().front().fileName, QStringLiteral("kept.jpg"));
        // The heading counts the rows found, 1, and not the 2 files recorded for that day.
        QVERIFY2(page->rowTexts().first().endsWith(" · 1 file"), qPrintable(page->rowTexts().first()));

        page->searchBox()->setText(QStringLiteral("zebra"));
        QVERIFY(loaded.wait());
        QVERIFY(page->shownLines().empty());
        QVERIFY(!page->exportButton()->isEnabled());
    }

    void showInFolderOnlyForAFileStillThere()
    {
        PageFixture f(QLocale(QLocale::English));
        HistoryPage* page = f.openPage();
        for (int row = 0; row < page->list()->count(); ++row) {
            const QString text = page->list()->item(row)->text();
            if (text.startsWith("kept.jpg") || text.startsWith("gone.jpg")) {
                page->list()->setCurrentRow(row);
                // Both files were uploaded on the same day, so only their presence on disk can
                // make the difference.
                QCOMPARE(page->showInFolderButton()->isEnabled(), text.startsWith("kept.jpg"));
            }
        }
    }

    void exportsTheShownRows()
    {
        PageFixture f(QLocale(QLocale::English));
        HistoryPage* page = f.openPage();
        const QString path = f.dir.filePath(QStringLiteral("out.csv"));
        QVERIFY(page->exportTo(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Splitting at the line feed leaves a carriage return on each record, hence the \r in the
        // endings below.
        const QList<QByteArray> records = file.readAll().split('\n');
        QCOMPARE(records.size(), 6); // header, four lines, and nothing after the last CRLF
        QVERIFY2(records[1].startsWith("\"a,b.jpg\",\"a,b.jpg\",4096,"), records[1].constData());
        QVERIFY2(records[2].startsWith("late.jpg,late.jpg,4096,"), records[2].constData());
        QVERIFY2(records[2].endsWith(",failed,File not ready (timeout).\r"), records[2].constData());
        // Record 4 is gone.jpg, the oldest. Its error column is empty, so the line ends in a
        // comma.
        QVERIFY2(records[4].endsWith(",uploaded,\r"), records[4].constData());
    }
};

QTEST_MAIN(HistoryPageTest)
#include "history_page_test.moc"
