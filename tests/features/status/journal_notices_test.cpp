// The status screen's lines about the upload journal, in both languages, from a real
// controller on a real journal file; clearing what an earlier session left waiting.

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "core/journal/journal_store.h"
#include "core/journal/upload_journal.h"
#include "features/status/journal_notices.h"
#include "features/status/status_screen.h"
#include "ui/l10n/app_localizations.h"
#include "run_task.h"
#include "use_language.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace lumora;
using namespace lumora::test;

// Checks the journal texts and the clearing dialog against a file written in advance. Each test
// first lets seed write uploads through one journal and close it, then starts a controller on the
// same path, so those uploads count as left by an earlier session. The journal opens
// asynchronously, so both tests wait for its result before comparing. One test compares the
// generated lines directly; the other clicks through a real screen and finally reads the file
// back. Qt Test runs each test once per row of the matching _data function.
class JournalNoticesTest : public QObject {
    Q_OBJECT

private:
    // All the journal's lines as the status screen shows them.
    static QStringList lines(const AppController& controller)
    {
        // General notices come first, then one line per waiting group. The callers compare the
        // whole list, so a surplus line fails as surely as a missing one.
        QStringList all = journalNotices(controller);
        for (const AppController::WaitingUploads& waiting : controller.uploadsFromEarlierSession()) {
            all.append(waitingUploadsText(waiting));
        }
        return all;
    }

