// The setup screen against a real HTTP server on loopback and a controller over real
// preferences: loading the catalogue, applying it to the form, the messages for failed
// requests, saving, the folder dialog, and results that arrive after the screen is gone.

#include "app/app_controller.h"
#include "ui/lumora_style.h"
#include "ui/theme.h"
#include "core/uploader/service_error.h"
#include "ui/drop_down.h"
#include "features/setup/setup_screen.h"
#include "features/status/status_screen.h"
#include "ui/switch_button.h"
#include "features/setup/transient_notice.h"
#include "ui/l10n/app_localizations.h"
#include "setup_test_fixture.h"
#include "dev_service_process.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "use_language.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QAbstractItemView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <stdexcept>
#include <thread>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

// Both types are used as columns of data tables, which store values through Qt's meta-type system.
// The macro has to stand outside every namespace and ahead of the first use.
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(lumora::ReplyBody)

namespace {

// No album id occurs in both events, so an album id also tells which event it came from. In the
// album box entry 0 is "No album": with E2 chosen, index 1 is Cake (A2) and index 2 is Games (A3).
const QByteArray kCatalogue = R"({"events":[
  {"linkId":"E1","title":"Wedding","albums":[{"id":"A1","title":"Ceremony"},{"id":"A9","title":"Dinner"}]},
  {"linkId":"E2","title":"Birthday","albums":[{"id":"A2","title":"Cake"},{"id":"A3","title":"Games"}]}]})";

const QByteArray kEventsPath = "/geteventsandalbums";

// "" stands for an absent text in the data tables.
std::optional<QString> opt(const QString& text)
{
    // A null and an empty QString are treated alike, so a default argument and a "" from a table
    // both become an absent value.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Settings as an earlier run could have left them; an empty argument leaves that value unset. Many
// tests declare a signal spy that is also called saved and hides this function from there on, so
// call it before the spy is declared.
AppSettings saved(const QString& apiKey, const QString& linkId = {}, const QString& albumId = {})
{
    AppSettings settings;
    settings.watchFolder = QStringLiteral("/data/photos");
    settings.apiKey = opt(apiKey);
    settings.linkId = opt(linkId);
    settings.albumId = opt(albumId);
    return settings;
}

QStringList entries(const QComboBox* box)
{
    // Lists real items only: a placeholder such as "Load events" is no item and does not turn up
    // here, which is why tests check it separately.
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) {
        texts.append(box->itemText(i));
    }
    return texts;
}

// What a user's choice in a drop-down does.
void choose(QComboBox* box, int index)
{
    // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user, so
    // the signal is sent by hand. It is also sent when the index stays the same, as when a user
    // picks the current entry again.
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
}

void waitUntilIdle(const SetupScreen& screen)
{
    // The macro runs the event loop while it waits, which is what lets the reply arrive. On a
    // timeout it records the failure and returns from this helper only, so the caller's next lines
    // are still run.
    QTRY_VERIFY_WITH_TIMEOUT(!screen.isLoading(), 10000);
}

// The routes of `server` answer the catalogue request with `reply`; its address.
QUrl serving(TestHttpServer& server, const TestResponse& reply)
{
    // The route is set before the address is handed out: a screen opened on a saved key sends its
    // request in its constructor, and the answer must be ready by then.
    server.route("GET", kEventsPath, reply);
    return server.baseUrl();
}

std::shared_ptr<AppController> seeded(SetupFixture& fixture, const AppSettings& settings)
{
    // Stored first and read by the controller made afterwards, the way settings from an earlier
    // run are found at start.
    fixture.seed(settings);
    return fixture.makeController();
}

// A setup screen opened on `settings` (saved in an earlier run) against a service that
// answers the catalogue request with `reply`, once that first request has ended.
struct OpenedScreen {
    explicit OpenedScreen(const AppSettings& settings, const TestResponse& reply = TestResponse::json(kCatalogue))
        : fixture(serving(server, reply))
        , controller(seeded(fixture, settings))
        , screen(controller, SetupServices{nullptr})
    {
        // Without a saved key no request is sent and this returns at once; with one, the tests
        // start from a form to which the reply has already been applied.
        waitUntilIdle(screen);
    }

    // The order of the members matters. They are built from top to bottom and each needs the one
    // before: the fixture takes the server's address, the controller the fixture's settings, the
    // screen the controller. They are destroyed the other way round, so the screen goes first and
    // the server last.
    TestHttpServer server;
    SetupFixture fixture;
    std::shared_ptr<AppController> controller;
    SetupScreen screen;
};

// Presses the button labelled `text` of the question the screen shows.
bool answer(const SetupScreen& screen, const QString& text)
{
    // False when no question is open or no button has exactly this text. The text is the one on
    // display, so German rows have to pass the German word; callers wrap the call in QVERIFY so
    // that a wrong word fails there and not in a later wait.
    QMessageBox* box = screen.openQuestion();
    if (box == nullptr) {
        return false;
    }
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return true;
        }
    }
    return false;
}

// A label's text without the invisible break opportunities put into long paths.
QString plainText(const QLabel* label)
{
    // text() returns a copy, so removing the break characters here leaves the label as it is.
    return label->text().remove(QChar(0x200B));
}

QString shownNotice(const QWidget* screen)
{
    // The notice belongs to the top-level window and not to the screen. For a screen without a
    // parent, window() is the screen itself. An empty text means that no notice is up.
    const TransientNotice* notice = TransientNotice::current(screen->window());
    return notice != nullptr ? notice->text() : QString();
}

} // namespace

