// Mapping of the service's replies into the catalogue and upload-URL records.

#include "api_client_test_access.h"
#include "core/uploader/lumora_api_client.h"
#include "core/uploader/lumora_models.h"
#include "core/uploader/service_error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace lumora;

namespace {

// "linkId|title[id|title,id|title]; …" — compact enough for a table column.
QString describe(const QList<LumoraEvent>& events)
{
    // Expected strings in the tables rest on this format: an empty list gives "", and an event
    // without albums still shows its brackets, as in "e1|Wedding[]".
    QStringList parts;
    for (const LumoraEvent& event : events) {
        QStringList albums;
        for (const LumoraAlbum& album : event.albums) {
            albums << album.id + QLatin1Char('|') + album.title;
        }
        // The three-argument arg() fills all places in one pass, so a title that itself contains
        // "%3" is not expanded again.
        parts << QStringLiteral("%1|%2[%3]").arg(event.linkId, event.title, albums.join(QLatin1Char(',')));
    }
    return parts.join(QStringLiteral("; "));
}

// Malformed JSON, or a top-level value that is not an object, becomes an empty object instead of
// failing, so a typo in a row's literal would be tested as a reply without keys.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name plus "_data" first
// to fill its table; renaming one of a pair without the other breaks the link.
class TestLumoraModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapEvents_data();
    void mapEvents();
    void mapEventsWithoutBody();
    void mapEventsRejectsWrongTypes_data();
    void mapEventsRejectsWrongTypes();
    void readFirstString_data();
    void readFirstString();
    void uploadUrlResponse_data();
    void uploadUrlResponse();
};

void TestLumoraModels::mapEvents_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("expected");

    QTest::addRow("no events key") << QByteArray(R"({"other":1})") << "";
    QTest::addRow("events null") << QByteArray(R"({"events":null})") << "";
    QTest::addRow("events empty") << QByteArray(R"({"events":[]})") << "";
    QTest::addRow("plain event") << QByteArray(R"({"events":[{"linkId":"e1","title":"Wedding"}]})")
                                 << "e1|Wedding[]";
    // Five events go in and only e5 comes out. In the raw string, \t stays an escape until the
    // JSON parser turns it into a tab, so the fourth linkId is pure whitespace.
    QTest::addRow("linkId missing, null, empty, blank left out")
        << QByteArray(R"({"events":[{"title":"a"},{"linkId":null,"title":"b"},{"linkId":"","title":"c"},)"
                      R"({"linkId":"  \t","title":"d"},{"linkId":"e5","title":"e"}]})")
        << "e5|e[]";
    QTest::addRow("numeric linkId") << QByteArray(R"({"events":[{"linkId":17}]})") << "17|17[]";
    QTest::addRow("boolean linkId and title") << QByteArray(R"({"events":[{"linkId":true,"title":false}]})")
                                              << "true|false[]";
    QTest::addRow("linkId and title trimmed") << QByteArray(R"({"events":[{"linkId":" e1 ","title":"  Party "}]})")
                                              << "e1|Party[]";
    QTest::addRow("title missing, empty, blank, null -> linkId")
        << QByteArray(R"({"events":[{"linkId":"a"},{"linkId":"b","title":""},{"linkId":"c","title":"   "},)"
                      R"({"linkId":"d","title":null}]})")
        << "a|a[]; b|b[]; c|c[]; d|d[]";
    // The list is chosen by presence, not by content: an empty "albums" array is taken as the
    // answer and S is never reached.
    QTest::addRow("albums win over subAlbums even when empty")
        << QByteArray(R"({"events":[{"linkId":"e","albums":[],"subAlbums":[{"id":"S"}]}]})") << "e|e[]";
    // A null counts as absent, so the search moves on to "subAlbums", which in turn beats the
    // lower-case "subalbums"; hence S and not s.
    QTest::addRow("albums null -> subAlbums")
        << QByteArray(R"({"events":[{"linkId":"e","albums":null,"subAlbums":[{"id":"S"}],"subalbums":[{"id":"s"}]}]})")
        << "e|e[S|S]";
    QTest::addRow("subalbums last") << QByteArray(R"({"events":[{"linkId":"e","subAlbums":null,"subalbums":[{"id":"s"}]}]})")
                                    << "e|e[s|s]";
    // The third album shows both rules: "id" beats "albumId", giving I, while the empty "title" is
    // passed over for "name", giving Named.
    QTest::addRow("album keys in order of preference")
        << QByteArray(R"({"events":[{"linkId":"e","albums":[{"albumId":"A1","name":"N"},{"_id":"X","albumTitle":"T"},)"
                      R"({"id":"I","albumId":"J","title":"","name":"Named"}]}]})")
        << "e|e[A1|N,X|T,I|Named]";
    // Two spaces are not an empty string, so "id" is picked before trimming leaves nothing, and
    // "albumId" is not tried afterwards. The single A1 in the result comes from the second album.
    QTest::addRow("blank id wins over albumId and is dropped")
        << QByteArray(R"({"events":[{"linkId":"e","albums":[{"id":"  ","albumId":"A1"},{"albumId":"A1"}]}]})")
        << "e|e[A1|A1]";
    QTest::addRow("numeric album id and title") << QByteArray(R"({"events":[{"linkId":"e","albums":[{"id":5,"title":2024}]}]})")
                                                << "e|e[5|2024]";
    QTest::addRow("album without id dropped, without title shows id")
        << QByteArray(R"({"events":[{"linkId":"e","albums":[{"title":"no id"},{"id":" a2 ","title":"  "}]}]})")
        << "e|e[a2|a2]";
    // Stray elements are tolerated inside both arrays, whereas a container of the wrong type is an
    // error, see mapEventsRejectsWrongTypes.
    QTest::addRow("non-object elements skipped")
        << QByteArray(R"({"events":[1,"x",null,[],{"linkId":"e","albums":[2,"y",null,{"id":"a"}]}]})")
        << "e|e[a|a]";
    QTest::addRow("order kept") << QByteArray(R"({"events":[{"linkId":"b"},{"linkId":"a"}]})") << "b|b[]; a|a[]";
}

