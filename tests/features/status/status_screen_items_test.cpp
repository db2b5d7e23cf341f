// The status screen over a real controller whose queue is filled the only way the
// application fills it: files dropped into the watched folder, found by the real
// scanner and uploaded by the real pipeline to the bundled local service. Covers the
// cap and order of the recent cards, an item that used up its attempts, and the
// question the window asks when it is closed with uploads pending.

#include "app/app_controller.h"
#include "shell/home_screen.h"
#include "shell/lumora_app.h"
#include "shell/main_window.h"
#include "shell/side_menu.h"
#include "controller_fixture.h"
#include "core/journal/upload_journal.h"
#include "core/scanner/polling_scanner.h"
#include "core/scanner/scan_candidate.h"
#include "features/settings/settings_page.h"
#include "features/settings/setup_settings_page.h"
#include "features/setup/setup_screen.h"
#include "app/detached_task.h"
#include "ui/navigator.h"
#include "dev_service_process.h"
#include "features/status/counter_chip.h"
#include "features/status/item_card.h"
#include "features/status/status_screen.h"
#include "features/status/upload_state_line.h"
#include "run_task.h"
#include "test_support.h"
#include "use_language.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace lumora;
using namespace std::chrono_literals;

namespace {

const QString kDemoKey = QStringLiteral("demo-key-123");
const QString kEvent = QStringLiteral("evt-summer-2024");

// Writes the file beside the folder, then moves it in: it appears complete.
void dropFile(const QString& folder, const QString& name)
{
    const QString staging = folder + QStringLiteral("/../staging-") + name;
    test::writeFile(staging, 3000, 'p');
    QVERIFY(QFile::rename(staging, folder + QLatin1Char('/') + name));
}

std::optional<UploadQueueItem> itemNamed(const AppController& controller, const QString& fileName)
{
    for (const UploadQueueItem& item : controller.recentItems()) {
        if (item.fileName == fileName) {
            return item;
        }
    }
    return std::nullopt;
}

int requestsTo(const test::DevServiceProcess& service, const QByteArray& endpoint)
{
    QFile log(service.requestLogPath());
    if (!log.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return int(log.readAll().count("\"endpoint\":\"" + endpoint + '"'));
}

// The dropped files' folder, the service and a watching controller, its first poll done.
struct Watching {
    test::ControllerFixture fixture;
    test::DevServiceProcess service;
    QString folder = fixture.dir.filePath(QStringLiteral("watch"));

    bool startService(const QStringList& faults)
    {
        QStringList args;
        for (const QString& fault : faults) {
            args << QStringLiteral("--fault") << fault;
        }
        QDir().mkpath(folder);
        fixture.saveCompleteSetup(folder, kEvent, kDemoKey);
        if (!service.start(args)) {
            qWarning() << service.errorText();
            return false;
        }
        return true;
    }

    static bool waitForBaseline(AppController& controller)
    {
        PollingScanner* scanner = controller.findChild<PollingScanner*>();
        QDeadlineTimer deadline(10000);
        while (scanner != nullptr && !scanner->isBaselineDone() && !deadline.hasExpired()) {
            QTest::qWait(10);
        }
        return scanner != nullptr && scanner->isBaselineDone();
    }
};

// A status screen in an English or German window over a watching controller.
struct WatchedScreen : Watching {
    std::shared_ptr<AppController> controller;
    QWidget window;
    StatusScreen* screen = nullptr;

    bool start(const QStringList& faults)
    {
        if (!startService(faults)) {
            return false;
        }
        controller = std::make_shared<AppController>(fixture.dependencies(service.baseUrl()));
        test::runTask(controller->initialize());
        useLanguage(&window, QLocale(QLocale::English));
        screen = new StatusScreen(controller, nullptr, &window);
        window.resize(700, 900);
        window.show();
        return test::runTask(controller->startWatching()) && waitForBaseline(*controller);
    }

    QList<ItemCard*> visibleCards() const
    {
        QList<ItemCard*> cards;
        for (ItemCard* card : screen->findChildren<ItemCard*>()) {
            if (card->isVisibleTo(screen)) {
                cards.append(card);
            }
        }
        // In the order of the column, top first.
        std::sort(cards.begin(), cards.end(), [](ItemCard* a, ItemCard* b) { return a->y() < b->y(); });
        return cards;
    }

    QPushButton* visibleButton(const QString& text) const
    {
        for (QPushButton* button : screen->findChildren<QPushButton*>()) {
            if (button->text() == text && button->isVisibleTo(screen)) {
                return button;
            }
        }
        return nullptr;
    }

    void redrawSettled()
    {
        screen->redraw();
        QCoreApplication::processEvents();
    }
};

} // namespace

class StatusScreenItemsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A closed window must not end the application under the tests' feet.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void cleanupTestCase() { QApplication::setQuitOnLastWindowClosed(true); }