    // Must return void, since QVERIFY expands to a plain return.
    static void seed(const QString& path, int items)
    {
        UploadJournal journal(path);
        // The spy has to be connected before open(), or the signal could pass unseen.
        QSignalSpy opened(&journal, &UploadJournal::opened);
        journal.open();
        QVERIFY(opened.wait(10000));
        // Set before the items are recorded. Both uploads share this card and event, which is why
        // they later form one waiting group, and both names turn up in the expected lines.
        journal.setContext({"/media/card", QStringLiteral("/media/card"), QStringLiteral("evt-1"), std::nullopt});
        for (int i = 0; i < items; ++i) {
            UploadQueueItem item;
            // The index keeps the ids distinct: two items give "/media/card/0.jpg|2000|1" and
            // "/media/card/1.jpg|2000|1", so they count as 2 uploads.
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
        QTest::addColumn<bool>("catalogue"); // the account's events were loaded: the event by its title
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        QTest::addRow("waiting uploads")
            << false << false << "2 uploads from an earlier session are waiting for /media/card and the event evt-1"
            << "2 Uploads aus einer früheren Sitzung warten auf /media/card und das Event evt-1";
        QTest::addRow("waiting uploads, events loaded")
            << false << true
            << "2 uploads from an earlier session are waiting for /media/card and the event Summer Party"
            << "2 Uploads aus einer früheren Sitzung warten auf /media/card und das Event Summer Party";
        // %1 stands for the journal's path, known only once the fixture has its directory. The two
        // seeded uploads are still in the file, yet no waiting line is expected beside this one.
        QTest::addRow("newer journal")
            << true << false
            << "The upload journal %1 was written by a newer version of the app. It was left as it is; this session "
               "keeps its uploads in memory only."
            << "Das Upload-Journal %1 stammt von einer neueren Version der App. Es bleibt unverändert; diese Sitzung "
               "hält ihre Uploads nur im Speicher.";
    }

    void notices()
    {
        QFETCH(bool, tooNew);
        QFETCH(bool, catalogue);
        QFETCH(QString, english);
        QFETCH(QString, german);
        ControllerFixture fixture;
        const QString path = fixture.dir.filePath(QStringLiteral("state/journal.sqlite"));
        seed(path, 2);
        if (tooNew) {
            {
                // A named connection leaves Qt's default one alone. The inner block ends the life
                // of db and of the query before removeDatabase, which warns if a connection is
                // still in use.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
                db.setDatabaseName(path);
                QVERIFY(db.open());
                // user_version is an integer in the SQLite file that SQLite leaves to the
                // application; 99 makes this journal count as newer.
                QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=99")));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        }
        AppController::Dependencies deps = fixture.dependencies();
        deps.journalPath = path;
        AppController controller(deps);
        runTask(controller.initialize()); // opens the journal
        if (catalogue) {
            // The matching event is second, so taking the first title would give Winter Ball and
            // fail: the title has to be found through the id evt-1.
            controller.rememberCatalogue({LumoraEvent{QStringLiteral("Winter Ball"), QStringLiteral("evt-2"), {}},
                                          LumoraEvent{QStringLiteral("Summer Party"), QStringLiteral("evt-1"), {}}});
        }
        // Once the journal has opened, one line says what it holds or why it cannot be kept.
        QTRY_VERIFY_WITH_TIMEOUT(!lines(controller).isEmpty(), 10000);
        // The same controller is asked twice, so its texts must be built in the language installed
        // at the time of the call.
        lookupAppLocalizations("en").install();
        const QStringList en = lines(controller);
        lookupAppLocalizations("de").install();
        const QStringList de = lines(controller);
        QCOMPARE(en, QStringList{english.arg(path)});
        QCOMPARE(de, QStringList{german.arg(path)});
    }

    void clearWaitingUploadsAsksFirst_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        // Used twice: to find the button on the screen and the confirming button in the message
        // box.
        QTest::addColumn<QString>("clear");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("cancel");
        QTest::addRow("en") << "en" << "2 uploads from an earlier session are waiting for /media/card and the event evt-1"
                            << "Clear"
                            << "Clear the 2 uploads from an earlier session waiting for /media/card"
                            << "Clear the 2 uploads from an earlier session that are waiting for /media/card?"
                            << "The files stay where they are, but they will not be uploaded." << "Cancel";
        QTest::addRow("de") << "de" << "2 Uploads aus einer früheren Sitzung warten auf /media/card und das Event evt-1"
                            << "Verwerfen"
                            << "Die 2 Uploads aus einer früheren Sitzung verwerfen, die auf /media/card warten"
                            << "Die 2 Uploads aus einer früheren Sitzung verwerfen, die auf /media/card warten?"
                            << "Die Dateien bleiben, wo sie sind, werden aber nicht hochgeladen." << "Abbrechen";
    }

    // Clear asks first; Cancel keeps the uploads, Clear removes them from the screen
    // and from the journal file.
    void clearWaitingUploadsAsksFirst()
    {
        QFETCH(QString, language);
        QFETCH(QString, line);
        QFETCH(QString, clear);
        QFETCH(QString, name);
        QFETCH(QString, question);
        QFETCH(QString, detail);
        QFETCH(QString, cancel);
        ControllerFixture fixture;
        const QString path = fixture.dir.filePath(QStringLiteral("state/journal.sqlite"));
        seed(path, 2);
        AppController::Dependencies deps = fixture.dependencies();
        deps.journalPath = path;
        auto controller = std::make_shared<AppController>(deps);
        runTask(controller->initialize());
        // Counts groups, not uploads: the 2 seeded files share one context and give 1.
        QTRY_COMPARE(controller->uploadsFromEarlierSession().size(), 1); // once the journal has opened
        QWidget window;
        useLanguage(&window, language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        auto* screen = new StatusScreen(controller, nullptr, &window);
        window.resize(700, 900);
        window.show();
        screen->redraw();

        // Searches the children afresh on each call, so the result never rests on a label found
        // before a redraw.
        auto lineShown = [&] {
            for (QLabel* label : screen->findChildren<QLabel*>()) {
                if (label->text() == line && label->isVisibleTo(screen)) {
                    return true;
                }
            }
            return false;
        };
        auto clearButton = [&]() -> QPushButton* {
            for (QPushButton* button : screen->findChildren<QPushButton*>()) {
                if (button->text() == clear && button->isVisibleTo(screen)) {
                    return button;
                }
            }
            return nullptr;
        };
        // Answers the open question with the button of that text.
        auto answer = [&](const QString& buttonText) {
            // The box must already exist when click() returns, so the screen has to open it
            // without blocking; a nested exec() would never get here.
            QMessageBox* box = screen->findChild<QMessageBox*>();
            QVERIFY(box);
            QTRY_VERIFY(box->isVisible());
            QCOMPARE(box->text(), question);
            QCOMPARE(box->informativeText(), detail);
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == buttonText) {
                    chosen = button;
                }
            }
            QVERIFY(chosen);
            chosen->click();
            // Waits until the box is really gone, or the next answer could find the old one.
            QTRY_VERIFY(!screen->findChild<QMessageBox*>());
        };

        QVERIFY(lineShown());
        QPushButton* button = clearButton();
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), name);

        button->click();
        answer(cancel);
        // The group survives Cancel.
        QCOMPARE(controller->uploadsFromEarlierSession().size(), 1);
        QVERIFY(lineShown());

        clearButton()->click();
        answer(clear);
        // The controller must drop the group at once, while the screen is given time to follow.
        QVERIFY(controller->uploadsFromEarlierSession().isEmpty());
        QTRY_VERIFY(!lineShown());
        QVERIFY(!clearButton());

        // The screen was handed the shared controller, so it goes first; reset() can then release
        // the last reference and end the controller before the file is read.
        delete screen;
        controller.reset(); // writes what the journal still holds
        // A separate store reads the file itself, proving that the entries were deleted and not
        // merely hidden.
        JournalStore reader(QStringLiteral("reader"));
        QVERIFY(reader.open(path).entries.empty());
    }
};

// Supplies main() with the application object that widgets need. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(JournalNoticesTest)

#include "journal_notices_test.moc"
