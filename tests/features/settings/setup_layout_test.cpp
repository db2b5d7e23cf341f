// The setup page in the real window, laid out in both languages at the window's
// smallest and default sizes, with and without an error line: every control lies
// inside the visible width and shows its whole text (long texts wrap).

#include "features/settings/setup_settings_page.h"
#include "features/setup/setup_screen.h"
#include "shell/home_screen.h"
#include "shell/lumora_app.h"
#include "shell/main_window.h"
#include "ui/navigator.h"
#include "ui/switch_button.h"
#include "controller_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QPushButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace lumora;

namespace {

// Why `widget` is not shown whole inside `viewport`, or empty when it is.
QString clipping(const QWidget* widget, const QWidget* viewport)
{
    // mapTo expects the viewport to be an ancestor of the widget and yields viewport coordinates,
    // so nested containers and the scroll position are already accounted for.
    const QRect area(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    const QString name = widget->accessibleName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                            : widget->accessibleName();
    // QRect::right() is left plus width minus one: a widget at x 0 that is 400 wide ends at 399
    // and just fits a viewport of 400, hence >= here. The height is not looked at, since the form
    // may scroll downwards.
    if (area.left() < 0 || area.right() >= viewport->width()) {
        return QStringLiteral("%1 at x %2..%3 outside 0..%4").arg(name).arg(area.left()).arg(area.right()).arg(
            viewport->width() - 1);
    }
    // A switch is judged by height and is finished here: its label may wrap, so a preferred width
    // larger than the real one would not mean lost text.
    if (const auto* toggle = qobject_cast<const SwitchButton*>(widget)) {
        if (toggle->heightForWidth(toggle->width()) > toggle->height()) {
            return name + QStringLiteral(": label cut off below");
        }
        return {};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->sizeHint().width() > button->width()) {
            return name + QStringLiteral(": text wider than the button");
        }
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // A wrapping label passes whatever its preferred width is; for a single-line label a
        // narrower widget means the end of the text is missing.
        if (!label->wordWrap() && label->sizeHint().width() > label->width()) {
            return name + QStringLiteral(": text wider than the label");
        }
    }
    return {};
}

} // namespace

class SetupLayoutTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyControlIsVisibleWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("smallest");
        QTest::addColumn<bool>("withError");
        // Two languages, two sizes and two error states make eight rows, named like "de, smallest,
        // error shown".
        for (const char* language : {"en", "de"}) {
            for (const bool smallest : {true, false}) {
                for (const bool withError : {false, true}) {
                    QTest::addRow("%s, %s%s", language, smallest ? "smallest" : "default",
                                  withError ? ", error shown" : "")
                        << language << smallest << withError;
                }
            }
        }
    }

    void everyControlIsVisibleWhole()
    {
        QFETCH(QString, language);
        QFETCH(bool, smallest);
        QFETCH(bool, withError);
        test::ControllerFixture fixture;
        // A saved key makes the page ask the service at once; nothing listens there,
        // so the error line appears.
        if (withError) {
            fixture.saveCompleteSetup(fixture.dir.path());
        }
        LumoraApp::Options options;
        options.dependencies = fixture.dependencies();
        options.preferredLanguages = [language] { return QStringList{language}; };
        LumoraApp app(std::move(options));
        app.show();
        // The controller is taken from the home screen further down, so the page may be made only
        // after this signal. wait() runs the event loop until it comes or the time is up.
        QSignalSpy initialized(app.homeScreen(), &HomeScreen::initialized);
        QVERIFY(initialized.wait());
        if (smallest) {
            app.window()->resize(app.window()->minimumSize());
        }
        auto* page = new SetupSettingsPage(app.homeScreen()->controller(), SetupServices{nullptr});
        app.navigator()->push(page);
        SetupScreen* screen = page->setupScreen();
        // Measured only after the request has ended, because its failure adds the error line and
        // moves the layout.
        QTRY_VERIFY(!screen->isLoading());
        // Makes sure the row shows the state it is named after; without this a missing error line
        // would pass as a tidy layout.
        QCOMPARE(screen->errorText().has_value(), withError);
        // The layout requests that the error line and the resize posted, handled now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Whatever else is pending, such as events posted by the relayout itself, is handled
        // before geometry is read.
        QCoreApplication::processEvents();

        QWidget* viewport = screen->scrollArea()->viewport();
        const QList<QWidget*> controls{screen->folderText(),        screen->chooseFolderButton(),
                                       screen->subfoldersSwitch(),  screen->missedFilesSwitch(),
                                       screen->photosBox(),         screen->videosBox(),
                                       screen->apiKeyField(),       screen->loadEventsButton(),
                                       screen->eventList(),         screen->albumList(),
                                       screen->errorLine()};
        QStringList clipped;
        for (QWidget* control : controls) {
            // Hidden controls are skipped: the error line is in the list, but takes part only in
            // the rows that show it.
            if (control->isVisibleTo(screen)) {
                const QString why = clipping(control, viewport);
                if (!why.isEmpty()) {
                    clipped.append(why);
                }
            }
        }
        // The remaining labels, such as headings and field captions. Those already in the list
        // above are left out so that they are not reported twice.
        for (QLabel* label : screen->scrollArea()->widget()->findChildren<QLabel*>()) {
            if (label->isVisibleTo(screen) && !controls.contains(label)) {
                const QString why = clipping(label, viewport);
                if (!why.isEmpty()) {
                    clipped.append(why);
                }
            }
        }
        // Measured against the screen instead of the viewport, since mapTo needs an ancestor of
        // the button.
        const QString saveWhy = clipping(screen->saveButton(), screen);
        if (!saveWhy.isEmpty()) {
            clipped.append(saveWhy);
        }
        // Findings are collected first and reported together, so one failing row names every
        // clipped widget.
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
        // Nothing scrolls sideways: the content is exactly as wide as what is seen.
        QVERIFY(screen->scrollArea()->widget()->width() <= viewport->width());
    }
};

QTEST_MAIN(SetupLayoutTest)
#include "setup_layout_test.moc"