void TestLumoraModels::mapEvents()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, expected);
    QCOMPARE(describe(LumoraApiClientTestAccess::mapEvents(object(reply))), expected);
}

void TestLumoraModels::mapEventsWithoutBody()
{
    // An absent body counts as no events and must not throw.
    QVERIFY(LumoraApiClientTestAccess::mapEvents(std::nullopt).isEmpty());
}

void TestLumoraModels::mapEventsRejectsWrongTypes_data()
{
    QTest::addColumn<QByteArray>("reply");
    // Holds a fragment that the error text must contain, not the whole message.
    QTest::addColumn<QString>("named");

    QTest::addRow("events object") << QByteArray(R"({"events":{"linkId":"e"}})") << "events";
    QTest::addRow("events string") << QByteArray(R"({"events":"e"})") << "events";
    QTest::addRow("albums object") << QByteArray(R"({"events":[{"linkId":"e","albums":{"id":"a"}}]})") << "albums";
    // Only null or a missing key lets the search continue; a string under "albums" is an error
    // even though a valid "subAlbums" follows.
    QTest::addRow("albums string over subAlbums")
        << QByteArray(R"({"events":[{"linkId":"e","albums":"a","subAlbums":[]}]})") << "albums";
    // The error speaks of "albums" whichever of the three spellings held the bad value.
    QTest::addRow("subalbums number") << QByteArray(R"({"events":[{"linkId":"e","subalbums":3}]})") << "albums";
}

void TestLumoraModels::mapEventsRejectsWrongTypes()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, named);
    try {
        LumoraApiClientTestAccess::mapEvents(object(reply));
        // QFAIL records the failure and returns, so reaching this line ends the test without
        // passing through the handlers.
        QFAIL("no failure");
    } catch (const ServiceError&) {
        // This handler has to come first: if ReplyFormatError were ever derived from ServiceError,
        // it would be caught here and fail, while in the reverse order the change would go
        // unnoticed.
        QFAIL("a reply-format failure must not be a ServiceError");
    } catch (const ReplyFormatError& error) {
        QVERIFY2(error.text().contains(named), qPrintable(error.text()));
    }
}

