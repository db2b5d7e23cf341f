// The journal file itself: what goes in comes back, a writer killed at any instant
// leaves a file that opens with whole transactions, and a journal that cannot be used
// is reported, kept, and replaced by the memory.

#include "journal_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <optional>

using namespace lumora;
using namespace lumora::test;

namespace {

// A failure as words from elsewhere (what the queue and journal keep as they are).
AppError failure(const QString& text)
{
    // The text goes in as the detail, with no path and code 0, so two failures compare equal
    // exactly when their words do.
    return AppError{ErrorKind::other, text, {}, 0, false};
}

// The 123 milliseconds matter: a journal that kept whole seconds would fail the time comparisons.
const QDateTime kStart(QDate(2026, 6, 1), QTime(9, 5, 0, 123));

// A file that cannot be opened reads as empty, so callers that need content check the size or that
// the file exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A journal file with three rows, closed.
void writeThreeRows(const QString& path)
{
    // Sizes run from 2000 to 2002 and the modified time is derived from the size, so the first id
    // is always "/w/f0.jpg|2000|1750000002123". Tests rely on this to rebuild an item that matches
    // a row.
    UploadJournal journal(path);
    if (!openJournal(journal)) {
        qFatal("journal did not open");
    }
    for (int i = 0; i < 3; ++i) {
        journal.recordItem(journalItem(QByteArray("/w/f") + QByteArray::number(i) + ".jpg", 2000 + i,
                                       UploadStatus::queued, kStart));
    }
    // Waits until the rows are written; the journal closes when it goes out of scope, so callers
    // may then edit the file over a connection of their own.
    journal.flush().waitForFinished();
}

// Changes only the version number in the file and leaves the tables alone. The inner block ends
// the life of the handle and its query before removeDatabase, which Qt requires: a connection
// still in use must not be removed.
void setUserVersion(const QString& path, int version)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("version-setter"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=%1").arg(version));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("version-setter"));
}

// Where unusableJournal puts the journal, and what holds it locked meanwhile.
struct Spot {
    // Starts as the test's own path; an arrangement may point it elsewhere, and the test then uses
    // the changed one.
    QString path;
    // Kept here and not in the arranging lambda, so that the connection and its lock outlive the
    // call.
    std::optional<QSqlDatabase> locker;
};

// Leaves something unusable at (or in place of) the journal's path.
using Arrange = std::function<void(Spot& spot)>;

} // namespace

// QtTest can carry a type of our own in a data column only when the meta-type system knows it.
Q_DECLARE_METATYPE(Arrange)
Q_DECLARE_METATYPE(lumora::ErrorKind)

