// No text on screen escapes translation. The window, its pages, questions, side menu,
// tray menu and tooltip, and the notifications are drawn under a pseudo-translation
// built from i18n/lumora_de.ts, in which every text reads "[ä" + source + "]"; every
// visible text and accessible name must then be made of wrapped texts and of what the
// fixture itself supplies (paths, file names, titles, the service's address, numbers).
// A text written into the code without tr(), or missing from the .ts file, or not
// drawn again on QEvent::LanguageChange, shows up unwrapped.

#include "app/app_controller.h"
#include "app/upload_pipeline.h"
#include "controller_fixture.h"
#include "features/about/about_page.h"
#include "features/history/history_page.h"
#include "features/settings/language_settings_page.h"
#include "features/settings/settings_page.h"
#include "features/settings/setup_settings_page.h"
#include "features/setup/setup_screen.h"
#include "features/status/error_texts.h"
#include "features/status/journal_notices.h"
#include "features/status/queue_notes.h"
#include "features/status/status_screen.h"
#include "platform/desktop_notifications.h"
#include "core/error.h"
#include "shell/desktop_notifier.h"
#include "shell/desktop_shell.h"
#include "shell/home_screen.h"
#include "shell/lumora_app.h"
#include "shell/main_window.h"
#include "shell/side_menu.h"
#include "shell/tray_icon.h"
#include "shell/tray_state.h"
#include "run_task.h"
#include "test_http_server.h"
#include "test_support.h"
#include "watch_helpers.h"
#include "ui/navigator.h"
#include "ui/switch_button.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTranslator>

#include <cerrno>

using namespace lumora;

namespace {

// One notification adds two entries, the summary and then the body, so a test that waits for two
// notifications waits for four entries.
class RecordingSink final : public NotificationSink {
public:
    void notify(const QString& summary, const QString& body) override { told << summary << body; }
    QStringList told;
};

// Collects the texts that are not made of wrapped texts and the fixture's own data.
class Coverage {
public:
    // The data are the texts allowed to appear unwrapped. An entry is removed wherever it occurs,
    // also inside a longer text, so entries should be specific: a common word here would excuse
    // untranslated text that contains it.
    explicit Coverage(QStringList data)
        : data_(std::move(data))
    {
        // Longest first, so a path goes before the folder name inside it.
        std::sort(data_.begin(), data_.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    }

    // Takes away everything that may be on screen and reports the text if a letter is left.
    // Failures are collected instead of ending the test, so one run lists them all, with the place
    // each was found.
    void check(const QString& where, const QString& text)
    {
        QString rest = text;
        rest.remove(QChar(0x200B)); // where long paths may break
        // Matches a wrapped text with no bracket inside, that is, the innermost one of a nest.
        static const QRegularExpression innermost(QStringLiteral("\\[ä[^\\[\\]]*\\]"));
        // Translated texts can be arguments of other translated texts, so they are peeled from the
        // inside out. "[äFailed: [äNo access]]" becomes "[äFailed:  ]", then a blank, and the next
        // round changes nothing and ends the loop. A text whose closing bracket was cut off is not
        // matched, and its letters give it away below.
        for (QString before; before != rest;) {
            before = rest;
            rest.replace(innermost, QStringLiteral(" "));
        }
        for (const QString& datum : data_) {
            rest.remove(datum);
        }
        // Units and numbers Qt's locale writes (sizes, times).
        static const QRegularExpression units(QStringLiteral("\\b(bytes|B|kB|MB|GB)\\b"));
        // The word boundaries limit this to whole units: "2 kB" loses its "kB", while a word that
        // merely starts with "MB" stays and fails.
        rest.remove(units);
        // Blanks, digits, punctuation and symbols may remain. An empty text matches too, so a
        // widget without a tooltip passes, while "3 files" fails because of its letters.
        static const QRegularExpression filler(QStringLiteral("^[\\s\\d\\p{P}\\p{S}]*$"));
        if (!filler.match(rest).hasMatch()) {
            failures_ << QStringLiteral("%1: \"%2\"").arg(where, text);
        }
        // Counts calls, empty texts included. The tests compare it with a minimum, so that a
        // screen with nothing on it does not pass for lack of failures.
        ++checked_;
    }

    // Checks the accessible texts and tooltip of the root and its visible descendants, then what
    // the widget's own kind displays.
    void checkWidgets(const QString& where, QWidget* root)
    {
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        // findChildren() does not return the widget it is called on.
        widgets.prepend(root);
        for (QWidget* widget : widgets) {
            // isVisibleTo() asks whether the widget would show if the root did. The main window is
            // never shown here, so plain isVisible() would skip nearly everything. The root itself
            // is checked in any case.
            if (widget != root && !widget->isVisibleTo(root)) {
                continue; // not on screen in this state
            }
            const QString name = where + QStringLiteral("/") + QString::fromLatin1(widget->metaObject()->className());
            check(name + QStringLiteral(" accessible name"), widget->accessibleName());
            check(name + QStringLiteral(" accessible description"), widget->accessibleDescription());
            check(name + QStringLiteral(" tooltip"), widget->toolTip());
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                // Rich text is reduced to what a reader sees; otherwise the letters of tags such
                // as <b> would count as untranslated.
                const QString text = Qt::mightBeRichText(label->text())
                    ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                    : label->text();
                check(name, text);
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                check(name, button->text());
            } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
                // Only the placeholder is checked, as the content of a field is the user's own
                // input.
                check(name + QStringLiteral(" placeholder"), field->placeholderText());
            } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
                check(name + QStringLiteral(" placeholder"), list->placeholderText());
                // Entries of a combo box, like the rows of a list below, are items and not child
                // widgets, so the walk would not meet them.
                for (int i = 0; i < list->count(); ++i) {
                    check(name + QStringLiteral(" entry"), list->itemText(i));
                }
            } else if (auto* rows = qobject_cast<QListWidget*>(widget)) {
                for (int i = 0; i < rows->count(); ++i) {
                    check(name + QStringLiteral(" row"), rows->item(i)->text());
                    check(name + QStringLiteral(" row tooltip"), rows->item(i)->toolTip());
                }
            }
        }
    }

    // Looks at one level of the menu and does not descend into submenus. Hidden actions are left
    // out for the same reason as hidden widgets.
    void checkMenu(const QString& where, const QMenu* menu)
    {
        for (const QAction* action : menu->actions()) {
            if (action->isVisible() && !action->isSeparator()) {
                check(where, action->text());
            }
        }
    }

    const QStringList& failures() const { return failures_; }
    int checked() const { return checked_; }

