// The status screen's lines about the upload journal, in both languages, from a real
// controller on a real journal file.

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "core/journal/upload_journal.h"
#include "features/status/journal_notices.h"
#include "l10n/app_localizations.h"
#include "run_task.h"
#include "test_registry.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace lumora;
using namespace lumora::test;

// Writes a journal with two waiting uploads, then starts a controller on the same file and
// compares the notices it gives in English and German. One data row leaves the file as written and
// expects the count of waiting uploads; the other raises the file's version first and expects the
// line about a newer app. The seeding and any version change must be finished before the
// controller is created, and the notices are read only after its first change signal.
class JournalNoticesTest : public QObject {
    Q_OBJECT

private:
    // The journal is a local object, so it is gone before the controller opens the same file.
    static void seed(const QString& path, int items)
    {
        UploadJournal journal(path);
        QSignalSpy opened(&journal, &UploadJournal::opened);
        journal.open();
        // Opening finishes later, through the event loop, and the items are recorded only after
        // that.
        QVERIFY(opened.wait(10000));
        // The folder named here is the one the "waiting for /media/card" notice repeats.
        journal.setContext({"/media/card", QStringLiteral("/media/card"), QStringLiteral("evt-1"), std::nullopt});
        for (int i = 0; i < items; ++i) {
            UploadQueueItem item;
            // The running number keeps the ids apart: "/media/card/0.jpg|2000|1" and
            // "/media/card/1.jpg|2000|1".
            item.id = QStringLiteral("/media/card/%1.jpg|2000|1").arg(i);
            item.path = QStringLiteral("/media/card/%1.jpg").arg(i);
            item.nativePath = item.path.toUtf8();
            item.fileName = QStringLiteral("%1.jpg").arg(i);
            item.createdAt = item.updatedAt = QDateTime::currentDateTime();
            journal.recordItem(item);
        }
    }

private Q_SLOTS:
    void notices_data()
    {
        QTest::addColumn<bool>("tooNew");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        QTest::addRow("waiting uploads") << false
                                         << "2 uploads from an earlier session are waiting for /media/card"
                                         << "2 Uploads aus einer früheren Sitzung warten auf /media/card";
        QTest::addRow("newer journal")
            << true
            << "The upload journal %1 was written by a newer version of the app. It was left as it is; this session "
               "keeps its uploads in memory only."
            << "Das Upload-Journal %1 stammt von einer neueren Version der App. Es bleibt unverändert; diese Sitzung "
               "hält ihre Uploads nur im Speicher.";
    }

    void notices()
    {
        QFETCH(bool, tooNew);
        QFETCH(QString, english);
        QFETCH(QString, german);
        ControllerFixture fixture;
        const QString path = fixture.dir.filePath(QStringLiteral("state/journal.sqlite"));
        seed(path, 2);
        if (tooNew) {
            {
                // The inner block ends the handle's life before removeDatabase, because Qt wants
                // no handle left on a connection being removed.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
                db.setDatabaseName(path);
                QVERIFY(db.open());
                // SQLite keeps user_version in the database file itself, so the controller meets
                // 99 when it opens the journal.
                QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=99")));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        }
        AppController::Dependencies deps = fixture.dependencies();
        deps.journalPath = path;
        AppController controller(deps);
        QSignalSpy changed(&controller, &AppController::changed);
        QVERIFY(changed.wait(10000)); // the journal has opened
        const QStringList en = journalNotices(controller, lookupAppLocalizations(QStringLiteral("en")));
        const QStringList de = journalNotices(controller, lookupAppLocalizations(QStringLiteral("de")));
        // Comparing whole lists also proves that there is exactly one notice. The waiting row has
        // no %1, so arg leaves its text unchanged.
        QCOMPARE(en, QStringList{english.arg(path)});
        QCOMPARE(de, QStringList{german.arg(path)});
    }
};

LUMORA_REGISTER_TEST(JournalNoticesTest)

#include "journal_notices_test.moc"
