// The window's building blocks without a controller: catalogues, navigation stack,
// theme and side menu.

#include "features/about/about_page.h"
#include "shell/first_frame.h"
#include "ui/icons.h"
#include "ui/lumora_style.h"
#include "ui/navigator.h"
#include "ui/page.h"
#include "shell/side_menu.h"
#include "ui/theme.h"
#include "ui/l10n/app_localizations.h"
#include "ui/l10n/app_localizations_de.h"
#include "ui/l10n/app_localizations_en.h"
#include "use_language.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace lumora;

namespace {

// A page that counts its redraws and shows its title in the language in effect.
class ProbePage final : public Page {
public:
    // The label is a child of the page and goes away with it. The titles are set before the body
    // calls retranslate(), which reads them through title(). That call also counts, so a new page
    // starts with redraws at 1.
    ProbePage(QString english, QString german)
        : english_(std::move(english))
        , german_(std::move(german))
        , label_(new QLabel(this))
    {
        retranslate();
    }
    QString title() const override
    {
        // Every code but "en" gives the German title, the same fallback that
        // lookupAppLocalizations() has for a language without a catalogue.
        return AppLocalizations::of(this).languageCode() == QLatin1String("en") ? english_ : german_;
    }
    void retranslate() override
    {
        // The count includes the call from the constructor and those from language changes during
        // set-up, so a test reads it first and compares the difference.
        ++redraws;
        label_->setText(title());
    }
    QString shown() const { return label_->text(); }
    int redraws = 0;

private:
    QString english_;
    QString german_;
    QLabel* label_;
};

} // namespace

