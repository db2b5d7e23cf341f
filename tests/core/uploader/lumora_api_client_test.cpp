// The service client against a real HTTP(S) server on loopback: its requests, the
// replies it accepts, and how every request fails (refused, stalled, redirected,
// untrusted, abandoned). What the storage PUT sends or refuses: storage_put_test.cpp.

#include "core/uploader/lumora_api_client.h"
#include "core/uploader/service_error.h"

#include "task_runner.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

// One of the client's operations run to its end (`file` and `put` for a storage PUT):
// the service error it failed with, if any.
using Operation =
    std::function<std::optional<ServiceError>(LumoraApiClient& client, const QString& file, const QUrl& put)>;
// Registers the function type with Qt's meta-type system, so that it can be a column in a test
// table and be read back with QFETCH.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(lumora::ReplyBody)

namespace {

// One event with one album. Tests that accept this reply expect a list of size 1.
const QByteArray eventsReply = R"({"events":[{"linkId":"e1","title":"Wedding","albums":[{"id":"a1","title":"Ceremony"}]}]})";

// Answers the n-th request with the n-th response (the last one repeats).
TestHttpServer::Handler sequence(QList<TestResponse> responses)
{
    // The counter is shared, so copies of the handler go on counting together, and atomic, so
    // requests answered on different threads still get distinct numbers.
    auto next = std::make_shared<std::atomic<int>>(0);
    return [responses, next](const RecordedRequest&) {
        // With two responses the indexes run 0, 1, 1: the third request fetches 2, which is capped
        // at 2 - 1. The list must not be empty, or the index would be -1.
        const int index = std::min<int>(next->fetch_add(1), static_cast<int>(responses.size()) - 1);
        return responses.at(index);
    };
}

// A file that cannot be opened gives no bytes, so comparing it with a body that did arrive fails.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Most tests follow one pattern: start a server with fixed routes, run one client operation to its
// outcome, then check both the outcome and the requests the server recorded. The second half
// matters as much as the first, since it shows retries, leaked headers and requests that should
// not have been sent.
class TestLumoraApiClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // Qt Test pairs the slots by name: it runs the one ending in _data first and then calls its
    // partner once per row.
    void requestUrl_data();
    void requestUrl();
    void fetchSendsBearerOnly();
    void fetchReplyBodies_data();
    void fetchReplyBodies();
    void fetchAuthentication_data();
    void fetchAuthentication();
    void refusingStatusNamesItsKind_data();
    void refusingStatusNamesItsKind();

    void getUploadUrlBody_data();
    void getUploadUrlBody();
    void getUploadUrlReplies_data();
    void getUploadUrlReplies();
    void confirmUpload_data();
    void confirmUpload();

    void uploadLocalFileRunsThreeSteps();
    void failedPutSendsNoConfirmation();

    void connectionRefused();
    void stalledServerTimesOut_data();
    void stalledServerTimesOut();
    void droppedReplyFails();
    void slowButMovingTransfersComplete();
    void redirectToAnotherOriginNotFollowed_data();
    void redirectToAnotherOriginNotFollowed();

    void httpsWithTestAuthority_data();
    void httpsWithTestAuthority();
    void untrustedServerRefused();
    void destroyingClientMidRequestIsSafe_data();
    void destroyingClientMidRequestIsSafe();

private:
    // Created once in initTestCase() and shared by the tests that need TLS.
    std::unique_ptr<TestCertificates> certs_;
    // Shared by all tests, which is why each one that needs a file picks a file name of its own.
    QTemporaryDir dir_;
};

void TestLumoraApiClient::initTestCase()
{
    // A failure in initTestCase() keeps Qt Test from running any of the test functions, so they
    // can rely on the directory and the certificates.
    QVERIFY(dir_.isValid());
    certs_ = std::make_unique<TestCertificates>();
}

void TestLumoraApiClient::requestUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");

    QTest::addRow("plain") << "https://api.example" << "https://api.example/getuploadurl";
    QTest::addRow("trailing slash") << "https://api.example/" << "https://api.example/getuploadurl";
    // The path of the base must survive. Plain URL resolution of "/getuploadurl" against this base
    // would drop "/v1", because the reference starts with a slash.
    QTest::addRow("path with slash") << "https://api.example/v1/" << "https://api.example/v1/getuploadurl";
    QTest::addRow("port") << "http://127.0.0.1:8787" << "http://127.0.0.1:8787/getuploadurl";
}

void TestLumoraApiClient::requestUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, expected);
    // The braces are needed: with parentheses, client(QUrl(base)) would declare a function that
    // takes a parameter named base.
    const LumoraApiClient client{QUrl(base)};
    QCOMPARE(client.requestUrl(QStringLiteral("/getuploadurl")), QUrl(expected));
}

void TestLumoraApiClient::fetchSendsBearerOnly()
{
    TestHttpServer server;
    server.route("GET", "/geteventsandalbums", TestResponse::json(eventsReply));
    // A base URL ending in a slash reaches the same path.
    LumoraApiClient client(QUrl(server.baseUrl().toString() + QLatin1Char('/')));

    // The key contains a space and must reach the header unchanged, without being encoded or
    // trimmed.
    const auto outcome = runToOutcome(client.fetchEventsAndAlbums(QStringLiteral("key 1")));
    QVERIFY(outcome.finished);
    QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
    QCOMPARE(outcome.value->size(), 1);
    QCOMPARE(outcome.value->at(0).linkId, QStringLiteral("e1"));
    QCOMPARE(outcome.value->at(0).albums.at(0).title, QStringLiteral("Ceremony"));

    const QList<RecordedRequest> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].target, QByteArray("/geteventsandalbums"));
    QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer key 1"));
    // The second header belongs to the retry after a 401. Sending both at once would hide which
    // one the service accepted.
    QVERIFY(!requests[0].hasHeader("X-API-Key"));
    // A GET without a body has no content to describe, so the header must be missing rather than
    // empty.
    QVERIFY(!requests[0].hasHeader("Content-Type"));
    QVERIFY(!requests[0].hasHeader("Cookie"));
    QCOMPARE(requests[0].bodySize, 0);
}

