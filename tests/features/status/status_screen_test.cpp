// The status screen over a real controller: cards and texts in both languages,
// Start/Pause, errors, the folder dialog after a permission error, coalesced redraws.

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "features/status/counter_chip.h"
#include "features/status/status_screen.h"
#include "platform/folder_dialog.h"
#include "privileges.h"
#include "run_task.h"
#include "use_language.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;

namespace {

// Stands in for the folder dialog without opening a window. Calls record their arguments, and the
// returned task is already finished when the call returns: QCoro starts a task eagerly and the
// body has no co_await. Tests can therefore check the recorded lists right after a click.
class FakeFolderDialog final : public FolderDialog {
public:
    QCoro::Task<std::optional<QString>> chooseFolder(QString title) override
    {
        // The title is taken by value, so it lives in the coroutine's frame and not with the
        // caller.
        titles.append(title);
        // Returns a copy of the member, so one answer serves later openings until a test sets
        // another.
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> chooseFolderIn(QString title, QString startFolder) override
    {
        // Not a coroutine itself: it notes the start folder and hands over the task of
        // chooseFolder(). One opening through here therefore adds an entry to both lists, while a
        // direct chooseFolder() adds a title alone.
        startFolders.append(startFolder);
        return chooseFolder(std::move(title));
    }
    // Empty means the user cancelled, which is also the default. It is read during the call, so a
    // test has to set it before the click.
    std::optional<QString> answer;
    QStringList titles;
    QStringList startFolders; // where each opening of chooseFolderIn() started
};

// One status screen in a window of the given language, over an initialized controller.
struct Screen {
    // The controller is initialized before the screen exists, so the screen's first look at it
    // finds loaded state. A test that needs a finished setup has to call saveCompleteSetup() on
    // the fixture before building this. Tests declare the fixture first, so it outlives the
    // Screen.
    explicit Screen(test::ControllerFixture& fixture, const QString& language)
        : controller(new AppController(fixture.dependencies()))
    {
        test::runTask(controller->initialize());
        // Set before the screen is built, so its first texts already come in this language.
        // Anything other than "en" gives German.
        useLanguage(&window, language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        // The window is the parent and deletes the screen; the member is a plain pointer for
        // access.
        screen = new StatusScreen(controller, dialog, &window);
        window.resize(700, 900);
        window.show();
    }

    // Finds a button by its exact, translated text. Hidden ones are skipped, so nullptr means the
    // user sees no such button, and tests use that to prove a card is absent. isVisibleTo(screen)
    // looks at hiding below the screen, so the result does not depend on whether the window itself
    // is up.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* candidate : screen->findChildren<QPushButton*>()) {
            if (candidate->text() == text && candidate->isVisibleTo(screen)) {
                return candidate;
            }
        }
        return nullptr;
    }
    // Found by object name, since its texts change with error and language. The two helpers below
    // dereference the result, so the banner has to exist as a hidden widget even when there is no
    // error.
    QWidget* banner() const { return screen->findChild<QWidget*>(QStringLiteral("lumoraErrorBanner")); }
    bool bannerShown() const { return banner()->isVisibleTo(screen); }
    // Joins the texts of all labels inside the banner without a separator, hidden ones included.
    // That is why callers check with startsWith() and contains() and not for equality.
    QString bannerText() const
    {
        QStringList texts;
        for (QLabel* label : banner()->findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts.join(QString()).trimmed();
    }
    // The whole label text has to match, line breaks included. "Watching" is thus not found in
    // "Watching status", which lets tests tell the state from the card's title.
    bool shows(const QString& text) const
    {
        for (QLabel* label : screen->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(screen)) {
                return true;
            }
        }
        return false;
    }
    // The chip texts in child order, whether visible or not, so a comparison also pins the order
    // in which the chips were added.
    QStringList chips() const
    {
        QStringList texts;
        for (CounterChip* chip : screen->findChildren<CounterChip*>()) {
            texts.append(chip->text());
        }
        return texts;
    }