// Qt Test runs the private slots in the order of declaration, and a slot ending in _data supplies
// the rows for the test of the same name. The tests share one process: the installed catalogue and
// the application style outlast the test that sets them, so a test that checks texts has to choose
// its language itself.
class ShellPartsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lookupGivesTheCatalogueOfTheCode()
    {
        // A dynamic_cast on a pointer gives null for another type, so a wrong catalogue fails the
        // check instead of throwing as the reference form would.
        QVERIFY(dynamic_cast<const AppLocalizationsEn*>(&lookupAppLocalizations("en")));
        QVERIFY(dynamic_cast<const AppLocalizationsDe*>(&lookupAppLocalizations("de")));
        // Any other language is German, the fallback.
        QCOMPARE(lookupAppLocalizations("fr").languageCode(), QString("de"));
    }

    // The catalogue installed last is the one in effect for every widget, and its
    // translator (built from i18n/) answers the texts, plural forms included.
    void installedCatalogueIsInEffectEverywhere()
    {
        QWidget window;
        // The label-less widget in between makes this one two levels deep, so the lookup is tried
        // away from the top-level widget. The window owns both.
        auto* grandChild = new QWidget(new QWidget(&window));
        lookupAppLocalizations("de").install();
        QCOMPARE(AppLocalizations::of(grandChild).languageCode(), QString("de"));
        QCOMPARE(QCoreApplication::translate("lumora::Navigator", "Back"), QString("Zurück"));
        // The nullptr is the unused disambiguation text and the 1 is the number: it picks the
        // plural form and also replaces %n.
        QCOMPARE(QCoreApplication::translate("UploadStateLine", "%n files wait to be uploaded", nullptr, 1),
                 QString("1 Datei wartet auf den Upload"));
        lookupAppLocalizations("en").install();
        QCOMPARE(AppLocalizations::of(&window).languageCode(), QString("en"));
        // The English text equals the source text, so this shows that the German translator no
        // longer answers. The singular below differs from its source text and can only come from
        // the English catalogue.
        QCOMPARE(QCoreApplication::translate("lumora::Navigator", "Back"), QString("Back"));
        QCOMPARE(QCoreApplication::translate("UploadStateLine", "%n files wait to be uploaded", nullptr, 1),
                 QString("1 file waits to be uploaded"));
        // English counts zero as plural: 0 gives "files wait", while 1 gives "file waits".
        QCOMPARE(QCoreApplication::translate("UploadStateLine", "%n files wait to be uploaded", nullptr, 0),
                 QString("0 files wait to be uploaded"));
    }

    void pushShowsPageWithAppBarAndBackDropsIt()
    {
        auto* home = new ProbePage("Home", "Start");
        Navigator navigator(home);
        navigator.resize(500, 400);
        useLanguage(&navigator, QLocale(QLocale::English));
        navigator.show();
        QVERIFY(QTest::qWaitForWindowExposed(&navigator));
        // isVisible() is true only when all the parents are shown too. Without the wait for the
        // window above, this check would pass for the wrong reason and the visible ones further
        // down would fail.
        QVERIFY(!navigator.titleLabel()->isVisible());
        QCOMPARE(navigator.top(), home);

        // A QPointer turns null when its object is deleted, which is how the test sees that a
        // popped page is really gone. A plain pointer would be left dangling.
        QPointer<ProbePage> settings = new ProbePage("Settings", "Einstellungen");
        QPointer<ProbePage> language = new ProbePage("Language", "Sprache");
        navigator.push(settings);
        navigator.push(language);
        // The depth counts pushed pages only. Home is not one of them, so two pushes give 2 and
        // the bare home page gives 0.
        QCOMPARE(navigator.depth(), 2);
        QCOMPARE(navigator.top(), language.data());
        QVERIFY(language->isVisible());
        QVERIFY(navigator.backButton()->isVisible());
        QCOMPARE(navigator.titleLabel()->text(), QString("Language"));
        QCOMPARE(navigator.backButton()->accessibleName(), QString("Back"));
        QCOMPARE(Navigator::of(language), &navigator);

        QTest::mouseClick(navigator.backButton(), Qt::LeftButton);
        QCOMPARE(navigator.top(), settings.data());
        QCOMPARE(navigator.titleLabel()->text(), QString("Settings"));
        // QTRY_VERIFY keeps the event loop turning until the condition holds, so the page may be
        // deleted some time after the click and need not be gone when the click returns.
        QTRY_VERIFY(language.isNull()); // dropped with everything it holds

        navigator.pop();
        QCOMPARE(navigator.top(), home);
        QVERIFY(!navigator.titleLabel()->isVisible());
        navigator.pop(); // nothing to pop: home stays
        QCOMPARE(navigator.depth(), 0);
        QTRY_VERIFY(settings.isNull());
    }

    // Nothing but Qt's own LanguageChange reaches the pages: no callback, no call on
    // the navigator. A locale change alone redraws nothing.
    void languageChangeRedrawsEveryOpenPageWithoutClosingAny()
    {
        QWidget window;
        auto* home = new ProbePage("Home", "Start");
        auto* navigator = new Navigator(home, &window);
        useLanguage(&window, QLocale(QLocale::English));
        auto* settings = new ProbePage("Settings", "Einstellungen");
        auto* language = new ProbePage("Language", "Sprache");
        navigator->push(settings);
        navigator->push(language);
        // Without this, a redraw still queued from the set-up could arrive later and be counted as
        // a result of the locale change.
        QCoreApplication::processEvents(); // what Qt posted for the English catalogue
        QCOMPARE(settings->shown(), QString("Settings"));
        const int redrawsBefore = settings->redraws;

        // The locale passes down from the window to its children, so the pages do get a locale
        // change here. The unchanged count shows that they don't redraw for it.
        window.setLocale(QLocale(QLocale::German));
        QCoreApplication::processEvents();
        QCOMPARE(settings->redraws, redrawsBefore);
        QCOMPARE(settings->shown(), QString("Settings"));
        // Installing the catalogue is what Qt turns into QEvent::LanguageChange.
        lookupAppLocalizations("de").install();
        // One installed catalogue means one redraw: if the count was 3 before, it has to reach 4.
        // The wait is needed because the event is delivered through the event loop.
        QTRY_COMPARE(settings->redraws, redrawsBefore + 1);
        QCOMPARE(navigator->depth(), 2);
        QCOMPARE(navigator->top(), language);
        // Home and settings lie under the top page and are still redrawn, so going back never
        // uncovers a page in the old language.
        QCOMPARE(home->shown(), QString("Start"));
        QCOMPARE(settings->shown(), QString("Einstellungen"));
        QCOMPARE(language->shown(), QString("Sprache"));
        QCOMPARE(navigator->titleLabel()->text(), QString("Sprache"));
        QCOMPARE(navigator->backButton()->accessibleName(), QString("Zurück"));
    }

    void passwordFieldsShowBullets()
    {
        // The application takes ownership of the style, so it is not deleted here. It stays in
        // force for the tests that run after this one.
        QApplication::setStyle(new LumoraStyle);
        QLineEdit field;
        field.setEchoMode(QLineEdit::Password);
        field.setText("secret");
        // displayText() is what the field draws, with the mask character taken from the style.
        // "secret" has six characters, hence six bullets (U+2022).
        QCOMPARE(field.displayText(), QString(6, QChar(0x2022)));
    }

    // Drawn, not read from the sheet: the field's outline turns the error colour and
    // back, so the style sees each change of the property.
    void errorStateSwitchesTheOutline()
    {
        const QString previousSheet = qApp->styleSheet();
        qApp->setStyleSheet(theme::styleSheet());
        // A failing QCOMPARE returns from the function at once. The guard puts the old sheet back
        // on that path too, so later tests don't inherit this one.
        const auto restore = qScopeGuard([&previousSheet] { qApp->setStyleSheet(previousSheet); });
        QLineEdit field;
        field.resize(200, 40);
        // The field is drawn into an image without being shown. The pixel is the leftmost one at
        // half height, for example (0, 20) in an image 40 pixels high, well away from the corners.
        const auto leftEdge = [&field] {
            const QImage image = field.grab().toImage();
            return image.pixelColor(0, image.height() / 2).name();
        };
        QCOMPARE(leftEdge(), theme::kOutline.name());
        theme::setErrorState(&field, true);
        QCOMPARE(leftEdge(), theme::kError.name());
        theme::setErrorState(&field, false);
        QCOMPARE(leftEdge(), theme::kOutline.name());
    }

    void iconsLoadFromTheResources()
    {
        const QPixmap appIcon = icons::appIcon();
        QVERIFY(!appIcon.isNull());
        QCOMPARE(appIcon.size(), QSize(256, 256));
        for (const char* name : {"back", "camera", "check_circle", "chevron_right", "clock", "error", "folder",
                                 "language", "menu", "refresh", "settings", "sync", "tune", "upload"}) {
            // The icon's name is the failure message, so a missing resource can be told from the
            // others in the list.
            QVERIFY2(!icons::pixmap(name, Qt::red, 24).isNull(), name);
        }
        // An unknown name gives a null icon, which a caller can test for.
        QVERIFY(icons::icon("no_such_icon", Qt::red).isNull());
    }

    // Work put off until the first frame still runs when no frame will come (a window
    // never shown), once, from the event loop; and not at all once its owner is gone.
    void workAfterFirstFrameRunsWithoutAWindowButNotAfterItsOwner()
    {
        QWidget neverShown;
        int runs = 0;
        afterFirstFrame(&neverShown, &neverShown, [&runs] { ++runs; });
        // Still zero straight after the call: the work is queued and not run inside
        // afterFirstFrame(), even though no frame will ever come.
        QCOMPARE(runs, 0);
        QTRY_COMPARE(runs, 1);
        // Handles whatever is still queued, so a second run would show in the count.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(runs, 1);

        // The owner is separate from the window here. The window lives on, so only the owner's
        // deletion can stop the work.
        auto* owner = new QObject;
        bool ranAfterOwner = false;
        afterFirstFrame(&neverShown, owner, [&ranAfterOwner] { ranAfterOwner = true; });
        delete owner;
        // There is no result to wait for when nothing should happen, so the queue is emptied by
        // hand before the flag is read.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        QVERIFY(!ranAfterOwner);
    }

    void sideMenuShowsIconOrCameraAndClosesBeforeSettings()
    {
        QWidget host;
        host.resize(600, 500);
        useLanguage(&host, QLocale(QLocale::German));
        SideMenu withIcon(icons::appIcon(), &host);
        // The size is compared in device-independent pixels, so it holds on a screen with a scale
        // factor as well, where the pixmap has more real pixels.
        QCOMPARE(withIcon.iconLabel()->pixmap().deviceIndependentSize().toSize(),
                 QSize(SideMenu::kIconSize, SideMenu::kIconSize));
        // A null pixmap selects the fallback picture, which has a size of its own.
        SideMenu withoutIcon(QPixmap(), &host);
        QCOMPARE(withoutIcon.iconLabel()->pixmap().deviceIndependentSize().toSize(),
                 QSize(SideMenu::kFallbackIconSize, SideMenu::kFallbackIconSize));

        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        withIcon.open();
        QVERIFY(withIcon.isOpen());
        QCOMPARE(withIcon.settingsEntry()->text(), QString("Einstellungen"));
        QCOMPARE(withIcon.settingsEntry()->accessibleName(), QString("Einstellungen"));
        bool closedFirst = false;
        // The slot runs while the signal is being emitted and records the menu's state at that
        // moment. Asking after the click would not show whether closing or the signal came first.
        connect(&withIcon, &SideMenu::settingsRequested, this, [&] { closedFirst = !withIcon.isOpen(); });
        QSignalSpy requested(&withIcon, &SideMenu::settingsRequested);
        QTest::mouseClick(withIcon.settingsEntry(), Qt::LeftButton);
        QCOMPARE(requested.count(), 1);
        QVERIFY(closedFirst);

        withIcon.open();
        // The menu takes clicks across the host's width. With a host 600 wide this one lands at x
        // = 590, beside the entries.
        QTest::mouseClick(&withIcon, Qt::LeftButton, {}, QPoint(host.width() - 10, 100)); // the backdrop
        QVERIFY(!withIcon.isOpen());
        // The count is still the 1 from the first click: closing by the backdrop asks for nothing.
        QCOMPARE(requested.count(), 1);
    }

    // History, About and Quit follow Settings; each closes the menu before it is acted on.
    void sideMenuHasAboutAndQuit_data()
    {
        // QFETCH finds a column by its name and type, so both have to match the fetches in the
        // test.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("entries");
        QTest::addRow("en") << "en" << QStringList{"Settings", "History", "About", "Quit"};
        QTest::addRow("de") << "de" << QStringList{"Einstellungen", "Verlauf", "Über", "Beenden"};
    }
    void sideMenuHasAboutAndQuit()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, entries);
        QWidget host;
        host.resize(600, 500);
        useLanguage(&host, language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        SideMenu menu(icons::appIcon(), &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        menu.open(); // laid out once shown
        const QList<QPushButton*> buttons{menu.settingsEntry(), menu.historyEntry(), menu.aboutEntry(),
                                          menu.quitEntry()};
        QStringList shown;
        for (QPushButton* button : buttons) {
            shown << button->text();
            QCOMPARE(button->accessibleName(), button->text());
        }
        QCOMPARE(shown, entries);
        QVERIFY(menu.settingsEntry()->y() < menu.historyEntry()->y());
        QVERIFY(menu.historyEntry()->y() < menu.aboutEntry()->y());
        QVERIFY(menu.aboutEntry()->y() < menu.quitEntry()->y());

        // The three signals have the same pointer type, which lets them share one list. Settings
        // is left out because the test before this one covers it.
        for (auto [entry, signal] : {std::pair{menu.historyEntry(), &SideMenu::historyRequested},
                                     std::pair{menu.aboutEntry(), &SideMenu::aboutRequested},
                                     std::pair{menu.quitEntry(), &SideMenu::quitRequested}}) {
            // The click of the previous round closed the menu, so it has to be opened again.
            menu.open();
            bool closedFirst = false;
            const auto connection = connect(&menu, signal, this, [&] { closedFirst = !menu.isOpen(); });
            QSignalSpy requested(&menu, signal);
            QTest::mouseClick(entry, Qt::LeftButton);
            QCOMPARE(requested.count(), 1);
            QVERIFY(closedFirst);
            // The lambda holds a reference to closedFirst, which ends with this round. The menu
            // lives longer, so the connection must not outlast the variable.
            disconnect(connection);
        }
    }

    void aboutPageNamesVersionServiceAndPlaces_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("settingsFile");
        QTest::addColumn<QString>("logFolder");
        QTest::addColumn<QStringList>("texts");
        // The two paths are both input to the page and part of the expected texts, so a row cannot
        // disagree with itself.
        const QString file = "/home/ana/.config/Lumora/lumora-folder-uploader.conf";
        const QString log = "/home/ana/.local/state/lumora-folder-uploader/log";
        const QString version = QStringLiteral(LUMORA_PROJECT_VERSION);
        QTest::addRow("en") << "en" << file << log
                            << QStringList{"Lumora Folder Uploader",
                                           "Version " + version,
                                           "Service: https://api.lumora.example/v1",
                                           "Settings: " + file,
                                           "API key: in the system keyring (entry “lumora_api_key_v1” of "
                                           "“lumora-folder-uploader”)",
                                           "Log: " + log + " (the newest five files of about 2 MiB each; also on the "
                                           "terminal the app was started from)",
                                           "Report a problem",
                                           "Save diagnostics…"};
        QTest::addRow("de") << "de" << file << log
                            << QStringList{"Lumora Folder Uploader",
                                           "Version " + version,
                                           "Dienst: https://api.lumora.example/v1",
                                           "Einstellungen: " + file,
                                           "API-Schlüssel: im Schlüsselbund des Systems (Eintrag „lumora_api_key_v1“ "
                                           "von „lumora-folder-uploader“)",
                                           "Protokoll: " + log + " (die neuesten fünf Dateien zu je etwa 2 MiB; auch "
                                           "im Terminal, aus dem die App gestartet wurde)",
                                           "Ein Problem melden",
                                           "Diagnosedaten speichern…"};
        // Empty paths select the other wordings: the preferences store and the terminal. Without a
        // log folder the test passes no diagnostics either, so the save entry is missing and seven
        // texts remain instead of eight.
        QTest::addRow("en, preferences and log elsewhere")
            << "en" << "" << ""
            << QStringList{"Lumora Folder Uploader",
                           "Version " + version,
                           "Service: https://api.lumora.example/v1",
                           "Settings: in the preferences store of this user",
                           "API key: in the system keyring (entry “lumora_api_key_v1” of “lumora-folder-uploader”)",
                           "Log: on the terminal the app was started from.",
                           "Report a problem"};
    }
    void aboutPageNamesVersionServiceAndPlaces()
    {
        QFETCH(QString, language);
        QFETCH(QString, settingsFile);
        QFETCH(QString, logFolder);
        QFETCH(QStringList, texts);
        QWidget host;
        // The page is always built in English and switched afterwards, so the German row passes
        // only if retranslate() renews every text.
        useLanguage(&host, QLocale(QLocale::English));
        // Left empty, the function stands for "no diagnostics to offer".
        std::function<QString()> diagnostics;
        if (!logFolder.isEmpty()) {
            diagnostics = [] { return QStringLiteral("report"); };
        }
        auto* page = new AboutPage(
            AboutPage::buildFacts(QUrl("https://api.lumora.example/v1"), settingsFile, logFolder, diagnostics), &host);
        QCOMPARE(page->title(), QString("About"));
        useLanguage(&host, language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        // Called directly so that the texts don't depend on when Qt delivers its language change.
        page->retranslate();
        QCOMPARE(page->shownTexts(), texts);
        QCOMPARE(page->title(), language == "en" ? QString("About") : QString("Über"));
        // Index 6 is the report link in every row, since only the entry after it can be missing.
        QCOMPARE(page->reportLink()->text(), texts[6]);
        QVERIFY2(page->reportLink()->toolTip().startsWith(QStringLiteral("https://")),
                 qPrintable(page->reportLink()->toolTip()));
    }

    void aboutPageSavesTheDiagnosticsForTheUserAlone()
    {
        QTemporaryDir dir;
        QWidget host;
        useLanguage(&host, QLocale(QLocale::English));
        auto* page = new AboutPage(AboutPage::buildFacts(QUrl("https://api.lumora.example/v1"), QString(),
                                                         dir.filePath("log"), [] { return QStringLiteral("Version: 1\n"); }),
                                   &host);
        // The button exists because a diagnostics function was given.
        QVERIFY(page->saveDiagnosticsButton() != nullptr);
        const QString path = dir.filePath(QStringLiteral("report.txt"));
        QVERIFY(page->saveDiagnosticsTo(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("Version: 1\n"));
        // The mask 0x0777 keeps the user, group and other bits and drops the separate owner bits
        // that Qt reports as well. Read and write for the user make 0x0600, so any right for group
        // or others fails the comparison.
        QCOMPARE(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        QVERIFY(page->shownTexts().contains("Diagnostics saved to " + path));

        // A folder that is not there: the page says why, in the window's language.
        useLanguage(&host, QLocale(QLocale::German));
        // The folder "gone" was never created. Saving reports false, and the message becomes the
        // last of the shown texts.
        QVERIFY(!page->saveDiagnosticsTo(dir.filePath(QStringLiteral("gone/report.txt"))));
        // Only the start is compared, because the reason after the colon can differ between
        // systems.
        QVERIFY2(page->shownTexts().last().startsWith("Die Diagnosedaten konnten nicht gespeichert werden: "),
                 qPrintable(page->shownTexts().last()));
    }
};

// Widgets need a QApplication, which this main function creates. The .moc include below is
// required because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(ShellPartsTest)
#include "shell_parts_test.moc"