void TestLumoraApiClient::fetchReplyBodies_data()
{
    QTest::addColumn<TestResponse>("response");
    // A single number covers both outcomes: 0 or more is the size of the list, and -1 means that
    // the call fails.
    QTest::addColumn<int>("events");     // -1: fails
    QTest::addColumn<bool>("formatError"); // the failure is a ReplyFormatError (else ServiceError other)

    // For the catalogue, an empty reply means no events and is not an error. getUploadUrl treats
    // the same reply as a failure.
    QTest::addRow("no body") << TestResponse::empty(200) << 0 << false;
    QTest::addRow("events null") << TestResponse::json(R"({"events":null})") << 0 << false;
    QTest::addRow("json with charset")
        << TestResponse::text(eventsReply, 200, "application/json; charset=utf-8") << 1 << false;
    QTest::addRow("text/json") << TestResponse::text(eventsReply, 200, "text/json") << 1 << false;
    // The media type is matched without regard to case, and a "+json" suffix counts as JSON.
    QTest::addRow("+json subtype") << TestResponse::text(eventsReply, 200, "Application/Vnd.Lumora+JSON") << 1
                                   << false;
    // The same bytes that succeed above fail here: the content type decides whether a body is
    // parsed, and text is not an object.
    QTest::addRow("object as text/plain") << TestResponse::text(eventsReply) << -1 << false;
    // This row and the next parse as JSON but are not objects, and the third does not parse. All
    // three fail as a service error, before any member is looked at.
    QTest::addRow("json array") << TestResponse::json("[1,2]") << -1 << false;
    QTest::addRow("json null") << TestResponse::json("null") << -1 << false;
    QTest::addRow("broken json") << TestResponse::json("{\"events\":") << -1 << false;
    // The reply is an object, but "events" holds the wrong type. That is the other kind of
    // failure, a ReplyFormatError.
    QTest::addRow("events wrong type") << TestResponse::json(R"({"events":{}})") << -1 << true;
}

void TestLumoraApiClient::fetchReplyBodies()
{
    QFETCH(TestResponse, response);
    QFETCH(int, events);
    QFETCH(bool, formatError);

    TestHttpServer server;
    server.route("GET", "/geteventsandalbums", response);
    LumoraApiClient client(server.baseUrl());
    const auto outcome = runToOutcome(client.fetchEventsAndAlbums(QStringLiteral("k")));
    QVERIFY(outcome.finished);
    if (events >= 0) {
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        QCOMPARE(outcome.value->size(), events);
    } else if (formatError) {
        QVERIFY(outcome.errorAs<ReplyFormatError>());
        // The two error types must stay distinct: a format error that could also be caught as a
        // ServiceError would end up in the wrong handler.
        QVERIFY(!outcome.errorAs<ServiceError>());
    } else {
        const auto error = outcome.errorAs<ServiceError>();
        QVERIFY2(error, qPrintable(errorText(outcome.error)));
        QCOMPARE(error->kind(), ErrorKind::serviceFailed);
        // The HTTP status was 200, so reporting it as the cause of the failure would mislead.
        QVERIFY(!error->statusCode());
    }
    QCOMPARE(server.requests().size(), 1); // a reply-format failure is not retried
}

void TestLumoraApiClient::fetchAuthentication_data()
{
    QTest::addColumn<QList<TestResponse>>("responses");
    // The number of requests shows whether there was a retry: 2 after a 401 and 1 otherwise.
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<int>("failureStatus"); // 0: succeeds with the events of the last reply
    QTest::addColumn<QString>("kind"); // the stored name of the failure's kind

    const TestResponse unauthorized = TestResponse::json(R"({"error":"Unauthorized"})", 401);
    QTest::addRow("bearer accepted") << QList<TestResponse>{TestResponse::json(eventsReply)} << 1 << 0 << QString();
    // The same key is offered twice in different headers, first as a bearer token and then as
    // X-API-Key.
    QTest::addRow("401 then X-API-Key accepted")
        << QList<TestResponse>{unauthorized, TestResponse::json(eventsReply)} << 2 << 0 << QString();
    // The third reply would succeed, so a client that tried once more would pass with events
    // instead of failing with 401.
    QTest::addRow("401 twice") << QList<TestResponse>{unauthorized, unauthorized, TestResponse::json(eventsReply)}
                               << 2 << 401 << "err_api_key_rejected";
    // The status reported is that of the second attempt, so the 403 replaces the 401 that led to
    // the retry.
    QTest::addRow("401 then 403") << QList<TestResponse>{unauthorized, TestResponse::json("{}", 403)} << 2 << 403
                                  << "err_api_key_rejected";
    // A 403 ends the call at once. The accepting reply behind it would expose a retry.
    QTest::addRow("403 not retried")
        << QList<TestResponse>{TestResponse::json(R"({"error":"Key disabled"})", 403), TestResponse::json(eventsReply)}
        << 1 << 403 << "err_api_key_disabled";
    QTest::addRow("500 not retried") << QList<TestResponse>{TestResponse::text("boom", 500), TestResponse::json(eventsReply)}
                                     << 1 << 500 << "err_server_failed";
}

