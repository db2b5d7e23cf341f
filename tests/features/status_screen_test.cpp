// The status screen over a real controller: cards and texts in both languages,
// Start/Pause, errors, the folder dialog after a permission error, coalesced redraws.

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "features/status/counter_chip.h"
#include "features/status/status_screen.h"
#include "platform/folder_dialog.h"
#include "run_task.h"
#include "test_registry.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

using namespace lumora;

namespace {

// Drives the status screen as a user would, over a real AppController: it finds buttons by their
// visible text, clicks them, and compares labels, signals and controller state. Each test creates
// a fixture, saves a setup in it if it needs one, and then builds a Screen, which initializes the
// controller and shows the window, so the setup must be saved first. Work started by a click may
// finish later, so the tests poll with QTRY macros or run the event loop before checking. The
// folder dialog is replaced by a fake that answers at once.
class FakeFolderDialog final : public FolderDialog {
public:
    // Has no co_await, so it never waits for a user: it notes the title and returns whatever
    // answer holds at that moment. Tests must therefore set answer before they click. The recorded
    // titles show how often the dialog was opened.
    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override
    {
        titles.append(title);
        co_return answer;
    }
    // Empty by default, which stands for a cancelled dialog.
    std::optional<QString> answer;
    QStringList titles;
};

// One status screen in a window of the given language, over an initialized controller.
struct Screen {
    // The order matters: initialization finishes before the screen exists, and the window gets its
    // locale before the screen is built as its child, so the first drawing already has the right
    // state and language. Any language other than "en" means German.
    explicit Screen(test::ControllerFixture& fixture, const QString& language)
        : controller(new AppController(fixture.dependencies()))
    {
        test::runTask(controller->initialize());
        window.setLocale(language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        screen = new StatusScreen(controller, {}, dialog, &window);
        window.resize(700, 900);
        window.show();
    }

    // Matches the exact text and skips buttons hidden within the screen. Returns nullptr if none
    // fits, which tests use to prove that a card or action is absent.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* candidate : screen->findChildren<QPushButton*>()) {
            if (candidate->text() == text && candidate->isVisibleTo(screen)) {
                return candidate;
            }
        }
        return nullptr;
    }
    bool shows(const QString& text) const
    {
        for (QLabel* label : screen->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(screen)) {
                return true;
            }
        }
        return false;
    }
    // Unlike the two lookups above, this does not filter by visibility. The texts come in the
    // order of the child widgets, so comparing lists also checks the order of the chips.
    QStringList chips() const
    {
        QStringList texts;
        for (CounterChip* chip : screen->findChildren<CounterChip*>()) {
            texts.append(chip->text());
        }
        return texts;
    }

    std::shared_ptr<AppController> controller;
    std::shared_ptr<FakeFolderDialog> dialog = std::make_shared<FakeFolderDialog>();
    QWidget window;
    // Owned by window as its parent, so it must not be deleted here. The members are destroyed in
    // reverse order, so the window takes the screen down before the struct releases the dialog and
    // controller.
    StatusScreen* screen = nullptr;
};

} // namespace

class StatusScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void incompleteSetupAndEmptyQueue_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts"); // setup text, setup button, headings, empty text
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QString>("startText");
        QTest::addRow("en") << "en"
                            << QStringList{"Setup not completed", "Queue counters", "Last uploads", "No uploads yet"}
                            << QStringList{"Queued: 0", "Uploading: 0", "Done: 0", "Failed: 0"} << "Start";
        QTest::addRow("de") << "de"
                            << QStringList{"Einrichtung nicht abgeschlossen", "Warteschlangen-Zähler", "Letzte Uploads",
                                           "Noch keine Uploads"}
                            << QStringList{"Eingereiht: 0", "Lädt hoch: 0", "Erledigt: 0", "Fehlgeschlagen: 0"}
                            << "Starten";
    }
    void incompleteSetupAndEmptyQueue()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, chips);
        QFETCH(QString, startText);
        test::ControllerFixture fixture;
        // Nothing was saved in the fixture, so the controller starts with an incomplete setup and
        // an empty queue.
        Screen s(fixture, language);
        for (const QString& text : texts) {
            QVERIFY2(s.shows(text), qPrintable(text));
        }
        QCOMPARE(s.chips(), chips);
        QPushButton* setup = s.button(language == "en" ? "Setup" : "Einrichtung");
        QVERIFY(setup != nullptr);
        QCOMPARE(setup->accessibleName(), setup->text());
        QVERIFY(setup->width() >= 220);
        QVERIFY(s.button(startText) == nullptr); // no watching card without setup
        QVERIFY(s.button(language == "en" ? "Retry failed" : "Fehlgeschlagene erneut versuchen") == nullptr);

        // The spy must exist before the click, since it counts only signals sent after its
        // creation.
        QSignalSpy requested(s.screen, &StatusScreen::setupRequested);
        QTest::mouseClick(setup, Qt::LeftButton);
        QCOMPARE(requested.count(), 1);
    }

    void startAndPause_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("paused");   // title, state, button
        QTest::addColumn<QStringList>("watching");
        QTest::addRow("en") << "en" << QStringList{"Watching status", "Paused", "Start"}
                            << QStringList{"Watching status", "Watching", "Pause"};
        QTest::addRow("de") << "de" << QStringList{"Überwachungsstatus", "Pausiert", "Starten"}
                            << QStringList{"Überwachungsstatus", "Überwacht", "Pausieren"};
    }
    void startAndPause()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, paused);
        QFETCH(QStringList, watching);
        test::ControllerFixture fixture;
        // Uses the fixture's own folder, which exists, so that Start can succeed.
        fixture.saveCompleteSetup(fixture.dir.path());
        Screen s(fixture, language);
        QVERIFY(s.shows(paused[0]));
        QVERIFY(s.shows(paused[1]));
        QPushButton* start = s.button(paused[2]);
        QVERIFY(start != nullptr);

        QTest::mouseClick(start, Qt::LeftButton);
        // Starting may finish after the click returns, so the label is polled. The Pause button is
        // looked up only afterwards, when the card shows the new state.
        QTRY_VERIFY(s.shows(watching[1]));
        QVERIFY(s.controller->isWatching());
        QPushButton* pause = s.button(watching[2]);
        QVERIFY(pause != nullptr);
        QCOMPARE(pause->accessibleName(), watching[2]);

        QTest::mouseClick(pause, Qt::LeftButton);
        QTRY_VERIFY(s.shows(paused[1]));
        QVERIFY(!s.controller->isWatching());
    }

    void otherControllerErrorsShowInTheBanner()
    {
        test::ControllerFixture fixture;
        // The folder is never created, so the setup is complete enough to offer Start but starting
        // fails with the missing-folder error.
        fixture.saveCompleteSetup(fixture.dir.filePath("not-there"));
        Screen s(fixture, "en");
        QTest::mouseClick(s.button("Start"), Qt::LeftButton);
        QTRY_VERIFY(s.shows("Watch folder does not exist."));
        QCOMPARE(s.controller->errorCode(), std::optional<QString>(kErrWatchFolderMissing));
        QVERIFY(s.button("Choose folder") == nullptr); // not a permission problem
        QVERIFY(s.button("Start") != nullptr);

        s.window.setLocale(QLocale(QLocale::German));
        // Redraws directly instead of waiting for a notification. The controller's error has not
        // changed; only its wording must follow the window's new locale.
        s.screen->redraw();
        QVERIFY(s.shows("Überwachter Ordner existiert nicht."));
    }

    void burstOfNotificationsCostsOneRedraw()
    {
        test::ControllerFixture fixture;
        Screen s(fixture, "en");
        // Created after the screen is built, so the first drawing is not counted.
        QSignalSpy redrawn(s.screen, &StatusScreen::redrawn);
        for (int i = 0; i < 10000; ++i) {
            Q_EMIT s.controller->changed();
        }
        // No event loop has run since the loop began, so any redraw counted here would have been
        // made inside the signal itself, 10000 times over.
        QCOMPARE(redrawn.count(), 0);
        // The state changes after the notifications: the one redraw still shows it.
        AppSettings complete = s.controller->settings();
        // These three values complete the setup, which makes the watching card appear; its title
        // is checked at the end.
        complete.watchFolder = fixture.dir.path();
        complete.apiKey = QStringLiteral("key-123");
        complete.linkId = QStringLiteral("event-1");
        test::runTask(s.controller->saveSettings(complete));
        QTRY_COMPARE(redrawn.count(), 1);
        // Runs the loop once more so that a second queued redraw would show up in the count.
        QCoreApplication::processEvents();
        QCOMPARE(redrawn.count(), 1);
        QVERIFY(s.shows("Watching status"));
    }

    void permissionCardAndFolderDialog()
    {
        if (::geteuid() == 0) {
            // Root may list any folder: run this test as an unprivileged user.
            const QString setpriv = QStandardPaths::findExecutable("setpriv");
            if (setpriv.isEmpty()) {
                QSKIP("setpriv is missing: a denied folder cannot be made for root");
            }
            QProcess child;
            child.setProcessChannelMode(QProcess::MergedChannels);
            // Runs this same program again for this one test, as user and group 65534. The extra
            // groups are dropped too, because one of them could still grant access. The child is
            // no longer root, so it skips this branch and does not start another child.
            child.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups",
                                  QCoreApplication::applicationFilePath(), "-class", "StatusScreenTest",
                                  "permissionCardAndFolderDialog"});
            QVERIFY(child.waitForFinished(60000));
            const QByteArray output = child.readAll();
            QVERIFY2(child.exitCode() == 0, output.constData());
            // Exit code 0 is not enough, because a skipped test also ends with 0. Only the PASS
            // line shows that the child really ran the checks.
            QVERIFY2(output.contains("PASS   : StatusScreenTest::permissionCardAndFolderDialog()"), output.constData());
            return;
        }
        test::ControllerFixture fixture;
        QVERIFY(fixture.dir.isValid());
        const QString locked = fixture.dir.filePath("locked");
        QVERIFY(QDir().mkpath(locked));
        // Removes every permission bit. The folder still exists but cannot be listed, so the
        // result is the no-access error and not the missing-folder one.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        fixture.saveCompleteSetup(locked);
        Screen s(fixture, "de");

        QTest::mouseClick(s.button("Starten"), Qt::LeftButton);
        QTRY_VERIFY(s.shows("Kein Zugriff auf den überwachten Ordner. Bitte Ordner erneut auswählen."));
        QCOMPARE(s.controller->errorCode(), std::optional<QString>(kErrWatchFolderNoAccess));
        QVERIFY(s.button("Starten") != nullptr);
        QPushButton* choose = s.button("Ordner wählen");
        QVERIFY(choose != nullptr);

        // Cancelled: nothing changes.
        s.dialog->answer = std::nullopt;
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(s.dialog->titles, QStringList{"Select watch folder"});
        // Lets anything still queued after the cancelled dialog run first, so the checks below
        // would notice a late change.
        QCoreApplication::processEvents();
        QCOMPARE(s.controller->settings().watchFolder, std::optional<QString>(locked));
        QVERIFY(s.button("Ordner wählen") != nullptr);

        // Chosen: saved, the error cleared, the card gone; watching is not started.
        const QString other = fixture.dir.filePath("other");
        QVERIFY(QDir().mkpath(other));
        s.dialog->answer = other;
        QTest::mouseClick(choose, Qt::LeftButton);
        // The card disappears once the new folder is taken over, so this wait comes before the
        // checks of settings, preferences and error.
        QTRY_VERIFY(s.button("Ordner wählen") == nullptr);
        QCOMPARE(s.controller->settings().watchFolder, std::optional<QString>(other));
        // Reads the stored preference as well, since the controller's settings alone would not
        // show that the choice was saved.
        QCOMPARE(fixture.preferences->text("watch_folder"), std::optional<QString>(other));
        QCOMPARE(s.controller->errorCode(), std::optional<QString>());
        QVERIFY(!s.controller->isWatching());
        // Gives the owner access again so that the folder can be entered when the fixture's
        // directory is cleaned up.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
};

// Registers the class instead of defining a main. The permission test names this class in its
// -class argument and in the PASS line it expects, so a rename must change those strings too.
LUMORA_REGISTER_TEST(StatusScreenTest)
#include "status_screen_test.moc"