    void twentyMostRecentlyChangedCards()
    {
        // The first file's upload URL request fails once: it is the oldest item, and the
        // last to change, when its automatic retry succeeds after every other file.
        WatchedScreen s;
        QVERIFY(s.start({"endpoint=getuploadurl,status=500,count=1"}));
        const QDateTime start = s.fixture.clock->now();
        QStringList names;
        for (int i = 1; i <= 25; ++i) {
            const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            names << name;
            s.fixture.clock->set(start.addMSecs(i * 200)); // well before the retry is due
            dropFile(s.folder, name);
            const UploadStatus expected = i == 1 ? UploadStatus::failed : UploadStatus::done;
            QTRY_VERIFY_WITH_TIMEOUT(itemNamed(*s.controller, name) && itemNamed(*s.controller, name)->status == expected,
                                     10000);
        }
        QCOMPARE(s.controller->counters().done, 24);
        s.fixture.clock->set(start.addSecs(60 + 7)); // 09:06:07, the retry is due
        QTRY_COMPARE_WITH_TIMEOUT(s.controller->counters().done, 25, 10000);
        s.redrawSettled();

        // Most recently changed first: the retried first file, then the last 19 dropped.
        QStringList expected{names.first()};
        for (int i = 24; i >= 6; --i) {
            expected << names.at(i);
        }
        const QList<ItemCard*> cards = s.visibleCards();
        QCOMPARE(cards.size(), StatusScreen::kMaxItemCards);
        QStringList shown;
        for (ItemCard* card : cards) {
            shown << card->fileName();
        }
        QCOMPARE(shown, expected);
        QCOMPARE(cards.first()->timeText(), QStringLiteral("09:06"));
        QCOMPARE(cards.first()->statusLine(), QStringLiteral("Done"));
        QCOMPARE(itemNamed(*s.controller, names.first())->attempts, 2);
        QCOMPARE(cards.at(1)->timeText(), QStringLiteral("09:05"));
        // The counters count the whole queue, not the cards.
        QStringList chips;
        for (CounterChip* chip : s.screen->findChildren<CounterChip*>()) {
            chips << chip->text();
        }
        QCOMPARE(chips, (QStringList{"Queued: 0", "Uploading: 0", "Done: 25", "Failed: 0"}));
    }