void TestLumoraApiClient::fetchAuthentication()
{
    QFETCH(QList<TestResponse>, responses);
    QFETCH(int, expectedRequests);
    QFETCH(int, failureStatus);
    QFETCH(QString, kind);

    TestHttpServer server;
    server.route("GET", "/geteventsandalbums", sequence(responses));
    LumoraApiClient client(server.baseUrl());
    const auto outcome = runToOutcome(client.fetchEventsAndAlbums(QStringLiteral("secret")));
    QVERIFY(outcome.finished);

    const QList<RecordedRequest> requests = server.requests();
    QCOMPARE(requests.size(), expectedRequests);
    QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer secret"));
    QVERIFY(!requests[0].hasHeader("X-API-Key"));
    // The second request exists only in the rows with a retry, and reading index 1 in the others
    // would be out of range.
    if (expectedRequests > 1) {
        QCOMPARE(requests[1].header("X-API-Key"), QByteArray("secret"));
        // The retry replaces the first header rather than adding to it.
        QVERIFY(!requests[1].hasHeader("Authorization"));
    }

    if (failureStatus == 0) {
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        QCOMPARE(outcome.value->size(), 1);
        // The remaining checks look at an error, which a successful row does not have.
        return;
    }
    const auto error = outcome.errorAs<ServiceError>();
    QVERIFY2(error, qPrintable(errorText(outcome.error)));
    QCOMPARE(errorKindName(error->kind()), kind);
    QCOMPARE(error->statusCode(), failureStatus);
    // The message carries both the number and the stored kind name, so a log line can be
    // understood without the error object.
    QVERIFY2(error->message().contains(QString::number(failureStatus)) && error->message().contains(kind),
             qPrintable(error->message()));
    // Of the rows, just "403 not retried" meets both conditions, and it is the one whose reply has
    // this error text.
    if (failureStatus == 403 && expectedRequests == 1) {
        // The body is a variant: a JSON reply is kept as a parsed value, while the plain text of
        // the 500 row is kept as a string.
        const auto* body = std::get_if<QJsonValue>(&error->body());
        QVERIFY(body);
        QCOMPARE(body->toObject().value("error").toString(), QStringLiteral("Key disabled"));
    }
    if (failureStatus == 500) {
        QCOMPARE(std::get<QString>(error->body()), QStringLiteral("boom"));
    }
}

// These rows build the error directly, without a server, so a status can be paired freely with a
// body and a request.
void TestLumoraApiClient::refusingStatusNamesItsKind_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<ReplyBody>("body");
    // The method and address of the failed request. They take part in the choice of kind, as the
    // last row shows.
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("kind");
    const QString events = QStringLiteral("GET https://service/geteventsandalbums");
    const ReplyBody none;
    const ReplyBody disabled(QJsonValue(QJsonObject{{"error", "API key disabled"}}));
    QTest::addRow("400") << 400 << none << events << "err_api_key_not_sent";
    QTest::addRow("401") << 401 << ReplyBody(QStringLiteral("invalid key")) << events << "err_api_key_rejected";
    QTest::addRow("403 disabled") << 403 << disabled << events << "err_api_key_disabled";
    QTest::addRow("404") << 404 << none << events << "err_service_status";
    QTest::addRow("429") << 429 << none << events << "err_rate_limited";
    QTest::addRow("503") << 503 << none << events << "err_server_failed";
    // Status and body equal those of "403 disabled", but the request went to the storage. That
    // refusal says nothing about the API key, so the kind is the general one.
    QTest::addRow("403 of the storage") << 403 << disabled << QStringLiteral("PUT https://storage/x")
                                        << "err_service_status";
}

// The kind is what every screen words, and what journals keep by name.
void TestLumoraApiClient::refusingStatusNamesItsKind()
{
    QFETCH(int, status);
    QFETCH(ReplyBody, body);
    QFETCH(QString, request);
    const ServiceError error = ServiceError::badStatus(status, body, request);
    // QTEST compares with the "kind" column of the current row, which is why that column is not
    // fetched above.
    QTEST(errorKindName(error.kind()), "kind");
    // All the kinds in this table must be recognised as coming from a status, including the
    // general err_service_status.
    QVERIFY(isServiceStatus(error.kind()));
    QCOMPARE(error.value().code, status);
    // The request ends up in the detail of the error value and the status in its code, so both
    // remain available to code that is given just the value.
    QCOMPARE(error.value().detail, request);
}

