// The upload history in a real SQLite file: lines kept across a restart, the failed
// line of an item replaced and forgotten, trimming by age and count, search (also of
// names that are not valid UTF-8), and the CSV of what is shown.

#include "core/history/history_csv.h"
#include "core/history/history_store.h"
#include "core/history/upload_history.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "fake_clock.h"
#include "run_task.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Runs the history against a fresh SQLite file in a temporary folder for each test or data row;
// only the CSV test works without one. Entries come from line(), with times set relative to kNow,
// so order and age don't depend on the real clock. Most tests go through UploadHistory, where
// record() returns no result and pageOf() waits for the answer; the trimming test calls
// HistoryStore directly. Results are mostly compared as file names, newest first.
const QDateTime kNow = QDateTime(QDate(2026, 12, 17), QTime(15, 0));

// The item id depends only on the path, since size and suffix are fixed, so two calls with the
// same path describe the same item. The failed-line test relies on that.
HistoryEntry line(const QByteArray& relativePath, const QDateTime& at, HistoryEntry::State state = HistoryEntry::State::uploaded)
{
    HistoryEntry entry;
    entry.state = state;
    entry.itemId = QStringLiteral("/photos/") + QString::fromUtf8(relativePath) + QStringLiteral("|2048|1");
    entry.watchedFolder = "/photos";
    entry.relativePath = relativePath;
    // Without a slash lastIndexOf() gives -1, so mid(0) takes the whole name. Invalid bytes become
    // U+FFFD here, while relativePath keeps them raw.
    entry.fileName = QString::fromUtf8(relativePath.mid(relativePath.lastIndexOf('/') + 1));
    entry.sizeBytes = 2048;
    entry.modifiedMs = 1'700'000'000'000;
    entry.linkId = QStringLiteral("evt-wedding");
    entry.albumId = QStringLiteral("ceremony");
    entry.confirmationId = QStringLiteral("c-") + entry.fileName;
    entry.at = at;
    if (state == HistoryEntry::State::failed) {
        // Code 500 is what the CSV test later expects as "HTTP 500".
        entry.lastError = AppError{ErrorKind::serviceStatus, QStringLiteral("PUT storage"), {}, 500};
    }
    return entry;
}

QStringList names(const std::vector<HistoryEntry>& lines)
{
    QStringList result;
    for (const HistoryEntry& entry : lines) {
        result << entry.fileName;
    }
    return result;
}

// Turns the future into a task that runTask() can drive. The future is taken by value, so the
// coroutine frame owns it while suspended.
QCoro::Task<HistorySlice> awaited(QFuture<HistorySlice> future)
{
    co_return co_await future;
}

HistorySlice pageOf(UploadHistory& history, const QString& search = {}, int limit = 100)
{
    return runTask(awaited(history.page(search, limit)));
}

} // namespace

class UploadHistoryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linesAreKeptAcrossARestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state/history.sqlite"));
        const auto clock = std::make_shared<FakeClock>(kNow);
        {
            UploadHistory history(path, clock);
            history.record(line("a.jpg", kNow.addSecs(-60)));
            history.record(line("ceremony/b.jpg", kNow));
            // wait() needs a signal emitted after the spy exists, so this counts on changed
            // arriving through the event loop and not from inside record().
            QSignalSpy written(&history, &UploadHistory::changed);
            QVERIFY(written.wait());
        }
        UploadHistory again(path, clock);
        const HistorySlice slice = pageOf(again);
        QCOMPARE(names(slice.lines), (QStringList{"b.jpg", "a.jpg"}));
        const HistoryEntry& newest = slice.lines.front();
        QCOMPARE(newest.relativePath, QByteArray("ceremony/b.jpg"));
        QCOMPARE(newest.nativePath(), QByteArray("/photos/ceremony/b.jpg"));
        HistoryEntry expected = line("ceremony/b.jpg", kNow);
        expected.itemId.clear(); // kept for failed lines only
        QCOMPARE(newest, expected);
        QCOMPARE(slice.total, 2);
        // a.jpg is from 14:59 and b.jpg from 15:00 on the same date, so they make one day with a
        // count of 2.
        QCOMPARE(slice.days, (std::vector<HistoryDay>{{kNow.date(), 2}}));
        // The file holds the user's paths: for the user alone, as its folder.
        QCOMPARE(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(QFileInfo(dir.filePath("state")).permissions() & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    }

    void aFailedLineLastsUntilTheItemGoesOn()
    {
        QTemporaryDir dir;
        UploadHistory history(dir.filePath(QStringLiteral("history.sqlite")), std::make_shared<FakeClock>(kNow));
        const HistoryEntry failed = line("c.jpg", kNow.addSecs(-30), HistoryEntry::State::failed);
        history.record(failed);
        history.record(line("c.jpg", kNow.addSecs(-20), HistoryEntry::State::failed)); // failed again: one line
        HistorySlice slice = pageOf(history);
        QCOMPARE(slice.lines.size(), size_t(1));
        QCOMPARE(slice.lines.front().state, HistoryEntry::State::failed);
        QCOMPARE(slice.lines.front().lastError, failed.lastError);

        history.forgetFailed(failed.itemId); // retried
        QCOMPARE(pageOf(history).total, 0);

        history.record(failed);
        // Same path, so same item id as the failed line just recorded.
        history.record(line("c.jpg", kNow)); // the retry went up: only the upload stays
        slice = pageOf(history);
        QCOMPARE(slice.lines.size(), size_t(1));
        QCOMPARE(slice.lines.front().state, HistoryEntry::State::uploaded);
    }

    void trimsByAgeAndCount()
    {
        QTemporaryDir dir;
        HistoryStore store(QStringLiteral("trim-test"));
        QVERIFY(!store.open(dir.filePath(QStringLiteral("history.sqlite"))));
        std::vector<HistoryEntry> lines;
        // One second past the limit, and the next entry one second inside it, so the two enclose
        // the cutoff.
        lines.push_back(line("old.jpg", kNow.addDays(-HistoryStore::kKeepDays).addSecs(-1)));
        lines.push_back(line("edge.jpg", kNow.addDays(-HistoryStore::kKeepDays).addSecs(1)));
        for (int i = 0; i < 6; ++i) {
            lines.push_back(line(QByteArray("n") + QByteArray::number(i) + ".jpg", kNow.addSecs(i)));
        }
        QVERIFY(!store.add(lines));
        QVERIFY(!store.trim(kNow));
        // Eight lines went in and only old.jpg is too old, which leaves edge.jpg and n0 to n5.
        QCOMPARE(store.count(), 7); // older than 90 days: gone
        QVERIFY(!store.lines({}, 100).empty());
        QVERIFY(!names(store.lines({}, 100)).contains("old.jpg"));
        // The count limit drops the oldest first: of the seven left, edge.jpg, n0 and n1 go.
        QVERIFY(!store.trim(kNow, 4));
        QCOMPARE(names(store.lines({}, 100)), (QStringList{"n5.jpg", "n4.jpg", "n3.jpg", "n2.jpg"}));
    }

    void searchesFileNames_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found");
        QTest::addRow("part of a name, any case") << "IMG_00" << QStringList{"img_0002.jpg", "IMG_0001.JPG"};
        // SQLite's built-in LIKE ignores case for ASCII letters only, so it would not find this
        // name.
        QTest::addRow("umlaut, any case") << "ÜBER" << QStringList{"Über Nacht.png"};
        QTest::addRow("invalid bytes read as replacement") << "bad\uFFFDname" << QStringList{"bad\uFFFDname.jpg"};
        // As wildcards these characters would also match "100 done.jpg", which is recorded for
        // that reason.
        QTest::addRow("LIKE's own characters are plain") << "100%_" << QStringList{"100%_done.jpg"};
        QTest::addRow("no match") << "zebra" << QStringList();
        QTest::addRow("folder names are not searched") << "ceremony" << QStringList();
    }
    void searchesFileNames()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        QTemporaryDir dir;
        UploadHistory history(dir.filePath(QStringLiteral("history.sqlite")), std::make_shared<FakeClock>(kNow));
        int second = 0;
        // The literal is split after \x9c because the following "be" are hex digits and would be
        // read as part of the escape.
        for (const QByteArray& name : {QByteArray("ceremony/IMG_0001.JPG"), QByteArray("img_0002.jpg"),
                                       QByteArray("\xc3\x9c" "ber Nacht.png"), QByteArray("bad\xff" "name.jpg"),
                                       QByteArray("100%_done.jpg"), QByteArray("100 done.jpg")}) {
            // Each name is one second newer than the one before, so matches come back in the
            // reverse of this list.
            history.record(line(name, kNow.addSecs(second++)));
        }
        const HistorySlice slice = pageOf(history, search);
        QCOMPARE(names(slice.lines), found);
        // The total counts the matches, not all six recorded lines.
        QCOMPARE(slice.total, int(found.size()));
    }

    void csvFollowsRfc4180_data()
    {
        QTest::addColumn<QByteArray>("relativePath");
        QTest::addColumn<QByteArray>("field");
        QTest::addRow("plain") << QByteArray("a.jpg") << QByteArray("a.jpg,a.jpg,2048,");
        QTest::addRow("comma") << QByteArray("a,b.jpg") << QByteArray("\"a,b.jpg\",\"a,b.jpg\",2048,");
        QTest::addRow("quote") << QByteArray("say \"hi\".jpg") << QByteArray("\"say \"\"hi\"\".jpg\",");
        // The bare \n stays inside the quotes and doesn't add to the \r\n count checked at the
        // end.
        QTest::addRow("line break") << QByteArray("two\nlines.jpg") << QByteArray("\"two\nlines.jpg\",");
        // EF BF BD is U+FFFD in UTF-8, expected in both the name and the path column.
        QTest::addRow("invalid byte") << QByteArray("bad\xff.jpg") << QByteArray("bad\xef\xbf\xbd.jpg,bad\xef\xbf\xbd.jpg,");
    }
    void csvFollowsRfc4180()
    {
        QFETCH(QByteArray, relativePath);
        QFETCH(QByteArray, field);
        HistoryEntry entry = line(relativePath, kNow, HistoryEntry::State::failed);
        // The caller supplies the words for an error; here they are built from its code.
        const QByteArray csv = historyCsv({entry}, [](const AppError& e) { return QStringLiteral("HTTP %1").arg(e.code); });
        QVERIFY(csv.startsWith("file_name,path,size_bytes,modified,event,album,confirmation_id,time,state,error\r\n"));
        // The leading line end ties the expected text to the start of the record after the header.
        QVERIFY2(csv.contains("\r\n" + field), csv.constData());
        QVERIFY2(csv.contains(",failed,HTTP 500\r\n"), csv.constData());
        // Exactly two records: the header and the line.
        QCOMPARE(csv.count("\r\n"), 2);
    }
};

// Runs the slots under a QCoreApplication, which gives the event loop without needing a display.
QTEST_GUILESS_MAIN(UploadHistoryTest)
#include "upload_history_test.moc"