private:
    QStringList data_;
    QStringList failures_;
    int checked_ = 0;
};

// Finds a visible message box among the top-level windows, or returns null. The tests poll it,
// both to wait for a question to open and to wait for it to be gone.
QMessageBox* openQuestion()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// The upload address leads back to the test server, so the PUT that follows is answered by a route
// of the same test.
QByteArray uploadUrlReply(const QUrl& url)
{
    return QJsonDocument(QJsonObject{{"uploadUrl", url.toString()}, {"confirmationId", "c-1"}}).toJson();
}

} // namespace

// Three tests share one pseudo-translation: the running app with its pages, the view after a
// failed start, and texts made directly from errors and counts. Each installs the translator
// itself and removes it through a scope guard, because a failing QVERIFY returns from the test at
// once and would otherwise leave it installed for the next. Each then feeds a Coverage with its
// own list of allowed data and ends by demanding that no failure was collected.
class TranslationCoverageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // When this check fails, Qt Test skips the test functions, so a missing file does not show up
    // as a flood of untranslated texts.
    void initTestCase() { QVERIFY2(pseudo_.load(QStringLiteral(LUMORA_PSEUDO_QM)), LUMORA_PSEUDO_QM); }

    // The window in the states a user meets, drawn again after the switch to the
    // pseudo-translation, and what opens from it.
    void everyTextOnScreenIsTranslated()
    {
        // The service and the fixture are declared before the app, so they are destroyed after it
        // and stay usable for as long as it runs.
        test::TestHttpServer service;
        // Refused from the start, unlike the upload routes: the setup page opened near the end
        // needs this answer to have an error to show.
        service.route("GET", "/geteventsandalbums", test::TestResponse::json(R"({"error":"invalid key"})", 401));
        service.route("POST", "/getuploadurl", test::TestResponse::json(uploadUrlReply(service.url("/put"))));
        service.route("PUT", "/put", test::TestResponse::empty(200));
        service.route("POST", "/confirmupload", test::TestResponse::json(R"({"success":true})"));

        test::ControllerFixture fixture;
        const QString watch = fixture.dir.filePath(QStringLiteral("watch"));
        QDir().mkpath(watch);
        fixture.saveCompleteSetup(watch, QStringLiteral("evt-summer"), QStringLiteral("key-123"));
        auto sink = std::make_shared<RecordingSink>();
        LumoraApp::Options options;
        options.dependencies = fixture.dependencies(service.baseUrl());
        options.preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
        // Claims a tray whatever the desktop running the test offers, so the tray icon, its menu
        // and its tooltip exist to be checked.
        options.desktop.trayAvailable = [] { return true; };
        options.desktop.quitApplication = [] {};
        options.desktop.notifications = sink;
        // Never shown, so never the active window: the notifications go out.
        LumoraApp app(std::move(options));
        QSignalSpy initialized(app.homeScreen(), &HomeScreen::initialized);
        // Initialization may have ended before the spy was connected, and then wait() would run
        // into its limit. The state is therefore asked first.
        QVERIFY(app.homeScreen()->controller()->isInitialized() || initialized.wait(10000));
        AppController& controller = *app.homeScreen()->controller();

        // Everything drawn so far is English; the switch must draw it all again.
        QCoreApplication::installTranslator(&pseudo_);
        // Declared after the app, so the translator is removed before the app is destroyed.
        const auto removeTranslator = qScopeGuard([this] { QCoreApplication::removeTranslator(&pseudo_); });
        QCoreApplication::sendPostedEvents(); // Qt's LanguageChange to every window

        // One upload goes through (history, "files uploaded"); then the service
        // refuses the key, which every upload meets (banner, failed card, notification).
        QVERIFY(test::runTask(controller.startWatching()));
        QVERIFY(test::waitForBaseline(controller)); // the first look only notes what is there
        // Must come after the baseline: a file already present at the first look is only noted,
        // and the done counter would stay at 0.
        test::writeFile(watch + QStringLiteral("/IMG_1.jpg"), 2048);
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 1, 15000);
        // Changed only once the first upload is done. From here the service refuses to hand out an
        // upload address, so the second picture fails before any PUT.
        service.route("POST", "/getuploadurl", test::TestResponse::json(R"({"error":"invalid key"})", 401));
        test::writeFile(watch + QStringLiteral("/IMG_2.jpg"), 2048);
        QTRY_VERIFY_WITH_TIMEOUT(controller.pipeline().lastingFailure().has_value(), 15000);
        // The notifier keeps a minimum gap between notifications. Moving the fixture's clock one
        // second past it lets the refusal out without a real wait.
        fixture.clock->advance(DesktopNotifier::kMinimumGap + std::chrono::seconds(1));
        QTRY_COMPARE_WITH_TIMEOUT(sink->told.size(), 4, 15000); // the burst's summary, then the refusal
        // Watching stops before the texts are read, so no new upload changes the screen during the
        // walk.
        test::runTask(controller.pauseWatching());

        // Everything the fixture, the service's replies or the build puts on screen by itself.
        // When the fixture gains a value that gets displayed, it belongs here, or the walk reports
        // it. The watched folder is listed in both separator styles.
        Coverage coverage({watch, QDir::toNativeSeparators(watch), fixture.dir.path(), QStringLiteral("IMG_1.jpg"),
                           QStringLiteral("IMG_2.jpg"), QStringLiteral("evt-summer"), service.baseUrl().toString(),
                           service.url(QStringLiteral("/getuploadurl")).toString(), fixture.preferencesPath(),
                           QStringLiteral("Lumora Folder Uploader"), QStringLiteral("invalid key"),
                           QStringLiteral("lumora_api_key_v1"), QStringLiteral("lumora-folder-uploader"),
                           QStringLiteral("https://lumora.example/folder-uploader/issues"), QStringLiteral("Ctrl+Q"),
                           QLocale().toString(QDate::currentDate(), QLocale::LongFormat), QStringLiteral("POST"),
                           QStringLiteral(LUMORA_PROJECT_VERSION)});

        auto* window = qobject_cast<MainWindow*>(app.homeScreen()->window());
        QVERIFY(window != nullptr);
        coverage.check(QStringLiteral("window title"), window->windowTitle());
        app.homeScreen()->statusScreen()->redraw();
        coverage.checkWidgets(QStringLiteral("home"), app.homeScreen());
        app.homeScreen()->sideMenu()->open();
        coverage.checkWidgets(QStringLiteral("side menu"), app.homeScreen()->sideMenu());
        app.homeScreen()->sideMenu()->close();

        // 1 and 3 reach the singular and the plural form, and the flag selects between two
        // versions of the question, which makes four combinations.
        for (const int pending : {1, 3}) {
            for (const bool kept : {true, false}) {
                for (const QString& line : HomeScreen::quitQuestion(pending, kept)) {
                    coverage.check(QStringLiteral("quit question"), line);
                }
            }
        }

        TrayIcon* tray = app.desktop()->tray();
        QVERIFY(tray != nullptr);
        coverage.checkMenu(QStringLiteral("tray menu"), tray->menu());
        coverage.check(QStringLiteral("tray tooltip"), tray->systemTrayIcon()->toolTip());
        for (const QString& told : sink->told) {
            coverage.check(QStringLiteral("notification"), told);
        }

        Navigator* navigator = app.navigator();
        const SetupServices services{nullptr};
        const std::shared_ptr<AppController> shared = app.homeScreen()->controller();
        navigator->push(new SettingsPage(shared, services));
        coverage.checkWidgets(QStringLiteral("settings"), navigator->top());
        // Starting from the navigator takes in what surrounds the page, such as the bar above it,
        // which a walk from top() does not reach.
        coverage.checkWidgets(QStringLiteral("app bar"), navigator);
        navigator->push(new LanguageSettingsPage(shared));
        coverage.checkWidgets(QStringLiteral("language"), navigator->top());
        navigator->push(new AboutPage(AboutPage::buildFacts(shared->serviceBaseUrl(), fixture.preferencesPath(),
                                                            fixture.dir.filePath(QStringLiteral("log")),
                                                            [] { return QStringLiteral("report"); })));
        coverage.checkWidgets(QStringLiteral("about"), navigator->top());
        auto* history = new HistoryPage(shared->history());
        // The spy is connected before the push, because loading may finish during it. The count is
        // looked at before waiting, or a signal that already came would be waited for in vain.
        QSignalSpy historyLoaded(history, &HistoryPage::loaded);
        navigator->push(history);
        QVERIFY(historyLoaded.count() > 0 || historyLoaded.wait(10000));
        coverage.checkWidgets(QStringLiteral("history"), history);

        auto* setup = new SetupSettingsPage(shared, services);
        navigator->push(setup);
        auto* setupScreen = setup->findChild<SetupScreen*>();
        QVERIFY(setupScreen != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(setupScreen->errorText().has_value(), 10000); // the key was refused
        coverage.checkWidgets(QStringLiteral("setup"), setup);
        // Flipping the switch creates the unsaved change; without one there would be nothing to
        // ask about and confirmLeave() would not hold the page back.
        setupScreen->subfoldersSwitch()->click();
        QVERIFY(!setup->confirmLeave()); // asks about the unsaved change
        // confirmLeave() returns without waiting for an answer, so the box is polled for and not
        // expected at once.
        QTRY_VERIFY(openQuestion() != nullptr);
        coverage.checkWidgets(QStringLiteral("unsaved changes question"), openQuestion());
        // Dismissed and awaited, so that no box is still open when the page and the app are
        // destroyed.
        openQuestion()->reject();
        QTRY_VERIFY(openQuestion() == nullptr);

        // A full walk makes far more than 100 checks. Fewer would mean that pages were empty or
        // hidden, and an empty failure list would prove nothing.
        QVERIFY(coverage.checked() > 100);
        QVERIFY2(coverage.failures().isEmpty(), qPrintable(coverage.failures().join(QLatin1Char('\n'))));
    }

    // The home screen's view when the settings cannot be loaded: its message (with the
    // error's own words) and the retry button.
    void failedViewIsTranslated()
    {
        test::ControllerFixture fixture;
        // The settings must be broken before the app is built, since it loads them as it starts.
        // The returned text goes into the allowed data below, because the error's own words are
        // not translated.
        const QString broken = fixture.useBrokenPreferences();
        QVERIFY(!broken.isEmpty());
        // Installed before the app exists, so the view is built under the translation; the first
        // test covers the other order, a switch after drawing.
        QCoreApplication::installTranslator(&pseudo_);
        const auto removeTranslator = qScopeGuard([this] { QCoreApplication::removeTranslator(&pseudo_); });
        LumoraApp::Options options;
        options.dependencies = fixture.dependencies();
        options.preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
        options.desktop.trayAvailable = [] { return false; };
        options.desktop.quitApplication = [] {};
        LumoraApp app(std::move(options));
        HomeScreen* home = app.homeScreen();
        // Loading fails some time after construction, so the view is polled for.
        QTRY_COMPARE(home->view(), HomeScreen::View::failed);
        QCoreApplication::sendPostedEvents();
        Coverage coverage({broken, QStringLiteral("Lumora Folder Uploader"), QStringLiteral("Ctrl+Q")});
        coverage.checkWidgets(QStringLiteral("home, settings not loaded"), home);
        QVERIFY(coverage.checked() > 0);
        QVERIFY2(coverage.failures().isEmpty(), qPrintable(coverage.failures().join(QLatin1Char('\n'))));
    }

    // The words for every kind of error, with and without the scanner's prefix, and
    // the notices no state of the fixture above reaches.
    void everyErrorAndNoticeIsTranslated()
    {
        QCoreApplication::installTranslator(&pseudo_);
        const auto removeTranslator = qScopeGuard([this] { QCoreApplication::removeTranslator(&pseudo_); });
        Coverage coverage({QStringLiteral("/w/a.jpg"), QStringLiteral("detail"), QStringLiteral("/w"), QStringLiteral("evt-b"),
                           QStringLiteral("Summer party")});
        // Relies on "other" being the last enumerator: a kind added after it would not be visited,
        // while one added before it is covered without a change here.
        for (int kind = 0; kind <= static_cast<int>(ErrorKind::other); ++kind) {
            // Each kind meets each code, system error numbers and HTTP statuses alike, even in
            // pairs that do not occur together, so wording that depends on the code is reached
            // without listing which kind reads which code.
            for (const int code : {0, 1, 2, EPERM, EACCES, ENOENT, EIO, 401, 404, 500}) {
                AppError error{static_cast<ErrorKind>(kind), QStringLiteral("detail"), QStringLiteral("/w/a.jpg"), code,
                               false};
                if (error.kind == ErrorKind::other) {
                    continue; // a free text, shown as it came
                }
                // The kind's name only labels a failure in the report; the text under test is the
                // one from localizedError().
                const QString where = errorKindName(error.kind) + QStringLiteral(" ") + QString::number(code);
                coverage.check(where, localizedError(error));
            }
        }
        // None, one and several: 1 and 2 fall into different plural forms, and 0 may have a
        // wording of its own.
        for (const int count : {0, 1, 2}) {
            coverage.check(QStringLiteral("paused"), pausedText(count));
        }
        // The card of uploads an earlier session left for another folder or event, and
        // the question before they are forgotten.
        for (const int count : {1, 2}) {
            // Folder, event, count and title. The three texts among them are in the allowed data
            // above, so whichever the card or the question shows is accepted.
            const AppController::WaitingUploads waiting{QStringLiteral("/w"), QStringLiteral("evt-b"), count,
                                                        QStringLiteral("Summer party")};
            coverage.check(QStringLiteral("waiting uploads"), waitingUploadsText(waiting));
            coverage.check(QStringLiteral("waiting uploads button"), clearWaitingUploadsName(waiting));
            for (const QString& line : clearWaitingUploadsQuestion(waiting)) {
                coverage.check(QStringLiteral("waiting uploads question"), line);
            }
        }
        QVERIFY2(coverage.failures().isEmpty(), qPrintable(coverage.failures().join(QLatin1Char('\n'))));
    }

private:
    // Loaded once in initTestCase(). Qt keeps only a pointer to an installed translator, so it
    // lives here and outlasts each test that installs it.
    QTranslator pseudo_;
};

// Creates the QApplication the widgets need before the tests run. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TranslationCoverageTest)
#include "translation_coverage_test.moc"