void TestLumoraApiClient::getUploadUrlBody_data()
{
    QTest::addColumn<std::optional<QString>>("albumId");
    QTest::addColumn<qint64>("takenAt");
    // The body is compared byte by byte, which fixes the order of the members and the absence of
    // spaces as well as the values.
    QTest::addColumn<QByteArray>("expectedBody");

    // The file name holds quotes, which must arrive escaped.
    const QByteArray bodyPrefix = QByteArray(R"({"apiKey":"k","linkId":"e1","fileName":"IMG )") + '\\' + R"("1)" +
                                  '\\' + R"(".jpg",)";

    // Without an album the member is left out altogether. It is not sent as null.
    QTest::addRow("no album") << std::optional<QString>() << qint64(1700000000123)
                              << bodyPrefix + R"("takenAt":1700000000123})";
    // An empty album counts as no album and is left out, while a takenAt of 0 is a valid time and
    // must still be sent.
    QTest::addRow("empty album") << std::optional<QString>(QString()) << qint64(0)
                                 << bodyPrefix + R"("takenAt":0})";
    // A time before 1970 is negative. The sign and all the digits must arrive, without rounding or
    // clamping to 0.
    QTest::addRow("album, before 1970") << std::optional<QString>(QStringLiteral("A1")) << qint64(-86400001)
                                        << bodyPrefix + R"("takenAt":-86400001,"albumId":"A1"})";
}

void TestLumoraApiClient::getUploadUrlBody()
{
    QFETCH(std::optional<QString>, albumId);
    QFETCH(qint64, takenAt);
    QFETCH(QByteArray, expectedBody);

    TestHttpServer server;
    server.route("POST", "/getuploadurl",
                 TestResponse::json(R"({"uploadUrl":"https://storage.example/u/1?sig=x","confirmationId":"c1"})"));
    LumoraApiClient client(server.baseUrl());
    const auto outcome = runToOutcome(client.getUploadUrl(QStringLiteral("k"), QStringLiteral("e1"),
                                                     QStringLiteral("IMG \"1\".jpg"), takenAt, albumId));
    QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
    // The signature in the query has to come back intact, or the storage would not accept the
    // later PUT.
    QCOMPARE(outcome.value->uploadUrl, QUrl(QStringLiteral("https://storage.example/u/1?sig=x")));
    QCOMPARE(outcome.value->confirmationId, QStringLiteral("c1"));

    const QList<RecordedRequest> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].body, expectedBody);
    // Qt reports any JSON number as a double, so this rules out a takenAt that was sent as quoted
    // text.
    QVERIFY(requests[0].json().toObject().value("takenAt").isDouble());
    // The key travels twice in this request, in the body and in the header.
    QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer k"));
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json"));
    QVERIFY(!requests[0].hasHeader("X-API-Key"));
}

void TestLumoraApiClient::getUploadUrlReplies_data()
{
    QTest::addColumn<TestResponse>("response");
    // Separates replies whose members are missing or wrong from those that fail as a whole.
    QTest::addColumn<QString>("failure"); // "format", or the stored name of the ServiceError's kind

    // An empty reply cannot be accepted here, because the upload cannot go on without an address
    // and an id.
    QTest::addRow("no body") << TestResponse::empty(200) << "format";
    QTest::addRow("uploadUrl missing") << TestResponse::json(R"({"confirmationId":"c1"})") << "format";
    // A number is not converted to text, so "confirmationId":1 fails although the address is fine.
    QTest::addRow("confirmationId number") << TestResponse::json(R"({"uploadUrl":"https://s/x","confirmationId":1})")
                                           << "format";
    QTest::addRow("text body") << TestResponse::text("ok") << "err_service_failed";
    // A JSON string that holds a usable address is still refused, since the reply must be an
    // object.
    QTest::addRow("json string") << TestResponse::json(R"("https://s/x")") << "err_service_failed";
    // The status wins over the body: the failure is named after the 500 and not after the missing
    // members.
    QTest::addRow("status 500") << TestResponse::json(R"({"error":"x"})", 500) << "err_server_failed";
}

void TestLumoraApiClient::getUploadUrlReplies()
{
    QFETCH(TestResponse, response);
    QFETCH(QString, failure);

    TestHttpServer server;
    server.route("POST", "/getuploadurl", response);
    LumoraApiClient client(server.baseUrl());
    const auto outcome = runToOutcome(client.getUploadUrl("k", "e1", "a.jpg", 1, std::nullopt));
    QVERIFY(outcome.finished);
    if (failure == QLatin1String("format")) {
        QVERIFY2(outcome.errorAs<ReplyFormatError>(), qPrintable(errorText(outcome.error)));
        QVERIFY(!outcome.errorAs<ServiceError>());
    } else {
        const auto error = outcome.errorAs<ServiceError>();
        QVERIFY2(error, qPrintable(errorText(outcome.error)));
        QCOMPARE(errorKindName(error->kind()), failure);
    }
}

void TestLumoraApiClient::confirmUpload_data()
{
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 ServiceError

    QTest::addRow("true") << TestResponse::json(R"({"success":true})") << 1;
    QTest::addRow("false") << TestResponse::json(R"({"success":false})") << 0;
    // Nothing but the JSON value true confirms an upload. The text "true" and the number 1 read as
    // "not confirmed", which is a result and not an error.
    QTest::addRow("string true") << TestResponse::json(R"({"success":"true"})") << 0;
    QTest::addRow("number 1") << TestResponse::json(R"({"success":1})") << 0;
    QTest::addRow("empty object") << TestResponse::json("{}") << 0;
    // An empty reply is an answer without a confirmation, so the call returns false instead of
    // throwing.
    QTest::addRow("no body") << TestResponse::empty(200) << 0;
    // An array is not an object, so this fails as a whole, unlike an object that merely lacks the
    // member.
    QTest::addRow("array") << TestResponse::json("[true]") << -1;
    // A body that claims success does not count when the status is a refusal.
    QTest::addRow("status 409") << TestResponse::json(R"({"success":true})", 409) << -1;
}

void TestLumoraApiClient::confirmUpload()
{
    QFETCH(TestResponse, response);
    QFETCH(int, expected);

    TestHttpServer server;
    server.route("POST", "/confirmupload", response);
    LumoraApiClient client(server.baseUrl());
    // The id contains a quote, which must arrive escaped in the JSON body checked below.
    const auto outcome = runToOutcome(client.confirmUpload(QStringLiteral("k"), QStringLiteral("c\"1")));
    QVERIFY(outcome.finished);
    if (expected < 0) {
        QVERIFY(outcome.errorAs<ServiceError>());
    } else {
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        QCOMPARE(*outcome.value, expected == 1);
    }
    const QList<RecordedRequest> requests = server.requests();
    // This holds for the failing rows too: a refused confirmation is not sent a second time.
    QCOMPARE(requests.size(), 1);
    const QByteArray expectedBody = QByteArray(R"({"apiKey":"k","confirmationId":"c)") + '\\' + R"("1"})";
    QCOMPARE(requests[0].body, expectedBody);
    QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer k"));
    QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json"));
}

void TestLumoraApiClient::uploadLocalFileRunsThreeSteps()
{
    const QString path = dir_.filePath(QStringLiteral("IMG_0001.jpg"));
    writeFile(path, 5000, 'j');
    TestHttpServer service;
    TestHttpServer storage; // another origin, as in production
    // The route below is registered without the query. The server matches requests by path, so the
    // signature does not get in the way.
    const QUrl uploadUrl = storage.url(QStringLiteral("/u/IMG_0001.jpg?sig=s1"));
    service.route("POST", "/getuploadurl",
                  TestResponse::json(QJsonDocument(QJsonObject{{"uploadUrl", uploadUrl.toString()},
                                                               {"confirmationId", "conf-7"}})
                                         .toJson()));
    service.route("POST", "/confirmupload", TestResponse::json(R"({"success":true})"));
    storage.route("PUT", "/u/IMG_0001.jpg", TestResponse::empty(200));

    LumoraApiClient client(service.baseUrl());
    const auto outcome = runToOutcome(client.uploadLocalFile(path, QStringLiteral("key"), QStringLiteral("e1"),
                                                        QStringLiteral("A1"), 1700000000000));
    QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
    QVERIFY(*outcome.value);

    const QList<RecordedRequest> serviceRequests = service.requests();
    // Exactly two requests reach the service, the one for the address before the confirmation. The
    // file itself goes to the other server.
    QCOMPARE(serviceRequests.size(), 2);
    QCOMPARE(serviceRequests[0].body,
             QByteArray(R"({"apiKey":"key","linkId":"e1","fileName":"IMG_0001.jpg","takenAt":1700000000000,"albumId":"A1"})"));
    QCOMPARE(serviceRequests[1].path, QByteArray("/confirmupload"));
    // The id returned by the first step is carried into the last, which ties the confirmation to
    // this upload.
    QCOMPARE(serviceRequests[1].body, QByteArray(R"({"apiKey":"key","confirmationId":"conf-7"})"));

    const QList<RecordedRequest> puts = storage.requests();
    QCOMPARE(puts.size(), 1);
    // The type is that of a .jpg file; the caller does not pass one.
    QCOMPARE(puts[0].header("Content-Type"), QByteArray("image/jpeg"));
    // The storage is a different party, and the signed address is all it needs. This check and the
    // next make sure that the API key does not reach it.
    QVERIFY(!puts[0].hasHeader("Authorization"));
    QVERIFY(!puts[0].body.contains("key"));
    // The stored bytes must equal the file exactly, not just in length.
    QCOMPARE(puts[0].body, fileBytes(path));
}

void TestLumoraApiClient::failedPutSendsNoConfirmation()
{
    const QString path = dir_.filePath(QStringLiteral("denied.jpg"));
    writeFile(path, 2048);
    // One server plays both the service and the storage, so the checks below tell the requests
    // apart by their path.
    TestHttpServer server;
    server.route("POST", "/getuploadurl",
                 TestResponse::json(QJsonDocument(QJsonObject{{"uploadUrl", server.url("/put/1").toString()},
                                                              {"confirmationId", "c"}})
                                        .toJson()));
    // The storage answers in XML, which is not parsed: the error keeps it as text.
    server.route("PUT", "/put/1", TestResponse::text("<Error>AccessDenied</Error>", 403, "application/xml"));
    server.route("POST", "/confirmupload", TestResponse::json(R"({"success":true})"));

    LumoraApiClient client(server.baseUrl());
    const auto outcome = runToOutcome(client.uploadLocalFile(path, "k", "e1", std::nullopt, 5));
    const auto error = outcome.errorAs<ServiceError>();
    QVERIFY2(error, qPrintable(errorText(outcome.error)));
    // The storage refused, not the service: nothing is said about the API key.
    QCOMPARE(error->kind(), ErrorKind::serviceStatus);
    QCOMPARE(error->statusCode(), 403);
    QCOMPARE(std::get<QString>(error->body()), QStringLiteral("<Error>AccessDenied</Error>"));
    // A confirmation after a failed PUT would announce a file that the storage does not have. The
    // route exists and would accept it, so its absence is the client's doing.
    QVERIFY(server.requests("/confirmupload").isEmpty());
    // The refused PUT is not tried again.
    QCOMPARE(server.requests("/put/1").size(), 1);
}

void TestLumoraApiClient::connectionRefused()
{
    // Nothing listens on this port, so the connection is refused at once and no time limit comes
    // into play.
    LumoraApiClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::unusedPort())));
    const auto outcome = runToOutcome(client.fetchEventsAndAlbums(QStringLiteral("k")));
    const auto error = outcome.errorAs<ServiceError>();
    QVERIFY2(error, qPrintable(errorText(outcome.error)));
    QCOMPARE(error->kind(), ErrorKind::serviceUnreachable);
    // No reply arrived, so there is no status to report.
    QVERIFY(!error->statusCode());
    QVERIFY2(error->message().contains("err_service_unreachable"), qPrintable(error->message()));
}