    // Members are destroyed in reverse order: the window goes first and deletes the screen while
    // the controller and the dialog it was given are still held here. Keep the window below both.
    std::shared_ptr<AppController> controller;
    std::shared_ptr<FakeFolderDialog> dialog = std::make_shared<FakeFolderDialog>();
    QWidget window;
    StatusScreen* screen = nullptr;
};

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data supplies the rows for the slot
// of the same name, which then runs once per row. Fixture and Screen are locals, so no settings or
// errors carry over from one row to the next.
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
    // No setup is saved, so the controller starts with incomplete settings: the setup card has to
    // be there and the cards that need a setup or failed uploads must not.
    void incompleteSetupAndEmptyQueue()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, chips);
        QFETCH(QString, startText);
        test::ControllerFixture fixture;
        Screen s(fixture, language);
        for (const QString& text : texts) {
            QVERIFY2(s.shows(text), qPrintable(text));
        }
        QCOMPARE(s.chips(), chips);
        QPushButton* setup = s.button(language == "en" ? "Setup" : "Einrichtung");
        QVERIFY(setup != nullptr);
        QCOMPARE(setup->accessibleName(), setup->text());
        // The width is known because the constructor sized and showed the window, so the layout
        // has run.
        QVERIFY(setup->width() >= 220);
        QVERIFY(s.button(startText) == nullptr); // no watching card without setup
        QVERIFY(s.button(language == "en" ? "Retry failed" : "Fehlgeschlagene erneut versuchen") == nullptr);

        // The spy has to be connected before the click: mouseClick() delivers the events at once,
        // so the signal has already been sent when it returns and the count needs no waiting.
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
    // Goes once round the cycle, paused to watching to paused, by clicks alone, and compares what
    // the card says with what the controller reports.
    void startAndPause()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, paused);
        QFETCH(QStringList, watching);
        test::ControllerFixture fixture;
        fixture.saveCompleteSetup(fixture.dir.path());
        Screen s(fixture, language);
        QVERIFY(s.shows(paused[0]));
        QVERIFY(s.shows(paused[1]));
        QPushButton* start = s.button(paused[2]);
        QVERIFY(start != nullptr);

        QTest::mouseClick(start, Qt::LeftButton);
        // Starting may finish after the click has returned and redraws are deferred, so the text
        // is polled while the event loop runs.
        QTRY_VERIFY(s.shows(watching[1]));
        QVERIFY(s.controller->isWatching());
        // Looked up after the new state shows; before that no button carries this text.
        QPushButton* pause = s.button(watching[2]);
        QVERIFY(pause != nullptr);
        QCOMPARE(pause->accessibleName(), watching[2]);

        QTest::mouseClick(pause, Qt::LeftButton);
        QTRY_VERIFY(s.shows(paused[1]));
        QVERIFY(!s.controller->isWatching());
    }

    // The card names what is watched and where files go: titles from the last loaded
    // catalogue, the ids when none is known.
    void watchingCardNamesFolderEventAndAlbum_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("catalogue");
        // Empty means that no album is stored at all, for which the card says "none". An id the
        // catalogue does not know is a different case and is shown as it is.
        QTest::addColumn<QString>("albumId");
        QTest::addColumn<QStringList>("lines"); // %1: the folder
        QTest::addRow("en titles") << "en" << true << "alb-2"
                                   << QStringList{"Folder: %1", "Event: Summer party", "Album: Ceremony"};
        QTest::addRow("de titles") << "de" << true << "alb-2"
                                   << QStringList{"Ordner: %1", "Event: Summer party", "Album: Ceremony"};
        QTest::addRow("en ids without catalogue")
            << "en" << false << "alb-2" << QStringList{"Folder: %1", "Event: event-1", "Album: alb-2"};
        QTest::addRow("en no album") << "en" << true << "" << QStringList{"Folder: %1", "Event: Summer party", "Album: none"};
        QTest::addRow("de no album") << "de" << true << "" << QStringList{"Ordner: %1", "Event: Summer party", "Album: keines"};
        // Event and album fall back separately: the event still gets its title while the unknown
        // album shows its id.
        QTest::addRow("en album not in catalogue")
            << "en" << true << "alb-gone" << QStringList{"Folder: %1", "Event: Summer party", "Album: alb-gone"};
    }
    // The expected text is one label of three lines, so a wrong folder, event or album fails the
    // same comparison.
    void watchingCardNamesFolderEventAndAlbum()
    {
        QFETCH(QString, language);
        QFETCH(bool, catalogue);
        QFETCH(QString, albumId);
        QFETCH(QStringList, lines);
        test::ControllerFixture fixture;
        fixture.saveCompleteSetup(fixture.dir.path());
        // Written before the Screen is built, so it is in place when the controller initializes.
        if (!albumId.isEmpty()) {
            fixture.preferences->setText("album_id", albumId);
        }
        Screen s(fixture, language);
        if (catalogue) {
            // A decoy: it holds the same album id and comes first in the list. A lookup by album
            // id across all events would show "Album: Wrong event"; the right one looks inside
            // event-1 and finds "Ceremony".
            LumoraEvent other{QStringLiteral("Other"), QStringLiteral("event-2"),
                              {LumoraAlbum{QStringLiteral("alb-2"), QStringLiteral("Wrong event")}}};
            LumoraEvent event{QStringLiteral("Summer party"), QStringLiteral("event-1"),
                              {LumoraAlbum{QStringLiteral("alb-1"), QStringLiteral("Arrival")},
                               LumoraAlbum{QStringLiteral("alb-2"), QStringLiteral("Ceremony")}}};
            s.controller->rememberCatalogue({other, event});
        }
        // Joined first, then filled in, so %1 in the first line takes the folder. For a folder
        // /tmp/x the first English row gives "Folder: /tmp/x", "Event: Summer party" and "Album:
        // Ceremony", separated by line breaks.
        const QString expected = lines.join('\n').arg(fixture.dir.path());
        QTRY_VERIFY2(s.shows(expected), qPrintable(expected));
    }

    // A save that changes the folder while watching: the card shows the new folder
    // and says that watching restarted; Pause ends the note.
    void restartBySaveIsShown_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("note");
        QTest::addRow("en") << "en" << "Watching restarted with the new settings.";
        QTest::addRow("de") << "de" << "Überwachung mit den neuen Einstellungen neu gestartet.";
    }
    // Both folders exist, so the start and the restart can succeed and the note is not mixed up
    // with a missing-folder error.
    void restartBySaveIsShown()
    {
        QFETCH(QString, language);
        QFETCH(QString, note);
        test::ControllerFixture fixture;
        const QString first = fixture.dir.filePath("first");
        const QString second = fixture.dir.filePath("second");
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        fixture.saveCompleteSetup(first);
        Screen s(fixture, language);
        QVERIFY(test::runTask(s.controller->startWatching()));
        QTRY_VERIFY(s.shows(language == "en" ? "Watching" : "Überwacht"));
        // An ordinary start must not show the note; it belongs to a restart caused by a save.
        QVERIFY(!s.shows(note));

        test::runTask(s.controller->saveSettings(s.controller->settings().copyWith(second)));
        QTRY_VERIFY(s.shows(note));
        const QString folderLine = (language == "en" ? "Folder: " : "Ordner: ") + second;
        bool named = false;
        for (QLabel* label : s.screen->findChildren<QLabel*>()) {
            // The line break after the folder makes the match end there: a folder "second-old"
            // would not pass for "second". The event and album lines after it are left open, which
            // is why shows() with its exact match is not used.
            named = named || (label->isVisibleTo(s.screen) && label->text().startsWith(folderLine + '\n'));
        }
        QVERIFY(named);

        QTest::mouseClick(s.button(language == "en" ? "Pause" : "Pausieren"), Qt::LeftButton);
        QTRY_VERIFY(!s.shows(note));
    }

    // The watched folder vanishes while watching: within a poll the card names it as
    // gone in place of the green "Watching"; it says "Watching" again once it is back.
    void vanishedFolderIsShown_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("gone"); // %1: the folder
        QTest::addColumn<QString>("watching");
        QTest::addRow("en") << "en" << "The watched folder is gone: %1. Uploading goes on when it is back."
                            << "Watching";
        QTest::addRow("de") << "de"
                            << "Der überwachte Ordner ist nicht mehr da: %1. Das Hochladen geht weiter, sobald er "
                               "wieder da ist."
                            << "Überwacht";
    }
    // The folder is renamed and not deleted, so the same folder can come back by a second rename.
    void vanishedFolderIsShown()
    {
        QFETCH(QString, language);
        QFETCH(QString, gone);
        QFETCH(QString, watching);
        test::ControllerFixture fixture;
        const QString watch = fixture.dir.filePath("watch");
        const QString away = fixture.dir.filePath("watch-renamed");
        QVERIFY(QDir().mkpath(watch));
        fixture.saveCompleteSetup(watch);
        Screen s(fixture, language);
        QVERIFY(test::runTask(s.controller->startWatching()));
        QTRY_VERIFY(s.shows(watching));

        QVERIFY(QDir().rename(watch, away));
        // The loss is noticed by polling, so the wait is longer than the 5 seconds QTRY_VERIFY
        // allows by default.
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(gone.arg(watch)), 20000);
        QVERIFY(!s.shows(watching));
        // A vanished folder is a waiting state and not a stop: the controller keeps watching,
        // Pause stays on offer and the banner stays closed. Without that, the return below would
        // need a new Start.
        QVERIFY(s.controller->isWatching());
        QVERIFY(s.button(language == "en" ? "Pause" : "Pausieren") != nullptr);
        QVERIFY(!s.bannerShown());

        QVERIFY(QDir().rename(away, watch));
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(watching), 20000);
        QVERIFY(!s.shows(gone.arg(watch)));
    }

    // Nothing listens where the fixture's service is: the uploads wait, and the screen
    // says so in one line, not as a failure on the cards.
    void offlineIsOneLine_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line"); // %1: the time of the last try
        QTest::addRow("en") << "en" << "Offline: 2 uploads wait for the connection (last try %1)";
        QTest::addRow("de") << "de" << "Offline: 2 Uploads warten auf die Verbindung (letzter Versuch %1)";
    }
    // Two new files are put into the watched folder and cannot be sent. The line has to count
    // both, and neither may turn into a failure.
    void offlineIsOneLine()
    {
        QFETCH(QString, language);
        QFETCH(QString, line);
        test::ControllerFixture fixture;
        const QString watch = fixture.dir.filePath("watch");
        QVERIFY(QDir().mkpath(watch));
        fixture.saveCompleteSetup(watch);
        Screen s(fixture, language);
        QVERIFY(test::runTask(s.controller->startWatching()));
        QTest::qWait(150); // past the first look, which only notes what is there
        for (const char* name : {"a.jpg", "b.jpg"}) {
            // The file object lives for one pass of the loop; its destructor flushes and closes
            // the file before the next one is made.
            QFile file(watch + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        }
        // Built from the fixture's clock and the screen's own formatter, so the expected time has
        // the same format as the shown one and does not depend on the machine's clock format being
        // repeated here.
        const QString expected = line.arg(StatusScreen::formatTime(fixture.clock->now()));
        QTRY_VERIFY_WITH_TIMEOUT(s.shows(expected), 10000);
        // Being offline must leave the failed counter alone, as the line already accounts for both
        // files as waiting.
        QCOMPARE(s.controller->counters().failed, 0);
        QVERIFY(!s.bannerShown());
        // An exact match, so a counter text such as "Failed: 0" does not trip it; what must be
        // absent is the bare state word.
        QVERIFY(!s.shows(language == "en" ? "Failed" : "Fehlgeschlagen"));
    }

    // The folder is saved in the settings but never created, so the start fails with a missing
    // folder and not a permission error. That difference decides whether "Choose folder" is
    // offered.
    void otherControllerErrorsShowInTheBanner()
    {
        test::ControllerFixture fixture;
        fixture.saveCompleteSetup(fixture.dir.filePath("not-there"));
        Screen s(fixture, "en");
        QTest::mouseClick(s.button("Start"), Qt::LeftButton);
        QTRY_VERIFY(s.shows("Watch folder does not exist."));
        QCOMPARE(s.controller->errorCode(), std::optional<AppError>(AppError{ErrorKind::watchFolderMissing, {}, {}, 0, false}));
        QVERIFY(s.button("Choose folder") == nullptr); // not a permission problem
        QVERIFY(s.button("Start") != nullptr);

        // The error is kept as a code and worded when drawn. After the language change the same
        // stored error has to come out in German without failing again; calling redraw() directly
        // makes that checkable at once.
        useLanguage(&s.window, QLocale(QLocale::German));
        s.screen->redraw();
        QVERIFY(s.shows("Überwachter Ordner existiert nicht."));
    }

    // Checks both halves of coalescing: many notifications lead to one redraw, and that redraw
    // reads the state when it runs, not when it was asked for.
    void burstOfNotificationsCostsOneRedraw()
    {
        test::ControllerFixture fixture;
        Screen s(fixture, "en");
        QSignalSpy redrawn(s.screen, &StatusScreen::redrawn);
        for (int i = 0; i < 10000; ++i) {
            Q_EMIT s.controller->changed();
        }
        // The loop never returns to the event loop, so no redraw has run yet. A count above zero
        // here would mean that changed() draws directly.
        QCOMPARE(redrawn.count(), 0);
        // The state changes after the notifications: the one redraw still shows it.
        AppSettings complete = s.controller->settings();
        // Folder, key and link id together complete the setup, so the watching card, absent until
        // now, has to appear with the pending redraw.
        complete.watchFolder = fixture.dir.path();
        complete.apiKey = QStringLiteral("key-123");
        complete.linkId = QStringLiteral("event-1");
        test::runTask(s.controller->saveSettings(complete));
        QTRY_COMPARE(redrawn.count(), 1);
        // QTRY_COMPARE stops as soon as the count is 1. Handling the remaining events gives a
        // surplus redraw the chance to show up before the count is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(redrawn.count(), 1);
        QVERIFY(s.shows("Watching status"));
    }

    // Walks the permission card through failure, a cancelled dialog and a chosen folder. The
    // cancel comes first because a successful choice removes the card.
    void permissionCardAndFolderDialog()
    {
        // Root may list any folder: as root, the check runs again as the unprivileged user.
        if (test::runsAsRoot()) {
            // Root is not held back by permission bits, so the start below would not fail; the
            // result of the unprivileged run counts instead.
            QVERIFY(test::passesUnprivileged());
            return;
        }
        test::ControllerFixture fixture;
        QVERIFY(fixture.dir.isValid());
        const QString locked = fixture.dir.filePath("locked");
        QVERIFY(QDir().mkpath(locked));
        // An empty set removes every right, so the folder exists but cannot be listed. This is
        // what gives watchFolderNoAccess and not watchFolderMissing.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        fixture.saveCompleteSetup(locked);
        Screen s(fixture, "de");

        QTest::mouseClick(s.button("Starten"), Qt::LeftButton);
        QTRY_VERIFY(s.shows("Kein Zugriff auf den überwachten Ordner. Bitte Ordner erneut auswählen."));
        QCOMPARE(s.controller->errorCode(), std::optional<AppError>(AppError{ErrorKind::watchFolderNoAccess, {}, {}, 0, false}));
        QVERIFY(s.button("Starten") != nullptr);
        QPushButton* choose = s.button("Ordner wählen");
        QVERIFY(choose != nullptr);

        // Cancelled: nothing changes.
        s.dialog->answer = std::nullopt;
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(s.dialog->titles, QStringList{"Select watch folder"});
        // It opens beside the folder that cannot be read, not in the working directory.
        QCOMPARE(s.dialog->startFolders, QStringList{QFileInfo(locked).absolutePath()});
        // Lets queued work run first, so "unchanged" is not claimed merely because a save had not
        // come round yet.
        QCoreApplication::processEvents();
        QCOMPARE(s.controller->settings().watchFolder, std::optional<QString>(locked));
        QVERIFY(s.button("Ordner wählen") != nullptr);

        // Chosen: saved, the error cleared, the card gone; watching is not started.
        const QString other = fixture.dir.filePath("other");
        QVERIFY(QDir().mkpath(other));
        s.dialog->answer = other;
        // Clicks the same button object as before, so the card has to keep its widget across the
        // cancelled choice.
        QTest::mouseClick(choose, Qt::LeftButton);
        QTRY_VERIFY(s.button("Ordner wählen") == nullptr);
        QCOMPARE(s.controller->settings().watchFolder, std::optional<QString>(other));
        // The setting in memory and the stored preference are checked apart: the choice has to
        // survive a restart as well.
        QCOMPARE(fixture.preferences->text("watch_folder"), std::optional<QString>(other));
        QCOMPARE(s.controller->errorCode(), std::optional<AppError>());
        QVERIFY(!s.controller->isWatching());
        // Gives the owner back the rights, so the folder can be listed again when the fixture's
        // directory is cleaned up.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    // The folder chosen in the permission card cannot be saved: the banner says so
    // with the same words as the setup screen, and a later save elsewhere clears it.
    void folderChoiceSaveFailureIsPrefixedAndClearedBySaveElsewhere_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("choose");
        QTest::addRow("en") << "en" << "Settings could not be saved: " << "Choose folder";
        QTest::addRow("de") << "de" << "Einstellungen konnten nicht gespeichert werden: " << "Ordner wählen";
    }
    // The folder of the preferences file is made read-only for the choice and writable again for
    // the second save. The same write thus fails once and succeeds once, and the banner has to
    // follow both.
    void folderChoiceSaveFailureIsPrefixedAndClearedBySaveElsewhere()
    {
        // Root may list any folder: as root, the check runs again as the unprivileged user.
        if (test::runsAsRoot()) {
            QVERIFY(test::passesUnprivileged());
            return;
        }
        QFETCH(QString, language);
        QFETCH(QString, prefix);
        QFETCH(QString, choose);
        test::ControllerFixture fixture;
        const QString locked = fixture.dir.filePath("locked");
        const QString other = fixture.dir.filePath("other");
        QVERIFY(QDir().mkpath(locked) && QDir().mkpath(other));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        fixture.saveCompleteSetup(locked);
        Screen s(fixture, language);
        // Started through the controller instead of by a click: the result is available directly,
        // and the card appears all the same because the screen follows the controller's state.
        QVERIFY(!test::runTask(s.controller->startWatching()));
        QTRY_VERIFY(s.button(choose) != nullptr);

        // The preferences file's folder takes no new file: the save fails.
        const QFileDevice::Permissions open = QFile::permissions(fixture.dir.path());
        // Execute stays set so that paths below can still be reached; without write, no file can
        // be created there. The old rights were read beforehand to be put back later.
        QVERIFY(QFile::setPermissions(fixture.dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        s.dialog->answer = other;
        QTest::mouseClick(s.button(choose), Qt::LeftButton);
        QTRY_VERIFY(s.bannerShown());
        QVERIFY2(s.bannerText().startsWith(prefix), qPrintable(s.bannerText()));
        // After the translated prefix the message has to name the preferences file, so the user
        // learns which file could not be written.
        QVERIFY2(s.bannerText().contains(fixture.preferencesPath()), qPrintable(s.bannerText()));

        // Saved from elsewhere (the setup screen): the failure is over.
        QVERIFY(QFile::setPermissions(fixture.dir.path(), open));
        // The settings are saved unchanged, still with the locked folder: it is the successful
        // save that ends the failure, not a different value.
        test::runTask(s.controller->saveSettings(s.controller->settings()));
        QTRY_VERIFY(!s.bannerShown());
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
};

// Supplies main() with an application object for the widgets. The moc include below is needed
// because the Q_OBJECT class is defined in a source file; its name has to follow this file's name.
QTEST_MAIN(StatusScreenTest)
#include "status_screen_test.moc"
