// The application root with a real controller: which language is in effect at start
// and after loading, switching it with pages open, the home screen's views.

#include "features/about/about_page.h"
#include "features/settings/language_settings_page.h"
#include "features/settings/settings_page.h"
#include "features/settings/setup_settings_page.h"
#include "shell/home_screen.h"
#include "shell/lumora_app.h"
#include "shell/main_window.h"
#include "ui/navigator.h"
#include "ui/page.h"
#include "shell/side_menu.h"
#include "controller_fixture.h"
#include "features/status/status_screen.h"
#include "ui/l10n/app_localizations.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QSet>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace lumora;

namespace {

// A page that records its own retranslation. The constructor leaves the label empty and
// retranslate() fills it, so shown() tells whether the page was retranslated and in which
// language, even while another page covers it.
class TitledPage final : public Page {
public:
    TitledPage()
        : label_(new QLabel(this))
    {
    }
    QString title() const override
    {
        // The language is looked up at each call, so the title follows the language in effect at
        // that moment. Any code other than "en" gives the German text.
        return AppLocalizations::of(this).languageCode() == QLatin1String("en") ? QStringLiteral("Settings")
                                                                                 : QStringLiteral("Einstellungen");
    }
    void retranslate() override { label_->setText(title()); }
    QString shown() const { return label_->text(); }

private:
    QLabel* label_;
};

// Builds the app with a fixed language list, so the outcome does not depend on the machine's
// locale. The tests declare the fixture before the app, so the app is destroyed first.
std::unique_ptr<LumoraApp> makeApp(const test::ControllerFixture& fixture, QStringList preferred)
{
    LumoraApp::Options options;
    options.dependencies = fixture.dependencies();
    options.preferredLanguages = [preferred] { return preferred; };
    return std::make_unique<LumoraApp>(std::move(options));
}

// Finds the button by its text in either language and returns the text that matched, or an empty
// string, which then fails the caller's comparison. The status screen does not exist while
// settings load, so call this after initialized.
QString setupButtonText(const LumoraApp& app)
{
    for (QPushButton* button : app.homeScreen()->statusScreen()->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Setup") || button->text() == QLatin1String("Einrichtung")) {
            return button->text();
        }
    }
    return {};
}

// Notes what had happened by the time a widget was first painted.
class FirstPaintProbe final : public QObject {
public:
    // Qt removes an event filter when the filter object is destroyed, so the probe can live on the
    // stack. Whatever the note captures by reference has to outlive the probe.
    FirstPaintProbe(QWidget* widget, std::function<void()> note)
        : note_(std::move(note))
    {
        widget->installEventFilter(this);
    }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // An event filter runs before the widget handles the event, so the note sees the state
        // just before the first frame is drawn. The flag is set before the note is called, so a
        // paint caused by the note cannot call it again.
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            note_();
        }
        // False passes the event on to the widget; true would swallow it and the widget would stay
        // unpainted.
        return false;
    }

private:
    std::function<void()> note_;
};

} // namespace

class LumoraAppTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void languageInEffect_data()
    {
        // The last two columns separate two moments: atStart is the language before the saved
        // settings are read, when the system list alone decides, and afterLoad is the one once the
        // saved code is known.
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<std::optional<QString>>("saved");
        QTest::addColumn<QString>("atStart");
        QTest::addColumn<QString>("afterLoad");
        const std::optional<QString> none;
        QTest::addRow("french then english") << QStringList{"fr-FR", "en-US"} << none << "en" << "en";
        QTest::addRow("french only") << QStringList{"fr-FR"} << none << "de" << "de";
        // The window starts in German from "de-DE", then the saved "en" takes over when loading
        // ends.
        QTest::addRow("saved en on a german system") << QStringList{"de-DE"} << std::optional<QString>("en") << "de"
                                                     << "en";
        QTest::addRow("saved de on an english system") << QStringList{"en-GB"} << std::optional<QString>("de")
                                                       << "en" << "de";
        // Unlike chooseLanguage, where an empty override means German, the app treats an empty
        // saved code as no choice, so "en-US" still decides.
        QTest::addRow("empty saved code is none") << QStringList{"en-US"} << std::optional<QString>("") << "en"
                                                  << "en";
        // An unsupported saved code does count as a choice: English from the system list at the
        // start turns to German after loading.
        QTest::addRow("saved code neither de nor en") << QStringList{"en-US"} << std::optional<QString>("fr")
                                                      << "en" << "de";
    }
    void languageInEffect()
    {
        QFETCH(QStringList, preferred);
        QFETCH(std::optional<QString>, saved);
        QFETCH(QString, atStart);
        QFETCH(QString, afterLoad);

        test::ControllerFixture fixture;
        // Rows without a saved code leave the key missing altogether, which is a different case
        // from the row that stores an empty string.
        if (saved.has_value()) {
            fixture.preferences->setText(QStringLiteral("language_code"), *saved);
        }
        auto app = makeApp(fixture, preferred);
        // These two checks come before the event loop gets a turn, so they see the app as the
        // constructor left it.
        QCOMPARE(app->languageCode(), atStart);
        QCOMPARE(app->homeScreen()->view(), HomeScreen::View::loading);

        // The spy records signals emitted from here on, so loading must not finish inside the
        // constructor. The window is not shown in this test: loading does not depend on it.
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        QVERIFY(initialized.wait());
        QCOMPARE(app->homeScreen()->view(), HomeScreen::View::ready);
        QCOMPARE(app->languageCode(), afterLoad);
        QCOMPARE(AppLocalizations::of(app->homeScreen()->statusScreen()).languageCode(), afterLoad);
        QCOMPARE(setupButtonText(*app), afterLoad == "en" ? QString("Setup") : QString("Einrichtung"));
        // Qt's own texts are English in the source, so a toolkit translation is needed for German
        // alone.
        QCOMPARE(app->toolkitTranslationsInstalled(), afterLoad == "de");
        if (afterLoad == "de") {
            // The toolkit's own texts are German too.
            QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Abbrechen"));
        }
        QCOMPARE(app->window()->windowTitle(), QString("Lumora Folder Uploader"));
    }

    // Two stacked pages are used so that a covered page is checked along with the visible one. No
    // event loop runs between a switch and its checks, so _setLocale has to finish the whole
    // update before it returns.
    void switchingLanguageRedrawsEveryOpenPage()
    {
        test::ControllerFixture fixture;
        auto app = makeApp(fixture, {"en-US"});
        app->show();
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        QVERIFY(initialized.wait());

        auto* first = new TitledPage;
        auto* second = new TitledPage;
        app->navigator()->push(first);
        app->navigator()->push(second);
        // The label starts empty, so this text shows that the page had been retranslated by the
        // time push() returned.
        QCOMPARE(second->shown(), QString("Settings"));

        app->_setLocale(QStringLiteral("de"));
        // The stack must keep the same page objects: the switch updates pages in place, and
        // rebuilding them would lose what the user had open.
        QCOMPARE(app->navigator()->depth(), 2);
        QCOMPARE(app->navigator()->top(), second);
        QCOMPARE(first->shown(), QString("Einstellungen"));
        QCOMPARE(second->shown(), QString("Einstellungen"));
        QCOMPARE(app->navigator()->titleLabel()->text(), QString("Einstellungen"));
        QCOMPARE(setupButtonText(*app), QString("Einrichtung"));
        QCOMPARE(app->homeScreen()->menuButton()->accessibleName(), QString("Navigationsmenü öffnen"));
        QVERIFY(app->toolkitTranslationsInstalled());

        app->_setLocale(QStringLiteral("en"));
        QCOMPARE(first->shown(), QString("Settings"));
        QCOMPARE(setupButtonText(*app), QString("Setup"));
        // Switching back must also take the toolkit translation out, or Qt's own texts would stay
        // German in an English window.
        QVERIFY(!app->toolkitTranslationsInstalled());
        QCOMPARE(app->navigator()->depth(), 2);
    }

    // The window appears before the stores are touched: the first frame shows the
    // loading view, and the settings (with the API key) are read only after it.
    void windowIsPaintedBeforeTheSettingsLoad()
    {
        test::ControllerFixture fixture;
        fixture.saveCompleteSetup(fixture.dir.path());
        // Forgets any calls logged while the setup was saved, so the list holds the app's own
        // store calls.
        fixture.secrets->calls.clear();
        auto app = makeApp(fixture, {"de-DE"});
        HomeScreen* home = app->homeScreen();
        auto* progress = home->findChild<QProgressBar*>();
        QVERIFY(progress != nullptr);
        // This starts out equal to the expected empty list, so it proves nothing unless the probe
        // ran; the check of probe.painted below covers that. The view and the flags start at the
        // opposite of what is expected.
        QStringList storeCallsAtPaint;
        HomeScreen::View viewAtPaint = HomeScreen::View::ready;
        bool loadedAtPaint = true;
        bool statusScreenAtPaint = true;
        bool toolkitTextsAtPaint = true;
        // Takes copies at the first paint because loading goes on afterwards: by the time the
        // checks run, the live values have changed.
        FirstPaintProbe probe(progress, [&] {
            storeCallsAtPaint = fixture.secrets->calls;
            viewAtPaint = home->view();
            loadedAtPaint = home->controller()->isInitialized();
            statusScreenAtPaint = home->statusScreen() != nullptr;
            toolkitTextsAtPaint = app->toolkitTranslationsInstalled();
        });
        QSignalSpy initialized(home, &HomeScreen::initialized);
        app->show();
        QVERIFY(initialized.wait());

        QVERIFY(probe.painted);
        QCOMPARE(viewAtPaint, HomeScreen::View::loading);
        QCOMPARE(storeCallsAtPaint, QStringList());
        QVERIFY(!loadedAtPaint);
        QVERIFY(!statusScreenAtPaint);
        // The app is in German from the start, yet Qt's German texts are installed after the first
        // frame, so they do not delay it.
        QVERIFY(!toolkitTextsAtPaint);
        // Then everything loaded as before.
        QVERIFY(fixture.secrets->calls.contains(QStringLiteral("read:lumora_api_key_v1")));
        QCOMPARE(home->view(), HomeScreen::View::ready);
        QVERIFY(home->controller()->isSetupComplete());
        QVERIFY(app->toolkitTranslationsInstalled());
    }

    void sideMenuOpensFromTitleBarAndLeadsToSettings()
    {
        test::ControllerFixture fixture;
        auto app = makeApp(fixture, {"de-DE"});
        app->show();
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        QVERIFY(initialized.wait());
        QVERIFY(QTest::qWaitForWindowExposed(app->window()));

        HomeScreen* home = app->homeScreen();
        QVERIFY(home->menuButton()->isVisible());
        QTest::mouseClick(home->menuButton(), Qt::LeftButton);
        QVERIFY(home->sideMenu()->isOpen());
        QSignalSpy settings(home, &HomeScreen::settingsRequested);
        QTest::mouseClick(home->sideMenu()->settingsEntry(), Qt::LeftButton);
        // Choosing an entry both sends the request and closes the menu within the click, with no
        // wait in between.
        QCOMPARE(settings.count(), 1);
        QVERIFY(!home->sideMenu()->isOpen());
    }

    // About opens from the side menu over the home screen and names this build's
    // service and the settings file in use.
    void aboutPageFromTheSideMenu()
    {
        test::ControllerFixture fixture;
        auto app = makeApp(fixture, {"en-US"});
        app->show();
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        QVERIFY(initialized.wait());
        HomeScreen* home = app->homeScreen();
        QTest::mouseClick(home->menuButton(), Qt::LeftButton);
        QTest::mouseClick(home->sideMenu()->aboutEntry(), Qt::LeftButton);
        auto* about = qobject_cast<AboutPage*>(app->navigator()->top());
        QVERIFY(about != nullptr);
        QCOMPARE(app->navigator()->titleLabel()->text(), QString("About"));
        const QStringList texts = about->shownTexts();
        // Both expected values come from the fixture, so the page has to show what this run uses
        // and not built-in text.
        QVERIFY(texts.contains("Service: " + fixture.dependencies().serviceBaseUrl.toDisplayString()));
        QVERIFY(texts.contains("Settings: " + fixture.preferencesPath()));
    }

    // Tab walks through every page's controls once each, and every stop has a name a
    // screen reader can say: no unnamed filler, no control twice in a row.
    void keyboardReachesNamedControlsOnly_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("language");
        // Five pages in two languages make ten rows, such as "home" and "home, German". Both
        // languages are walked because accessible names are translated too, and one could be
        // missing in just one of them.
        for (const char* page : {"home", "settings", "setup", "language", "about"}) {
            QTest::addRow("%s", page) << page << "en";
            QTest::addRow("%s, German", page) << page << "de";
        }
    }

    void keyboardReachesNamedControlsOnly()
    {
        QFETCH(QString, page);
        QFETCH(QString, language);
        test::ControllerFixture fixture;
        fixture.saveCompleteSetup(fixture.dir.path());
        auto app = makeApp(fixture, {language});
        app->show();
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        QVERIFY(initialized.wait());
        // QApplication::focusWidget() is null while no window of the application is active, which
        // would fail the walk at its first step.
        QVERIFY(QTest::qWaitForWindowActive(app->window()));
        const std::shared_ptr<AppController> controller = app->homeScreen()->controller();
        // The row "home" matches no branch, so the walk then runs on the home screen itself.
        if (page == QLatin1String("settings")) {
            app->navigator()->push(new SettingsPage(controller, SetupServices{nullptr}));
        } else if (page == QLatin1String("setup")) {
            app->navigator()->push(new SetupSettingsPage(controller, SetupServices{nullptr}));
        } else if (page == QLatin1String("language")) {
            app->navigator()->push(new LanguageSettingsPage(controller));
        } else if (page == QLatin1String("about")) {
            app->navigator()->push(new AboutPage(AboutPage::buildFacts(QUrl("https://api.lumora.example"), {})));
        }
        QTest::qWait(50); // a setup page's first catalogue request fails against nothing

        QList<QWidget*> stops;
        // The walk ends when Tab returns to the first stop; 60 presses are the limit. With five
        // stops, presses one to five fill the list and the sixth breaks out.
        for (int i = 0; i < 60; ++i) {
            QWidget* focus = QApplication::focusWidget();
            // Without a focused widget the key goes to the window. The first stop is therefore
            // wherever the first Tab lands, not necessarily the topmost control.
            QTest::keyClick(focus != nullptr ? focus : app->window(), Qt::Key_Tab);
            QWidget* next = QApplication::focusWidget();
            QVERIFY(next != nullptr);
            // This has to come before the check for repeated stops, which would otherwise report
            // the normal end of the round as a fault.
            if (!stops.isEmpty() && next == stops.first()) {
                break; // once round
            }
            QVERIFY2(stops.isEmpty() || stops.last() != next,
                     qPrintable(QStringLiteral("%1 takes the focus twice").arg(next->metaObject()->className())));
            // Catches a smaller circle that leaves out the first stop: for A, B, C, B the second B
            // is neither the first stop nor the last one, but is already in the list.
            QVERIFY2(!stops.contains(next), qPrintable(QStringLiteral("Tab goes round without reaching the first "
                                                                      "stop again")));
            stops.append(next);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(next);
            QVERIFY(accessible != nullptr);
            QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(),
                     qPrintable(QStringLiteral("an unnamed %1 takes the focus").arg(next->metaObject()->className())));
        }
        // A page where Tab stays on one control leaves the loop at the second press with a single
        // stop, and fails here.
        QVERIFY(stops.size() >= 2);
    }

    // While the side menu is open, Tab and Shift+Tab stay in it: the controls behind
    // the dimmed background take no keys.
    void sideMenuKeepsTheFocusWhileOpen()
    {
        test::ControllerFixture fixture;
        fixture.saveCompleteSetup(fixture.dir.path());
        auto app = makeApp(fixture, {"en-US"});
        app->show();
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        QVERIFY(initialized.wait());
        QVERIFY(QTest::qWaitForWindowActive(app->window()));
        HomeScreen* home = app->homeScreen();
        QTest::mouseClick(home->menuButton(), Qt::LeftButton);
        QVERIFY(home->sideMenu()->isOpen());
        QSet<QWidget*> reached;
        // Four Tabs over three stops make the focus wrap forwards at least once, then two steps go
        // backwards. Qt reports Shift+Tab as Key_Backtab.
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab}) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QWidget* focus = QApplication::focusWidget();
            // isAncestorOf() is false for a null widget, so losing the focus altogether fails here
            // too; the message allows for that case.
            QVERIFY2(home->sideMenu()->isAncestorOf(focus),
                     qPrintable(QStringLiteral("focus left the menu for %1").arg(focus ? focus->accessibleName() : "")));
            reached.insert(focus);
        }
        // The set drops repeats, so focus stuck on one entry would give 1. The number has to
        // change along with the menu's focusable controls.
        QCOMPARE(reached.size(), 3);
    }

    // A finished setup must not start watching on its own; this test does not turn on the
    // start-on-open preference.
    void completeSetupDoesNotStartWatchingAtLaunch()
    {
        test::ControllerFixture fixture;
        fixture.saveCompleteSetup(fixture.dir.path());
        auto app = makeApp(fixture, {"en-US"});
        QSignalSpy initialized(app->homeScreen(), &HomeScreen::initialized);
        QVERIFY(initialized.wait());
        QVERIFY(app->homeScreen()->controller()->isSetupComplete());
        QVERIFY(!app->homeScreen()->controller()->isWatching());
    }

    void failedLoadingShowsTheErrorAndRetries()
    {
        test::ControllerFixture fixture;
        // The returned text identifies the broken preferences and must turn up in the error
        // message below. An empty one means the fixture could not break them.
        const QString broken = fixture.useBrokenPreferences();
        QVERIFY(!broken.isEmpty());
        auto app = makeApp(fixture, {"en-US"});
        HomeScreen* home = app->homeScreen();
        // Polls the view instead of waiting for initialized, because a failed load does not emit
        // that signal.
        QTRY_COMPARE(home->view(), HomeScreen::View::failed);
        QVERIFY(!home->menuButton()->isVisible());

        QPushButton* retry = nullptr;
        QLabel* message = nullptr;
        for (QPushButton* button : home->findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String("Retry")) {
                retry = button;
            }
        }
        // The label is matched by its fixed beginning, since the rest of the text depends on the
        // failure.
        for (QLabel* label : home->findChildren<QLabel*>()) {
            if (label->text().startsWith(QLatin1String("The settings could not be loaded: "))) {
                message = label;
            }
        }
        QVERIFY(retry != nullptr);
        QCOMPARE(retry->accessibleName(), QString("Retry"));
        QVERIFY(message != nullptr);
        QVERIFY2(message->text().contains(broken), qPrintable(message->text()));

        // Retrying loads again: still broken, so the failure is shown again, not a spinner for good.
        QSignalSpy initialized(home, &HomeScreen::initialized);
        retry->click();
        QTRY_COMPARE(home->view(), HomeScreen::View::failed);
        QCOMPARE(initialized.count(), 0);
    }
};

// The tests use widgets, so the generated main has to create a QApplication. The moc include is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(LumoraAppTest)
#include "lumora_app_test.moc"