void TestLumoraApiClient::stalledServerTimesOut_data()
{
    QTest::addColumn<Operation>("operation");
    // The callbacks of all rows share one signature, so this one ignores the file and the storage
    // address.
    QTest::addRow("no answer to a request") << Operation([](LumoraApiClient& client, const QString&, const QUrl&) {
        return runToOutcome(client.fetchEventsAndAlbums(QStringLiteral("k"))).errorAs<ServiceError>();
    });
    // Covers the other direction: the client is blocked while sending, not while waiting for an
    // answer.
    QTest::addRow("storage stops reading the body")
        << Operation([](LumoraApiClient& client, const QString& path, const QUrl& put) {
               return runToOutcome(client.uploadFileToPresignedUrl(path, put)).errorAs<ServiceError>();
           });
}

void TestLumoraApiClient::stalledServerTimesOut()
{
    QFETCH(Operation, operation);
    const QString path = dir_.filePath(QStringLiteral("stall.mov"));
    // At 32 MiB the file is far larger than the 64 KiB the server will read. A small one could
    // vanish into the socket buffers, and the client would not notice that nobody reads.
    writeFile(path, 32 * 1024 * 1024);
    TestHttpServer server;
    server.route("GET", "/geteventsandalbums", TestResponse::stall());
    // The server reads 64 KiB without pausing and then stops, leaving the connection open.
    server.route("PUT", "/put", TestResponse::empty(200), BodyReading{0ms, 64 * 1024});
    LumoraApiClient client(server.baseUrl());
    // Shortens the wait for the test. The error message below quotes this limit, with 400 ms given
    // as "0.4 seconds".
    client.setInactivityLimit(400ms);

    QElapsedTimer elapsed;
    elapsed.start();
    const std::optional<ServiceError> error = operation(client, path, server.url("/put"));
    QVERIFY(error);
    // The server took the request and then fell silent: a stall, not a failed connect.
    QCOMPARE(error->kind(), ErrorKind::serviceStalled);
    QVERIFY2(error->message().contains("0.4 seconds"), qPrintable(error->message()));
    // The clock starts before the request, so a true stall takes about 400 ms. The 20 ms of slack
    // allow for coarse timers, and a much earlier failure would have another cause.
    QVERIFY2(elapsed.elapsed() >= 380, qPrintable(QString::number(elapsed.elapsed())));
    // The upper bound is loose on purpose for slow machines. It just shows that the limit ended
    // the wait.
    QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
}