    void itemOutOfAttemptsStaysFailed()
    {
        WatchedScreen s;
        QVERIFY(s.start({"endpoint=getuploadurl,status=500"}));
        dropFile(s.folder, QStringLiteral("stubborn.jpg"));
        for (int attempt = 1; attempt <= int(kMaxUploadAttempts); ++attempt) {
            QTRY_VERIFY_WITH_TIMEOUT(itemNamed(*s.controller, "stubborn.jpg")
                                         && itemNamed(*s.controller, "stubborn.jpg")->status == UploadStatus::failed
                                         && itemNamed(*s.controller, "stubborn.jpg")->attempts == attempt,
                                     10000);
            s.fixture.clock->advance(1h); // past any retry time
        }
        QTest::qWait(300); // a due retry would have started by now
        const UploadQueueItem item = *itemNamed(*s.controller, "stubborn.jpg");
        QCOMPARE(item.attempts, kMaxUploadAttempts);
        QCOMPARE(item.nextRetryAt, std::nullopt);
        QVERIFY(item.lastError.has_value());
        QCOMPARE(item.lastError->kind, ErrorKind::serverFailed);
        QCOMPARE(item.lastError->code, 500);
        const QString request = item.lastError->detail; // the method and URL of the request
        QCOMPARE(requestsTo(s.service, "getuploadurl"), int(kMaxUploadAttempts));

        s.redrawSettled();
        QCOMPARE(s.visibleCards().size(), 1);
        QCOMPARE(s.visibleCards().first()->statusLine(),
                 QStringLiteral("Failed (max retries reached): The service answered with HTTP status 500 (%1).")
                     .arg(request));
        useLanguage(&s.window, QLocale(QLocale::German));
        s.redrawSettled();
        QCOMPARE(s.visibleCards().first()->statusLine(),
                 QStringLiteral("Fehlgeschlagen (Maximale Retry-Versuche erreicht): Der Dienst antwortete mit "
                                "HTTP-Status 500 (%1).")
                     .arg(request));
        useLanguage(&s.window, QLocale(QLocale::English));
        s.redrawSettled();

        // The screen says how many are out of attempts and what the retry does to them.
        QLabel* notes = s.screen->findChild<QLabel*>(QStringLiteral("lumoraQueueNotes"));
        QVERIFY(notes != nullptr);
        QVERIFY(notes->isVisibleTo(s.screen));
        QCOMPARE(notes->text(), QStringLiteral("1 failed upload is out of attempts; \"Retry failed\" starts its "
                                               "attempts again."));
        useLanguage(&s.window, QLocale(QLocale::German));
        s.redrawSettled();
        QCOMPARE(notes->text(), QStringLiteral("1 fehlgeschlagener Upload hat alle Versuche verbraucht; "
                                               "\"Fehlgeschlagene erneut versuchen\" beginnt seine Versuche von vorn."));
        useLanguage(&s.window, QLocale(QLocale::English));
        s.redrawSettled();

        // Pressing the retry button sends it again, its attempts starting again.
        QPushButton* retry = s.visibleButton(QStringLiteral("Retry failed"));
        QVERIFY(retry != nullptr);
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(s.service, "getuploadurl"), int(kMaxUploadAttempts) + 1, 10000);
        QTRY_COMPARE(itemNamed(*s.controller, "stubborn.jpg")->status, UploadStatus::failed);
        s.redrawSettled();
        const UploadQueueItem after = *itemNamed(*s.controller, "stubborn.jpg");
        QCOMPARE(after.attempts, 1);
        QVERIFY(after.nextRetryAt.has_value());
        QVERIFY(!notes->isVisibleTo(s.screen));
        QVERIFY(s.visibleCards().first()->statusLine().startsWith(QStringLiteral("Failed (auto retry at ")));
    }

    // While paused the watching card says how many files wait for Start; a file
    // deleted before its turn leaves the queue and is counted below the counters.
    void pausedCardCountsWaitingFilesAndRemovedOnesAreNoted()
    {
        WatchedScreen s;
        QVERIFY(s.start({}));
        test::runTask(s.controller->pauseWatching());
        dropFile(s.folder, QStringLiteral("a.jpg"));
        dropFile(s.folder, QStringLiteral("b.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(s.controller->counters().queued, 2, 10000);
        s.redrawSettled();
        QVERIFY(s.screen->findChildren<QLabel*>().count() > 0);
        const auto shows = [&s](const QString& text) {
            for (QLabel* label : s.screen->findChildren<QLabel*>()) {
                if (label->isVisibleTo(s.screen) && label->text() == text) {
                    return true;
                }
            }
            return false;
        };
        QVERIFY(shows(QStringLiteral("Paused: 2 waiting")));
        useLanguage(&s.window, QLocale(QLocale::German));
        s.redrawSettled();
        QVERIFY(shows(QStringLiteral("Pausiert: 2 warten")));
        useLanguage(&s.window, QLocale(QLocale::English));

        QVERIFY(QFile::remove(s.folder + QStringLiteral("/b.jpg")));
        QVERIFY(test::runTask(s.controller->startWatching()));
        QTRY_COMPARE_WITH_TIMEOUT(s.controller->counters().done, 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(s.controller->removedCount(), 1, 10000);
        s.redrawSettled();
        QVERIFY(shows(QStringLiteral("Watching")));
        QVERIFY(shows(QStringLiteral("1 queued file was deleted before its upload and left the queue.")));
        QVERIFY(!itemNamed(*s.controller, QStringLiteral("b.jpg")));
    }

    // A refused key or a deleted event fails every upload: the banner says so at the
    // first failure, in the window's language, until an upload succeeds.
    void failureOfEveryUploadGoesToTheBanner_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        QTest::addRow("401") << "endpoint=getuploadurl,status=401,count=1"
                             << "The service refuses the API key (HTTP 401). Open Setup and enter a valid API key."
                             << "Der Dienst lehnt den API-Schlüssel ab (HTTP 401). Öffnen Sie die Einrichtung und "
                                "geben Sie einen gültigen API-Schlüssel ein.";
        QTest::addRow("404") << "endpoint=getuploadurl,status=404,count=1"
                             << "The service no longer has the target event (HTTP 404). Open Setup and choose an "
                                "event."
                             << "Der Dienst kennt das Ziel-Event nicht mehr (HTTP 404). Öffnen Sie die Einrichtung "
                                "und wählen Sie ein Event.";
    }

    void failureOfEveryUploadGoesToTheBanner()
    {
        QFETCH(QString, fault);
        QFETCH(QString, english);
        QFETCH(QString, german);
        WatchedScreen s;
        QVERIFY(s.start({fault}));
        dropFile(s.folder, QStringLiteral("first.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(s.controller->counters().failed, 1, 10000);
        s.redrawSettled();
        QWidget* banner = s.screen->findChild<QWidget*>(QStringLiteral("lumoraErrorBanner"));
        QVERIFY(banner != nullptr);
        QVERIFY(banner->isVisibleTo(s.screen));
        QLabel* text = banner->findChildren<QLabel*>().last();
        QCOMPARE(text->text(), english);
        useLanguage(&s.window, QLocale(QLocale::German));
        s.redrawSettled();
        QCOMPARE(text->text(), german);

        s.fixture.clock->advance(10s); // the retry goes through
        QTRY_COMPARE_WITH_TIMEOUT(s.controller->counters().done, 1, 10000);
        s.redrawSettled();
        QVERIFY(!banner->isVisibleTo(s.screen));
    }

    // A card shows where in the watched folder its file came from; a file directly in
    // the folder needs nothing beyond its name.
    void cardsShowTheSubfolderAFileCameFrom()
    {
        WatchedScreen s;
        QVERIFY(s.start({}));
        QVERIFY(QDir().mkpath(s.folder + QStringLiteral("/day 1/camera-b")));
        // Staged outside the watched tree, then moved in.
        const QString staging = s.fixture.dir.filePath(QStringLiteral("staging-deep.jpg"));
        test::writeFile(staging, 3000, 'p');
        QVERIFY(QFile::rename(staging, s.folder + QStringLiteral("/day 1/camera-b/deep.jpg")));
        dropFile(s.folder, QStringLiteral("top.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(s.controller->counters().done, 2, 10000);
        s.redrawSettled();
        // Nothing left to do: the watching card says it is safe to close.
        const QLabel* state = s.screen->findChild<QLabel*>(QStringLiteral("lumoraUploadState"));
        QVERIFY(state != nullptr);
        QVERIFY(state->isVisibleTo(s.screen));
        QCOMPARE(state->text(), QStringLiteral("All uploaded (last at %1)")
                                    .arg(StatusScreen::formatTime(*lastConfirmationOf(s.controller->recentItems()))));
        QHash<QString, QString> paths;
        for (ItemCard* card : s.visibleCards()) {
            paths.insert(card->fileName(), card->pathText());
        }
        QCOMPARE(paths.value(QStringLiteral("deep.jpg")), QStringLiteral("day 1/camera-b/deep.jpg"));
        QCOMPARE(paths.value(QStringLiteral("top.jpg")), QString());
        QCOMPARE(ItemCard::shownPath(QStringLiteral("/old/watch/a.jpg"), s.folder), QStringLiteral("/old/watch/a.jpg"));
    }

    // A failed upload shows on its card; the red banner stays for the controller's
    // coded and scanner errors, so it does not repeat the failure in English.
    void uploadFailureShowsOnItsCardOnly()
    {
        WatchedScreen s;
        QVERIFY(s.start({"endpoint=getuploadurl,status=500"}));
        dropFile(s.folder, QStringLiteral("refused.jpg"));
        QTRY_VERIFY_WITH_TIMEOUT(itemNamed(*s.controller, "refused.jpg")
                                     && itemNamed(*s.controller, "refused.jpg")->status == UploadStatus::failed,
                                 10000);
        s.redrawSettled();
        QVERIFY(s.visibleCards().first()->statusLine().startsWith(QStringLiteral("Failed (auto retry at ")));
        QWidget* banner = s.screen->findChild<QWidget*>(QStringLiteral("lumoraErrorBanner"));
        QVERIFY(banner != nullptr);
        QVERIFY(!banner->isVisibleTo(s.screen));
    }

    // Uploads an earlier session left resume while the user opens the setup page and
    // switches pages quickly: the pages, the journal's lines and the running uploads
    // share the controller, its catalogue and the journal. A stress loop (also run
    // under the sanitizers in CI) must end with every file uploaded and no fault.
    void pagesSwitchedQuicklyWhileEarlierUploadsResume()
    {
        Watching w;
        QVERIFY(w.startService({"endpoint=upload,kind=delay,ms=120"}));
        const QString journalPath = w.fixture.dir.filePath(QStringLiteral("state/journal.sqlite"));
        constexpr int kFiles = 12;
        {
            UploadJournal journal(journalPath);
            QSignalSpy opened(&journal, &UploadJournal::opened);
            journal.open();
            QVERIFY(opened.wait(10000));
            journal.setContext({QFile::encodeName(w.folder), w.folder, kEvent, std::nullopt});
            for (int i = 0; i < kFiles; ++i) {
                const QString name = QStringLiteral("earlier-%1.jpg").arg(i);
                dropFile(w.folder, name);
                UploadQueueItem item;
                item.path = w.folder + QLatin1Char('/') + name;
                item.nativePath = QFile::encodeName(item.path);
                item.fileName = name;
                item.sizeBytes = 3000;
                item.modifiedMs = 1; // another version than on disk: queued afresh
                item.id = makeFingerprint(item.nativePath, item.sizeBytes, item.modifiedMs);
                item.createdAt = item.updatedAt = QDateTime::currentDateTime();
                journal.recordItem(item);
            }
            journal.flush().waitForFinished();
        }

        LumoraApp::Options options;
        options.dependencies = w.fixture.dependencies(w.service.baseUrl());
        options.dependencies.journalPath = journalPath;
        options.preferredLanguages = [] { return QStringList{QStringLiteral("en")}; };
        auto app = std::make_unique<LumoraApp>(std::move(options));
        app->show();
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        QVERIFY(initialized.wait(10000));
        const std::shared_ptr<AppController> controller = app->homeScreen()->controller();
        QTRY_COMPARE_WITH_TIMEOUT(controller->uploadsFromEarlierSession().value(0).count, kFiles, 10000);

        runDetachedKeepingAlive(controller, controller->startWatching());
        Navigator* navigator = app->navigator();
        for (int round = 0; round < 16; ++round) {
            navigator->push(new SetupSettingsPage(controller, SetupServices{nullptr}));
            QTest::qWait(round % 4 * 15);
            if (round % 3 == 0) {
                navigator->push(new SettingsPage(controller, SetupServices{nullptr}));
                QTest::qWait(5);
                navigator->pop();
            }
            navigator->pop();
            if (navigator->depth() > 0) {
                // The page asked about changes a loaded catalogue made: drop them.
                auto* setup = qobject_cast<SetupSettingsPage*>(navigator->top());
                QVERIFY(setup != nullptr && setup->setupScreen()->openQuestion() != nullptr);
                for (QAbstractButton* button : setup->setupScreen()->openQuestion()->buttons()) {
                    if (button->text() == QLatin1String("Discard")) {
                        button->click();
                    }
                }
                QTRY_COMPARE(navigator->depth(), 0);
            }
            QTest::qWait(round % 2 * 10);
        }
        QTRY_COMPARE_WITH_TIMEOUT(controller->counters().done, kFiles, 30000);
        QCOMPARE(controller->counters().failed, 0);
        QVERIFY(controller->uploadsFromEarlierSession().isEmpty());
    }

    // Closing the window, the side menu's Quit and Ctrl+Q take one path: the same
    // question while uploads are pending, in the form for one file or for several,
    // saying what becomes of them (the journal brings them back at the next start of
    // watching, unless there is none), and counting along while uploads go on.
    void closingWithPendingUploadsAsks_data()
    {
        QTest::addColumn<QString>("how"); // window, menu or ctrl+q
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("answer"); // the button pressed, empty: no question expected
        QTest::addColumn<int>("pending");
        QTest::addColumn<bool>("journal");
        QTest::addColumn<bool>("addedWhileAsking"); // one more file arrives while the question is up
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QStringList>("asked"); // text, informative text (each version shown)
        const QString later = "If you quit now, they are uploaded the next time watching starts for this folder and "
                              "event. Quit anyway?";
        const QStringList two{"2 files have not been uploaded yet.", later};
        const QStringList one{"1 file has not been uploaded yet.",
                              "If you quit now, it is uploaded the next time watching starts for this folder and "
                              "event. Quit anyway?"};
        const QStringList oneDe{"1 Datei wurde noch nicht hochgeladen.",
                                "Wenn Sie jetzt beenden, wird sie hochgeladen, sobald die Überwachung dieses Ordners "
                                "für dieses Event wieder startet. Trotzdem beenden?"};
        const QStringList twoDe{"2 Dateien wurden noch nicht hochgeladen.",
                                "Wenn Sie jetzt beenden, werden sie hochgeladen, sobald die Überwachung dieses "
                                "Ordners für dieses Event wieder startet. Trotzdem beenden?"};
        const QStringList twoLost{"2 files have not been uploaded yet.",
                                  "The upload journal is not working, so these files will not be uploaded if you quit "
                                  "now. Quit anyway?"};
        const QStringList three{"3 files have not been uploaded yet.", later};
        QTest::addRow("window, two pending, cancel") << "window" << "en" << "Cancel" << 2 << true << false << false
                                                     << two;
        QTest::addRow("window, two pending, quit") << "window" << "en" << "Quit" << 2 << true << false << true << two;
        QTest::addRow("window, nothing pending") << "window" << "en" << "" << 0 << true << false << true
                                                 << QStringList{};
        QTest::addRow("window, no journal") << "window" << "en" << "Cancel" << 2 << false << false << false
                                            << twoLost;
        QTest::addRow("window, a third file while asking") << "window" << "en" << "Cancel" << 2 << true << true
                                                           << false << two + three;
        QTest::addRow("menu, one pending, cancel") << "menu" << "en" << "Cancel" << 1 << true << false << false << one;
        QTest::addRow("menu, two pending, quit, de") << "menu" << "de" << "Beenden" << 2 << true << false << true
                                                     << twoDe;
        QTest::addRow("ctrl+q, one pending, de") << "ctrl+q" << "de" << "Abbrechen" << 1 << true << false << false
                                                 << oneDe;
        QTest::addRow("ctrl+q, nothing pending") << "ctrl+q" << "en" << "" << 0 << true << false << true
                                                 << QStringList{};
    }
    void closingWithPendingUploadsAsks()
    {
        QFETCH(QString, how);
        QFETCH(QString, language);
        QFETCH(QString, answer);
        QFETCH(int, pending);
        QFETCH(bool, journal);
        QFETCH(bool, addedWhileAsking);
        QFETCH(bool, closes);
        QFETCH(QStringList, asked);
        Watching w;
        // The second upload stalls: one item stays uploading, the next one queued.
        QVERIFY(w.startService({"endpoint=upload,kind=stall,skip=1"}));
        // One at a time, so that what comes after the stalled upload stays queued.
        w.fixture.preferences->setText(AppController::kUploadsAtOnceKey, QStringLiteral("1"));
        LumoraApp::Options options;
        options.dependencies = w.fixture.dependencies(w.service.baseUrl());
        if (journal) {
            options.dependencies.journalPath = w.fixture.dir.filePath(QStringLiteral("journal.sqlite"));
        }
        options.preferredLanguages = [language] { return QStringList{language}; };
        auto app = std::make_unique<LumoraApp>(std::move(options));
        app->show();
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        QVERIFY(initialized.wait(10000));
        AppController& controller = *app->homeScreen()->controller();
        QVERIFY(test::runTask(controller.startWatching()));
        QVERIFY(Watching::waitForBaseline(controller));

        dropFile(w.folder, QStringLiteral("first.jpg"));
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 1, 10000);
        if (pending >= 1) {
            dropFile(w.folder, QStringLiteral("second.jpg"));
            QTRY_COMPARE_WITH_TIMEOUT(controller.counters().uploading, 1, 10000);
        }
        if (pending >= 2) {
            dropFile(w.folder, QStringLiteral("third.jpg"));
            QTRY_COMPARE_WITH_TIMEOUT(controller.counters().queued, 1, 10000);
        }

        // The question is modal: answer it from the event loop it runs.
        QStringList questions;
        QTimer answering;
        answering.setInterval(20);
        bool added = false;
        QDeadlineTimer giveUp;
        connect(&answering, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            if (questions.isEmpty() || questions.last() != box->informativeText()
                || questions.value(questions.size() - 2) != box->text()) {
                questions << box->text() << box->informativeText();
            }
            if (addedWhileAsking && !added) {
                added = true;
                giveUp = QDeadlineTimer(15000);
                dropFile(w.folder, QStringLiteral("fourth.jpg"));
                return;
            }
            if (addedWhileAsking && questions.size() < 4 && !giveUp.hasExpired()) {
                return; // until the question has counted the new file
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == answer) {
                    button->click();
                    return;
                }
            }
            box->reject(); // no such button: the check below fails
        });
        answering.start();
        if (how == QLatin1String("window")) {
            app->window()->close();
        } else if (how == QLatin1String("menu")) {
            HomeScreen* home = app->homeScreen();
            QTest::mouseClick(home->menuButton(), Qt::LeftButton);
            QVERIFY(home->sideMenu()->isOpen());
            QCOMPARE(home->sideMenu()->quitEntry()->text(), language == "en" ? QString("Quit") : QString("Beenden"));
            QTest::mouseClick(home->sideMenu()->quitEntry(), Qt::LeftButton);
            QVERIFY(!home->sideMenu()->isOpen());
        } else {
            app->window()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(app->window()));
            QTest::keyClick(app->window(), Qt::Key_Q, Qt::ControlModifier);
        }
        answering.stop();

        QCOMPARE(app->window()->isVisible(), !closes);
        QCOMPARE(questions, asked);
        if (pending >= 1) {
            // Answering changes nothing in the queue.
            QCOMPARE(controller.counters().uploading, 1);
            QCOMPARE(controller.counters().queued, pending - 1 + (addedWhileAsking ? 1 : 0));
        }
    }
};

QTEST_MAIN(StatusScreenItemsTest)
#include "status_screen_items_test.moc"
