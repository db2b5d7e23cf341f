// Inputs the fuzz targets (fuzz/) turned up, kept as plain tests so a regression
// shows in every test run and not only in a fuzzing session. Each row names what
// went wrong before it was fixed.

#include "core/uploader/http_exchange.h"
#include "api_client_test_access.h"
#include "core/uploader/lumora_api_client.h"
#include "core/uploader/service_error.h"

#include <QJsonArray>
#include <QTest>

using namespace lumora;

namespace {

// `depth` arrays inside one another, innermost empty.
QByteArray nestedArrays(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Qt's JSON reader accepts at most this many levels of objects and arrays.
constexpr int parserDepthLimit = 1024;

} // namespace

class TestFuzzRegressions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void jsonBodyIsReadAsItStands_data();
    void jsonBodyIsReadAsItStands();
    void deeplyNestedRepliesKeepTheirMeaning();
};

void TestFuzzRegressions::jsonBodyIsReadAsItStands_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("expectedType"); // QJsonValue::Type, or -1 for text

    // Was read as text: wrapping the body in an array for parsing took it one level
    // past the limit, so a valid object reply failed as "not a JSON object".
    QTest::addRow("object at the depth limit")
        << QByteArray("{\"a\":" + nestedArrays(parserDepthLimit - 1) + "}") << int(QJsonValue::Object);
    QTest::addRow("array at the depth limit") << nestedArrays(parserDepthLimit) << int(QJsonValue::Array);
    // Unchanged behaviour around it.
    QTest::addRow("object past the depth limit")
        << QByteArray("{\"a\":" + nestedArrays(parserDepthLimit) + "}") << -1;
    QTest::addRow("plain object") << QByteArray("{\"success\":true}") << int(QJsonValue::Object);
    QTest::addRow("boolean") << QByteArray("true") << int(QJsonValue::Bool);
    QTest::addRow("string") << QByteArray("\"x\"") << int(QJsonValue::String);
    QTest::addRow("number") << QByteArray(" 17 ") << int(QJsonValue::Double);
    QTest::addRow("two values") << QByteArray("1],[2") << -1;
    QTest::addRow("not JSON") << QByteArray("<html>") << -1;
}

void TestFuzzRegressions::jsonBodyIsReadAsItStands()
{
    QFETCH(QByteArray, body);
    QFETCH(int, expectedType);
    const ReplyBody decoded = decodeReplyBody(QStringLiteral("application/json; charset=utf-8"), body);
    if (expectedType < 0) {
        QVERIFY(std::holds_alternative<QString>(decoded));
        QCOMPARE(std::get<QString>(decoded), QString::fromUtf8(body));
        return;
    }
    QVERIFY(std::holds_alternative<QJsonValue>(decoded));
    QCOMPARE(int(std::get<QJsonValue>(decoded).type()), expectedType);
}

void TestFuzzRegressions::deeplyNestedRepliesKeepTheirMeaning()
{
    // A catalogue and a confirmation carrying a member nested to the limit: before the
    // fix both failed as "not a JSON object" instead of being mapped.
    const QByteArray catalogue = "{\"events\":[{\"linkId\":\"E1\",\"x\":" + nestedArrays(parserDepthLimit - 3) + "}]}";
    const std::optional<QJsonObject> events =
        replyObject(decodeReplyBody(QStringLiteral("application/json"), catalogue), QStringLiteral("GET /x"));
    const QList<LumoraEvent> mapped = LumoraApiClientTestAccess::mapEvents(events);
    QCOMPARE(mapped.size(), 1);
    QCOMPARE(mapped.first().linkId, QStringLiteral("E1"));

    const QByteArray confirmation = "{\"success\":true,\"x\":" + nestedArrays(parserDepthLimit - 1) + "}";
    const std::optional<QJsonObject> reply = replyObject(
        decodeReplyBody(QStringLiteral("application/json"), confirmation), QStringLiteral("POST /confirmupload"));
    QVERIFY(isConfirmed(reply));
}

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "fuzz_regressions_test.moc"