void TestLumoraApiClient::droppedReplyFails()
{
    TestHttpServer server;
    // The reply starts properly and the connection ends inside the body, so a status has arrived
    // but the content is incomplete.
    server.route("GET", "/geteventsandalbums", TestResponse::dropMidBody(eventsReply));
    LumoraApiClient client(server.baseUrl());
    const auto error = runToOutcome(client.fetchEventsAndAlbums(QStringLiteral("k"))).errorAs<ServiceError>();
    QVERIFY(error);
    // The server was reached and did answer, so this is neither "unreachable" nor "stalled".
    QCOMPARE(error->kind(), ErrorKind::serviceFailed);
}

void TestLumoraApiClient::slowButMovingTransfersComplete()
{
    // Both transfers take several times the inactivity limit but never pause that long.
    const QString path = dir_.filePath(QStringLiteral("slow.mp4"));
    writeFile(path, 8 * 1024 * 1024);
    TestHttpServer server;
    // The reply is 88 bytes long. Sent 4 bytes at a time with 100 ms between pieces, its 22 pieces
    // take about 2.2 seconds, which is over the limit of 1.5, while no pause comes near it.
    server.route("GET", "/geteventsandalbums", TestResponse::trickle(eventsReply, 4, 100ms));
    // The server pauses for a millisecond as it reads but does not stop, so the body keeps moving.
    server.route("PUT", "/put", TestResponse::empty(200), BodyReading{1ms, std::nullopt});
    LumoraApiClient client(server.baseUrl());
    client.setInactivityLimit(1500ms);

    QElapsedTimer elapsed;
    elapsed.start();
    const auto fetched = runToOutcome(client.fetchEventsAndAlbums(QStringLiteral("k")));
    QVERIFY2(!fetched.error, qPrintable(errorText(fetched.error)));
    QCOMPARE(fetched.value->size(), 1);
    // Proves that the transfer outlasted the limit. Without this, a reply that happened to be
    // quick would pass and show nothing about how the limit counts.
    QVERIFY2(elapsed.elapsed() > 1500, qPrintable(QString::number(elapsed.elapsed())));

    // The upload is timed from zero, and the progress gaps below are measured on the same clock.
    elapsed.restart();
    qint64 lastProgressAt = 0;
    qint64 longestGap = 0;
    connect(&client, &LumoraApiClient::uploadProgress, this, [&](qint64, qint64) {
        // The first gap runs from the start of the upload, since lastProgressAt begins at 0.
        longestGap = std::max(longestGap, elapsed.elapsed() - lastProgressAt);
        lastProgressAt = elapsed.elapsed();
    });
    const auto put = runToOutcome(client.uploadFileToPresignedUrl(path, server.url("/put")));
    // These figures are logged and not checked. They help to tell a real pause from a slow machine
    // if the upload fails.
    qInfo("longest gap between progress reports %lld ms, last report %lld ms before the end",
          static_cast<long long>(longestGap), static_cast<long long>(elapsed.elapsed() - lastProgressAt));
    QVERIFY2(!put.error, qPrintable(errorText(put.error)));
    QCOMPARE(server.requests("/put").at(0).bodySize, 8 * 1024 * 1024);
    qInfo("slow upload took %lld ms", static_cast<long long>(elapsed.elapsed()));
    // As with the fetch, the upload must have lasted longer than the limit for its success to mean
    // anything.
    QVERIFY2(elapsed.elapsed() > 1500, qPrintable(QString::number(elapsed.elapsed())));
}