void TestLumoraModels::readFirstString_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");

    QTest::addRow("first key") << QByteArray(R"({"a":"x","b":"y"})") << "x";
    QTest::addRow("null skipped") << QByteArray(R"({"a":null,"b":"y"})") << "y";
    QTest::addRow("empty skipped") << QByteArray(R"({"a":"","b":"y"})") << "y";
    // Only null and "" are skipped. Whitespace is returned as it stands, so trimming is left to
    // the caller.
    QTest::addRow("blanks win, untrimmed") << QByteArray(R"({"a":"  ","b":"y"})") << "  ";
    QTest::addRow("number") << QByteArray(R"({"a":17})") << "17";
    QTest::addRow("negative and fraction") << QByteArray(R"({"a":-2.5})") << "-2.5";
    // Guards against number formatting that loses digits: six significant digits would turn this
    // into 1.7e+12.
    QTest::addRow("large integer") << QByteArray(R"({"a":1700000000123})") << "1700000000123";
    // False is a value and not a gap, so it yields text just as true would.
    QTest::addRow("boolean") << QByteArray(R"({"b":false})") << "false";
    // QCOMPARE treats a null QString and an empty one as equal, so this row accepts either.
    QTest::addRow("nothing") << QByteArray(R"({"c":"z"})") << "";
}

void TestLumoraModels::readFirstString()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QCOMPARE(_readFirstString(object(json), {QStringLiteral("a"), QStringLiteral("b")}), expected);
}

void TestLumoraModels::uploadUrlResponse_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");

    // The only valid row, and the test body compares against its literal values; a second valid
    // row would need columns for the expected URL and id.
    QTest::addRow("complete") << QByteArray(R"({"uploadUrl":"https://s.example/p?sig=1","confirmationId":"c1"})")
                              << true;
    QTest::addRow("uploadUrl missing") << QByteArray(R"({"confirmationId":"c1"})") << false;
    QTest::addRow("uploadUrl null") << QByteArray(R"({"uploadUrl":null,"confirmationId":"c1"})") << false;
    // Numbers are refused here, unlike in _readFirstString, which turns 17 into "17".
    QTest::addRow("uploadUrl number") << QByteArray(R"({"uploadUrl":5,"confirmationId":"c1"})") << false;
    QTest::addRow("uploadUrl empty") << QByteArray(R"({"uploadUrl":"","confirmationId":"c1"})") << false;
    // The IPv6 bracket is never closed, so the string is not empty and yet gives no valid URL.
    QTest::addRow("uploadUrl unparsable") << QByteArray(R"({"uploadUrl":"http://[::1","confirmationId":"c1"})")
                                          << false;
    QTest::addRow("confirmationId missing") << QByteArray(R"({"uploadUrl":"https://s.example/p"})") << false;
    QTest::addRow("confirmationId number") << QByteArray(R"({"uploadUrl":"https://s.example/p","confirmationId":7})")
                                           << false;
}

void TestLumoraModels::uploadUrlResponse()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    try {
        const UploadUrlResponse response = UploadUrlResponse::fromJson(object(json));
        // Reached only when parsing did not throw, so an invalid row that is accepted fails here
        // before its fields are compared.
        QVERIFY(valid);
        QCOMPARE(response.uploadUrl, QUrl(QStringLiteral("https://s.example/p?sig=1")));
        QCOMPARE(response.confirmationId, QStringLiteral("c1"));
    } catch (const ReplyFormatError& error) {
        // For the valid row an exception is the failure, and the error text is printed as the
        // reason.
        QVERIFY2(!valid, qPrintable(error.text()));
    }
}

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include below
// supplies the meta-object code for the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(TestLumoraModels)
#include "lumora_models_test.moc"