// The usual course of a test is to set the route, seed the settings, make the controller, open the
// screen and wait until it is idle before acting. Route and seed must come before the opening,
// because a saved key makes the screen ask for the catalogue at once. Tests that do not press the
// folder button pass a null dialog.
class SetupScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Set once for the whole run, before the first widget exists. The application takes
        // ownership of the style.
        QApplication::setStyle(new LumoraStyle);
    }

    void init()
    {
        // QTest calls init() before every test and every data row. Default locale and texts go
        // back to English here, so a German row leaves nothing behind for the next one.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        lookupAppLocalizations("en").install();
    }

    // The catalogue request goes through the controller's service client, so it
    // trusts what the controller trusts: the local service over TLS with a
    // certificate from the test authority, which the system does not know.
    void catalogueUsesTheControllersTlsConfiguration_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("loaded");
        QTest::addRow("controller trusts the test authority") << true << true;
        QTest::addRow("controller trusts the system only") << false << false;
    }

    void catalogueUsesTheControllersTlsConfiguration()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, loaded);
        test::TestCertificates certs;
        test::DevServiceProcess service;
        QVERIFY2(service.start({"--tls-cert", certs.serverCertPath(), "--tls-key", certs.serverKeyPath()}, true),
                 qPrintable(service.errorText()));
        SetupFixture fixture(service.baseUrl());
        if (trusted) {
            // Has to happen before makeController(), which builds the controller from these
            // dependencies. In the other row they are left alone, the certificate is not accepted
            // and the request fails.
            fixture.dependencies.tlsConfiguration = certs.trustingConfiguration();
        }
        fixture.seed(saved(QStringLiteral("demo-key-123")));
        SetupScreen screen(fixture.makeController(), SetupServices{nullptr});
        waitUntilIdle(screen);

        QCOMPARE(screen.eventList()->isEnabled(), loaded);
        QCOMPARE(screen.eventList()->count() > 0, loaded);
        // isHidden() and not isVisible(): this screen is never shown, so isVisible() would be
        // false in both rows, whereas isHidden() tells whether the line itself was hidden.
        QCOMPARE(screen.errorLine()->isHidden(), loaded);
    }

    void openingWithoutSavedKeyRequestsNothing()
    {
        TestHttpServer server;
        server.route("GET", kEventsPath, TestResponse::json(kCatalogue));
        SetupFixture fixture(server.baseUrl());
        // An event and an album are saved but no key: what decides whether a request is sent on
        // opening is the key alone.
        fixture.seed(saved(QString(), QStringLiteral("E1"), QStringLiteral("A1")));
        SetupScreen screen(fixture.makeController(), SetupServices{nullptr});

        QVERIFY(!screen.isLoading());
        // That nothing was sent can only be seen by giving a stray request time to arrive. The
        // same goes for the shorter wait after the button press below.
        QTest::qWait(200);
        QVERIFY(server.requests().isEmpty());
        QVERIFY(!screen.eventList()->isEnabled());
        // No entry is selected, which is the state in which a combo box shows its placeholder.
        QCOMPARE(screen.eventList()->currentIndex(), -1);
        QCOMPARE(screen.eventList()->placeholderText(), QStringLiteral("Load events"));
        // Unlike the event list the album list stays enabled. It offers just "No album", even
        // though an album id is saved, because no loaded event can supply its entries.
        QVERIFY(screen.albumList()->isEnabled());
        QCOMPARE(entries(screen.albumList()), QStringList{QStringLiteral("No album")});
        QCOMPARE(screen.albumList()->currentText(), QStringLiteral("No album"));
        QVERIFY(screen.loadEventsButton()->isEnabled());

        // With an empty field and no saved key, "Load events" does nothing and shows nothing.
        QTest::mouseClick(screen.loadEventsButton(), Qt::LeftButton);
        QVERIFY(!screen.isLoading());
        QTest::qWait(100);
        QVERIFY(server.requests().isEmpty());
        QVERIFY(!screen.errorText().has_value());
        QVERIFY(screen.errorLine()->isHidden());
    }

    void openingWithSavedKeyAppliesTheLoadedList_data()
    {
        // The first three columns are what was saved and what the service replies, the other five
        // what the form must then show. An empty albumId stands for no album, since the table
        // holds plain strings and not optional ones.
        QTest::addColumn<QString>("savedLinkId");
        QTest::addColumn<QString>("savedAlbumId");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("eventId");
        QTest::addColumn<QString>("albumId");
        QTest::addColumn<QString>("eventShown");
        QTest::addColumn<QStringList>("albumEntries");
        QTest::addColumn<QString>("albumShown");

        const QStringList e1Albums{"No album", "Ceremony", "Dinner"};
        const QStringList e2Albums{"No album", "Cake", "Games"};
        QTest::addRow("saved event and album kept") << "E2" << "A3" << kCatalogue << "E2" << "A3" << "Birthday"
                                                    << e2Albums << "Games";
        // A1 belongs to Wedding, not to Birthday, so the event survives and the album falls back
        // to none.
        QTest::addRow("saved event kept, its album gone")
            << "E2" << "A1" << kCatalogue << "E2" << "" << "Birthday" << e2Albums << "No album";
        QTest::addRow("saved event kept without album") << "E1" << "" << kCatalogue << "E1" << "" << "Wedding"
                                                        << e1Albums << "No album";
        // Blanks are ignored when the id is looked up, but the saved text itself is kept: "  E2 "
        // finds E2 and its album Cake, and selectedEventId() still returns "  E2 ".
        QTest::addRow("saved event with blanks around it") << "  E2 " << "A2" << kCatalogue << "  E2 " << "A2"
                                                           << "Birthday" << e2Albums << "Cake";
        // E7 is in no list, so the first event takes its place. The album A2 goes with the lost
        // event.
        QTest::addRow("saved event gone: first event, no album")
            << "E7" << "A2" << kCatalogue << "E1" << "" << "Wedding" << e1Albums << "No album";
        // The album id exists in the first event too, but it was chosen for another event.
        QTest::addRow("saved event gone: an album id of the same name is not kept")
            << "E7" << "A1" << kCatalogue << "E1" << "" << "Wedding" << e1Albums << "No album";
        QTest::addRow("nothing saved: first event") << "" << "" << kCatalogue << "E1" << "" << "Wedding" << e1Albums
                                                    << "No album";
        // Looking up E1 stops at the first event of that id, which has only A1. The saved A2
        // belongs to the second one and is therefore dropped.
        QTest::addRow("two events with the same id: the first counts")
            << "E1" << "A2"
            << QByteArray(R"({"events":[{"linkId":"E1","title":"First","albums":[{"id":"A1","title":"One"}]},
                                        {"linkId":"E1","title":"Second","albums":[{"id":"A2","title":"Two"}]}]})")
            << "E1" << "" << "First" << QStringList{"No album", "One"} << "No album";
    }

    void openingWithSavedKeyAppliesTheLoadedList()
    {
        QFETCH(QString, savedLinkId);
        QFETCH(QString, savedAlbumId);
        QFETCH(QByteArray, reply);
        TestHttpServer server;
        server.route("GET", kEventsPath, TestResponse::json(reply));
        SetupFixture fixture(server.baseUrl());
        fixture.seed(saved(QStringLiteral("key-1"), savedLinkId, savedAlbumId));
        const std::shared_ptr<AppController> controller = fixture.makeController();
        // Taken before the screen is opened and compared at the end, to show that putting a list
        // into the form leaves the settings alone even when the selection changes.
        const AppSettings before = controller->settings();

        SetupScreen screen(controller, SetupServices{nullptr});
        // Loading from the start: the first drawing already shows it.
        QVERIFY(screen.isLoading());
        // The load button is locked while a request runs, but saving stays possible;
        // savingWhileLoadingStoresTheSelectionOfThatMoment relies on that.
        QVERIFY(!screen.loadEventsButton()->isEnabled());
        QVERIFY(screen.saveButton()->isEnabled());
        waitUntilIdle(screen);
        QVERIFY(screen.loadEventsButton()->isEnabled());

        // Opening sends exactly one request, with the saved key as a bearer token.
        QCOMPARE(server.requests(kEventsPath).size(), 1);
        QCOMPARE(server.requests(kEventsPath).first().header("authorization"), QByteArray("Bearer key-1"));
        // QTEST compares with the column of that name in the current row, so no variable has to be
        // fetched for it.
        QTEST(screen.selectedEventId(), "eventId");
        QFETCH(QString, albumId);
        // The album goes through opt() first, because an absent album is nullopt in the screen but
        // "" in the table.
        QCOMPARE(screen.selectedAlbumId(), opt(albumId));
        QVERIFY(screen.eventList()->isEnabled());
        QTEST(screen.eventList()->currentText(), "eventShown");
        QTEST(entries(screen.albumList()), "albumEntries");
        QTEST(screen.albumList()->currentText(), "albumShown");
        QVERIFY(screen.errorLine()->isHidden());
        // Applying a list stores nothing.
        QCOMPARE(controller->settings(), before);
    }

    void emptyReplyLeavesNoTarget_data()
    {
        QTest::addColumn<QByteArray>("body"); // a null body: a reply without one
        QTest::addRow("empty event array") << QByteArray(R"({"events":[]})");
        QTest::addRow("events null") << QByteArray(R"({"events":null})");
        QTest::addRow("reply without body") << QByteArray();
    }

    void emptyReplyLeavesNoTarget()
    {
        QFETCH(QByteArray, body);
        // A default-made QByteArray is null, while one made from a literal is not. That difference
        // picks a reply without any body over one with JSON in it.
        OpenedScreen s(saved(QStringLiteral("key-1"), QStringLiteral("E1"), QStringLiteral("A1")),
                       body.isNull() ? TestResponse::empty() : TestResponse::json(body));

        // A success without events is not a failure: there is no message, but the saved E1 and A1
        // are given up. A failed request keeps them, as failedRequestKeepsListAndSelection shows.
        QVERIFY(!s.screen.errorText().has_value());
        QVERIFY(s.screen.events().isEmpty());
        QCOMPARE(s.screen.selectedEventId(), QString());
        QCOMPARE(s.screen.selectedAlbumId(), std::nullopt);
        QVERIFY(!s.screen.eventList()->isEnabled());
        QCOMPARE(s.screen.eventList()->currentIndex(), -1);
        QCOMPARE(s.screen.eventList()->placeholderText(), QStringLiteral("Load events"));
        QCOMPARE(s.screen.albumList()->currentText(), QStringLiteral("No album"));

        QSignalSpy saved(&s.screen, &SetupScreen::saved);
        QTest::mouseClick(s.screen.saveButton(), Qt::LeftButton);
        // The key is unchanged, so no question comes up. Saving the emptied form really removes
        // the stored event and album and leaves the key alone.
        QTRY_COMPARE(saved.size(), 1);
        const AppSettings stored = s.fixture.stored();
        QCOMPARE(stored.linkId, std::nullopt);
        QCOMPARE(stored.albumId, std::nullopt);
        QCOMPARE(stored.apiKey, std::optional<QString>(QStringLiteral("key-1")));
    }

    void failedRequestShowsFriendlyMessage_data()
    {
        // Status 0 is no HTTP status: it marks the rows in which nobody listens at the address.
        // The message column holds the text without the leading word "Error" or "Fehler".
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");

        const QByteArray json = "application/json";
        const QByteArray text = "text/plain";
        const QString missing = "Missing API key. Please enter your API key.";
        const QString disabled = "The API key is disabled.";
        const QString invalid = "Invalid API key. Please check your key.";
        const QString tooMany = "Too many requests. Please wait and try again.";
        const QString server = "Lumora server error. Please try again later.";
        const QString couldNotLoad = "Could not load events. Please check your input.";

        // The body speaks of a disabled key, yet the message is the one for a missing key: for a
        // 400 the body has no say.
        QTest::addRow("400 whatever its body") << 400 << json << QByteArray(R"({"error":"key disabled"})") << "en"
                                               << missing;
        QTest::addRow("400 in German") << 400 << json << QByteArray() << "de"
                                       << "API-Schlüssel fehlt. Bitte API-Schlüssel eintragen.";
        QTest::addRow("401 error Disabled") << 401 << json << QByteArray(R"({"error":"API key Disabled"})") << "en"
                                            << disabled;
        QTest::addRow("403 error DISABLED") << 403 << json << QByteArray(R"({"error":"DISABLED"})") << "en"
                                            << disabled;
        QTest::addRow("403 disabled in German") << 403 << json << QByteArray(R"({"error":"disabled"})") << "de"
                                                << "Der API-Schlüssel ist deaktiviert.";
        QTest::addRow("403 message when no error") << 403 << json << QByteArray(R"({"message":"Key is disabled"})")
                                                   << "en" << disabled;
        QTest::addRow("401 message when error is null")
            << 401 << json << QByteArray(R"({"error":null,"message":"disabled"})") << "en" << disabled;
        // As soon as error holds a text, message is not consulted, so its "disabled" has no effect
        // and the key counts as invalid.
        QTest::addRow("401 error wins over message")
            << 401 << json << QByteArray(R"({"error":"unknown key","message":"disabled"})") << "en" << invalid;
        // An error that is an object is searched as well: "Disabled" within its reason is enough,
        // and upper or lower case does not matter.
        QTest::addRow("403 error object holding disabled")
            << 403 << json << QByteArray(R"({"error":{"reason":"Disabled"}})") << "en" << disabled;
        QTest::addRow("403 plain text body") << 403 << text << QByteArray("This key was disabled by its owner") << "en"
                                             << disabled;
        QTest::addRow("401 without disabled") << 401 << json << QByteArray(R"({"error":"invalid api key"})") << "en"
                                              << invalid;
        QTest::addRow("401 empty body") << 401 << json << QByteArray() << "en" << invalid;
        QTest::addRow("403 JSON array body") << 403 << json << QByteArray(R"(["nope"])") << "en" << invalid;
        QTest::addRow("401 in German") << 401 << json << QByteArray(R"({"error":"invalid"})") << "de"
                                       << "Ungültiger API-Schlüssel. Bitte prüfen.";
        // The word "disabled" counts for 401 and 403 only. Here the same word comes with a 404 and
        // the general message stays.
        QTest::addRow("404") << 404 << json << QByteArray(R"({"error":"disabled"})") << "en" << couldNotLoad;
        QTest::addRow("404 in German") << 404 << json << QByteArray() << "de"
                                       << "Events konnten nicht geladen werden. Bitte Eingaben prüfen.";
        QTest::addRow("418") << 418 << json << QByteArray() << "en" << couldNotLoad;
        QTest::addRow("429") << 429 << json << QByteArray() << "en" << tooMany;
        QTest::addRow("429 in German") << 429 << json << QByteArray() << "de"
                                       << "Zu viele Anfragen. Bitte kurz warten und erneut versuchen.";
        QTest::addRow("500") << 500 << text << QByteArray("boom") << "en" << server;
        QTest::addRow("502") << 502 << json << QByteArray() << "en" << server;
        QTest::addRow("503 in German") << 503 << json << QByteArray() << "de"
                                       << "Serverfehler bei Lumora. Bitte später erneut versuchen.";
        // This row and the next have status 200: a reply that cannot be read as a catalogue is
        // reported like a failed request and is not taken for an empty list.
        QTest::addRow("success that is no JSON object") << 200 << text << QByteArray("hello") << "en" << couldNotLoad;
        QTest::addRow("reply of the wrong shape") << 200 << json << QByteArray(R"({"events":5})") << "en"
                                                  << couldNotLoad;
        QTest::addRow("refused connection") << 0 << json << QByteArray() << "en"
                                            << "Could not reach the API. Please check your internet connection.";
        QTest::addRow("refused connection in German") << 0 << json << QByteArray() << "de"
                                                      << "Keine Verbindung zur API. Bitte Internetverbindung prüfen.";
    }

    void failedRequestShowsFriendlyMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, language);
        QFETCH(QString, message);
        TestHttpServer server;
        server.route("GET", kEventsPath, TestResponse::text(body, status, contentType));
        // For status 0 the address points to a loopback port on which nothing listens, so the
        // connection is refused at once and no time limit has to run out.
        const QUrl baseUrl = status == 0
            ? QUrl(QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::unusedPort()))
            : server.baseUrl();
        SetupFixture fixture(baseUrl);
        fixture.seed(saved(QStringLiteral("key-1"), QStringLiteral("E1")));

        QWidget window;
        // Set on the parent before the screen is created inside it, so that the screen finds the
        // language when it is first drawn.
        useLanguage(&window, language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        auto* screen = new SetupScreen(fixture.makeController(), SetupServices{nullptr}, &window);
        // Attached after the constructor has already sent the request. Nothing is missed, since
        // the reply can come in only once the event loop runs in waitUntilIdle.
        QSignalSpy failed(screen, &SetupScreen::loadFailed);
        waitUntilIdle(*screen);
        // One failure for each opening, also in the 401 rows, where the service client makes a
        // second try with its other header.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(screen->errorText(), std::optional<QString>(message));
        QVERIFY(!screen->errorLine()->isHidden());
        const QString word = language == "en" ? QStringLiteral("Error") : QStringLiteral("Fehler");
        // errorText() holds the bare message; the visible line puts the word for an error in the
        // user's language in front of it.
        QCOMPARE(screen->errorLine()->text(), word + QStringLiteral(": ") + message);
        QVERIFY(screen->loadEventsButton()->isEnabled());
    }

    void friendlyMessageForFailuresNotSeenOnTheWire_data()
    {
        // These failures are handed straight to the function that words them, as exception
        // pointers, with no server and no screen involved.
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("message");
        // A timeout gets the same words as a refused connection.
        QTest::addRow("connection attempt timed out")
            << std::make_exception_ptr(ServiceError(ErrorKind::serviceTimedOut, "timed out"))
            << "Could not reach the API. Please check your internet connection.";
        QTest::addRow("kind other") << std::make_exception_ptr(ServiceError(ErrorKind::serviceFailed, "odd"))
                                    << "Could not load events. Please check your input.";
        QTest::addRow("reply-format failure") << std::make_exception_ptr(ReplyFormatError("events is not an array"))
                                              << "Could not load events. Please check your input.";
        // The text of a foreign exception is not shown: "out of memory" appears nowhere in the
        // expected message.
        QTest::addRow("failure of another kind") << std::make_exception_ptr(std::runtime_error("out of memory"))
                                                 << "Could not load events. Please check your input.";
        // The body is plain text and in capitals, and still leads to the message for a disabled
        // key.
        QTest::addRow("403 text body naming it disabled")
            << std::make_exception_ptr(ServiceError::badStatus(403, ReplyBody(QStringLiteral("Key DISABLED")),
                                                               QStringLiteral("GET https://service/events")))
            << "The API key is disabled.";
    }

    void friendlyMessageForFailuresNotSeenOnTheWire()
    {
        QFETCH(std::exception_ptr, failure);
        lookupAppLocalizations("en").install();
        QTEST(SetupScreen::_friendlyFetchEventsError(failure), "message");
    }

    void extractApiError_data()
    {
        // The order in which a text is looked for: a text body is taken as it is; in an object
        // error comes before message; a null error counts as absent; a number is turned into text.
        // If none of this applies, the result is empty.
        QTest::addColumn<ReplyBody>("body");
        QTest::addColumn<QString>("text");
        // Suited to objects only: for JSON of another kind object() returns an empty object. That
        // is why the row with a JSON string builds its body directly.
        const auto json = [](const char* text) { return ReplyBody(QJsonValue(QJsonDocument::fromJson(text).object())); };
        QTest::addRow("no body") << ReplyBody() << "";
        QTest::addRow("text body") << ReplyBody(QStringLiteral("plain words")) << "plain words";
        QTest::addRow("object with error") << json(R"({"error":"bad key","message":"other"})") << "bad key";
        QTest::addRow("object with null error and message") << json(R"({"error":null,"message":"from message"})")
                                                            << "from message";
        QTest::addRow("object with neither") << json(R"({"detail":"x"})") << "";
        QTest::addRow("number error") << json(R"({"error":42})") << "42";
        QTest::addRow("JSON string body") << ReplyBody(QJsonValue(QStringLiteral("just a string"))) << "just a string";
    }

    void extractApiError()
    {
        QFETCH(ReplyBody, body);
        QTEST(SetupScreen::_extractApiError(body), "text");
    }

    void failedRequestKeepsListAndSelection()
    {
        OpenedScreen s(saved(QStringLiteral("key-1"), QStringLiteral("E2"), QStringLiteral("A2")));
        // An unsaved choice, different from the saved A2. Had the failure reset the form to the
        // stored settings, A2 would come back below instead of A3.
        choose(s.screen.albumList(), 2); // Games

        s.server.route("GET", kEventsPath, TestResponse::json(R"({"error":"down"})", 502));
        QTest::mouseClick(s.screen.loadEventsButton(), Qt::LeftButton);
        waitUntilIdle(s.screen);
        QCOMPARE(s.screen.errorText(), std::optional<QString>("Lumora server error. Please try again later."));
        QCOMPARE(s.screen.events().size(), 2);
        QCOMPARE(s.screen.selectedEventId(), QStringLiteral("E2"));
        QCOMPARE(s.screen.selectedAlbumId(), std::optional<QString>("A3"));
        QCOMPARE(s.screen.albumList()->currentText(), QStringLiteral("Games"));

        // The error stays until the next request starts, and saving does not clear it.
        QSignalSpy saved(&s.screen, &SetupScreen::saved);
        QTest::mouseClick(s.screen.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        QVERIFY(s.screen.errorText().has_value());
        // This reply does not come, so the screen stays in the loading state and the checks below
        // cannot race with an answer. The test ends with the request still open.
        s.server.route("GET", kEventsPath, TestResponse::stall());
        QTest::mouseClick(s.screen.loadEventsButton(), Qt::LeftButton);
        QVERIFY(s.screen.isLoading());
        QVERIFY(!s.screen.errorText().has_value());
        QVERIFY(s.screen.errorLine()->isHidden());
    }

    void loadEventsUsesTypedOrSavedKey_data()
    {
        // The key that was saved, what is typed into the field, and the authorization header that
        // must arrive for it.
        QTest::addColumn<QString>("savedKey");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("sent"); // empty: no request
        QTest::addRow("typed key, trimmed, not saved first") << "" << "  typed-key  " << QByteArray("Bearer typed-key");
        QTest::addRow("typed key wins over the saved one") << "saved-key" << "typed-key" << QByteArray("Bearer typed-key");
        QTest::addRow("blank field falls back to the saved key") << "saved-key" << "   " << QByteArray("Bearer saved-key");
        QTest::addRow("blank field and no saved key") << "" << "  " << QByteArray();
    }

    void loadEventsUsesTypedOrSavedKey()
    {
        QFETCH(QString, savedKey);
        QFETCH(QString, typed);
        QFETCH(QByteArray, sent);
        OpenedScreen s(saved(savedKey));
        // A saved key has already caused one request on opening. It is forgotten here, so the
        // count below covers the button press alone.
        s.server.clearRequests();

        s.screen.apiKeyField()->setText(typed);
        QTest::mouseClick(s.screen.loadEventsButton(), Qt::LeftButton);
        waitUntilIdle(s.screen);
        if (sent.isEmpty()) {
            QTest::qWait(100);
            QVERIFY(s.server.requests().isEmpty());
            // Without a saved key nothing was loaded on opening either, so the list must still be
            // empty.
            QVERIFY(s.screen.events().isEmpty());
        } else {
            QCOMPARE(s.server.requests(kEventsPath).size(), 1);
            QCOMPARE(s.server.requests(kEventsPath).first().header("authorization"), sent);
            QCOMPARE(s.screen.events().size(), 2);
        }
        // Loading with a typed key does not store it: in the first row "typed-key" has been sent,
        // yet the controller still has no key.
        QCOMPARE(s.controller->settings().apiKey, opt(savedKey));
    }

    void blankKeyFieldKeepsTheSavedKey()
    {
        OpenedScreen s(saved(QStringLiteral("secret-key"), QStringLiteral("E1")));
        QCOMPARE(s.screen.apiKeyField()->text(), QStringLiteral("secret-key"));

        // The field shows the saved key after opening; three blanks now take its place. A blank
        // field means "keep the saved key", not "delete it", so saving leaves secret-key in the
        // store and puts it back into the field.
        s.screen.apiKeyField()->setText(QStringLiteral("   "));
        QSignalSpy saved(&s.screen, &SetupScreen::saved);
        QTest::mouseClick(s.screen.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(s.controller->settings().apiKey, std::optional<QString>("secret-key"));
        QCOMPARE(s.fixture.stored().apiKey, std::optional<QString>("secret-key"));
        // The field holds exactly what was saved, hidden again.
        QCOMPARE(s.screen.apiKeyField()->text(), QStringLiteral("secret-key"));
        QCOMPARE(shownNotice(&s.screen), QStringLiteral("Settings saved"));
    }

    void keyringRefusingTheKeyIsShown()
    {
        OpenedScreen s(saved(QStringLiteral("old-key"), QStringLiteral("E1")));
        QVERIFY(!s.screen.errorText().has_value());

        // Only the secret store fails from here on. The service still answers, so the check of the
        // new key passes and E1 is offered, and no question gets in the way.
        s.fixture.secrets->inner.failEverything = true;
        s.screen.apiKeyField()->setText(QStringLiteral("new-key"));
        QSignalSpy saved(&s.screen, &SetupScreen::saved);
        QTest::mouseClick(s.screen.saveButton(), Qt::LeftButton);
        // The save counts as done although the key could not be stored: the signal comes, the key
        // works for this run, and the error line tells the user about it.
        QTRY_COMPARE(saved.size(), 1);
        QVERIFY(!s.controller->apiKeyStoredSecurely());
        QCOMPARE(s.controller->settings().apiKey, std::optional<QString>("new-key")); // usable for this run
        QVERIFY(s.screen.errorText().has_value());
        QVERIFY2(s.screen.errorText()->contains(QStringLiteral("could not be stored")), qPrintable(*s.screen.errorText()));

        s.fixture.secrets->inner.failEverything = false;
        // Pressing save again with nothing changed must try the store once more. When that
        // succeeds, the warning goes away without further action.
        QTest::mouseClick(s.screen.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 2);
        QVERIFY(s.controller->apiKeyStoredSecurely());
        QVERIFY(!s.screen.errorText().has_value());
    }

    void saveStoresTheWholeForm()
    {
        TestHttpServer server;
        server.route("GET", kEventsPath, TestResponse::json(kCatalogue));
        SetupFixture fixture(server.baseUrl());
        AppSettings before = saved(QStringLiteral("old-key"), QStringLiteral("E2"), QStringLiteral("A2"));
        // The language is not part of this form. It is seeded to show that saving carries over
        // settings the form does not edit; the expected result below holds it too.
        before.languageCode = QStringLiteral("de");
        fixture.seed(before);
        auto dialog = std::make_shared<FakeFolderDialog>();
        dialog->answer = QStringLiteral("/data/new folder");
        const std::shared_ptr<AppController> controller = fixture.makeController();
        SetupScreen screen(controller, SetupServices{dialog});
        waitUntilIdle(screen);

        QTest::mouseClick(screen.chooseFolderButton(), Qt::LeftButton);
        // Waited for, because the answer of the dialog reaches the screen through the event loop
        // and not during the click. The break characters are removed so that the plain path can be
        // compared.
        QTRY_COMPARE(plainText(screen.folderText()), QStringLiteral("/data/new folder"));
        screen.subfoldersSwitch()->click();
        QVERIFY(!screen.missedFilesSwitch()->isChecked()); // off by default
        screen.missedFilesSwitch()->click();
        screen.photosBox()->click();
        screen.apiKeyField()->setText(QStringLiteral("  new-key "));
        // Event before album, since choosing an event resets the album. Index 2 is then Dinner
        // (A9), as entry 0 is "No album".
        choose(screen.eventList(), 0); // Wedding
        choose(screen.albumList(), 2); // Dinner
        QCOMPARE(controller->settings(), fixture.stored()); // nothing stored before saving

        QSignalSpy saved(&screen, &SetupScreen::saved);
        // The key has changed, so it is checked with the service first. The reply offers E1, the
        // chosen event, and the save goes through without a question.
        QTest::mouseClick(screen.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        // Built from default settings plus what was done above: one click each has turned
        // subfolders and photos off and missed files on, and the blanks around the key are gone.
        // Videos were not touched and stay on.
        AppSettings expected;
        expected.watchFolder = QStringLiteral("/data/new folder");
        expected.includeSubfolders = false;
        expected.includePhotos = false;
        expected.includeVideos = true;
        expected.uploadMissedFiles = true;
        expected.apiKey = QStringLiteral("new-key");
        expected.linkId = QStringLiteral("E1");
        expected.albumId = QStringLiteral("A9");
        expected.languageCode = QStringLiteral("de");
        QCOMPARE(controller->settings(), expected);
        QCOMPARE(fixture.stored(), expected);
        QCOMPARE(screen.apiKeyField()->text(), QStringLiteral("new-key"));
        QCOMPARE(shownNotice(&screen), QStringLiteral("Settings saved"));
    }

    void rejectedKeyAsksBeforeSaving_data()
    {
        // The first columns describe the reply to the mistyped key, afterwards what the user does
        // next, and the last three what the question and its buttons must say.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("afterwards"); // "": nothing; "retype": another key; "reload": loads fine
        QTest::addColumn<QString>("question");   // the question's text; empty: saved without one
        QTest::addColumn<QString>("saveAnyway");
        QTest::addColumn<QString>("cancel");

        const QString invalid = "The service rejected this API key when loading events: Invalid API key. Please "
                                "check your key.\nSave the settings anyway?";
        // The question quotes the same sentence that the error line shows for this failure, so a
        // change of that wording has to be made in both tables.
        QTest::addRow("invalid key") << 401 << QByteArray(R"({"error":"invalid api key"})") << "en" << "" << invalid
                                     << "Save anyway" << "Cancel";
        QTest::addRow("disabled key") << 403 << QByteArray(R"({"error":"Key disabled"})") << "en" << ""
                                      << "The service rejected this API key when loading events: The API key is "
                                         "disabled.\nSave the settings anyway?"
                                      << "Save anyway" << "Cancel";
        QTest::addRow("invalid key in German")
            << 401 << QByteArray(R"({"error":"invalid"})") << "de" << ""
            << "Der Dienst hat diesen API-Schlüssel beim Laden der Events abgelehnt: Ungültiger API-Schlüssel. "
               "Bitte prüfen.\nEinstellungen trotzdem speichern?"
            << "Trotzdem speichern" << "Abbrechen";
        // Saving checks a new key again; a service that does not answer leaves it unchecked.
        QTest::addRow("server error: key not checked")
            << 502 << QByteArray() << "en" << ""
            << "The new API key could not be checked: Lumora server error. Please try again later.\nSave it "
               "anyway? The chosen event stays as it is."
            << "Save anyway" << "Cancel";
        QTest::addRow("missing key: not checked either")
            << 400 << QByteArray() << "en" << ""
            << "The new API key could not be checked: Missing API key. Please enter your API key.\nSave it "
               "anyway? The chosen event stays as it is."
            << "Save anyway" << "Cancel";
        QTest::addRow("server error, German")
            << 502 << QByteArray() << "de" << ""
            << "Der neue API-Schlüssel konnte nicht geprüft werden: Serverfehler bei Lumora. Bitte später erneut "
               "versuchen.\nTrotzdem speichern? Das gewählte Event bleibt, wie es ist."
            << "Trotzdem speichern" << "Abbrechen";
        QTest::addRow("rejected, then another key typed") << 401 << QByteArray() << "en" << "retype"
                                                          << "The service rejected this API key when loading "
                                                             "events: Invalid API key. Please check your key.\nSave "
                                                             "the settings anyway?"
                                                          << "Save anyway" << "Cancel";
        // The second load succeeds with the same key, which clears the earlier rejection; saving
        // then asks nothing.
        QTest::addRow("rejected, then loaded fine") << 401 << QByteArray() << "en" << "reload" << "" << "" << "";
    }

    void rejectedKeyAsksBeforeSaving()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, language);
        QFETCH(QString, afterwards);
        QFETCH(QString, question);
        QFETCH(QString, saveAnyway);
        QFETCH(QString, cancel);
        TestHttpServer server;
        server.route("GET", kEventsPath, TestResponse::json(kCatalogue));
        SetupFixture fixture(server.baseUrl());
        // Starts from a working key with Birthday and Cake chosen, so that the end of the test can
        // show that neither was lost on the way.
        fixture.seed(saved(QStringLiteral("good-key"), QStringLiteral("E2"), QStringLiteral("A2")));
        const std::shared_ptr<AppController> controller = fixture.makeController();
        QWidget window;
        useLanguage(&window, language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        auto* screen = new SetupScreen(controller, SetupServices{nullptr}, &window);
        waitUntilIdle(*screen);
        QCOMPARE(screen->selectedEventId(), QStringLiteral("E2"));

        // The reply is changed only after the first load has succeeded. From here on the service
        // turns down every request for the catalogue until the route is set again.
        server.route("GET", kEventsPath, TestResponse::json(body, status));
        screen->apiKeyField()->selectAll();
        // Typed over the selected text, as a user would do it: the first character replaces the
        // old key.
        QTest::keyClicks(screen->apiKeyField(), QStringLiteral("bad-key"));
        QTest::mouseClick(screen->loadEventsButton(), Qt::LeftButton);
        waitUntilIdle(*screen);
        QVERIFY(screen->errorText().has_value());
        if (afterwards == QLatin1String("retype")) {
            // The key is now "bad-key2", to which the earlier rejection does not apply. Saving
            // checks it, meets the same 401 and therefore asks with the same words.
            QTest::keyClicks(screen->apiKeyField(), QStringLiteral("2"));
        } else if (afterwards == QLatin1String("reload")) {
            server.route("GET", kEventsPath, TestResponse::json(kCatalogue));
            QTest::mouseClick(screen->loadEventsButton(), Qt::LeftButton);
            waitUntilIdle(*screen);
        }
        // Remembered before saving, because what must end up in the store is the key as typed, in
        // the retype row with its added character.
        const QString typed = screen->apiKeyField()->text();

        QSignalSpy saved(screen, &SetupScreen::saved);
        // A save that was asked about ends in one of two signals, saved or saveCancelled. Watching
        // both shows that a cancelled one does not also report success.
        QSignalSpy cancelled(screen, &SetupScreen::saveCancelled);
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        if (question.isEmpty()) {
            QTRY_COMPARE(saved.size(), 1);
            // By the time saved has been emitted no question is left open, so the save did not
            // wait for one.
            QCOMPARE(screen->openQuestion(), nullptr);
            QCOMPARE(fixture.stored().apiKey, std::optional<QString>(typed));
            return;
        }
        QTRY_VERIFY(screen->openQuestion() != nullptr);
        QCOMPARE(screen->openQuestion()->text(), question);
        // Cancel: nothing stored, and the next press asks again.
        QVERIFY(answer(*screen, cancel));
        QTRY_COMPARE(cancelled.size(), 1);
        QCOMPARE(saved.size(), 0);
        QCOMPARE(fixture.stored().apiKey, std::optional<QString>("good-key"));
        // A cancelled question is not remembered as an answer: the same key, still unsaved, leads
        // to the question again.
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(screen->openQuestion() != nullptr);
        QVERIFY(answer(*screen, saveAnyway));
        QTRY_COMPARE(saved.size(), 1);
        const AppSettings stored = fixture.stored();
        // Nothing the user did not see go was dropped: the event and album stay.
        QCOMPARE(stored.apiKey, std::optional<QString>(typed));
        QCOMPARE(stored.linkId, std::optional<QString>("E2"));
        QCOMPARE(stored.albumId, std::optional<QString>("A2"));
        // Asked once: a further save of the same key goes through.
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 2);
        QCOMPARE(cancelled.size(), 1);
    }

    // Save with a changed key that was never loaded: the key is checked against the
    // service first, and the user is asked before the chosen event is replaced; the
    // stored event is never emptied unseen.
    void changedKeyIsCheckedBeforeSaving_data()
    {
        // Here the user goes straight from typing the key to saving, without loading events first.
        // The last two columns are what the store must hold in the end.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("question"); // empty: saved without one
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QString>("storedEvent");
        // A list without E2, the saved event. The first event in it, Gala, is the one that the
        // question offers as a replacement.
        const QByteArray other = R"({"events":[{"linkId":"E5","title":"Gala","albums":[]}]})";
        QTest::addRow("event offered: saved at once") << 200 << kCatalogue << "en" << "" << "" << "new-key" << "E2";
        QTest::addRow("event not offered, cancel")
            << 200 << other << "en"
            << "The event \u201cBirthday\u201d is not among the events of this API key. Save with the event "
               "\u201cGala\u201d instead?"
            << "Cancel" << "good-key" << "E2";
        QTest::addRow("event not offered, saved")
            << 200 << other << "en"
            << "The event \u201cBirthday\u201d is not among the events of this API key. Save with the event "
               "\u201cGala\u201d instead?"
            << "Save anyway" << "new-key" << "E5";
        // With no event to offer the question is a different one: it warns that nothing will be
        // uploaded until an event is chosen.
        QTest::addRow("no events at all, German")
            << 200 << QByteArray(R"({"events":[]})") << "de"
            << "Das Event \u201eBirthday\u201c gehört nicht zu den Events dieses API-Schlüssels, der keine Events "
               "hat. Trotzdem speichern? Bis ein Event gewählt ist, wird nichts hochgeladen."
            << "Abbrechen" << "good-key" << "E2";
        QTest::addRow("rejected key, cancel")
            << 401 << QByteArray(R"({"error":"invalid"})") << "en"
            << "The service rejected this API key when loading events: Invalid API key. Please check your "
               "key.\nSave the settings anyway?"
            << "Cancel" << "good-key" << "E2";
        // If the key cannot be checked, nothing is known about its events, so E2 is kept and
        // stored along with the new key. Compare the row in which Gala replaces it.
        QTest::addRow("no connection, saved with the event kept")
            << 503 << QByteArray() << "en"
            << "The new API key could not be checked: Lumora server error. Please try again later.\nSave it "
               "anyway? The chosen event stays as it is."
            << "Save anyway" << "new-key" << "E2";
    }

    void changedKeyIsCheckedBeforeSaving()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, language);
        QFETCH(QString, question);
        QFETCH(QString, button);
        QFETCH(QString, storedKey);
        QFETCH(QString, storedEvent);
        TestHttpServer server;
        server.route("GET", kEventsPath, TestResponse::json(kCatalogue));
        SetupFixture fixture(server.baseUrl());
        fixture.seed(saved(QStringLiteral("good-key"), QStringLiteral("E2"), QStringLiteral("A2")));
        QWidget window;
        useLanguage(&window, language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        auto* screen = new SetupScreen(fixture.makeController(), SetupServices{nullptr}, &window);
        waitUntilIdle(*screen);

        // Set after the first load, so the form still holds Birthday from the old key when the
        // check for the new key gets this reply.
        server.route("GET", kEventsPath, TestResponse::json(reply, status));
        screen->apiKeyField()->selectAll();
        QTest::keyClicks(screen->apiKeyField(), QStringLiteral("new-key"));
        QSignalSpy saved(screen, &SetupScreen::saved);
        QSignalSpy cancelled(screen, &SetupScreen::saveCancelled);
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        if (!question.isEmpty()) {
            QTRY_VERIFY(screen->openQuestion() != nullptr);
            QCOMPARE(screen->openQuestion()->text(), question);
            QVERIFY(answer(*screen, button));
        }
        // Exactly one of the two outcomes must occur, so one line serves rows that save and rows
        // that cancel; which one it was shows in the store below.
        QTRY_COMPARE(saved.size() + cancelled.size(), 1);
        // The key was asked about before anything was stored (after a 401 the
        // service client tries its second header).
        const RecordedRequest asked = server.requests(kEventsPath).last();
        QVERIFY(asked.header("authorization") == "Bearer new-key" || asked.header("x-api-key") == "new-key");
        const AppSettings stored = fixture.stored();
        // After a cancel the store must still hold the old key and E2 together, and after a save
        // the new key with the event named in the question: key and event go in as a pair or not
        // at all.
        QCOMPARE(stored.apiKey, std::optional<QString>(storedKey));
        QCOMPARE(stored.linkId, std::optional<QString>(storedEvent));
    }

    // A rejected key is explained right under "Load events" (not at the end of the
    // form) and the key field takes the focus: the key is what needs mending.
    void rejectedKeyIsExplainedAtTheKeyWhichTakesTheFocus()
    {
        TestHttpServer server;
        server.route("GET", kEventsPath, TestResponse::json(R"({"error":"invalid"})", 401));
        SetupFixture fixture(server.baseUrl());
        // No saved key, so opening sends nothing and the 401 is the answer to the press below.
        fixture.seed(saved(QString()));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* screen = new SetupScreen(fixture.makeController(), SetupServices{nullptr}, &window);
        layout->addWidget(screen);
        window.resize(500, 700);
        window.show();
        // Active and not merely exposed: hasFocus() is true only in the active window, so without
        // this the last check could not succeed.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        screen->apiKeyField()->setFocus();
        QTest::keyClicks(screen->apiKeyField(), QStringLiteral("wrong-key"));
        screen->loadEventsButton()->setFocus();
        // Pressed with the keyboard while the button has the focus, so the focus must really move
        // back from the button to the key field.
        QTest::keyClick(screen->loadEventsButton(), Qt::Key_Space);
        waitUntilIdle(*screen);
        QVERIFY(screen->errorLine()->isVisible());
        // y() is relative to the parent. The button sits in a container of its own, so the
        // position of that container is compared with the error line and the event list, not the
        // button's.
        QVERIFY(screen->errorLine()->y() > screen->loadEventsButton()->parentWidget()->y());
        QVERIFY(screen->errorLine()->y() < screen->eventList()->y());
        // Tried repeatedly, since the focus may move only after the screen has become idle.
        QTRY_VERIFY(screen->apiKeyField()->hasFocus());
    }

    // The titles of the saved event and album stay with the settings: after a
    // restart the status screen names them before any catalogue is loaded.
    void savedTargetIsNamedAfterARestart()
    {
        TestHttpServer server;
        server.route("GET", kEventsPath, TestResponse::json(kCatalogue));
        SetupFixture fixture(server.baseUrl());
        fixture.seed(saved(QStringLiteral("good-key"), QStringLiteral("E1")));
        {
            // The inner block stands for the first run of the program: its screen is gone before
            // the second controller is made from the same stored settings.
            SetupScreen screen(fixture.makeController(), SetupServices{nullptr});
            waitUntilIdle(screen);
            // Saved as E1 and changed to Birthday with Cake, so the names found later must come
            // from this save and not from the seed.
            choose(screen.eventList(), 1); // Birthday
            choose(screen.albumList(), 1); // Cake
            QSignalSpy saved(&screen, &SetupScreen::saved);
            QTest::mouseClick(screen.saveButton(), Qt::LeftButton);
            QTRY_COMPARE(saved.size(), 1);
        }
        server.route("GET", kEventsPath, TestResponse::json("{}", 503)); // no catalogue after the restart
        const std::shared_ptr<AppController> restarted = fixture.makeController();
        // Shows that the titles checked below cannot come from a loaded list; only the stored
        // settings can supply them.
        QVERIFY(restarted->catalogue().isEmpty());
        StatusScreen status(restarted, nullptr);
        status.redraw();
        QStringList texts;
        for (const QLabel* label : status.findChildren<QLabel*>()) {
            // One label may hold several lines, so they are split and compared line by line;
            // otherwise "Event: Birthday" would be missed inside a longer text.
            texts.append(label->text().split('\n'));
        }
        QVERIFY2(texts.contains(QStringLiteral("Event: Birthday")), qPrintable(texts.join(" | ")));
        QVERIFY2(texts.contains(QStringLiteral("Album: Cake")), qPrintable(texts.join(" | ")));
    }

    // Another key empties the list (it belonged to the other account) but keeps the
    // chosen event and album until a list for the new key says otherwise.
    void newKeyClearsTheListUntilEventsAreLoadedForIt()
    {
        OpenedScreen s(saved(QStringLiteral("good-key"), QStringLiteral("E2"), QStringLiteral("A2")));
        QCOMPARE(s.screen.albumList()->currentText(), QStringLiteral("Cake"));

        // Blanks around the same key, or a blank field (the saved key), change nothing.
        QTest::keyClick(s.screen.apiKeyField(), Qt::Key_Space);
        QCOMPARE(s.screen.selectedEventId(), QStringLiteral("E2"));
        s.screen.apiKeyField()->selectAll();
        QTest::keyClick(s.screen.apiKeyField(), Qt::Key_Backspace);
        QCOMPARE(s.screen.selectedEventId(), QStringLiteral("E2"));
        QCOMPARE(s.screen.selectedAlbumId(), std::optional<QString>("A2"));

        // Typed into the empty field. What is in it no longer equals the saved key, so the list
        // goes, while E2 and A2 stay chosen without an entry to show for them.
        QTest::keyClicks(s.screen.apiKeyField(), QStringLiteral("other-key"));
        QVERIFY(s.screen.events().isEmpty());
        QCOMPARE(s.screen.selectedEventId(), QStringLiteral("E2"));
        QCOMPARE(s.screen.selectedAlbumId(), std::optional<QString>("A2"));
        QVERIFY(!s.screen.eventList()->isEnabled());
        QCOMPARE(s.screen.eventList()->placeholderText(), QStringLiteral("Load events"));
        QCOMPARE(entries(s.screen.albumList()), QStringList{QStringLiteral("No album")});

        // A list that was asked for with the old key and arrives now is not applied.
        s.server.route("GET", kEventsPath, [](const RecordedRequest&) {
            // The delay keeps the request open long enough for the keystrokes below to fall into
            // it.
            std::this_thread::sleep_for(300ms);
            return TestResponse::json(kCatalogue);
        });
        QTest::mouseClick(s.screen.loadEventsButton(), Qt::LeftButton);
        QVERIFY(s.screen.isLoading());
        // The running request was sent for "other-key", the field now says "other-key-2". When the
        // reply comes, its key no longer matches, so the screen becomes idle without taking the
        // list.
        QTest::keyClicks(s.screen.apiKeyField(), QStringLiteral("-2"));
        waitUntilIdle(s.screen);
        QVERIFY(s.screen.events().isEmpty());
        QCOMPARE(s.screen.selectedEventId(), QStringLiteral("E2"));

        // The new account's list has the event: it stays chosen, with its album.
        s.server.route("GET", kEventsPath, TestResponse::json(kCatalogue));
        QTest::mouseClick(s.screen.loadEventsButton(), Qt::LeftButton);
        waitUntilIdle(s.screen);
        // Only a request with the key now in the field brings a list that is applied. As it
        // contains E2 with A2, the kept choice is confirmed.
        QCOMPARE(s.server.requests(kEventsPath).last().header("authorization"), QByteArray("Bearer other-key-2"));
        QCOMPARE(s.screen.selectedEventId(), QStringLiteral("E2"));
        QCOMPARE(s.screen.selectedAlbumId(), std::optional<QString>("A2"));
    }

    void choosingAnotherEventClearsTheAlbum()
    {
        OpenedScreen s(saved(QStringLiteral("key-1"), QStringLiteral("E2"), QStringLiteral("A2")));
        QCOMPARE(s.screen.albumList()->currentText(), QStringLiteral("Cake"));

        // Index 0 is Wedding. Cake belongs to Birthday, so the album is cleared and the box is
        // filled with Wedding's own albums.
        choose(s.screen.eventList(), 0);
        QCOMPARE(s.screen.selectedEventId(), QStringLiteral("E1"));
        QCOMPARE(s.screen.selectedAlbumId(), std::nullopt);
        QCOMPARE(entries(s.screen.albumList()), (QStringList{"No album", "Ceremony", "Dinner"}));
        QCOMPARE(s.screen.albumList()->currentText(), QStringLiteral("No album"));

        choose(s.screen.albumList(), 1);
        // An album is chosen again first, so that the next step has something to clear.
        QCOMPARE(s.screen.selectedAlbumId(), std::optional<QString>("A1"));
        // Choosing the same event again also clears the album.
        choose(s.screen.eventList(), 0);
        QCOMPARE(s.screen.selectedAlbumId(), std::nullopt);
    }

    void choosingTheSecondOfTwoEventsWithOneIdShowsTheFirst()
    {
        OpenedScreen s(saved(QStringLiteral("key-1"), QStringLiteral("Y")),
                       TestResponse::json(R"({"events":[{"linkId":"X","title":"First","albums":[{"id":"A1"}]},
                                                          {"linkId":"Y","title":"Other"},
                                                          {"linkId":"X","title":"Second","albums":[{"id":"A2"}]}]})"));
        // Every event of the reply gets its row, also the one whose id repeats an earlier one.
        QCOMPARE(entries(s.screen.eventList()), (QStringList{"First", "Other", "Second"}));

        // Row 2 is "Second" with id X. The screen remembers the id, and looking up X finds
        // "First", so the box goes back to row 0 and shows the albums of that event.
        choose(s.screen.eventList(), 2);
        QCOMPARE(s.screen.selectedEventId(), QStringLiteral("X"));
        QCOMPARE(s.screen._selectedEvent()->title, QStringLiteral("First"));
        QCOMPARE(s.screen.eventList()->currentIndex(), 0);
        // The album came without a title, so its id is shown in place of one.
        QCOMPARE(entries(s.screen.albumList()), (QStringList{"No album", "A1"}));
    }

    void savingWhileLoadingStoresTheSelectionOfThatMoment()
    {
        TestHttpServer server;
        server.route("GET", kEventsPath, [](const RecordedRequest&) {
            // Leaves enough time to save while the first request is still running.
            std::this_thread::sleep_for(600ms);
            return TestResponse::json(R"({"events":[{"linkId":"E5","title":"Later"}]})");
        });
        SetupFixture fixture(server.baseUrl());
        fixture.seed(saved(QStringLiteral("key-1"), QStringLiteral("E2"), QStringLiteral("A2")));
        const std::shared_ptr<AppController> controller = fixture.makeController();
        SetupScreen screen(controller, SetupServices{nullptr});
        QVERIFY(screen.isLoading());
        QVERIFY(screen.saveButton()->isEnabled());

        QSignalSpy saved(&screen, &SetupScreen::saved);
        // The key is the saved one, so the save does not have to wait for a check and finishes
        // before the reply arrives.
        QTest::mouseClick(screen.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        // If this fails, the reply came too early and the checks after it no longer say anything
        // about saving during a load.
        QVERIFY(screen.isLoading());
        QCOMPARE(fixture.stored().linkId, std::optional<QString>("E2"));
        QCOMPARE(fixture.stored().albumId, std::optional<QString>("A2"));

        // The list that arrives afterwards changes the form, not the store.
        waitUntilIdle(screen);
        // E2 is not in the list that came late, so the form moves to its first event, E5. The
        // store keeps what was saved, as the user has not saved again.
        QCOMPARE(screen.selectedEventId(), QStringLiteral("E5"));
        QCOMPARE(controller->settings().linkId, std::optional<QString>("E2"));
        QCOMPARE(fixture.stored().linkId, std::optional<QString>("E2"));
        QCOMPARE(server.requests(kEventsPath).size(), 1); // pressing twice never starts a second request
    }

    void loadingIsSingleFlight()
    {
        TestHttpServer server;
        server.route("GET", kEventsPath, [](const RecordedRequest&) {
            std::this_thread::sleep_for(300ms);
            return TestResponse::json(kCatalogue);
        });
        SetupFixture fixture(server.baseUrl());
        fixture.seed(saved(QStringLiteral("key-1")));
        SetupScreen screen(fixture.makeController(), SetupServices{nullptr});
        QVERIFY(screen.isLoading());
        // Called directly because the button is disabled while loading and a click on it would do
        // nothing; so the function's own guard is what is tested.
        screen._fetchEvents(); // as if the button were pressed during the request started on opening
        waitUntilIdle(screen);
        // Gives a wrongly started second request time to reach the server before the requests are
        // counted.
        QTest::qWait(100);
        QCOMPARE(server.requests(kEventsPath).size(), 1);
    }

    void folderDialog_data()
    {
        QTest::addColumn<QString>("answer"); // empty: cancelled
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("folderShown");
        QTest::addColumn<QString>("errorLine"); // empty: hidden

        QTest::addRow("chosen") << "/home/u/Pictures" << "" << "en" << "/home/u/Pictures" << "";
        // The line expected here is not about the dialog: it is the message left by the 404 on
        // opening, which a cancelled dialog must leave standing.
        QTest::addRow("cancelled") << "" << "" << "en" << "/data/photos" << "Error: Could not load events. Please check your input.";
        QTest::addRow("failing") << "" << "portal not available" << "en" << "/data/photos"
                                 << "Error: Folder selection failed: portal not available";
        // Only the leading word is translated; the sentence after it is the same in both
        // languages.
        QTest::addRow("failing in German") << "" << "portal not available" << "de" << "/data/photos"
                                           << "Fehler: Folder selection failed: portal not available";
        QTest::addRow("chosen in German") << "/srv/fotos" << "" << "de" << "/srv/fotos" << "";
    }

    void folderDialog()
    {
        QFETCH(QString, answer);
        QFETCH(QString, failure);
        QFETCH(QString, language);
        TestHttpServer server;
        // A failed request first, so that clearing the error line shows.
        server.route("GET", kEventsPath, TestResponse::json("{}", 404));
        SetupFixture fixture(server.baseUrl());
        fixture.seed(saved(QStringLiteral("key-1")));
        auto dialog = std::make_shared<FakeFolderDialog>();
        dialog->answer = opt(answer);
        dialog->failure = opt(failure);

        QWidget window;
        useLanguage(&window, language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        auto* screen = new SetupScreen(fixture.makeController(), SetupServices{dialog}, &window);
        waitUntilIdle(*screen);
        QVERIFY(screen->errorText().has_value());
        // Kept to compare after a cancelled dialog, when the line has to read exactly as before.
        const QString before = screen->errorLine()->text();

        QTest::mouseClick(screen->chooseFolderButton(), Qt::LeftButton);
        // The fake dialog records the title of each call, so its list also shows that one press
        // opened the dialog once. The title is in English for the German rows too.
        QTRY_COMPARE(dialog->titles.size(), 1);
        QCOMPARE(dialog->titles.first(), QStringLiteral("Select watch folder"));
        QTEST(plainText(screen->folderText()), "folderShown");
        QFETCH(QString, errorLine);
        if (errorLine.isEmpty()) {
            QVERIFY(screen->errorLine()->isHidden());
            // Choosing a folder clears the old message altogether, not just the line that displays
            // it.
            QVERIFY(!screen->errorText().has_value());
        } else if (failure.isEmpty()) {
            QCOMPARE(screen->errorLine()->text(), before); // cancelled: nothing changed
        } else {
            QVERIFY(!screen->errorLine()->isHidden());
            QCOMPARE(screen->errorLine()->text(), errorLine);
        }
    }

    void folderDialogOpensInTheWatchFolder_data()
    {
        QTest::addColumn<QString>("savedFolder"); // empty: none saved
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("folderShown");
        // Only the first opening varies from row to row; the second one starts in the folder
        // picked in the first, whatever was saved.
        QTest::addColumn<QString>("firstStart"); // empty: the Pictures folder
        QTest::addRow("saved folder") << "/data/photos" << "en" << "/data/photos" << "/data/photos";
        QTest::addRow("no folder") << "" << "en" << "No folder chosen" << "";
        QTest::addRow("no folder in German") << "" << "de" << "Kein Ordner gewählt" << "";
    }

    void folderDialogOpensInTheWatchFolder()
    {
        QFETCH(QString, savedFolder);
        QFETCH(QString, language);
        QFETCH(QString, firstStart);
        // No address is given, as there is no saved key and the screen therefore asks no service.
        SetupFixture fixture;
        AppSettings settings = saved(QString());
        settings.watchFolder = opt(savedFolder);
        fixture.seed(settings);
        auto dialog = std::make_shared<FakeFolderDialog>();
        dialog->answer = QStringLiteral("/srv/chosen");
        QWidget window;
        useLanguage(&window, language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        auto* screen = new SetupScreen(fixture.makeController(), SetupServices{dialog},
                                       &window);
        screen->redraw();
        QTEST(plainText(screen->folderText()), "folderShown");
        const QString label = language == "en" ? QStringLiteral("Watch folder") : QStringLiteral("Überwachter Ordner");
        // The spoken name joins caption and value, for instance "Watch folder: /data/photos", and
        // without the break characters, so it is compared with the cleaned text.
        QCOMPARE(screen->folderText()->accessibleName(), label + QStringLiteral(": ") + plainText(screen->folderText()));

        QTest::mouseClick(screen->chooseFolderButton(), Qt::LeftButton);
        // The first dialog has to be finished and its folder shown before the button is pressed
        // again, otherwise the second opening would not start from it.
        QTRY_COMPARE(plainText(screen->folderText()), QStringLiteral("/srv/chosen"));
        QTest::mouseClick(screen->chooseFolderButton(), Qt::LeftButton);
        QTRY_COMPARE(dialog->startFolders.size(), 2);
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QCOMPARE(dialog->startFolders.at(0), firstStart.isEmpty() ? pictures : firstStart);
        // writableLocation may return an empty text. Without this check two empty values would be
        // equal above and the fallback would go untested.
        QVERIFY(!dialog->startFolders.at(0).isEmpty());
        // The next opening starts in the folder just chosen, saved or not.
        QCOMPARE(dialog->startFolders.at(1), QStringLiteral("/srv/chosen"));
    }

    void savedNoticeLeavesTheSaveButtonClear()
    {
        SetupFixture fixture;
        fixture.seed(saved(QString()));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // Without margins the screen fills the window to its edges, so the save button lies as
        // near the border as it can.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* screen = new SetupScreen(fixture.makeController(), SetupServices{nullptr},
                                       &window);
        layout->addWidget(screen);
        window.resize(480, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QSignalSpy saved(screen, &SetupScreen::saved);
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(saved.size(), 1);
        const TransientNotice* notice = TransientNotice::current(&window);
        QVERIFY(notice != nullptr);
        QCOMPARE(notice->text(), QStringLiteral("Settings saved"));
        // The button's position is converted to window coordinates, because the notice is a child
        // of the window and its geometry is given in those.
        const QRect button(screen->saveButton()->mapTo(&window, QPoint(0, 0)), screen->saveButton()->size());
        QVERIFY2(!notice->geometry().intersects(button),
                 qPrintable(QStringLiteral("notice %1,%2 %3x%4 over the button at %5,%6")
                                .arg(notice->x())
                                .arg(notice->y())
                                .arg(notice->width())
                                .arg(notice->height())
                                .arg(button.x())
                                .arg(button.y())));
        // Not merely apart but above the button. QRect::bottom() is the last row inside, so a
        // notice ending at 579 over a button that starts at 580 passes.
        QVERIFY(notice->geometry().bottom() < button.top());
        // Still inside the window at the top, so the notice has not been pushed out to make room.
        QVERIFY(notice->y() > 0);
    }

    void resultsArrivingAfterTheScreenIsGoneAreDropped()
    {
        TestHttpServer server;
        server.route("GET", kEventsPath, [](const RecordedRequest&) {
            std::this_thread::sleep_for(300ms);
            return TestResponse::json(kCatalogue);
        });
        SetupFixture fixture(server.baseUrl());
        fixture.seed(saved(QStringLiteral("key-1"), QStringLiteral("E9")));
        // Reply, key store and dialog are each slowed by 300 ms, so that all three are still under
        // way when the screen is deleted.
        fixture.secrets->writeDelay = 300ms;
        auto dialog = std::make_shared<FakeFolderDialog>();
        dialog->answer = QStringLiteral("/somewhere");
        dialog->delay = 300ms;
        const std::shared_ptr<AppController> controller = fixture.makeController();
        // Counts the changes in the controller: of the three operations only the save may cause
        // one.
        QSignalSpy changed(controller.get(), &AppController::changed);

        QWidget window;
        // A QPointer turns null when its object is destroyed, so the test can check that the
        // screen is gone without holding a dangling pointer.
        QPointer<SetupScreen> screen = new SetupScreen(controller, SetupServices{dialog}, &window);
        QVERIFY(screen->isLoading());
        // (A changed key would be checked first; a save that has not got past that
        // check when the screen goes is not made.)
        screen->photosBox()->click();
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        QTest::mouseClick(screen->chooseFolderButton(), Qt::LeftButton);
        // Deleted at once and not with deleteLater, before the event loop can bring in any of the
        // results.
        delete screen.data();
        QVERIFY(screen.isNull());

        // The request, the save and the dialog all end after the screen is gone.
        QTRY_COMPARE(server.requests(kEventsPath).size(), 1);
        QTRY_COMPARE(changed.size(), 1);
        // Twice the longest single delay, so that a late reply or dialog answer would have shown
        // its effect by now.
        QTest::qWait(600);
        // The save still completed in the controller; nothing else reached it, and no
        // notice was shown for a screen that is gone.
        QVERIFY(!controller->settings().includePhotos);
        // E9 is not in the catalogue, so applying the late list would have moved the choice to E1.
        // The folder /somewhere from the late dialog must not turn up either.
        QCOMPARE(controller->settings().linkId, std::optional<QString>("E9"));
        QVERIFY(!fixture.stored().includePhotos);
        QCOMPARE(controller->settings().watchFolder, std::optional<QString>("/data/photos"));
        QCOMPARE(TransientNotice::current(&window), nullptr);
    }

    void failedSaveKeepsTheFormAndSaysSo()
    {
        TestHttpServer server;
        // The new key is checked first: the service accepts it and offers the event.
        server.route("GET", kEventsPath, TestResponse::json(R"({"events":[{"linkId":"E1","title":"One"}]})"));
        SetupFixture fixture(server.baseUrl());
        fixture.seed(saved(QString(), QStringLiteral("E1")));
        const std::shared_ptr<AppController> controller = fixture.makeController();
        SetupScreen screen(controller, SetupServices{nullptr});
        // The preferences file can no longer be written: a folder took its place.
        QVERIFY(QFile::remove(fixture.preferencesPath()));
        // A folder under the file's name cannot be opened for writing by anybody, root included,
        // so the save fails whoever runs the test.
        QVERIFY(QDir().mkpath(fixture.preferencesPath()));

        screen.apiKeyField()->setText(QStringLiteral("k"));
        QSignalSpy failed(&screen, &SetupScreen::saveFailed);
        QSignalSpy saved(&screen, &SetupScreen::saved);
        QTest::mouseClick(screen.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(saved.size(), 0);
        QCOMPARE(TransientNotice::current(&screen), nullptr);
        // What was typed must survive the failure, so that the user can try again without entering
        // the key a second time.
        QCOMPARE(screen.apiKeyField()->text(), QStringLiteral("k"));
        // Just the beginning is fixed; the reason after it comes from the failed write.
        QVERIFY(screen.errorLine()->text().startsWith(QStringLiteral("Error: Settings could not be saved: ")));

        // Once the file can be written again, a successful save takes the message back.
        QVERIFY(QDir().rmdir(fixture.preferencesPath()));
        QTest::mouseClick(screen.saveButton(), Qt::LeftButton);
        // The text of the error line goes with a timeout, so that a second failure names its
        // reason.
        QTRY_VERIFY2(saved.size() == 1, qPrintable(screen.errorLine()->text()));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(fixture.stored().apiKey, std::optional<QString>("k"));
        QVERIFY(!screen.errorText().has_value());
        QVERIFY(screen.errorLine()->isHidden());
        QCOMPARE(shownNotice(&screen), QStringLiteral("Settings saved"));
    }

    void folderBoxHasTheOutlineOfTheOtherFields()
    {
        const QString previousSheet = qApp->styleSheet();
        qApp->setStyleSheet(theme::styleSheet());
        // The style sheet belongs to the whole application. The guard puts the old one back even
        // when a failed check leaves the test early.
        const auto restore = qScopeGuard([&previousSheet] { qApp->setStyleSheet(previousSheet); });
        SetupFixture fixture;
        fixture.seed(saved(QString()));
        SetupScreen screen(fixture.makeController(), SetupServices{nullptr});
        screen.resize(480, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // The field might have the focus after show(), and it is to be compared in its resting
        // state.
        screen.apiKeyField()->clearFocus();

        // The left edge, halfway down, is straight outline in both boxes.
        const QImage box = screen.folderBox()->grab().toImage();
        const QImage field = screen.apiKeyField()->grab().toImage();
        const QColor boxOutline = box.pixelColor(0, box.height() / 2);
        const QColor fieldOutline = field.pixelColor(0, field.height() / 2);
        // The field is compared with the theme first and the box with the field second, so a
        // failure tells which of the two is off. name() gives #rrggbb and leaves transparency out.
        QCOMPARE(fieldOutline.name(), theme::kOutline.name());
        QCOMPARE(boxOutline.name(), fieldOutline.name());
    }

    void dropDownShowsEveryEntryReadably_data()
    {
        QTest::addColumn<int>("events");
        QTest::addRow("three") << 3;
        QTest::addRow("five") << 5;
        // Converted to int because the column is declared as int and QTest insists on exactly that
        // type. The last row has to stay above this limit to reach the scrolling case.
        QTest::addRow("as many as fit") << int(DropDown::kMaxVisibleRows);
        QTest::addRow("more than fit: it scrolls") << 25;
    }

    void dropDownShowsEveryEntryReadably()
    {
        QFETCH(int, events);
        const QString previousSheet = qApp->styleSheet();
        const QPalette previousPalette = QApplication::palette();
        // Changes both style sheet and palette of the whole application, so both were saved above
        // and both are put back by the guard.
        theme::apply(*qApp);
        const auto restore = qScopeGuard([&] {
            qApp->setStyleSheet(previousSheet);
            QApplication::setPalette(previousPalette);
        });
        QJsonArray list;
        for (int i = 0; i < events; ++i) {
            // Ids run from E0 and titles from "Event 0", so the saved E0 is found in every row and
            // is the current entry when the list opens.
            list.append(QJsonObject{{"linkId", QStringLiteral("E%1").arg(i)},
                                    {"title", QStringLiteral("Event %1").arg(i)}});
        }
        TestHttpServer server;
        server.route("GET", kEventsPath, TestResponse::json(QJsonDocument(QJsonObject{{"events", list}}).toJson()));
        SetupFixture fixture(server.baseUrl());
        fixture.seed(saved(QStringLiteral("key-1"), QStringLiteral("E0")));
        SetupScreen screen(fixture.makeController(), SetupServices{nullptr});
        screen.resize(480, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        waitUntilIdle(screen);
        QCOMPARE(screen.eventList()->count(), events);

        screen.eventList()->showPopup();
        QAbstractItemView* view = screen.eventList()->view();
        // The view lies in a popup window of its own, so it is that window which has to be
        // visible. The short wait after it lets the popup take its final size.
        QTRY_VERIFY(view->window()->isVisible());
        QTest::qWait(50);
        const QRect shown = view->viewport()->rect();
        // With 3 events all 3 rows must be visible, with 25 only as many as kMaxVisibleRows
        // allows.
        const int rows = std::min(events, int(DropDown::kMaxVisibleRows));
        int rowsHeight = 0;
        for (int row = 0; row < rows; ++row) {
            const QRect rect = view->visualRect(view->model()->index(row, 0));
            // Both rectangles are in viewport coordinates. A row that is cut off by a single pixel
            // is not contained and fails.
            QVERIFY2(shown.contains(rect), qPrintable(QStringLiteral("row %1 at %2..%3 of %4")
                                                           .arg(row)
                                                           .arg(rect.top())
                                                           .arg(rect.bottom())
                                                           .arg(shown.height())));
            rowsHeight += rect.height();
        }
        // Sized to its rows: no room for a further one.
        QVERIFY2(shown.height() - rowsHeight < view->sizeHintForRow(0),
                 qPrintable(QStringLiteral("%1 px for %2 px of rows").arg(shown.height()).arg(rowsHeight)));
        if (events > rows) {
            // The first row beyond the limit must not be wholly visible; it is reached by
            // scrolling.
            QVERIFY(!shown.contains(view->visualRect(view->model()->index(rows, 0))));
        }

        // The row about to be picked: the theme's primary colour under light text.
        const QModelIndex second = view->model()->index(1, 0);
        view->setCurrentIndex(second);
        QTest::qWait(50);
        const QImage image = view->viewport()->grab().toImage();
        const QRect rect = view->visualRect(second);
        // Sampled near the right edge at half height, a spot that these short titles do not reach,
        // so the colour is the row's background and not that of a letter.
        QCOMPARE(image.pixelColor(rect.right() - 2, rect.center().y()).name(), theme::kPrimary.name());
        int light = 0;
        for (int x = rect.left(); x < rect.right(); ++x) {
            for (int y = rect.top(); y < rect.bottom(); ++y) {
                // Counts bright pixels over the whole row; lightness runs from 0 to 255. More than
                // ten are asked for, so that one stray bright pixel does not pass as text.
                light += image.pixelColor(x, y).lightness() > 200 ? 1 : 0;
            }
        }
        QVERIFY2(light > 10, "no light text on the highlighted row");
        screen.eventList()->hidePopup();
    }

    void keyFieldHidesItsText()
    {
        SetupFixture fixture;
        fixture.seed(saved(QString()));
        SetupScreen screen(fixture.makeController(), SetupServices{nullptr});
        QLineEdit* field = screen.apiKeyField();
        QTest::keyClicks(field, QStringLiteral("abc"));
        QCOMPARE(field->text(), QStringLiteral("abc"));
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        // Three characters typed give three bullets, while text() still returns the real key.
        QCOMPARE(field->displayText(), QString(3, QChar(0x2022)));
        // The hints ask an input method not to predict, keep or show what is typed, which hiding
        // the text in the field does not do by itself.
        QVERIFY(field->inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
        QVERIFY(field->inputMethodHints().testFlag(Qt::ImhSensitiveData));
        QVERIFY(field->inputMethodHints().testFlag(Qt::ImhHiddenText));
    }

    void everyControlIsNamedByItsText_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("fields"); // the labels
        // A box without a chosen entry is named by its label alone, as the event list is here. The
        // album list has "No album" chosen, so that is added after a colon.
        QTest::addColumn<QStringList>("names");  // what a screen reader says: a drop-down's label and entry
        QTest::addRow("en") << "en"
                            << QStringList{"Choose folder", "Include subfolders", "Photos", "Videos", "Load events",
                                           "Save settings",
                                           "Also upload photos and videos added while watching was off"}
                            << QStringList{"API key", "Target event", "Target album (optional)"}
                            << QStringList{"API key", "Target event", "Target album (optional): No album"};
        QTest::addRow("de") << "de"
                            << QStringList{"Ordner wählen", "Unterordner einbeziehen", "Fotos", "Videos",
                                           "Events laden", "Einstellungen speichern",
                                           "Auch Fotos und Videos hochladen, die hinzukamen, während die Überwachung "
                                           "aus war"}
                            << QStringList{"API-Schlüssel", "Ziel-Event", "Ziel-Album (optional)"}
                            << QStringList{"API-Schlüssel", "Ziel-Event", "Ziel-Album (optional): Kein Album"};
    }

    void everyControlIsNamedByItsText()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, names);
        SetupFixture fixture;
        fixture.seed(saved(QString()));
        QWidget window;
        auto* screen = new SetupScreen(fixture.makeController(), SetupServices{nullptr},
                                       &window);
        // The language is set after the screen was made, unlike in the other tests, so texts fixed
        // at construction would show up here in the wrong language.
        useLanguage(&window, language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        screen->redraw(); // drawn again after the language changed
        window.show();

        QCOMPARE(screen->heading()->text(), language == "en" ? QStringLiteral("Setup") : QStringLiteral("Einrichtung"));
        QStringList buttonNames;
        // Goes through all buttons inside the screen, check boxes and switches included. A new
        // button without a name fails here, and a named one that the table lacks fails in the
        // comparison below.
        for (QAbstractButton* button : screen->findChildren<QAbstractButton*>()) {
            QCOMPARE(button->accessibleName(), button->text());
            buttonNames.append(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name));
        }
        // Sorted on both sides, because the order of the child widgets is not what is being
        // tested.
        buttonNames.sort();
        buttons.sort();
        QCOMPARE(buttonNames, buttons);
        const QList<QWidget*> inputs{screen->apiKeyField(), screen->eventList(), screen->albumList()};
        for (int i = 0; i < inputs.size(); ++i) {
            QCOMPARE(inputs[i]->accessibleName(), names[i]);
            // What a screen reader announces: Qt's bridge passes a combo box's name on, not its value.
            QCOMPARE(QAccessible::queryAccessibleInterface(inputs[i])->text(QAccessible::Name), names[i]);
            // On Linux assistive tools name a field by the label that it is labelled by.
            QAccessibleInterface* field = QAccessible::queryAccessibleInterface(inputs[i]);
            // Each field must have exactly one label related to it, and that label bears the
            // caption alone, without the chosen entry that is part of the field's own name.
            const auto labels = field->relations(QAccessible::Label);
            QCOMPARE(labels.size(), 1);
            QCOMPARE(labels.first().first->text(QAccessible::Name), fields[i]);
        }
        QCOMPARE(screen->eventList()->placeholderText(), buttons.contains("Load events") ? "Load events" : "Events laden");
        QAccessibleInterface* album = QAccessible::queryAccessibleInterface(screen->albumList());
        QCOMPARE(album->role(), QAccessible::ComboBox);
        QCOMPARE(album->text(QAccessible::Value), language == "en" ? QStringLiteral("No album") : QStringLiteral("Kein Album"));
        // An assistive tool opens the list through this action, so it has to be offered besides
        // the role.
        QVERIFY(album->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
        const QString folderName = QAccessible::queryAccessibleInterface(screen->folderText())->text(QAccessible::Name);
        const QString folderLabel = language == "en" ? QStringLiteral("Watch folder") : QStringLiteral("Überwachter Ordner");
        QCOMPARE(folderName, folderLabel + QStringLiteral(": /data/photos"));
        QVERIFY(screen->findChild<SwitchButton*>() != nullptr);
        // Tried repeatedly, because the layout gives the buttons their final width only after the
        // window is shown.
        QTRY_VERIFY(screen->chooseFolderButton()->width() >= 220);
        QTRY_VERIFY(screen->loadEventsButton()->width() >= 220);
        QTRY_VERIFY(screen->saveButton()->width() >= 220);
    }

    // The screen keeps the failure, not its words: a language switch words it again.
    void errorMessageFollowsTheLanguage()
    {
        TestHttpServer server;
        server.route("GET", kEventsPath, TestResponse::json("{}", 429));
        SetupFixture fixture(server.baseUrl());
        fixture.seed(saved(QStringLiteral("key-1")));
        QWidget window;
        useLanguage(&window, QLocale(QLocale::English));
        auto* screen = new SetupScreen(fixture.makeController(), SetupServices{nullptr}, &window);
        // The failure is worded in English at this point. No button is pressed and no request made
        // in the lines below, so the German message has to come from the failure that was kept.
        waitUntilIdle(*screen);
        useLanguage(&window, QLocale(QLocale::German));
        // Draws the texts again in the new language: message, leading word and button caption all
        // change together.
        screen->redraw();
        QCOMPARE(screen->errorLine()->text(),
                 QStringLiteral("Fehler: Zu viele Anfragen. Bitte kurz warten und erneut versuchen."));
        QCOMPARE(screen->saveButton()->text(), QStringLiteral("Einstellungen speichern"));
    }
};

// Creates the QApplication and runs the private slots of the class. The class with Q_OBJECT is
// defined in this source file, so the generated moc code has to be included below it.
QTEST_MAIN(SetupScreenTest)
#include "setup_screen_test.moc"