void TestLumoraApiClient::redirectToAnotherOriginNotFollowed_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("status");
    QTest::addRow("catalogue 302") << Operation([](LumoraApiClient& client, const QString&, const QUrl&) {
        return runToOutcome(client.fetchEventsAndAlbums(QStringLiteral("secret"))).errorAs<ServiceError>();
    }) << 302;
    // Under 307 and 308 a client that follows repeats the method and the body, so the API key in
    // this body would be handed to the other server.
    QTest::addRow("upload URL 307") << Operation([](LumoraApiClient& client, const QString&, const QUrl&) {
        return runToOutcome(client.getUploadUrl("secret", "e1", "a.jpg", 1, std::nullopt)).errorAs<ServiceError>();
    }) << 307;
    QTest::addRow("confirmation 308") << Operation([](LumoraApiClient& client, const QString&, const QUrl&) {
        return runToOutcome(client.confirmUpload("secret", "c")).errorAs<ServiceError>();
    }) << 308;
    // Here the redirect would pass on the user's file rather than the key.
    QTest::addRow("storage PUT 307") << Operation([](LumoraApiClient& client, const QString& path, const QUrl& put) {
        return runToOutcome(client.uploadFileToPresignedUrl(path, put)).errorAs<ServiceError>();
    }) << 307;
}

void TestLumoraApiClient::redirectToAnotherOriginNotFollowed()
{
    QFETCH(Operation, operation);
    QFETCH(int, status);
    const QString path = dir_.filePath(QStringLiteral("redirect.jpg"));
    writeFile(path, 4096);

    TestHttpServer elsewhere; // records whatever would arrive there
    // The other server could answer the catalogue request properly, so a client that followed
    // would return events instead of an error.
    elsewhere.route("GET", "/geteventsandalbums", TestResponse::json(eventsReply));
    TestHttpServer server;
    // All four paths redirect, whichever operation the row runs, so the setup needs no case for
    // each row.
    for (const char* route : {"/geteventsandalbums", "/getuploadurl", "/confirmupload", "/put"}) {
        const TestResponse redirect = TestResponse::redirect(elsewhere.url(QString::fromLatin1(route)), status);
        // The view compares the text. Comparing the two char pointers directly would compare
        // addresses.
        server.route(route == QByteArrayView("/geteventsandalbums") ? "GET"
                     : route == QByteArrayView("/put")              ? "PUT"
                                                                    : "POST",
                     route, redirect);
    }
    LumoraApiClient client(server.baseUrl());

    const std::optional<ServiceError> error = operation(client, path, server.url("/put"));
    QVERIFY(error);
    // No redirect status names a meaning of its own.
    QCOMPARE(error->kind(), ErrorKind::serviceStatus);
    // The redirect's own status is reported, which shows that the client stopped at the first
    // reply.
    QCOMPARE(error->statusCode(), status);
    QCOMPARE(server.requests().size(), 1);
    // The point of the test: neither key nor file reached the other origin.
    QVERIFY(elsewhere.requests().isEmpty());
}

void TestLumoraApiClient::httpsWithTestAuthority_data()
{
    // The larger size is 12582912 + 17 = 12582929 bytes. It is not a multiple of any usual block
    // size, so the last piece sent is a partial one.
    QTest::addColumn<qint64>("size");
    QTest::addRow("small") << qint64(3000);
    // More than the uploader keeps unsent at a time: the body is refilled many times.
    QTest::addRow("several mebibytes") << qint64(12 * 1024 * 1024 + 17);
}

void TestLumoraApiClient::httpsWithTestAuthority()
{
    QFETCH(qint64, size);
    const QString path = dir_.filePath(QStringLiteral("tls.svg"));
    writeFile(path, size);
    TestHttpServer server(certs_->serverCertPath(), certs_->serverKeyPath());
    // Makes sure that passing a certificate really turned TLS on, since the rest would also
    // succeed over plain HTTP.
    QCOMPARE(server.baseUrl().scheme(), QStringLiteral("https"));
    server.route("GET", "/geteventsandalbums", TestResponse::json(eventsReply));
    server.route("POST", "/getuploadurl",
                 TestResponse::json(QJsonDocument(QJsonObject{{"uploadUrl", server.url("/s/tls.svg").toString()},
                                                              {"confirmationId", "c"}})
                                        .toJson()));
    // The storage answers 201 here where other tests use 200, and the upload must count as done
    // for both.
    server.route("PUT", "/s/tls.svg", TestResponse::empty(201));
    server.route("POST", "/confirmupload", TestResponse::json(R"({"success":true})"));

    // The client accepts this server just because the configuration names the test authority.
    // untrustedServerRefused() shows the same server refused without it.
    LumoraApiClient client(server.baseUrl(), certs_->trustingConfiguration());
    const auto events = runToOutcome(client.fetchEventsAndAlbums(QStringLiteral("k")));
    QVERIFY2(!events.error, qPrintable(errorText(events.error)));
    QCOMPARE(events.value->size(), 1);

    const auto upload = runToOutcome(client.uploadLocalFile(path, "k", "e1", std::nullopt, 1));
    QVERIFY2(!upload.error, qPrintable(errorText(upload.error)));
    QVERIFY(*upload.value);
    QCOMPARE(server.requests("/s/tls.svg").at(0).header("Content-Type"), QByteArray("image/svg+xml"));
    QCOMPARE(server.requests("/s/tls.svg").at(0).bodySize, size);
    // The size alone would not reveal a block sent twice or in the wrong order while the body was
    // being refilled.
    QVERIFY(server.requests("/s/tls.svg").at(0).body == fileBytes(path));
}

