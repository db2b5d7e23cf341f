// The settings pages in the whole application window: reached from the side menu and
// from the status screen, the language choice stored and switched on at once on every
// open page, and a failed store that changes nothing.

#include "shell/home_screen.h"
#include "shell/lumora_app.h"
#include "shell/main_window.h"
#include "ui/navigator.h"
#include "shell/side_menu.h"
#include "features/settings/language_settings_page.h"
#include "features/settings/settings_entry_card.h"
#include "features/settings/keep_awake_switch.h"
#include "features/settings/uploads_at_once_choice.h"
#include "app/app_controller.h"
#include "app/upload_pipeline.h"
#include "features/settings/settings_page.h"
#include "ui/switch_button.h"
#include "features/settings/setup_settings_page.h"
#include "features/setup/setup_screen.h"
#include "features/status/status_screen.h"
#include "setup_test_fixture.h"
#include "test_http_server.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

// Drives the whole application window through its menus, pages and dialogs, with a local test
// server in place of the event service. A test seeds the stored settings, starts the window, opens
// pages through the side menu or the status screen, and compares texts, focus, stored values and
// requests. Seeding has to come before the start, because that is when the settings are loaded.
// Tests about remembering a choice destroy the window and start another over the same stores.
const QByteArray kEventsPath = "/geteventsandalbums";

// The whole application over the fixture's stores, its service pointed at `server`.
class AppUnderTest {
public:
    // Without an argument the system language is US English, so tests that save no language see
    // English texts.
    explicit AppUnderTest(QStringList preferredLanguages = {QStringLiteral("en-US")})
        : stores(server.baseUrl())
        , preferred(std::move(preferredLanguages))
    {
        // The event's link id E1 is the one the setup tests save as their target, so the saved
        // choice is among those offered.
        server.route("GET", kEventsPath,
                     TestResponse::json(R"({"events":[{"linkId":"E1","title":"Wedding"}]})"));
    }

    // Starts the window and waits until the settings are loaded.
    bool start()
    {
        // May be called again after app was reset. The stores and the server stay, so the second
        // window finds what the first one saved.
        LumoraApp::Options options;
        options.dependencies = stores.dependencies;
        // The dialog object is shared with the test, which can set the folder it will answer with.
        options.folderDialog = folderDialog;
        // The callback gets its own copy of the list and so does not depend on this object.
        const QStringList languages = preferred;
        options.preferredLanguages = [languages] { return languages; };
        app = std::make_unique<LumoraApp>(options);
        app->window()->resize(1200, 800);
        app->show();
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        // False after ten seconds without the signal, which the callers turn into a test failure.
        return initialized.wait(10000);
    }

    Navigator* navigator() const { return app->navigator(); }
    QString appBarTitle() const { return navigator()->titleLabel()->text(); }

    // Takes the user's way through the side menu. The cast gives null when some other page is on
    // top.
    SettingsPage* openSettings() const
    {
        app->homeScreen()->sideMenu()->open();
        app->homeScreen()->sideMenu()->settingsEntry()->click();
        return qobject_cast<SettingsPage*>(navigator()->top());
    }

    // The order of these members matters. The server comes first because the stores are built with
    // its address, and the application comes last so that it is destroyed while the stores, the
    // dialog and the server still exist.
    TestHttpServer server;
    SetupFixture stores;
    QStringList preferred;
    std::shared_ptr<FakeFolderDialog> folderDialog = std::make_shared<FakeFolderDialog>();
    std::unique_ptr<LumoraApp> app;
};

// Presses the button labelled `text` of the question the setup screen shows.
bool answer(const SetupScreen* screen, const QString& text)
{
    QMessageBox* box = screen->openQuestion();
    if (box == nullptr) {
        // Without an open question the caller's check fails here instead of following a null
        // pointer.
        return false;
    }
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            // The loop ends right after the click, because the click answers the question and the
            // box need not outlive it.
            button->click();
            return true;
        }
    }
    return false;
}