class TestUploadJournal : public QObject {
    Q_OBJECT

private:
    // Shared by all tests in this class and deleted with it; tests stay apart because each gets
    // its own subfolder.
    QTemporaryDir dir_;
    QString path_;

private Q_SLOTS:
    // QtTest calls this before every test function and every data row. The subfolder with the
    // fresh UUID is not created here, so opening a journal at this path also has to create its
    // folder.
    void init()
    {
        path_ = dir_.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("/journal.sqlite"));
    }

    // A null byte array stands for a variable that is not set, which the test tells apart with
    // isNull.
    void defaultPathFollowsXdgStateHome_data()
    {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QString>("expected");
        QTest::addRow("set") << QByteArray("/srv/state") << QStringLiteral("/srv/state/lumora-folder-uploader/journal.sqlite");
        QTest::addRow("unset") << QByteArray() << QDir::homePath() + QStringLiteral("/.local/state/lumora-folder-uploader/journal.sqlite");
        QTest::addRow("relative is ignored") << QByteArray("state") << QDir::homePath() + QStringLiteral("/.local/state/lumora-folder-uploader/journal.sqlite");
    }

    void defaultPathFollowsXdgStateHome()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        if (stateHome.isNull()) {
            qunsetenv("XDG_STATE_HOME");
        } else {
            qputenv("XDG_STATE_HOME", stateHome);
        }
        // Kept in a local so that the comparison can come last: a failing QCOMPARE returns from
        // the function at once and would skip the line that writes the environment.
        const QString path = UploadJournal::defaultPath();
        qputenv("XDG_STATE_HOME", saved);
        QCOMPARE(path, expected);
    }

    // Records four items under two contexts, changes one of them later, lets the journal close,
    // and compares what a fresh connection reads with a list built by hand.
    void everyFieldComesBack()
    {
        std::vector<JournalEntry> written;
        {
            UploadJournal journal(path_);
            QVERIFY(openJournal(journal));
            QVERIFY(journal.isPersistent());
            QCOMPARE(journal.error(), std::nullopt);

            // A name that is not UTF-8 (Latin-1 "é" and a stray 0xff), under a folder that is not either.
            UploadQueueItem failed = journalItem(QByteArray("/w/caf\xe9/IMG_\xff.jpg"), 4096, UploadStatus::failed, kStart);
            failed.attempts = 3;
            failed.nextRetryAt = kStart.addSecs(120);
            failed.lastError = failure(QStringLiteral("HTTP 503: über­lastet"));
            UploadQueueItem emptyError = journalItem("/w/b.png", 2048, UploadStatus::failed, kStart.addSecs(1));
            emptyError.lastError = failure(QString(QLatin1String(""))); // present but empty is not absent
            emptyError.attempts = 10;
            const UploadQueueItem uploading = journalItem("/w/c.mov", 1 << 30, UploadStatus::uploading, kStart.addSecs(2));
            UploadQueueItem noFolder = journalItem("relative.svg", 1024, UploadStatus::queued, kStart.addSecs(3));
            // The name has no folder part, so the item also covers a watched folder without any
            // bytes.
            noFolder.watchedFolder = QByteArray();
            noFolder.lastError = AppError{ErrorKind::accessDenied, {}, QStringLiteral("relative.svg"), EACCES, false};

            // The folder is held twice, as raw bytes and as text in which the bad byte has become
            // U+FFFD. The bytes cannot be worked out from the text, so both have to come back.
            const JournalContext first{QByteArray("/w/caf\xe9"), QStringLiteral("/w/caf\uFFFD"), QStringLiteral("evt-1"),
                                       QStringLiteral("album-7")};
            const JournalContext second{QByteArray("/w"), QStringLiteral("/w"), QStringLiteral("evt-2"), std::nullopt};
            journal.setContext(first);
            journal.recordItem(failed);
            journal.recordItem(emptyError);
            journal.setContext(second);
            journal.recordItem(uploading);
            journal.recordItem(noFolder);
            // A later change keeps the context and place the item was recorded with.
            journal.setContext(second);
            // Same id, one more attempt. It is recorded while the second context is set, yet is
            // expected back with the first context and order 1.
            UploadQueueItem failedLater = failed;
            failedLater.attempts = 4;
            journal.recordItem(failedLater);
            // Five recordings make four rows, since failedLater replaces failed. The order numbers
            // follow the first recording of each id.
            written = {{failedLater, first, 1}, {emptyError, first, 2}, {uploading, second, 3}, {noFolder, second, 4}};
        } // the destructor writes what is pending

        const JournalContents read = readJournal(path_);
        QCOMPARE(read.error, std::nullopt);
        QCOMPARE(read.entries.size(), written.size());
        // Compared field by field, so that a failure names the field that was lost.
        for (std::size_t i = 0; i < written.size(); ++i) {
            const JournalEntry& got = read.entries[i];
            const JournalEntry& want = written[i];
            QCOMPARE(got.item.id, want.item.id);
            QCOMPARE(got.item.nativePath, want.item.nativePath);
            QCOMPARE(got.item.watchedFolder, want.item.watchedFolder);
            QCOMPARE(got.item.path, want.item.path);
            QCOMPARE(got.item.fileName, want.item.fileName);
            QCOMPARE(got.item.sizeBytes, want.item.sizeBytes);
            QCOMPARE(got.item.modifiedMs, want.item.modifiedMs);
            QCOMPARE(got.item.status, want.item.status);
            QCOMPARE(got.item.attempts, want.item.attempts);
            QCOMPARE(got.item.createdAt, want.item.createdAt);
            QCOMPARE(got.item.updatedAt, want.item.updatedAt);
            QCOMPARE(got.item.nextRetryAt, want.item.nextRetryAt);
            QCOMPARE(got.item.lastError, want.item.lastError);
            QCOMPARE(got.context, want.context);
            QCOMPARE(got.order, want.order);
        }
        // A null QString equals an empty one, so the comparison in the loop cannot tell them
        // apart; only isNull shows that the empty error text came back as present.
        QVERIFY(read.entries[0].item.lastError.has_value() && !read.entries[1].item.lastError->detail.isNull());
        QVERIFY(!read.entries[2].item.lastError.has_value());
    }

    // A journal an earlier version wrote kept an item's last error as its text alone:
    // it opens, gains the columns of the error's kind, and its texts read back as the
    // errors they were (the two the pipeline records by name; any other as its words).
    void errorsFromBeforeKindsReadBack_data()
    {
        QTest::addColumn<QVariant>("storedText");
        QTest::addColumn<std::optional<AppError>>("expected");
        // A null QVariant of string type is bound as SQL NULL, which is how a row without an error
        // looks.
        QTest::addRow("none") << QVariant(QMetaType(QMetaType::QString)) << std::optional<AppError>();
        QTest::addRow("not ready") << QVariant(QStringLiteral("File not ready (timeout)."))
                                   << std::optional<AppError>(AppError{ErrorKind::fileNotReady, {}, {}, 0, false});
        QTest::addRow("not confirmed") << QVariant(QStringLiteral("confirmUpload returned false."))
                                       << std::optional<AppError>(AppError{ErrorKind::notConfirmed, {}, {}, 0, false});
        QTest::addRow("other words") << QVariant(QStringLiteral("HTTP 503"))
                                     << std::optional<AppError>(failure(QStringLiteral("HTTP 503")));
    }
    void errorsFromBeforeKindsReadBack()
    {
        // Builds the old file out of a new one: three rows are written in today's format, the
        // columns for kind, path and code are dropped, the stored text is put into every row, and
        // the version is set back to 2.
        QFETCH(QVariant, storedText);
        QFETCH(std::optional<AppError>, expected);
        writeThreeRows(path_);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("downgrade"));
            db.setDatabaseName(path_);
            QVERIFY(db.open());
            QSqlQuery query(db);
            for (const char* column : {"last_error_kind", "last_error_path", "last_error_code"}) {
                QVERIFY2(query.exec(QStringLiteral("ALTER TABLE items DROP COLUMN %1").arg(QLatin1String(column))),
                         qPrintable(query.lastError().text()));
            }
            QVERIFY(query.prepare(QStringLiteral("UPDATE items SET last_error = ?")));
            query.addBindValue(storedText);
            QVERIFY(query.exec());
            QVERIFY(query.exec(QStringLiteral("PRAGMA user_version=2")));
            db.close();
        }
        // Only after the block above, once the handle and the query are gone.
        QSqlDatabase::removeDatabase(QStringLiteral("downgrade"));

        const JournalContents read = readJournal(path_);
        QCOMPARE(read.error, std::nullopt);
        QCOMPARE(read.entries.size(), std::size_t(3));
        for (const JournalEntry& entry : read.entries) {
            QCOMPARE(entry.item.lastError, expected);
        }
        // Written again with the kind from now on.
        UploadJournal journal(path_);
        QVERIFY(openJournal(journal));
        // The entry that was read is adopted before its change is recorded. The check at the end
        // looks at the first entry, so the change must land on that row and not behind the other
        // two.
        journal.adopt(read.entries[0]);
        UploadQueueItem changed = read.entries[0].item;
        // Detail and code are both filled, so reading this error back needs the new columns as
        // well as the old text.
        changed.lastError = AppError{ErrorKind::serviceStatus, QStringLiteral("PUT https://s/x"), {}, 502, false};
        journal.recordItem(changed);
        journal.flush().waitForFinished();
        QCOMPARE(readJournal(path_).entries[0].item.lastError, changed.lastError);
    }

    void doneAndTakenOverItemsLeave()
    {
        {
            UploadJournal journal(path_);
            QVERIFY(openJournal(journal));
            journal.setContext({"/w", "/w", "evt", std::nullopt});
            UploadQueueItem a = journalItem("/w/a.jpg", 2000, UploadStatus::queued, kStart);
            UploadQueueItem b = journalItem("/w/b.jpg", 2000, UploadStatus::queued, kStart.addSecs(1));
            journal.recordItem(a);
            journal.recordItem(b);
            // Both rows are in the file before the next changes, so the takeover and the removal
            // have to act on written rows and not merely on pending ones.
            journal.flush().waitForFinished();
            // A newer version of a takes its item over; b is uploaded.
            journal.setContext({"/other", "/other", "evt-x", std::nullopt});
            UploadQueueItem a2 = journalItem("/w/a.jpg", 3000, UploadStatus::queued, kStart);
            // The second argument is the former id. The new id ends in |3000|1750000003123 instead
            // of |2000|1750000002123, so without the former id nothing would link the new item to
            // the old row.
            journal.recordItem(a2, a.id);
            b.status = UploadStatus::done;
            journal.recordItem(b);
        }
        const JournalContents read = readJournal(path_);
        // Three items were recorded and one row remains: b left because it was done, and the old
        // version of a was replaced.
        QCOMPARE(read.entries.size(), 1u);
        QCOMPARE(read.entries[0].item.sizeBytes, 3000);
        QCOMPARE(read.entries[0].order, 1); // a's place
        QCOMPARE(read.entries[0].context.linkId, QStringLiteral("evt")); // a's watching
    }

    void orderGoesOnAcrossSessions()
    {
        writeThreeRows(path_);
        UploadJournal journal(path_);
        QVERIFY(openJournal(journal));
        QCOMPARE(journal.entriesAtOpen().size(), 3u);
        // Created at the same kStart as the three rows before it, so the time cannot decide who
        // comes last; the order number has to go on from 3 to 4.
        journal.recordItem(journalItem("/w/new.jpg", 5000, UploadStatus::queued, kStart));
        journal.flush().waitForFinished();
        const JournalContents read = readJournal(path_);
        QCOMPARE(read.entries.size(), 4u);
        QCOMPARE(read.entries.back().item.fileName, QStringLiteral("new.jpg"));
        QCOMPARE(read.entries.back().order, 4);
    }

    // A writer killed at random instants, over and over: every time, the file opens and
    // holds whole batches only (all rows of one batch carry the same generation).
    // A name byte that is not UTF-8 is held as a lone surrogate in the id; bound as
    // text, SQLite swallowed the unit after it, so the id changed and two names that
    // differ only there became one.
    void idsOfNamesThatAreNotUtf8ComeBack_data()
    {
        // Each pair shares everything up to and including the bad bytes, so an id that loses what
        // follows them would make the two names collide.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("twin"); // differs from `name` only after a byte that is not UTF-8
        QTest::addRow("Latin-1 letter, then a letter") << QByteArray("/w/caf\xe9s.jpg") << QByteArray("/w/caf\xe9t.jpg");
        // The literal is split because a hex escape takes every hex digit that follows: "\xff1"
        // would be read as one escape and not as a byte and the digit 1.
        QTest::addRow("stray byte, then a digit") << QByteArray("/w/IMG_\xff" "1.jpg") << QByteArray("/w/IMG_\xff" "2.jpg");
        QTest::addRow("run of bad bytes, then a dot") << QByteArray("/w/\xff\xfe\xfd.jpg") << QByteArray("/w/\xff\xfe\xfd_.jpg");
        // These three bytes are U+D800 put through the UTF-8 scheme. Valid UTF-8 has no
        // surrogates, so they count as bad bytes although their pattern looks well formed.
        QTest::addRow("encoded surrogate, then a letter") << QByteArray("/w/a\xed\xa0\x80" "b.jpg")
                                                          << QByteArray("/w/a\xed\xa0\x80" "c.jpg");
        // The first two bytes of a three-byte sequence, with a letter where the third should be.
        QTest::addRow("cut sequence, then a letter") << QByteArray("/w/\xe2\x82" "x.jpg") << QByteArray("/w/\xe2\x82" "y.jpg");
        // The emoji lies outside the basic plane and is itself a surrogate pair in UTF-16, so the
        // id has a lone surrogate directly before a proper pair.
        QTest::addRow("bad byte, then a camera emoji") << QByteArray("/w/\xff\xf0\x9f\x93\xb7.jpg")
                                                       << QByteArray("/w/\xff\xc3\xa9.jpg");
        QTest::addRow("bad folder, then the separator") << QByteArray("/w/sub\xe9/a.jpg") << QByteArray("/w/sub\xe9" "b/a.jpg");
    }

    void idsOfNamesThatAreNotUtf8ComeBack()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, twin);
        std::vector<QString> ids;
        {
            UploadJournal journal(path_);
            QVERIFY(openJournal(journal));
            for (const QByteArray& nativePath : {name, twin}) {
                UploadQueueItem item = journalItem(nativePath, 4096, UploadStatus::queued, kStart);
                // journalItem builds its id from the decoded text, where bad bytes have already
                // been replaced. The fingerprint is made from the raw bytes, so this id is the
                // kind that has to survive the file.
                item.id = makeFingerprint(nativePath, item.sizeBytes, item.modifiedMs);
                ids.push_back(item.id);
                journal.recordItem(item);
            }
        }
        // Checks the premise: with equal ids the two items would be one row and the rest would
        // prove nothing.
        QVERIFY(ids[0] != ids[1]);
        const JournalContents read = readJournal(path_);
        QCOMPARE(read.entries.size(), std::size_t(2));
        QCOMPARE(read.entries[0].item.id, ids[0]);
        QCOMPARE(read.entries[1].item.id, ids[1]);

        // And the id read back finds its row again.
        {
            UploadJournal journal(path_);
            QVERIFY(openJournal(journal));
            journal.remove(read.entries[0].item.id);
        }
        const JournalContents after = readJournal(path_);
        // One row fewer, and it is the twin that stays. An id altered on the way would have
        // matched no row and left two, or matched the wrong one.
        QCOMPARE(after.entries.size(), std::size_t(1));
        QCOMPARE(after.entries[0].item.id, ids[1]);
    }

    // A journal from before kept ids as text: they read back, and a change finds its row.
    void idsKeptAsTextReadBack()
    {
        // Rewrites the ids of a finished journal as text and sets the version back to 3, then
        // checks that reading and removing both still work with them.
        writeThreeRows(path_);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("text-ids"));
            db.setDatabaseName(path_);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("UPDATE items SET id = CAST(id AS TEXT)")));
            QVERIFY(query.exec(QStringLiteral("PRAGMA user_version=3")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("text-ids"));
        // Built with the same path, size and time as the first row of writeThreeRows, so its id,
        // /w/f0.jpg|2000|1750000002123, must match that row.
        const UploadQueueItem first = journalItem("/w/f0.jpg", 2000, UploadStatus::queued, kStart);
        {
            UploadJournal journal(path_);
            QVERIFY(openJournal(journal));
            QCOMPARE(journal.entriesAtOpen().size(), std::size_t(3));
            QCOMPARE(journal.entriesAtOpen()[0].item.id, first.id);
            journal.remove(first.id);
        }
        const JournalContents read = readJournal(path_);
        QCOMPARE(read.entries.size(), std::size_t(2));
        // Two rows could also remain if the wrong one had gone; this makes sure that it was the
        // first.
        QVERIFY(read.entries[0].item.id != first.id);
    }

    // The journal names every pending photo and its event: its owner alone reads it,
    // also a file an earlier version left open to all, and one moved aside.
    void journalIsPrivate_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addRow("new") << "";
        QTest::addRow("left readable to all") << "readable";
        QTest::addRow("unreadable, moved aside") << "garbage";
    }

    void journalIsPrivate()
    {
        // Puts the file into the wanted starting state, opens a journal on it, writes one row, and
        // then looks at the mode bits of the folder and of every file the journal uses.
        QFETCH(QString, before);
        const QString folder = QFileInfo(path_).absolutePath();
        // Gives the permission bits without the file type, or -1 when there is nothing at the
        // path, so that a missing file fails the comparison with 0600.
        const auto modeOf = [](const QString& file) {
            struct stat status {};
            return ::stat(QFile::encodeName(file).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
        };
        if (before == QLatin1String("readable")) {
            writeThreeRows(path_);
            // Opens folder and file to others only after the journal has closed, so the private
            // modes expected below must come from opening it again.
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            QCOMPARE(::chmod(QFile::encodeName(path_).constData(), 0644), 0);
        } else if (before == QLatin1String("garbage")) {
            QVERIFY(QDir().mkpath(folder));
            QFile file(path_);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, 'g'));
            file.close();
            // The garbage is readable to all before it is moved aside, so the moved file has to be
            // tightened too and not just renamed.
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        UploadJournal journal(path_);
        QVERIFY(openJournal(journal));
        QVERIFY(journal.isPersistent());
        journal.recordItem(journalItem("/w/private.jpg", 2048, UploadStatus::queued, kStart));
        journal.flush().waitForFinished();

        QCOMPARE(modeOf(folder), 0700);
        // The write-ahead log and the shared-memory file sit beside the database while a
        // connection is open, and SQLite normally removes them on the last close. They are
        // therefore checked while the journal is still alive and has written a row.
        QStringList files{path_, path_ + QStringLiteral("-wal"), path_ + QStringLiteral("-shm")};
        if (journal.error() && !journal.error()->movedTo.isEmpty()) {
            files.append(journal.error()->movedTo);
        }
        // Database, log and shared memory make three, and the file moved aside makes a fourth.
        // Without this count, a move that was never reported would go unnoticed by the loop.
        QCOMPARE(files.size(), before == QLatin1String("garbage") ? 4 : 3);
        for (const QString& file : std::as_const(files)) {
            QVERIFY2(modeOf(file) == 0600, qPrintable(QStringLiteral("%1: %2").arg(file).arg(modeOf(file), 0, 8)));
        }
    }

    // The scanner's snapshot: raw names (not UTF-8) and stamps come back per watched
    // folder; a later one replaces the earlier; forgetting one leaves the others.
    void knownFilesComeBackPerFolder()
    {
        KnownFiles first;
        first[QByteArray("/media/card/")].insert(QByteArray("caf\xe9.jpg"), FileStamp{4096, 1'750'000'000'123});
        // Size zero and a time before 1970 are legal values and must not be taken for "no stamp".
        first[QByteArray("/media/card/sub\xff/")].insert(QByteArray("a.mp4"), FileStamp{0, -5});
        KnownFiles other;
        other[QByteArray("/home/p/")].insert(QByteArray("x.jpg"), FileStamp{1, 2});
        {
            UploadJournal journal(path_);
            QVERIFY(openJournal(journal));
            // A folder that was never kept gives nullopt, which is not the same as an empty list.
            // The answer is a future, and result() waits for it.
            QCOMPARE(journal.knownFiles("/media/card").result(), std::nullopt);
            journal.keepKnownFiles("/home/p", other);
            // First given the wrong list on purpose: if the next call merged instead of replacing,
            // the entry for /home/p/ would still be in the list read back below.
            journal.keepKnownFiles("/media/card", other);
            journal.keepKnownFiles("/media/card", first);
        }
        UploadJournal journal(path_);
        QVERIFY(openJournal(journal));
        QCOMPARE(journal.knownFiles("/media/card").result(), std::optional(first));
        QCOMPARE(journal.knownFiles("/home/p").result(), std::optional(other));
        journal.forgetKnownFiles("/home/p");
        QCOMPARE(journal.knownFiles("/home/p").result(), std::nullopt);
        QCOMPARE(journal.knownFiles("/media/card").result(), std::optional(first));
    }

    // A poll that found one new photo in a large tree writes that photo's row, not
    // the list again: the log grows by a few pages, and the list reads back whole.
    void aNewFileWritesOnlyWhatChanged()
    {
        // Forty folders with a hundred files each give 4000 entries, enough for a rewrite of the
        // list to stand out in the size of the log.
        KnownFiles files;
        for (int folder = 0; folder < 40; ++folder) {
            FolderFiles& table = files[QByteArray("/media/card/") + QByteArray::number(folder) + '/'];
            for (int file = 0; file < 100; ++file) {
                table.insert(QByteArray("IMG_") + QByteArray::number(file) + ".jpg",
                             FileStamp{4096 + file, 1'750'000'000'000 + file, 0, 0});
            }
        }
        // New pages are appended to the write-ahead log, so its growth shows how much a change
        // wrote.
        const QString log = path_ + QStringLiteral("-wal");
        UploadJournal journal(path_);
        QVERIFY(openJournal(journal));
        journal.keepKnownFiles("/media/card", files);
        journal.flush().waitForFinished();
        const qint64 before = QFileInfo(log).size();
        // 40 * 100 * 20 is 80,000 bytes, or 20 for each file. This makes sure the starting size
        // really includes the list.
        QVERIFY(before > 40 * 100 * 20); // the whole list went in once

        // As the scanner does it: one folder's table is new, the others are shared.
        KnownFiles next = files;
        next[QByteArray("/media/card/7/")].insert(QByteArray("IMG_new.jpg"), FileStamp{5000, 1'760'000'000'000, 0, 0});
        // A removal goes along with the insertion, since a file that has gone must also leave the
        // list without a full rewrite.
        next[QByteArray("/media/card/9/")].remove(QByteArray("IMG_3.jpg"));
        journal.keepKnownFiles("/media/card", next);
        journal.flush().waitForFinished();
        const qint64 grown = QFileInfo(log).size() - before;
        // Writing the list again would add some 80,000 bytes, about ten times this limit of 8,192.
        // Growth of zero fails too, since the change has to reach the log.
        QVERIFY2(grown > 0 && grown <= 8 * 1024, qPrintable(QString::number(grown)));
        QCOMPARE(journal.knownFiles("/media/card").result(), std::optional(next));
    }

    void killedWriterLeavesAnOpenableJournal()
    {
        // The fixed seed gives the same series of delays in every run; where in its work the
        // writer is hit still varies.
        QRandomGenerator random(20260601);
        int generationsSeen = 0;
        // All rounds use the same file, so each writer starts from what the killed one before it
        // left behind.
        for (int round = 0; round < 12; ++round) {
            QProcess writer;
            writer.setProgram(QCoreApplication::applicationFilePath());
            writer.setArguments({QStringLiteral("--journal-writer"), path_});
            writer.start();
            QVERIFY(writer.waitForStarted());
            if (round > 0) { // round 0 dies while it opens (or creates) the file
                // The writer prints "ready" only once its journal is open, so from round 1 on the
                // kill comes after opening.
                QVERIFY(writer.waitForReadyRead(10000));
            }
            QTest::qWait(int(random.bounded(5, 300)));
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(10000));

            const JournalContents read = readJournal(path_);
            QVERIFY2(!read.error, qPrintable(read.error ? read.error->text() : QString()));
            QVERIFY(read.persistent);
            // A writer killed before its first batch was complete leaves no rows, which is a valid
            // state but has no generation to check.
            if (read.entries.empty()) {
                continue;
            }
            const std::int64_t generation = read.entries.front().item.attempts;
            // Generation 7 must show 41 rows and generation 8 only 40. Since the number changes
            // with each batch, a mix of two batches shows up here or in the loop below.
            QCOMPARE(read.entries.size(), 40u + std::size_t(generation % 2)); // the odd ones carry one more
            for (const JournalEntry& entry : read.entries) {
                QCOMPARE(entry.item.attempts, generation);
                // The generation is stored a second time as text, so a row with only some of its
                // columns renewed would be noticed.
                QCOMPARE(entry.item.lastError, std::optional<AppError>(failure(QStringLiteral("generation %1").arg(generation))));
            }
            generationsSeen = std::max<int>(generationsSeen, int(generation));
        }
        QVERIFY(generationsSeen > 0); // the writer got past its first batch
        // A journal found corrupt is moved to a name with "unreadable" in it; none may exist,
        // since a kill must never make a good file look damaged.
        QVERIFY(QDir(QFileInfo(path_).absolutePath()).entryList({QStringLiteral("*unreadable*")}).isEmpty());
    }

    void unusableJournal_data()
    {
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<bool>("movedAside");
        QTest::addColumn<bool>("persistent");
        using Kind = ErrorKind;
        // The lambda is wrapped explicitly because the column holds a std::function and QtTest
        // requires the exact type. A QVERIFY inside leaves only the lambda, so the test asks
        // afterwards whether the arrangement failed.
        QTest::addRow("garbage bytes") << Arrange([](Spot& spot) {
            QFile file(spot.path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("these are not the bytes of a database ").repeated(200));
        }) << Kind::journalCorrupt << true << true;
        QTest::addRow("scrambled pages") << Arrange([](Spot& spot) {
            writeThreeRows(spot.path);
            QByteArray bytes = readAll(spot.path);
            QVERIFY(bytes.size() >= 8192);
            // Starts at byte 4096, so the SQLite header at the front stays intact: the file still
            // passes for a database and the damage lies further in.
            for (qsizetype i = 4096; i < bytes.size(); ++i) {
                bytes[i] = char(i * 7);
            }
            QFile file(spot.path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }) << Kind::journalCorrupt << true << true;
        QTest::addRow("another schema") << Arrange([](Spot& spot) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
            db.setDatabaseName(spot.path);
            QVERIFY(db.open());
            // A valid database with a table of the right name but without the columns an item
            // needs, so neither the file format nor the table name gives it away.
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE items (id TEXT)")));
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=1")));
            db.close();
            // There is no inner block here, so the handle is emptied by hand before the connection
            // is removed.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
        }) << Kind::journalCorrupt << true << true;
        QTest::addRow("newer version") << Arrange([](Spot& spot) {
            writeThreeRows(spot.path);
            // One above the version this code writes. The file itself is sound, so it must stay
            // where it is and not be treated as corrupt.
            setUserVersion(spot.path, JournalStore::kSchemaVersion + 1);
        }) << Kind::journalTooNew << false << false;
        QTest::addRow("locked by another writer") << Arrange([](Spot& spot) {
            writeThreeRows(spot.path);
            spot.locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
            spot.locker->setDatabaseName(spot.path);
            QVERIFY(spot.locker->open());
            // The transaction is left open on purpose: it holds the write lock until the end of
            // the test, where it is rolled back.
            QVERIFY(QSqlQuery(*spot.locker).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        }) << Kind::journalLocked << false << false;
        QTest::addRow("folder is a file") << Arrange([](Spot& spot) {
            QFile blocker(QFileInfo(spot.path).absolutePath() + QStringLiteral("/plain-file"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            // The path now leads through an ordinary file, so the journal's folder can be neither
            // found nor created.
            spot.path = blocker.fileName() + QStringLiteral("/journal.sqlite");
        }) << Kind::journalUnwritable << false << false;
        QTest::addRow("file is a folder") << Arrange([](Spot& spot) { QVERIFY(QDir().mkpath(spot.path)); })
                                          << Kind::journalUnwritable << false << false;
    }

    // Arranges the obstacle, opens a journal on it, and checks three things: the error that is
    // reported, what became of the old bytes, and that recording afterwards raises no failure.
    void unusableJournal()
    {
        QFETCH(Arrange, arrange);
        QFETCH(ErrorKind, kind);
        QFETCH(bool, movedAside);
        QFETCH(bool, persistent);

        QDir().mkpath(QFileInfo(path_).absolutePath());
        Spot spot{path_, std::nullopt};
        arrange(spot);
        // A failed check inside the arrangement has returned only from the lambda; without this
        // the test would go on with a state that was never set up.
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString path = spot.path;
        std::optional<QSqlDatabase>& locker = spot.locker;
        // Taken after the arrangement and before the journal opens, as the measure for "nothing
        // was changed". It stays empty when the path holds a folder or nothing, and the comparison
        // further down is then skipped.
        const QByteArray before = QFileInfo(path).isFile() ? readAll(path) : QByteArray();

        UploadJournal journal(path);
        QVERIFY(openJournal(journal));
        QVERIFY(journal.error());
        QCOMPARE(journal.error()->kind, kind);
        QCOMPARE(journal.error()->path, path);
        QVERIFY(!journal.error()->text().isEmpty());
        QVERIFY(journal.entriesAtOpen().empty());
        // True where the bad file was moved aside and a new one took its place; false where the
        // journal goes on in memory only.
        QCOMPARE(journal.isPersistent(), persistent);

        if (movedAside) {
            // Never deleted: the same bytes sit beside, under a time-stamped name.
            const QString moved = journal.error()->movedTo;
            QVERIFY(moved.startsWith(path + QStringLiteral(".unreadable-")));
            QCOMPARE(readAll(moved), before);
            QVERIFY(journal.error()->text().contains(moved));
        } else {
            QVERIFY(journal.error()->movedTo.isEmpty());
            if (!before.isEmpty()) {
                QCOMPARE(readAll(path), before);
            }
        }

        // Whatever happened, recording goes on without a fault.
        QSignalSpy failed(&journal, &UploadJournal::failed);
        journal.recordItem(journalItem("/w/after.jpg", 2048, UploadStatus::queued, kStart));
        journal.flush().waitForFinished();
        // Lets signals that are still queued reach the spy before it is counted.
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 0);
        if (persistent) {
            locker.reset();
            // Just the item recorded above: the fresh file starts empty and takes nothing over
            // from the one moved aside.
            QCOMPARE(readJournal(path).entries.size(), 1u);
        }
        if (locker) {
            // Releases the lock first, then the connection and its handle, so that the name can be
            // removed and the file read again.
            QSqlQuery(*locker).exec(QStringLiteral("ROLLBACK"));
            locker->close();
            locker.reset();
            QSqlDatabase::removeDatabase(QStringLiteral("locker"));
            // Nothing of the held file was lost.
            QCOMPARE(readJournal(path).entries.size(), 3u);
        }
    }
};

// The child of killedWriterLeavesAnOpenableJournal: rewrites 40 rows (41 on odd
// generations) per event-loop turn, each batch with its generation, until killed.
int runJournalWriter(const QString& path)
{
    UploadJournal journal(path);
    if (!openJournal(journal) || !journal.isPersistent()) {
        // An exit without "ready" makes the parent's wait for output fail, so a writer without a
        // usable file does not pass for a killed one.
        return 2;
    }
    std::int64_t generation = 0;
    for (const JournalEntry& entry : journal.entriesAtOpen()) {
        // Goes on from the highest generation in the file. Starting again at 1 in each round would
        // make new batches look like older ones.
        generation = std::max(generation, entry.item.attempts);
    }
    // Qt::endl also flushes; without that the word could stay in the buffer while the parent waits
    // for it.
    QTextStream(stdout) << "ready" << Qt::endl;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++generation;
        for (int i = 0; i < 41; ++i) {
            // The 200 letters make each path long, so the paths of one batch alone come to more
            // than 8,000 bytes and the batch does not fit into a single small write.
            UploadQueueItem item = journalItem(QByteArray("/w/") + QByteArray::number(i) + QByteArray(200, 'p') + ".jpg",
                                               2000 + i, UploadStatus::failed, kStart);
            item.attempts = generation;
            item.lastError = failure(QStringLiteral("generation %1").arg(generation));
            // Row 40 is recorded on odd generations and removed on even ones, so a batch holds a
            // deletion as well as updates and the row count tells which batch was written last.
            if (i < 40 || generation % 2 == 1) {
                journal.recordItem(item);
            } else {
                journal.remove(item.id);
            }
        }
    });
    // An interval of zero fires whenever the event loop is idle. The lambda records a whole batch
    // without returning to the loop, so a batch is never split between two turns.
    tick.start(0);
    return QCoreApplication::exec();
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The killed-writer test starts this same program with the switch and the journal's path,
    // three arguments counting the program name. Any other call runs the tests.
    if (argc == 3 && QByteArray(argv[1]) == "--journal-writer") {
        return runJournalWriter(QString::fromLocal8Bit(argv[2]));
    }
    TestUploadJournal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "upload_journal_test.moc"