void TestLumoraApiClient::untrustedServerRefused()
{
    const QString path = dir_.filePath(QStringLiteral("untrusted.jpg"));
    writeFile(path, 4096);
    TestHttpServer selfSigned(certs_->selfSignedCertPath(), certs_->selfSignedKeyPath());
    TestHttpServer testAuthoritySigned(certs_->serverCertPath(), certs_->serverKeyPath());
    // Both servers would answer correctly, so a failure can come from nothing but the refused
    // certificate.
    for (TestHttpServer* server : {&selfSigned, &testAuthoritySigned}) {
        server->route("GET", "/geteventsandalbums", TestResponse::json(eventsReply));
        server->route("PUT", "/put", TestResponse::empty(200));
    }

    // The test authority does not make an unrelated self-signed server trusted ...
    LumoraApiClient trusting(selfSigned.baseUrl(), certs_->trustingConfiguration());
    // ... and without it the authority's server is a stranger too ...
    LumoraApiClient plain(testAuthoritySigned.baseUrl());
    // ... and a configuration that switches verification off does not switch it off.
    QSslConfiguration careless = QSslConfiguration::defaultConfiguration();
    // Asks Qt to accept any certificate. The client must still verify, so a careless caller cannot
    // expose the key.
    careless.setPeerVerifyMode(QSslSocket::VerifyNone);
    LumoraApiClient ignoring(selfSigned.baseUrl(), careless);
    for (LumoraApiClient* client : {&trusting, &plain, &ignoring}) {
        const auto fetched = runToOutcome(client->fetchEventsAndAlbums(QStringLiteral("secret")));
        // requestUrl() gives an address on the client's own server, so the PUT meets the same
        // certificate as the fetch.
        const auto put = runToOutcome(client->uploadFileToPresignedUrl(path, client->requestUrl("/put")));
        // The fetch and the storage PUT must each refuse on their own; a check in one of them does
        // not protect the other.
        for (const auto& error : {fetched.errorAs<ServiceError>(), put.errorAs<ServiceError>()}) {
            QVERIFY2(error, qPrintable(errorText(fetched.error) + " / " + errorText(put.error)));
            // Its own kind: no upload gets through such a connection, which the
            // window tells at once.
            QCOMPARE(error->kind(), ErrorKind::serviceUntrusted);
            QCOMPARE(error->value().kind, ErrorKind::serviceUntrusted);
        }
    }
    // The connection is given up during the handshake, before any request is sent, so the key in
    // the fetch and the file in the PUT stay on this side.
    QVERIFY(selfSigned.requests().isEmpty());
    QVERIFY(testAuthoritySigned.requests().isEmpty());
}

namespace {

// Drops the list of events, so that this task has the same type as the storage PUT and both fit
// the conditional expression in the test below. After the await it does not touch the client
// again, which may be gone by then.
QCoro::Task<void> fetchDiscardingEvents(LumoraApiClient& client)
{
    co_await client.fetchEventsAndAlbums(QStringLiteral("k"));
}

} // namespace

void TestLumoraApiClient::destroyingClientMidRequestIsSafe_data()
{
    // Both kinds of request are covered, because each has to end its own waiting task when the
    // client goes.
    QTest::addColumn<bool>("storage");
    QTest::addRow("catalogue request") << false;
    QTest::addRow("storage PUT") << true;
}

void TestLumoraApiClient::destroyingClientMidRequestIsSafe()
{
    QFETCH(bool, storage);
    TestHttpServer server;
    // Neither route answers, so the request is certain to be open when the client is destroyed.
    server.route("GET", "/geteventsandalbums", TestResponse::stall());
    server.route("PUT", "/put", TestResponse::stall());
    const QString path = dir_.filePath(QStringLiteral("abandoned.jpg"));
    writeFile(path, 64 * 1024);
    // Held by pointer, so the test can destroy the client at a chosen moment rather than at the
    // end of the scope.
    auto client = std::make_unique<LumoraApiClient>(server.baseUrl());
    // Starts the operation without waiting for its end. The returned state outlives the client and
    // is where the result is read later.
    const auto pending = startTask(storage ? client->uploadFileToPresignedUrl(path, server.url("/put"))
                                           : fetchDiscardingEvents(*client));
    // Waits for the request to arrive, however slow the machine: it never gets an answer.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);
    // If the task had already ended, destroying the client would test nothing.
    QVERIFY(!pending->finished);
    client.reset();
    // The awaiting task ends with a failure instead of staying suspended (and its
    // frame leaked) forever; nothing fires into the destroyed client.
    QVERIFY(waitUntilFinished(pending, 5s));
    const auto error = pending->errorAs<ServiceError>();
    QVERIFY(error);
    QCOMPARE(error->kind(), ErrorKind::serviceFailed);
    // The message says that the request was given up, so it cannot be mistaken for a failure of
    // the server.
    QVERIFY2(error->message().contains(QLatin1String("abandoned")), qPrintable(error->message()));
    // Lets the event loop run a little longer, so that a late timer or signal aimed at the
    // destroyed client would strike inside this test.
    QTest::qWait(50);
}

QTEST_GUILESS_MAIN(TestLumoraApiClient)
#include "lumora_api_client_test.moc"