// Searches all descendants and returns the first exact match, or null. Pass false for visibleOnly
// to find a button on a page that others cover.
QPushButton* buttonWithText(QWidget* parent, const QString& text, bool visibleOnly = true)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text && (!visibleOnly || button->isVisible())) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot with the same name and
// "_data" supplies rows. Each test makes its own AppUnderTest, so no setting carries over to the
// next.
class SettingsPagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keepAwakeSwitchIsOnByDefaultAndRemembered()
    {
        AppUnderTest ui;
        ui.stores.seed(AppSettings{});
        QVERIFY(ui.start());
        SettingsPage* settings = ui.openSettings();
        SwitchButton* keepAwake = settings->keepAwakeSwitch()->button();
        QCOMPARE(keepAwake->text(), QStringLiteral("Keep the computer awake while uploads are waiting"));
        // Nothing was stored for this switch, so the checked state is the default.
        QVERIFY(keepAwake->isChecked());

        keepAwake->click();
        QVERIFY(!keepAwake->isChecked());
        // A separate reader on the same file, created after the click, sees what was really
        // written. The INI format holds text, so the value compares as "false".
        QSettings stored(ui.stores.preferencesPath(), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("keep_awake_while_uploading")).toString(), QStringLiteral("false"));

        // A new window reads it back off.
        ui.app.reset();
        // The old page and switch died with the first window, so both are fetched anew.
        QVERIFY(ui.start());
        QVERIFY(!ui.openSettings()->keepAwakeSwitch()->button()->isChecked());
    }

    // "Uploads at the same time": 3 unless the user chose otherwise, kept as the
    // preference uploads_at_once and handed to the pipeline at once.
    void uploadsAtOnceChoiceIsRememberedAndApplied_data()
    {
        // No language is saved in either row, so the label follows the system language alone.
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("label");
        QTest::addRow("English") << QStringList{"en-US"} << QStringLiteral("Uploads at the same time");
        QTest::addRow("German") << QStringList{"de-DE"} << QStringLiteral("Gleichzeitige Uploads");
    }

    void uploadsAtOnceChoiceIsRememberedAndApplied()
    {
        QFETCH(QStringList, preferred);
        QFETCH(QString, label);
        AppUnderTest ui(preferred);
        ui.stores.seed(AppSettings{});
        QVERIFY(ui.start());
        UploadsAtOnceChoice* choice = ui.openSettings()->uploadsAtOnceChoice();
        QCOMPARE(choice->label()->text(), label);
        // The spin box carries the label's text as its accessible name, so a screen reader can
        // announce what the number means.
        QCOMPARE(choice->spinBox()->accessibleName(), label);
        QCOMPARE(choice->spinBox()->value(), 3);
        QCOMPARE(choice->spinBox()->minimum(), 1);
        QCOMPARE(choice->spinBox()->maximum(), 6);
        // The pipeline is looked up by type among the controller's children, which reaches the
        // object that does the work rather than the page's copy of the number.
        auto* pipeline = ui.app->controller()->findChild<UploadPipeline*>();
        QVERIFY(pipeline);
        QCOMPARE(pipeline->uploadsAtOnce(), 3);

        // There is no save button for this choice: changing the value must by itself write the
        // preference and reach the running pipeline.
        choice->spinBox()->setValue(5);
        QSettings stored(ui.stores.preferencesPath(), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("uploads_at_once")).toString(), QStringLiteral("5"));
        QCOMPARE(pipeline->uploadsAtOnce(), 5);

        // A new window reads it back and hands it on.
        ui.app.reset();
        QVERIFY(ui.start());
        QCOMPARE(ui.openSettings()->uploadsAtOnceChoice()->spinBox()->value(), 5);
        // The new window has a new controller, so the pipeline is looked up again; the earlier
        // pointer is no longer valid.
        QCOMPARE(ui.app->controller()->findChild<UploadPipeline*>()->uploadsAtOnce(), 5);
    }

    // Goes from the settings menu into each of its two pages, and back once in between, comparing
    // the title bar at each stop.
    void sideMenuLeadsToTheSettingsMenuAndItsPages()
    {
        AppUnderTest ui;
        ui.stores.seed(AppSettings{});
        QVERIFY(ui.start());

        SettingsPage* settings = ui.openSettings();
        QVERIFY(settings != nullptr);
        QVERIFY(!ui.app->homeScreen()->sideMenu()->isOpen());
        // The depth counts the pages above the home screen: 1 with the settings open, 2 with a
        // page opened from them, 0 when back at home.
        QCOMPARE(ui.navigator()->depth(), 1);
        QCOMPARE(ui.appBarTitle(), QStringLiteral("Settings"));
        QCOMPARE(settings->languageEntry()->title(), QStringLiteral("Language"));
        QCOMPARE(settings->languageEntry()->subtitle(), QStringLiteral("English / German"));
        QCOMPARE(settings->setupEntry()->title(), QStringLiteral("Setup"));
        QCOMPARE(settings->setupEntry()->subtitle(), QStringLiteral("Watch folder, API key and target event"));
        QCOMPARE(settings->languageEntry()->accessibleName(), QStringLiteral("Language"));

        // A column at most 500 px wide, centred in the 1200 px window.
        QTRY_VERIFY(settings->languageEntry()->width() > 0);
        QWidget* column = settings->languageEntry()->parentWidget();
        QVERIFY(column->width() <= 500);
        // Mapped to window coordinates, since the column's own start at its left edge. A 500 px
        // column starting at 350 has its centre at 599, and the ten pixels of tolerance cover such
        // rounding.
        const int centre = column->mapTo(ui.app->window(), column->rect().center()).x();
        QVERIFY2(std::abs(centre - ui.app->window()->width() / 2) <= 10, qPrintable(QString::number(centre)));

        QTest::mouseClick(settings->languageEntry(), Qt::LeftButton);
        QVERIFY(qobject_cast<LanguageSettingsPage*>(ui.navigator()->top()) != nullptr);
        QCOMPARE(ui.appBarTitle(), QStringLiteral("Language"));
        ui.navigator()->backButton()->click();
        // The page may leave after the click has returned, so the comparison is retried. Comparing
        // pointers shows that the same settings page is back, not a new one.
        QTRY_COMPARE(ui.navigator()->top(), settings);
        QCOMPARE(ui.appBarTitle(), QStringLiteral("Settings"));

        QTest::mouseClick(settings->setupEntry(), Qt::LeftButton);
        auto* setup = qobject_cast<SetupSettingsPage*>(ui.navigator()->top());
        QVERIFY(setup != nullptr);
        QCOMPARE(ui.appBarTitle(), QStringLiteral("Setup"));
        QTRY_VERIFY(setup->setupScreen()->width() > 0);
        QVERIFY(setup->setupScreen()->width() <= 500);
    }

    // Leaves an edit behind, opens the page a second time and expects the saved key and a fresh
    // request for the events.
    void everyOpeningOfTheSetupPageStartsAfresh()
    {
        AppUnderTest ui;
        AppSettings saved;
        saved.apiKey = QStringLiteral("key-1");
        saved.linkId = QStringLiteral("E1");
        ui.stores.seed(saved);
        QVERIFY(ui.start());
        SettingsPage* settings = ui.openSettings();

        settings->setupEntry()->click();
        auto* first = qobject_cast<SetupSettingsPage*>(ui.navigator()->top());
        QVERIFY(first != nullptr);
        // The events arrive over HTTP, so the request is counted only after loading has ended.
        QTRY_VERIFY(!first->setupScreen()->isLoading());
        QCOMPARE(ui.server.requests(kEventsPath).size(), 1);
        // Through the controller's client, to its service, with the saved key.
        QCOMPARE(ui.server.requests(kEventsPath).first().header("authorization"), QByteArray("Bearer key-1"));
        // This edit makes the form differ from what is saved, which is why going back asks a
        // question.
        first->setupScreen()->apiKeyField()->setText(QStringLiteral("typed but not saved"));

        ui.navigator()->backButton()->click();
        // The first page is on its way out after this answer, and from here on only the settings
        // page and the second page are used.
        QVERIFY(answer(first->setupScreen(), QStringLiteral("Discard")));
        QTRY_COMPARE(ui.navigator()->top(), settings);
        settings->setupEntry()->click();
        auto* second = qobject_cast<SetupSettingsPage*>(ui.navigator()->top());
        QVERIFY(second != nullptr);
        QTRY_VERIFY(!second->setupScreen()->isLoading());
        // The count covers both openings: one request each, so the list was fetched again and not
        // reused.
        QCOMPARE(ui.server.requests(kEventsPath).size(), 2);
        QCOMPARE(second->setupScreen()->apiKeyField()->text(), QStringLiteral("key-1"));
    }

    // Opens the setup page straight from the home screen, saves a key there and goes back.
    void statusScreenSetupButtonOpensTheSetupPage()
    {
        AppUnderTest ui;
        ui.stores.seed(AppSettings{});
        QVERIFY(ui.start());
        StatusScreen* status = ui.app->homeScreen()->statusScreen();
        QPushButton* setupButton = buttonWithText(status, QStringLiteral("Setup"));
        QVERIFY(setupButton != nullptr);

        QTest::mouseClick(setupButton, Qt::LeftButton);
        auto* page = qobject_cast<SetupSettingsPage*>(ui.navigator()->top());
        QVERIFY(page != nullptr);
        // A depth of 1 shows that the settings menu was not put in between.
        QCOMPARE(ui.navigator()->depth(), 1);
        SetupScreen* screen = page->setupScreen();
        screen->apiKeyField()->setText(QStringLiteral("k"));
        // Attached before the click, so that a save finishing at once is still counted.
        QSignalSpy saved(screen, &SetupScreen::saved);
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        // The controller holds the new key without a restart.
        QCOMPARE(ui.app->homeScreen()->controller()->settings().apiKey, std::optional<QString>("k"));

        ui.navigator()->backButton()->click();
        QTRY_COMPARE(ui.navigator()->depth(), 0);
        // The notice belongs to the window and outlives the page.
        const QLabel* notice = ui.app->window()->findChild<QLabel*>(QStringLiteral("lumoraTransientNotice"));
        QVERIFY(notice != nullptr);
        QCOMPARE(notice->text(), QStringLiteral("Settings saved"));
    }

    // Leaving and storing are judged separately: Save does both, Discard only leaves, Cancel does
    // neither. The answers are given as button labels, so they must match the language of their
    // row.
    void backAsksAboutUnsavedChanges_data()
    {
        QTest::addColumn<QString>("change"); // "", "key", "folder", "photos"
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("answer"); // the button pressed; empty: no question expected
        QTest::addColumn<bool>("leaves");
        QTest::addColumn<bool>("stored");
        QTest::addRow("nothing changed: no question") << "" << "en" << "" << true << false;
        QTest::addRow("changed key, Save") << "key" << "en" << "Save" << true << true;
        QTest::addRow("changed key, Discard") << "key" << "en" << "Discard" << true << false;
        QTest::addRow("changed folder, Cancel") << "folder" << "en" << "Cancel" << false << false;
        QTest::addRow("changed file types, Speichern") << "photos" << "de" << "Speichern" << true << true;
        QTest::addRow("changed folder, Verwerfen") << "folder" << "de" << "Verwerfen" << true << false;
        QTest::addRow("changed key, Abbrechen") << "key" << "de" << "Abbrechen" << false << false;
    }

    void backAsksAboutUnsavedChanges()
    {
        QFETCH(QString, change);
        QFETCH(QString, language);
        QFETCH(QString, answer);
        QFETCH(bool, leaves);
        QFETCH(bool, stored);
        AppUnderTest ui;
        AppSettings saved;
        saved.apiKey = QStringLiteral("key-1");
        saved.linkId = QStringLiteral("E1");
        saved.watchFolder = QStringLiteral("/data/photos");
        // The saved code decides the window's language here, since the system language is US
        // English in every row.
        saved.languageCode = language;
        ui.stores.seed(saved);
        // Prepared for all rows, but used only where the change is "folder" and the dialog is
        // opened.
        ui.folderDialog->answer = QStringLiteral("/data/other");
        QVERIFY(ui.start());
        SettingsPage* settings = ui.openSettings();
        settings->setupEntry()->click();
        auto* page = qobject_cast<SetupSettingsPage*>(ui.navigator()->top());
        QVERIFY(page != nullptr);
        SetupScreen* screen = page->setupScreen();
        QTRY_VERIFY(!screen->isLoading());
        // A form that has just loaded counts as unchanged. Without this check a question shown
        // later could not be put down to the edit.
        QVERIFY(!screen->hasUnsavedChanges());

        if (change == QLatin1String("key")) {
            // Typing adds to the loaded text, giving "key-1-new".
            QTest::keyClicks(screen->apiKeyField(), QStringLiteral("-new"));
        } else if (change == QLatin1String("folder")) {
            screen->chooseFolderButton()->click();
            // The chosen folder may arrive after the click has returned, so the value is waited
            // for.
            QTRY_COMPARE(screen->watchFolder(), std::optional<QString>(QStringLiteral("/data/other")));
        } else if (change == QLatin1String("photos")) {
            screen->photosBox()->click();
        }
        // Read from the form before going back, because the page may be gone once it has been
        // left. The fields not edited here, such as the language and the event, come from the
        // saved settings.
        const AppSettings form = [&] {
            AppSettings expected = saved;
            expected.apiKey = screen->apiKeyField()->text();
            expected.watchFolder = screen->watchFolder();
            expected.includePhotos = screen->photosBox()->isChecked();
            return expected; // a new key the service accepts keeps the event it offers
        }();

        ui.navigator()->backButton()->click();
        if (answer.isEmpty()) {
            QCOMPARE(screen->openQuestion(), nullptr);
        } else {
            QVERIFY(screen->openQuestion() != nullptr);
            QVERIFY(screen->openQuestion()->isVisible());
            const bool german = language == QLatin1String("de");
            QCOMPARE(screen->openQuestion()->windowTitle(),
                     german ? QStringLiteral("Ungespeicherte Änderungen") : QStringLiteral("Unsaved changes"));
            QStringList buttons;
            for (QAbstractButton* button : screen->openQuestion()->buttons()) {
                buttons.append(button->text());
            }
            // Sorted so that the order of the buttons, which is not tested, cannot matter. The
            // expected lists are already in alphabetical order.
            buttons.sort();
            QStringList expectedButtons = german ? QStringList{"Abbrechen", "Speichern", "Verwerfen"}
                                                 : QStringList{"Cancel", "Discard", "Save"};
            QCOMPARE(buttons, expectedButtons);
            QCOMPARE(ui.navigator()->top(), page); // nothing goes before the answer
            // The colons reach the helper function, which the fetched variable of the same name
            // hides.
            QVERIFY(::answer(screen, answer));
        }
        if (leaves) {
            QTRY_COMPARE(ui.navigator()->top(), settings);
        } else {
            // Nothing signals that a page stays, so this pause gives a late departure time to show
            // before the checks.
            QTest::qWait(100);
            QCOMPARE(ui.navigator()->top(), page);
            QCOMPARE(screen->openQuestion(), nullptr);
            QVERIFY(screen->hasUnsavedChanges()); // every change is still in the form
        }
        // The stores hold either the whole form or exactly what was seeded, so a partial save
        // would fail too.
        QCOMPARE(ui.stores.stored(), stored ? form : saved);
    }

    // The mark shows the saved choice and not the language in use, so with nothing saved neither
    // option is marked. The window then follows the system: en-GB gives English, while fr-FR gives
    // German. A saved code wins over the system language.
    void languagePageMarksTheSavedLanguage_data()
    {
        QTest::addColumn<QString>("savedCode");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<bool>("englishMarked");
        QTest::addColumn<bool>("germanMarked");
        QTest::addColumn<QString>("shownLanguage");
        QTest::addRow("none saved, English system") << "" << QStringList{"en-GB"} << false << false << "en";
        QTest::addRow("none saved, French system") << "" << QStringList{"fr-FR"} << false << false << "de";
        QTest::addRow("English saved on a German system") << "en" << QStringList{"de-DE"} << true << false << "en";
        QTest::addRow("German saved") << "de" << QStringList{"en-US"} << false << true << "de";
    }

    void languagePageMarksTheSavedLanguage()
    {
        QFETCH(QString, savedCode);
        QFETCH(QStringList, preferred);
        AppUnderTest ui(preferred);
        AppSettings saved;
        // An empty code stands for no saved language, so the field is left without a value.
        if (!savedCode.isEmpty()) {
            saved.languageCode = savedCode;
        }
        ui.stores.seed(saved);
        QVERIFY(ui.start());
        // QTEST compares with the data column of that name, so the two names must stay the same.
        QTEST(ui.app->languageCode(), "shownLanguage");

        SettingsPage* settings = ui.openSettings();
        settings->languageEntry()->click();
        auto* page = qobject_cast<LanguageSettingsPage*>(ui.navigator()->top());
        QVERIFY(page != nullptr);
        QTEST(page->englishOption()->isChecked(), "englishMarked");
        QTEST(page->germanOption()->isChecked(), "germanMarked");
        const bool english = ui.app->languageCode() == QLatin1String("en");
        // Each option is named in the window's language: a German window shows "Englisch" and
        // "Deutsch".
        QCOMPARE(page->englishOption()->text(), english ? QStringLiteral("English") : QStringLiteral("Englisch"));
        QCOMPARE(page->germanOption()->text(), english ? QStringLiteral("German") : QStringLiteral("Deutsch"));
        QCOMPARE(page->germanOption()->accessibleName(), page->germanOption()->text());
    }

    // Opens the language page above the settings, chooses German and checks that page, the
    // settings below it and the home screen at the bottom.
    void choosingALanguageSwitchesEveryOpenPage()
    {
        AppUnderTest ui;
        AppSettings saved;
        saved.apiKey = QStringLiteral("key-1");
        ui.stores.seed(saved);
        // Slows the save down, which leaves time to look at the page between the click and the
        // stored choice.
        ui.stores.secrets->writeDelay = 200ms;
        QVERIFY(ui.start());
        SettingsPage* settings = ui.openSettings();
        settings->languageEntry()->click();
        auto* page = qobject_cast<LanguageSettingsPage*>(ui.navigator()->top());
        QVERIFY(page != nullptr);
        QSignalSpy languageSaved(page, &LanguageSettingsPage::languageSaved);

        QTRY_VERIFY(page->germanOption()->isVisible());
        // A radio button reacts on its indicator and text, not across its full stretched width, so
        // the click aims near the left edge at half height.
        QTest::mouseClick(page->germanOption(), Qt::LeftButton, {}, QPoint(10, page->germanOption()->height() / 2));
        // Until the choice is stored nothing visible changes.
        QVERIFY(!page->germanOption()->isChecked());
        QCOMPARE(ui.app->languageCode(), QStringLiteral("en"));
        // The switch is expected only now, once the store has finished. Everything compared below
        // depends on this signal.
        QVERIFY(languageSaved.wait(5000));

        QCOMPARE(ui.stores.stored().languageCode, std::optional<QString>("de"));
        QCOMPARE(ui.app->languageCode(), QStringLiteral("de"));
        QVERIFY(page->germanOption()->isChecked());
        QVERIFY(!page->englishOption()->isChecked());
        QCOMPARE(page->englishOption()->text(), QStringLiteral("Englisch"));
        QCOMPARE(page->germanOption()->text(), QStringLiteral("Deutsch"));
        QCOMPARE(ui.appBarTitle(), QStringLiteral("Sprache"));
        // Every open page redrew, and the stack is as it was.
        QCOMPARE(ui.navigator()->depth(), 2);
        // Same page object, same depth: the texts were changed in place, without rebuilding the
        // pages.
        QCOMPARE(ui.navigator()->top(), page);
        QCOMPARE(settings->languageEntry()->title(), QStringLiteral("Sprache"));
        QCOMPARE(settings->languageEntry()->subtitle(), QStringLiteral("Englisch / Deutsch"));
        QCOMPARE(settings->setupEntry()->title(), QStringLiteral("Einrichtung"));
        QCOMPARE(settings->setupEntry()->subtitle(),
                 QStringLiteral("Überwachter Ordner, API-Schlüssel und Ziel-Event"));
        // The home page under the stack too (its setup card's button).
        StatusScreen* status = ui.app->homeScreen()->statusScreen();
        // The status screen lies under two other pages, so the search has to include buttons that
        // are not visible.
        QVERIFY(buttonWithText(status, QStringLiteral("Einrichtung"), false) != nullptr);
        // The English label must be gone as well, or a second, untranslated button could go
        // unnoticed.
        QCOMPARE(buttonWithText(status, QStringLiteral("Setup"), false), nullptr);

        ui.navigator()->backButton()->click();
        QTRY_COMPARE(ui.navigator()->top(), settings);
        QCOMPARE(ui.appBarTitle(), QStringLiteral("Einstellungen"));

        // A later save on the setup page keeps the language.
        settings->setupEntry()->click();
        auto* setup = qobject_cast<SetupSettingsPage*>(ui.navigator()->top());
        QVERIFY(setup != nullptr);
        QCOMPARE(ui.appBarTitle(), QStringLiteral("Einrichtung"));
        QCOMPARE(setup->setupScreen()->saveButton()->text(), QStringLiteral("Einstellungen speichern"));
        // The form was not edited here. Saving it as it is must still report success, and that
        // save is what the next checks look at.
        QSignalSpy setupSaved(setup->setupScreen(), &SetupScreen::saved);
        setup->setupScreen()->saveButton()->click();
        QVERIFY(setupSaved.wait(5000));
        // A setup form holding settings from before the switch would write the old language back;
        // this comparison would catch it.
        QCOMPARE(ui.stores.stored().languageCode, std::optional<QString>("de"));
        QCOMPARE(ui.app->languageCode(), QStringLiteral("de"));
    }

    // Space chooses the option that has the focus. An arrow key moves to the other option of the
    // group and chooses it in the same step, so those rows end on the option they did not start
    // from.
    void choosingALanguageWithTheKeyboardKeepsTheFocus_data()
    {
        QTest::addColumn<QString>("savedCode");
        QTest::addColumn<bool>("startOnGerman"); // else on English
        // Held as a plain int in the table and turned back into a Qt::Key when pressed.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("chosen");
        QTest::addRow("Space on German") << "" << true << int(Qt::Key_Space) << "de";
        QTest::addRow("Space on English while German is shown") << "de" << false << int(Qt::Key_Space) << "en";
        QTest::addRow("Down arrow from English") << "en" << false << int(Qt::Key_Down) << "de";
        QTest::addRow("Up arrow from German") << "de" << true << int(Qt::Key_Up) << "en";
    }

    void choosingALanguageWithTheKeyboardKeepsTheFocus()
    {
        QFETCH(QString, savedCode);
        QFETCH(bool, startOnGerman);
        QFETCH(int, key);
        QFETCH(QString, chosen);
        AppUnderTest ui;
        AppSettings saved;
        if (!savedCode.isEmpty()) {
            saved.languageCode = savedCode;
        }
        ui.stores.seed(saved);
        QVERIFY(ui.start());
        // Qt reports a focus widget only while one of the application's windows is active, so the
        // window is activated before any focus is set.
        QApplication::setActiveWindow(ui.app->window());
        QVERIFY(QTest::qWaitForWindowActive(ui.app->window()));
        SettingsPage* settings = ui.openSettings();
        settings->languageEntry()->click();
        auto* page = qobject_cast<LanguageSettingsPage*>(ui.navigator()->top());
        QVERIFY(page != nullptr);
        QRadioButton* start = startOnGerman ? page->germanOption() : page->englishOption();
        start->setFocus(Qt::TabFocusReason);
        // Confirms the starting point, so the key goes to an option that really has the focus.
        QTRY_COMPARE(QApplication::focusWidget(), start);

        QSignalSpy languageSaved(page, &LanguageSettingsPage::languageSaved);
        QTest::keyClick(start, Qt::Key(key));
        // Waits for the save and expects one only: a key press that chose twice would be counted.
        QTRY_COMPARE_WITH_TIMEOUT(languageSaved.size(), 1, 5000);
        QCOMPARE(ui.app->languageCode(), chosen);
        QRadioButton* chosenOption = chosen == QLatin1String("de") ? page->germanOption() : page->englishOption();
        QVERIFY(chosenOption->isChecked());
        // Saving and redrawing may still have events waiting. Handling them first shows whether
        // one of them takes the focus away.
        QTest::qWait(50);
        QCOMPARE(QApplication::focusWidget(), chosenOption);
    }

    void screenReaderTogglesChooseTheLanguage_data()
    {
        QTest::addColumn<QString>("savedCode");
        QTest::addColumn<QString>("chosen");
        QTest::addRow("German, none saved") << "" << "de";
        QTest::addRow("German while English is saved") << "en" << "de";
        QTest::addRow("English while German is saved") << "de" << "en";
    }

    // Chooses a language through the accessibility interface alone, with no mouse or key event,
    // and expects the same result as a click.
    void screenReaderTogglesChooseTheLanguage()
    {
        QFETCH(QString, savedCode);
        QFETCH(QString, chosen);
        AppUnderTest ui;
        AppSettings saved;
        if (!savedCode.isEmpty()) {
            saved.languageCode = savedCode;
        }
        ui.stores.seed(saved);
        QVERIFY(ui.start());
        SettingsPage* settings = ui.openSettings();
        settings->languageEntry()->click();
        auto* page = qobject_cast<LanguageSettingsPage*>(ui.navigator()->top());
        QVERIFY(page != nullptr);
        // Both options belong to one exclusive group, so choosing one clears the other.
        QVERIFY(page->options()->exclusive());
        QCOMPARE(page->options()->buttons().size(), 2);
        QVERIFY(page->options()->buttons().contains(page->englishOption()));
        QVERIFY(page->options()->buttons().contains(page->germanOption()));

        QRadioButton* target = chosen == QLatin1String("de") ? page->germanOption() : page->englishOption();
        // The option not chosen is kept as well, to check that it ends up unmarked.
        QRadioButton* other = target == page->germanOption() ? page->englishOption() : page->germanOption();
        QAccessibleInterface* option = QAccessible::queryAccessibleInterface(target);
        QVERIFY(option != nullptr);
        QCOMPARE(option->role(), QAccessible::RadioButton);
        // Checked before use: an interface that offers no actions returns null here.
        QVERIFY(option->actionInterface() != nullptr);
        const QStringList actions = option->actionInterface()->actionNames();
        // On failure the message lists the actions that were offered.
        QVERIFY2(actions.contains(QAccessibleActionInterface::toggleAction()), qPrintable(actions.join(", ")));

        QSignalSpy languageSaved(page, &LanguageSettingsPage::languageSaved);
        // Must lead to a real save. Merely marking the option would leave languageSaved silent,
        // and the wait below would run out.
        option->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_COMPARE_WITH_TIMEOUT(languageSaved.size(), 1, 5000);
        QCOMPARE(ui.app->languageCode(), chosen);
        QCOMPARE(ui.stores.stored().languageCode, std::optional<QString>(chosen));
        QVERIFY(target->isChecked());
        QVERIFY(!other->isChecked());
        // What a screen reader is told must agree with the widget's own state, for both options.
        QVERIFY(option->state().checked);
        QVERIFY(!QAccessible::queryAccessibleInterface(other)->state().checked);
    }

    // Breaks the preferences file while the page is open and expects the failed choice to leave
    // language, marks and title as they were.
    void aLanguageThatCannotBeStoredIsNotSwitchedOn()
    {
        AppUnderTest ui;
        ui.stores.seed(AppSettings{});
        QVERIFY(ui.start());
        SettingsPage* settings = ui.openSettings();
        settings->languageEntry()->click();
        auto* page = qobject_cast<LanguageSettingsPage*>(ui.navigator()->top());
        QVERIFY(page != nullptr);
        // The preferences file can no longer be written: a folder took its place.
        QVERIFY(QFile::remove(ui.stores.preferencesPath()));
        // Done after the start, because the settings must load normally first. A folder under that
        // name cannot be opened for writing as a file, so the save has to fail.
        QVERIFY(QDir().mkpath(ui.stores.preferencesPath()));

        QSignalSpy failed(page, &LanguageSettingsPage::saveFailed);
        QSignalSpy languageSaved(page, &LanguageSettingsPage::languageSaved);
        page->germanOption()->click();
        QTRY_COMPARE(failed.size(), 1);
        // Read after the failure has been reported, so zero means that the attempt ended without a
        // success.
        QCOMPARE(languageSaved.size(), 0);
        QCOMPARE(ui.app->languageCode(), QStringLiteral("en"));
        // The click itself must not leave a mark. English is not marked either: it is shown
        // because of the system language, and nobody saved it.
        QVERIFY(!page->germanOption()->isChecked());
        QVERIFY(!page->englishOption()->isChecked());
        QCOMPARE(page->selectedLanguageCode(), std::nullopt);
        QCOMPARE(ui.appBarTitle(), QStringLiteral("Language"));
        // Asks whether the line itself was hidden, which does not depend on its parents being on
        // screen.
        QVERIFY(!page->errorLine()->isHidden());
        // Only the beginning is compared, as the reason after the colon comes from the failed
        // write.
        QVERIFY(page->errorLine()->text().startsWith(QStringLiteral("The language could not be saved: ")));
    }
};

// The test class is declared in a .cpp file, so the code moc generates for it has to be included
// at the end.
QTEST_MAIN(SettingsPagesTest)
#include "settings_pages_test.moc"
