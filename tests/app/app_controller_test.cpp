// The controller's own state: loading and saving settings, whether setup is
// complete, starting and pausing watching with the checks in their order.

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "core/scanner/polling_scanner.h"
#include "core/settings/settings_repository.h"
#include "core/error.h"
#include "privileges.h"
#include "run_task.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

#include <cerrno>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

// The kind of the controller's error, if it has one.
std::optional<ErrorKind> errorKind(const AppController& controller)
{
    if (!controller.errorCode()) {
        return std::nullopt;
    }
    return controller.errorCode()->kind;
}

// Fills the three values that setup needs and leaves the rest at their defaults. The restart tests
// rely on those defaults having photos, videos and subfolders switched on.
AppSettings completeSettings(const QString& folder)
{
    AppSettings settings;
    settings.watchFolder = folder;
    settings.apiKey = QStringLiteral("key");
    settings.linkId = QStringLiteral("event");
    return settings;
}

// A null pointer gives an absent value and "" a present but empty one; the setup table has rows
// for both.
std::optional<QString> opt(const char* text)
{
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test or data row, so no state passes from
// one row to the next. A test that fills or swaps the fixture's preferences does so before
// makeController(), because dependencies() is read there.
class TestAppController : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ControllerFixture> fixture_;
    std::unique_ptr<AppController> controller_;

    // A second call builds the new controller first and then destroys the old one, so a reference
    // from an earlier call dangles afterwards. isSetupComplete() calls this twice in one test,
    // through controllerWith(), and keeps no reference in between.
    AppController& makeController()
    {
        controller_ = std::make_unique<AppController>(fixture_->dependencies());
        return *controller_;
    }

    // A controller whose settings were saved (and so loaded) as given.
    AppController& controllerWith(const AppSettings& settings)
    {
        AppController& controller = makeController();
        runTask(controller.saveSettings(settings));
        return controller;
    }

    // Found as a child object of the controller, so the pointer is good for no longer than the
    // controller itself. It is there from construction on, which lets tests connect to its signals
    // before the first Start.
    PollingScanner* scanner() const { return controller_->findChild<PollingScanner*>(); }

    // Creates the folder, parents included, below the fixture's temporary directory. An existing
    // folder is left as it is, and a deleted one is made again, which the vanished-folder test
    // uses.
    QString folder(const QString& name) const
    {
        const QString path = fixture_->dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void init() { fixture_ = std::make_unique<ControllerFixture>(); }

    // The controller goes first: it was built from the fixture's dependencies, and its scanner may
    // still be watching a folder inside the fixture's directory.
    void cleanup()
    {
        controller_.reset();
        fixture_.reset();
    }

    // Building a controller loads no settings and starts no polling; both wait for an explicit
    // call.
    void construction()
    {
        AppController& controller = makeController();
        QVERIFY(!controller.isInitialized());
        QVERIFY(!controller.isWatching());
        QCOMPARE(controller.errorCode(), std::nullopt);
        QCOMPARE(controller.settings(), AppSettings{});
        QVERIFY(scanner() != nullptr);
        QVERIFY(!scanner()->isStarted());
    }

    void initializeLoadsAndNotifiesOnce()
    {
        // The values go straight into the stores, past the controller, so that only initialize()
        // can bring them in. Videos are set to false because true is the default: a load that
        // skipped the entry would show.
        fixture_->preferences->setText(SettingsRepository::kWatchFolder, QStringLiteral("/photos"));
        fixture_->preferences->setBoolean(SettingsRepository::kIncludeVideos, false);
        fixture_->secrets->entries.insert(QStringLiteral("lumora_api_key_v1"), QStringLiteral("k"));
        AppController& controller = makeController();
        QSignalSpy changed(&controller, &AppController::changed);
        runTask(controller.initialize());
        QVERIFY(controller.isInitialized());
        // One notification covers the whole load, not one for each value.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(controller.settings().watchFolder, opt("/photos"));
        QCOMPARE(controller.settings().includeVideos, false);
        QCOMPARE(controller.settings().apiKey, opt("k"));
        QVERIFY(!controller.isWatching()); // never started at launch
    }

    void initializeFailureKeepsDefaults()
    {
        QFile file(fixture_->preferencesPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The section header lacks its closing bracket, and the bytes after the unfinished value
        // are not valid UTF-8.
        file.write("[General\nwatch_folder=\"/x\n\xff\xfe\x00garbage=\n");
        file.close();
        // A new preferences object is made once the broken file is on disk, and before the
        // controller takes its dependencies, so that the controller reads this file.
        fixture_->preferences = std::make_shared<QSettingsPreferences>(fixture_->preferencesPath());
        AppController& controller = makeController();
        QSignalSpy changed(&controller, &AppController::changed);
        QVERIFY_THROWS_EXCEPTION(PreferencesError, runTask(controller.initialize()));
        QVERIFY(!controller.isInitialized());
        QCOMPARE(controller.settings(), AppSettings{});
        QCOMPARE(changed.count(), 0);
    }

    void saveSettingsClearsErrorAndNotifies()
    {
        AppController& controller = makeController();
        // A refused Start is the short way to have an error in place for the save to clear. The
        // spy comes after it, so that it counts the save alone.
        QVERIFY(!runTask(controller.startWatching())); // nothing set up
        QCOMPARE(errorKind(controller), std::optional<ErrorKind>(ErrorKind::missingSetup));
        QSignalSpy changed(&controller, &AppController::changed);
        // The folder need not exist: while nothing is being watched, a save does not check it.
        const AppSettings settings = completeSettings(QStringLiteral("/nowhere"));
        runTask(controller.saveSettings(settings));
        QCOMPARE(controller.settings(), settings);
        QCOMPARE(controller.errorCode(), std::nullopt);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!controller.isWatching());
    }

    void saveFailureKeepsNewRecordAndError()
    {
        // A regular file stands where the preferences would need a folder. That makes the write
        // fail for root as well, which taking away write permission would not do.
        const QString blocker = fixture_->dir.filePath(QStringLiteral("blocker"));
        writeFile(blocker, 1);
        fixture_->preferences = std::make_shared<QSettingsPreferences>(blocker + QStringLiteral("/p.conf"));
        AppController& controller = makeController();
        QVERIFY(!runTask(controller.startWatching()));
        QSignalSpy changed(&controller, &AppController::changed);
        const AppSettings settings = completeSettings(QStringLiteral("/x"));
        QVERIFY_THROWS_EXCEPTION(PreferencesError, runTask(controller.saveSettings(settings)));
        QCOMPARE(controller.settings(), settings); // replaced before anything was written
        // The error from the refused Start is still there: a save that fails neither clears it nor
        // notifies, although the record in memory is already the new one.
        QCOMPARE(errorKind(controller), std::optional<ErrorKind>(ErrorKind::missingSetup));
        QCOMPARE(changed.count(), 0);
    }

    void isSetupComplete_data()
    {
        QTest::addColumn<std::optional<QString>>("watchFolder");
        QTest::addColumn<std::optional<QString>>("apiKey");
        QTest::addColumn<std::optional<QString>>("linkId");
        QTest::addColumn<bool>("complete");
        QTest::addRow("all present") << opt("/f") << opt("k") << opt("e") << true;
        QTest::addRow("folder absent") << opt(nullptr) << opt("k") << opt("e") << false;
        QTest::addRow("folder of blanks") << opt("   ") << opt("k") << opt("e") << false;
        QTest::addRow("key empty") << opt("/f") << opt("") << opt("e") << false;
        QTest::addRow("key of blanks") << opt("/f") << opt(" \t") << opt("e") << false;
        QTest::addRow("event absent") << opt("/f") << opt("k") << opt(nullptr) << false;
        // Blanks around a value do no harm; a value counts as soon as it holds something other
        // than blanks.
        QTest::addRow("padded values count") << opt(" /f ") << opt(" k") << opt("e ") << true;
    }

    void isSetupComplete()
    {
        QFETCH(std::optional<QString>, watchFolder);
        QFETCH(std::optional<QString>, apiKey);
        QFETCH(std::optional<QString>, linkId);
        QFETCH(bool, complete);
        AppSettings settings;
        settings.watchFolder = watchFolder;
        settings.apiKey = apiKey;
        settings.linkId = linkId;
        QCOMPARE(controllerWith(settings).isSetupComplete(), complete);
        // An album is never required.
        settings.albumId = QStringLiteral("a");
        QCOMPARE(controllerWith(settings).isSetupComplete(), complete);
    }

    void startWatchingChecksInOrder_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<ErrorKind>("expectedError");
        QTest::addRow("no api key") << "no-key" << ErrorKind::missingSetup;
        QTest::addRow("empty event id") << "empty-event" << ErrorKind::missingSetup;
        // Start's first check is looser than isSetupComplete(). A folder of blanks makes setup
        // incomplete there, but here it passes as present and is refused one step later, as a
        // folder that does not exist.
        QTest::addRow("folder of blanks passes the first check") << "blank-folder" << ErrorKind::watchFolderMissing;
        QTest::addRow("folder is a file") << "file" << ErrorKind::watchFolderMissing;
        // Two things are wrong in this row, so the error it gets shows which check comes first.
        QTest::addRow("missing folder before file types") << "missing-no-types" << ErrorKind::watchFolderMissing;
        QTest::addRow("no file types") << "no-types" << ErrorKind::noFileTypesSelected;
    }

    void startWatchingChecksInOrder()
    {
        QFETCH(QString, situation);
        QFETCH(ErrorKind, expectedError);
        // Starts from settings that would be accepted, with a folder that exists; each branch then
        // spoils what its row names, so the error can be put down to that.
        AppSettings settings = completeSettings(folder(QStringLiteral("watch")));
        if (situation == QLatin1String("no-key")) {
            settings.apiKey.reset();
        } else if (situation == QLatin1String("empty-event")) {
            // Present but empty, where the branch above removes its value altogether. Both have to
            // count as missing setup.
            settings.linkId = QString();
        } else if (situation == QLatin1String("blank-folder")) {
            settings.watchFolder = QStringLiteral("   ");
        } else if (situation == QLatin1String("file")) {
            const QString file = fixture_->dir.filePath(QStringLiteral("a-file.jpg"));
            // The path exists and even has a photo's extension, so a check for mere existence
            // would let it through.
            writeFile(file, 2000);
            settings.watchFolder = file;
        } else if (situation == QLatin1String("missing-no-types")) {
            settings.watchFolder = fixture_->dir.filePath(QStringLiteral("does-not-exist"));
            settings.includePhotos = false;
            settings.includeVideos = false;
        } else if (situation == QLatin1String("no-types")) {
            settings.includePhotos = false;
            settings.includeVideos = false;
        }
        AppController& controller = controllerWith(settings);
        QSignalSpy changed(&controller, &AppController::changed);
        QCOMPARE(runTask(controller.startWatching()), false);
        QCOMPARE(errorKind(controller), std::optional<ErrorKind>(expectedError));
        // A refused Start still notifies, once, because the error has changed.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!controller.isWatching());
        QVERIFY(!scanner()->isStarted());
    }

    void unreadableFolderIsNoAccess()
    {
        if (!UnprivilegedScope::possible()) {
            QSKIP("needs root to drop to an unprivileged user");
        }
        // Reachable (x) but not listable (no r) for the unprivileged user.
        QVERIFY(::chmod(QFile::encodeName(fixture_->dir.path()).constData(), 0755) == 0);
        const QString locked = folder(QStringLiteral("locked"));
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0311) == 0);
        // The settings are saved before the privileges are dropped, so that Start is the one step
        // that runs as the unprivileged user.
        AppController& controller = controllerWith(completeSettings(locked));
        // Begins as true so that the check below can pass only if Start ran and refused. The
        // result is kept in a variable outside the block because it is checked after the scope has
        // ended.
        bool started = true;
        {
            UnprivilegedScope nobody;
            QVERIFY(nobody.active());
            started = runTask(controller.startWatching());
        }
        QVERIFY(!started);
        QCOMPARE(errorKind(controller), std::optional<ErrorKind>(ErrorKind::watchFolderNoAccess));
        QVERIFY(!scanner()->isStarted());
    }

    // The spy's running count carries much of this test. A start or pause that changes the state
    // adds one and a repeated one adds nothing, so the count goes 1, 1, 2, 3, 4, 4.
    void startAndPause()
    {
        AppController& controller = controllerWith(completeSettings(folder(QStringLiteral("empty"))));
        QSignalSpy changed(&controller, &AppController::changed);
        QVERIFY(runTask(controller.startWatching()));
        QVERIFY(controller.isWatching());
        QVERIFY(scanner()->isStarted());
        QCOMPARE(controller.errorCode(), std::nullopt);
        QCOMPARE(changed.count(), 1);

        // Starting again changes nothing and says nothing.
        QVERIFY(runTask(controller.startWatching()));
        QCOMPARE(changed.count(), 1);

        // Paused, the scanner goes on noticing files: they wait for the next Start.
        runTask(controller.pauseWatching());
        QVERIFY(!controller.isWatching());
        QVERIFY(scanner()->isStarted());
        QCOMPARE(changed.count(), 2);

        // Started again on the same settings: the scanner goes on, no new baseline.
        QVERIFY(runTask(controller.startWatching()));
        QVERIFY(controller.isWatching());
        QCOMPARE(changed.count(), 3);
        runTask(controller.pauseWatching());
        QCOMPARE(changed.count(), 4);

        runTask(controller.pauseWatching()); // not watching: no notification
        QCOMPARE(changed.count(), 4);
    }

    void failedStartThenSuccessfulStartClearsError()
    {
        AppSettings settings = completeSettings(fixture_->dir.filePath(QStringLiteral("later")));
        AppController& controller = controllerWith(settings);
        QVERIFY(!runTask(controller.startWatching()));
        QCOMPARE(errorKind(controller), std::optional<ErrorKind>(ErrorKind::watchFolderMissing));
        // Only the folder is made; the settings are not saved again. Start therefore has to look
        // at the disk anew and clear the earlier error itself.
        folder(QStringLiteral("later"));
        QVERIFY(runTask(controller.startWatching()));
        QCOMPARE(controller.errorCode(), std::nullopt);
    }

    void scannerGetsTheChosenFileTypes_data()
    {
        QTest::addColumn<bool>("photos");
        QTest::addColumn<bool>("videos");
        QTest::addColumn<QStringList>("expected");
        // The expected names are in sorted order, because the test sorts what it saw before
        // comparing.
        QTest::addRow("photos only") << true << false
                                     << QStringList{"a.jpeg", "a.jpg", "a.png", "a.svg"};
        QTest::addRow("videos only") << false << true << QStringList{"a.mov", "a.mp4"};
        QTest::addRow("both") << true << true
                              << QStringList{"a.jpeg", "a.jpg", "a.mov", "a.mp4", "a.png", "a.svg"};
    }

    void scannerGetsTheChosenFileTypes()
    {
        QFETCH(bool, photos);
        QFETCH(bool, videos);
        QFETCH(QStringList, expected);
        const QString watch = folder(QStringLiteral("types"));
        AppSettings settings = completeSettings(watch);
        settings.includePhotos = photos;
        settings.includeVideos = videos;
        settings.includeSubfolders = false;
        AppController& controller = controllerWith(settings);
        QStringList seen;
        // Connected before Start, so that no report can slip by before the test listens.
        connect(scanner(), &PollingScanner::candidateFound, this,
                [&seen](const ScanCandidate& candidate) { seen << candidate.fileName; });
        QVERIFY(runTask(controller.startWatching()));
        // Files found by the baseline count as already there and are not reported, so the test
        // writes nothing until it is done.
        QTRY_VERIFY(scanner()->isBaselineDone());
        // No row expects a.gif, which belongs to neither choice, or sub/b.jpg, which lies in a
        // subfolder while includeSubfolders is false.
        const QStringList all{"a.jpg", "a.jpeg", "a.png", "a.svg", "a.mp4", "a.mov", "a.gif", "sub/b.jpg"};
        for (const QString& name : all) {
            writeFile(watch + QLatin1Char('/') + name, 1024);
        }
        // Waits for the right number first, as the files may be reported over several polls. The
        // fixed wait after it gives a wrong extra one time to turn up.
        QTRY_COMPARE(seen.size(), expected.size());
        QTest::qWait(150); // a few more polls report nothing else
        seen.sort();
        QCOMPARE(seen, expected);
    }

    // A save that changes what is watched restarts watching on the spot, with a new
    // baseline; a save of anything else leaves the running watch alone.
    void saveRestartsWatchingWhenWhatIsWatchedChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("restarts");
        QTest::addColumn<QString>("reported"); // relative to the fixture's folder
        QTest::addColumn<QStringList>("ignored");
        // The ignored file lands in the old folder, which shows that the scanner has left it and
        // has not merely added the new one.
        QTest::addRow("another folder") << "folder" << true << "second/new.jpg"
                                        << QStringList{"first/old-folder.jpg"};
        QTest::addRow("subfolders off") << "subfolders" << true << "first/top.jpg"
                                        << QStringList{"first/sub/deep.jpg"};
        QTest::addRow("videos only") << "types" << true << "first/clip.mp4" << QStringList{"first/photo.jpg"};
        // The reported file lies in a subfolder on purpose: it shows that the running watch kept
        // its folder and its subfolder setting through a save that did not concern it.
        QTest::addRow("event only") << "event" << false << "first/sub/still.jpg" << QStringList{};
    }

    void saveRestartsWatchingWhenWhatIsWatchedChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, restarts);
        QFETCH(QString, reported);
        QFETCH(QStringList, ignored);
        const QString first = folder(QStringLiteral("first"));
        const QString second = folder(QStringLiteral("second"));
        // Made before the first Start, so that the rows writing into it have a folder that was
        // there for the baseline.
        folder(QStringLiteral("first/sub"));
        AppController& controller = controllerWith(completeSettings(first));
        QStringList seen;
        connect(scanner(), &PollingScanner::candidateFound, this,
                [&seen](const ScanCandidate& candidate) { seen << candidate.path; });
        QVERIFY(runTask(controller.startWatching()));
        QTRY_VERIFY(scanner()->isBaselineDone());
        // Already in the new folder before the save: the new baseline keeps it out.
        writeFile(second + QStringLiteral("/already.jpg"), 2048);

        // Begins equal to the settings in use, and each branch changes one field. A restart can
        // then be put down to that field alone.
        AppSettings changed = completeSettings(first);
        if (change == QLatin1String("folder")) {
            changed.watchFolder = second;
        } else if (change == QLatin1String("subfolders")) {
            changed.includeSubfolders = false;
        } else if (change == QLatin1String("types")) {
            changed.includePhotos = false;
        } else {
            // The event is no part of what the scanner watches, so this is the one branch that
            // must not restart it.
            changed.linkId = QStringLiteral("another-event");
        }
        runTask(controller.saveSettings(changed));
        QVERIFY(controller.isWatching());
        QCOMPARE(controller.restartedForNewSettings(), restarts);
        QCOMPARE(controller.watchedFolder(), std::optional<QString>(*changed.watchFolder));
        QCOMPARE(controller.errorCode(), std::nullopt);
        // After a restart this waits for the new baseline; without it the files below could be
        // taken as already there. In the event row the old baseline still stands and the check
        // passes at once.
        QTRY_VERIFY(scanner()->isBaselineDone());

        // Written before the reported file, so that a scanner still taking them would push the
        // list past its one expected entry.
        for (const QString& name : ignored) {
            writeFile(fixture_->dir.filePath(name), 2048);
        }
        writeFile(fixture_->dir.filePath(reported), 2048);
        // Exactly one report also rules out already.jpg, which the new baseline has to cover in
        // the row that changes the folder.
        QTRY_COMPARE(seen.size(), 1);
        QTest::qWait(150); // a few more polls report nothing else
        QCOMPARE(seen, QStringList{fixture_->dir.filePath(reported)});

        // Pausing ends what the restart said; a fresh Start says nothing of it either.
        runTask(controller.pauseWatching());
        QVERIFY(!controller.restartedForNewSettings());
        // The scanner keeps noticing files while paused.
        QCOMPARE(controller.watchedFolder(), std::optional<QString>(*changed.watchFolder));
    }

    // Paused, the scanner keeps the folder it was started with, even after a save
    // names another; the next Start watches what the settings say then.
    void startAfterPauseTakesTheSavedSettings()
    {
        const QString first = folder(QStringLiteral("first"));
        const QString second = folder(QStringLiteral("second"));
        AppController& controller = controllerWith(completeSettings(first));
        QVERIFY(runTask(controller.startWatching()));
        runTask(controller.pauseWatching());
        // Saved while paused, so there is no running watch to restart: the new folder is stored
        // and the scanner is left alone.
        runTask(controller.saveSettings(completeSettings(second)));
        QVERIFY(!controller.isWatching());
        // watchedFolder() tells what the scanner is on and not what the settings say, and at this
        // point the two differ.
        QCOMPARE(controller.watchedFolder(), std::optional<QString>(first));

        QVERIFY(runTask(controller.startWatching()));
        QCOMPARE(controller.watchedFolder(), std::optional<QString>(second));
        QVERIFY(scanner()->isStarted());
    }

    // A save whose new settings cannot be watched ends like a refused Start: watching
    // is off and the error says why, rather than the old folder going on unseen.
    void restartThatCannotStartSaysWhy()
    {
        AppController& controller = controllerWith(completeSettings(folder(QStringLiteral("first"))));
        QVERIFY(runTask(controller.startWatching()));
        // The save itself goes through without an exception. The refusal comes from the restart
        // that follows it and shows in errorCode().
        runTask(controller.saveSettings(completeSettings(fixture_->dir.filePath(QStringLiteral("not-there")))));
        QVERIFY(!controller.isWatching());
        QVERIFY(!scanner()->isStarted());
        QVERIFY(!controller.restartedForNewSettings());
        QCOMPARE(errorKind(controller), std::optional<ErrorKind>(ErrorKind::watchFolderMissing));
    }

    // The watched folder renamed away or deleted: the next poll says it is gone,
    // watching stays on, and files are taken again once a folder is back at the path.
    void vanishedFolderIsReportedAndWatchingResumes_data()
    {
        QTest::addColumn<bool>("deleted"); // else renamed away and back
        QTest::addRow("renamed away and back") << false;
        QTest::addRow("deleted and made again") << true;
    }

    void vanishedFolderIsReportedAndWatchingResumes()
    {
        QFETCH(bool, deleted);
        const QString watch = folder(QStringLiteral("watch"));
        const QString away = fixture_->dir.filePath(QStringLiteral("renamed"));
        // In place before Start, so the baseline knows it. In the renamed row it goes away and
        // comes back, and must not be queued then.
        writeFile(watch + QStringLiteral("/before.jpg"), 2048);
        AppController& controller = controllerWith(completeSettings(watch));
        QVERIFY(runTask(controller.startWatching()));
        QTRY_VERIFY(scanner()->isBaselineDone());
        QVERIFY(!controller.isWatchFolderMissing());

        QSignalSpy changed(&controller, &AppController::changed);
        // Read before the folder goes, so that the difference counts the polls it took to notice.
        // With 10 finished here, the loss has to be known by the time 13 are.
        const std::uint64_t pollsBefore = scanner()->finishedPollCount();
        if (deleted) {
            QVERIFY(QDir(watch).removeRecursively());
        } else {
            QVERIFY(QDir().rename(watch, away));
        }
        QTRY_VERIFY(controller.isWatchFolderMissing());
        // One poll may have been under way with the folder still open, and the deleted
        // file's own notification may start one more; the next one tells.
        QVERIFY2(scanner()->finishedPollCount() <= pollsBefore + 3,
                 qPrintable(QString::number(scanner()->finishedPollCount() - pollsBefore)));
        QVERIFY(changed.count() >= 1);
        QVERIFY(controller.isWatching());
        QVERIFY(scanner()->isStarted());
        // A missing folder is a state of its own, told by isWatchFolderMissing(), and not an
        // error: errorCode() stays empty and watching stays on.
        QCOMPARE(controller.errorCode(), std::nullopt);
        QCOMPARE(controller.watchedFolder(), std::optional<QString>(watch));
        if (!deleted) {
            // The folder under its new name is not followed.
            writeFile(away + QStringLiteral("/in-renamed.jpg"), 2048);
            QTest::qWait(150);
            QVERIFY(controller.recentItems().isEmpty());
            QVERIFY(controller.isWatchFolderMissing());
        }

        if (deleted) {
            // Comes back empty, since before.jpg was deleted along with the old folder.
            folder(QStringLiteral("watch"));
        } else {
            QVERIFY(QDir().rename(away, watch));
        }
        // The return has to be noticed before after.jpg is written, so that this file arrives in a
        // folder that is being watched again.
        QTRY_VERIFY(!controller.isWatchFolderMissing());
        writeFile(watch + QStringLiteral("/after.jpg"), 2048);
        QTRY_VERIFY(!controller.recentItems().isEmpty());
        // What was there before it went (and came back with it) is not new.
        QTest::qWait(150);
        QStringList queued;
        // Looks at the controller's queue and not at the scanner's signal, so the test covers the
        // whole way from a file on disk to an upload item.
        for (const UploadQueueItem& item : controller.recentItems()) {
            queued << item.fileName;
        }
        // Deleted and made again, the queue holds after.jpg alone. Renamed and back, it holds
        // after.jpg and in-renamed.jpg, while before.jpg is left out in both rows.
        QStringList expected{QStringLiteral("after.jpg")};
        if (!deleted) {
            expected.append(QStringLiteral("in-renamed.jpg")); // new to the watch when it came back
        }
        // Only the queue needs sorting: the expected names are already in order.
        queued.sort();
        QCOMPARE(queued, expected);
    }

    void scannerErrorKeepsWatching()
    {
        if (!UnprivilegedScope::possible()) {
            QSKIP("needs root to drop to an unprivileged user");
        }
        QVERIFY(::chmod(QFile::encodeName(fixture_->dir.path()).constData(), 0755) == 0);
        const QString watch = folder(QStringLiteral("tree"));
        const QString locked = folder(QStringLiteral("tree/locked"));
        // Mode 0300 gives nothing to anyone but the owner, so the unprivileged user can neither
        // list nor enter this folder. The watched folder above it keeps its own mode, so Start is
        // accepted and the trouble comes up in the scan.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0300) == 0);
        AppController& controller = controllerWith(completeSettings(watch));
        QSignalSpy changed(&controller, &AppController::changed);
        std::optional<AppError> error;
        {
            UnprivilegedScope nobody;
            QVERIFY(nobody.active());
            QVERIFY(runTask(controller.startWatching()));
            QTRY_VERIFY(controller.errorCode().has_value());
            // Copied while still unprivileged. The scanner keeps polling, and a poll that ran as
            // root could read the folder and clear the error.
            error = controller.errorCode();
            QVERIFY(controller.isWatching());
            QVERIFY(scanner()->isStarted());
            // Paused inside the scope for the same reason; the checks after it do not turn the
            // event loop, so no later poll can change the error before they are done.
            runTask(controller.pauseWatching());
        }
        // The folder below the watched one that the scan could not enter: skipped, by name.
        QVERIFY2(error->fromScanner, qPrintable(error->describe()));
        // The place decides the kind: the same lack of access on the watched folder itself refuses
        // Start with watchFolderNoAccess, while below it the folder is skipped and the rest goes
        // on.
        QCOMPARE(error->kind, ErrorKind::folderSkipped);
        QCOMPARE(error->path, locked);
        QCOMPARE(error->code, 1);
        QCOMPARE(controller.errorCode(), error); // pausing keeps the error
    }

    // A scanner error describes a condition: once a poll gets through again, it goes.
    void scannerErrorGoesWhenThePollSucceeds()
    {
        if (!UnprivilegedScope::possible()) {
            QSKIP("needs root to drop to an unprivileged user");
        }
        QVERIFY(::chmod(QFile::encodeName(fixture_->dir.path()).constData(), 0755) == 0);
        const QString watch = folder(QStringLiteral("tree"));
        const QString locked = folder(QStringLiteral("tree/locked"));
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0300) == 0);
        AppController& controller = controllerWith(completeSettings(watch));
        {
            // The end of this scope is what lifts the condition. The locked folder keeps its mode,
            // but root is not held back by it, and watching is not paused, so the next polls can
            // get through.
            UnprivilegedScope nobody;
            QVERIFY(nobody.active());
            QVERIFY(runTask(controller.startWatching()));
            QTRY_VERIFY(controller.errorCode().has_value());
        }
        // Root reads the folder: the condition is gone.
        QTRY_COMPARE(controller.errorCode(), std::nullopt);
        QVERIFY(controller.isWatching());
    }

    void disposeStopsEverything()
    {
        const QString watch = folder(QStringLiteral("disposed"));
        AppController& controller = controllerWith(completeSettings(watch));
        QVERIFY(runTask(controller.startWatching()));
        // With the baseline done, a scanner that still ran would report after.jpg as new, so the
        // silence checked below means something.
        QTRY_VERIFY(scanner()->isBaselineDone());
        QSignalSpy changed(&controller, &AppController::changed);
        controller.dispose();
        // Checked before the event loop turns again: dispose() has stopped the scanner by the time
        // it returns.
        QVERIFY(!scanner()->isStarted());
        writeFile(watch + QStringLiteral("/after.jpg"), 4096);
        QTest::qWait(200);
        // Covers dispose() as well as the file, since the spy was set up before both: stopping
        // this way does not notify.
        QCOMPARE(changed.count(), 0);
    }
};

// Runs with a QCoreApplication, so no display is needed, yet there is an event loop for the polls
// and the waiting checks.
QTEST_GUILESS_MAIN(TestAppController)
#include "app_controller_test.moc"
