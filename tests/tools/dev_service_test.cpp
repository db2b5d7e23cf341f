// Drives the real lumora-dev-service over loopback HTTP(S).
#include "dev_service_process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslError>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <csignal>
#include <functional>

using lumora::test::DevServiceProcess;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;
// Changes a signed storage URL's query, or the type the body is sent with.
using UrlChange = std::function<void(QUrlQuery& query, QByteArray& type)>;

// The account most tests use. In the catalogue test it sees five events, while "demo-key-456"
// stands for a second account with one event.
const QByteArray demoKey = "demo-key-123";

// The outcome of one request, copied out of the QNetworkReply. Without an HTTP answer `status`
// stays 0, so comparing it with an expected status also catches a broken connection; `error` then
// tells what happened.
struct HttpReply {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;

    // A body that is not a JSON object gives an empty object. Looking up a field in it yields an
    // undefined value, so a later comparison fails instead of crashing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Makes the asynchronous network manager look synchronous: it starts the request, runs a local
// event loop until the reply has finished and returns a copy of what came back. The helpers
// postJson(), put() and arrived() go through here. Header names and values are sent as given, with
// nothing added for authorization.
HttpReply send(QNetworkAccessManager& nam, const QByteArray& verb, const QUrl& url,
               const Headers& headers, const QByteArray& body = {}, QIODevice* device = nullptr)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply* reply = device ? nam.sendCustomRequest(request, verb, device)
                                  : nam.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // abort() makes the reply emit finished(), which ends the loop, so a service that never
    // answers costs 60 seconds and gives an error rather than a hang. The reply is the timer's
    // context object: once it is deleted, the pending call is dropped.
    QTimer::singleShot(60000, reply, &QNetworkReply::abort);
    // With a reply that had finished before this point, no further signal would come to end the
    // loop.
    if (!reply->isFinished()) {
        loop.exec();
    }
    HttpReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.error = reply->error();
    result.errorText = reply->errorString();
    // The reply belongs to the manager and would otherwise live as long as it does. Everything the
    // caller needs has been copied by now.
    reply->deleteLater();
    return result;
}

// Sends compact JSON with the key as a bearer token. An empty `bearerKey` leaves the Authorization
// header out. The key in the body is the caller's business: the service compares the two, so a
// caller normally passes the same key in both places.
HttpReply postJson(QNetworkAccessManager& nam, const QUrl& url, const QJsonObject& body,
                   const QByteArray& bearerKey)
{
    Headers headers{{"Content-Type", "application/json"}};
    if (!bearerKey.isEmpty()) {
        headers.append({"Authorization", "Bearer " + bearerKey});
    }
    return send(nam, "POST", url, headers, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// A request written byte for byte, for what a well-behaved client never sends.
// Returns the raw reply (empty when the server closed without answering).
QByteArray rawRequest(int port, const QByteArray& head, const QByteArray& body, bool closeAfterBody)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(5000)) {
        return {};
    }
    // `head` holds the request line and header lines, each ended by its own CRLF. The CRLF added
    // here is the empty line that closes the head, so a caller that adds one too would push two
    // stray bytes into the body.
    socket.write(head + "\r\n" + body);
    socket.flush();
    // This way out gives up the connection right after the last byte, so no reply is read and the
    // empty result says nothing about success. shortBodyIsNotStored() uses it to break off a
    // transfer halfway.
    if (closeAfterBody) {
        socket.waitForBytesWritten(5000);
        socket.disconnectFromHost();
        return {};
    }
    QByteArray reply;
    // Reading ends when the announced body is complete, when the server closes the connection, or
    // after 5 seconds without data. A reply without a Content-Length line therefore lasts until
    // the close or the timeout, which is why several callers send "Connection: close".
    while (socket.waitForReadyRead(5000)) {
        reply += socket.readAll();
        if (reply.contains("\r\n\r\n")) {
            const auto length = reply.indexOf("Content-Length: ");
            if (length >= 0) {
                const auto end = reply.indexOf("\r\n", length);
                // 16 is the length of "Content-Length: ". With that text at index 50 and the line
                // end at 68, the value is the two characters from index 66.
                const int size = reply.mid(length + 16, end - length - 16).toInt();
                // The reply is complete at the position of the empty line, plus its 4 bytes, plus
                // the body. With the head ending at index 120 and a length of 31, that is 155
                // bytes; less than that means another round of reading.
                if (reply.size() >= reply.indexOf("\r\n\r\n") + 4 + size) {
                    break;
                }
            }
        }
    }
    return reply;
}

// A missing file reads as empty, so a polling check can call this before the service has written
// the file. It also means that an empty result does not prove that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes the three digits after the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 411 Length Required"
// gives 411. No reply, or one that starts differently, gives 0.
int rawStatus(const QByteArray& reply)
{
    return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : 0;
}

// The content differs from run to run. Tests therefore compare what arrived with the returned
// array or a hash computed from it, never with a fixed value.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint32*>(data.data());
    QRandomGenerator::global()->fillRange(words, size / 4);
    return data;
}

// What the service hands out for one file: the signed URL to PUT it to and the id to confirm it
// with afterwards. A default-constructed one, with an invalid URL, means that the request was
// refused.
struct Upload {
    QUrl url;
    QString confirmationId;
};

} // namespace

// The test table stores its cells as QVariant, and addColumn() and QFETCH need the function type
// known to Qt's meta-type system for that. The macro has to stand at global scope, outside the
// namespace above.
Q_DECLARE_METATYPE(UrlChange)

class TestDevService : public QObject {
    Q_OBJECT

private:
    // Without a `service` this means the shared m_service; tests that need their own options or
    // state pass their own process. The path is resolved against the base URL, so the port comes
    // from the running process.
    QUrl url(const QString& path, DevServiceProcess* service = nullptr) const
    {
        return (service ? service : &m_service)->baseUrl().resolved(QUrl(path));
    }

    // Asks for an upload slot with the demo key. On refusal it logs the answer and returns an
    // empty Upload, so a test that needs the slot should check that the URL is valid before going
    // on.
    Upload requestUpload(const QString& fileName, const QString& linkId = "evt-wedding",
                         const QString& albumId = "ceremony", DevServiceProcess* service = nullptr)
    {
        // The last three digits of this time are not zero, so uploadRoundTrip() notices if the
        // milliseconds get lost on the way to the record.
        QJsonObject body{{"apiKey", QString(demoKey)}, {"linkId", linkId}, {"fileName", fileName},
                         {"takenAt", 1700000000123LL}};
        // An empty `albumId` means no album. The field is left out then, because the service
        // answers 400 to an empty string.
        if (!albumId.isEmpty()) {
            body.insert("albumId", albumId);
        }
        const auto reply = postJson(m_nam, url("/getuploadurl", service), body, demoKey);
        if (reply.status != 200) {
            qWarning() << "getuploadurl:" << reply.status << reply.body;
            return {};
        }
        return {QUrl(reply.json().value("uploadUrl").toString()),
                reply.json().value("confirmationId").toString()};
    }

    // The declared type matters: when the URL carries a signed Content-Type, the service refuses a
    // body sent with another one.
    HttpReply put(const QUrl& target, const QByteArray& data, const QByteArray& contentType)
    {
        return send(m_nam, "PUT", target,
                    {{"Content-Type", contentType}, {"Content-Length", QByteArray::number(data.size())}},
                    data);
    }

    // The key goes into both the body and the header, so passing another account's key tests the
    // ownership of the upload and not a mismatch between the two. The tests look at "success" in
    // the reply body, which also tells an upload that has not arrived.
    HttpReply confirm(const QString& confirmationId, const QByteArray& key = demoKey,
                      DevServiceProcess* service = nullptr)
    {
        return postJson(m_nam, url("/confirmupload", service),
                        {{"apiKey", QString(key)}, {"confirmationId", confirmationId}}, key);
    }

    // Reads the service's own list of received uploads. A failed request also gives an empty
    // array, so where emptiness is the expected result the service has to be known to answer.
    QJsonArray arrived(DevServiceProcess* service = nullptr)
    {
        return send(m_nam, "GET", url("/_dev/uploads", service), {}).json().value("uploads").toArray();
    }

    // Finds a record by the upload id, which is the last segment of the URL's path: for
    // "/storage/abc" it is "abc". The service is shared and its list grows from test to test, so a
    // position in it would not do. An empty object means that nothing was recorded for this URL.
    QJsonObject arrivedWithId(const QUrl& uploadUrl)
    {
        const auto id = uploadUrl.path().section('/', -1);
        for (const auto& u : arrived()) {
            if (u.toObject().value("uploadId").toString() == id) {
                return u.toObject();
            }
        }
        return {};
    }

    // One process serves most tests, and its uploads stay from one test to the next. A file name
    // used twice in the same event and album therefore gets a numbered path, which matters when
    // adding tests that check a stored path.
    DevServiceProcess m_service;
    QNetworkAccessManager m_nam;

private Q_SLOTS:
    // Runs once before the other tests. When it fails, Qt Test skips the test functions, so a
    // service that does not start is reported once, with its own error text.
    void initTestCase()
    {
        QVERIFY2(m_service.start(), qPrintable(m_service.errorText()));
    }

    // The same keys are tried in both headers, because the service takes a key from either.
    // `events` counts for the rows that get 200; for the others the error text is compared.
    void catalogue_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("events");

        QTest::addRow("bearer") << QByteArray("Authorization") << "Bearer " + demoKey << 200 << "" << 5;
        QTest::addRow("x-api-key") << QByteArray("X-API-Key") << demoKey << 200 << "" << 5;
        QTest::addRow("second account") << QByteArray("X-API-Key") << QByteArray("demo-key-456") << 200 << "" << 1;
        QTest::addRow("disabled bearer") << QByteArray("Authorization") << QByteArray("Bearer disabled-key")
                                         << 403 << "API key disabled" << 0;
        QTest::addRow("disabled x-api-key") << QByteArray("X-API-Key") << QByteArray("disabled-key") << 403
                                            << "API key disabled" << 0;
        QTest::addRow("unknown bearer") << QByteArray("Authorization") << QByteArray("Bearer nope") << 401
                                        << "Invalid API key" << 0;
        QTest::addRow("unknown x-api-key") << QByteArray("X-API-Key") << QByteArray("nope") << 401
                                           << "Invalid API key" << 0;
        // A bearer header with nothing after the scheme counts as no key and gives 400. A key that
        // is present but unknown gives 401.
        QTest::addRow("empty bearer") << QByteArray("Authorization") << QByteArray("Bearer ") << 400
                                      << "Missing API key" << 0;
        QTest::addRow("no key") << QByteArray("X-Other") << QByteArray("x") << 400 << "Missing API key" << 0;
        // A scheme other than Bearer is refused for the scheme itself, not reported as a missing
        // key.
        QTest::addRow("basic scheme") << QByteArray("Authorization") << QByteArray("Basic ZGVtbw==") << 401
                                      << "Unsupported authorization scheme" << 0;
    }

    void catalogue()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, events);

        const auto reply = send(m_nam, "GET", url("/geteventsandalbums"), {{header, value}});
        QCOMPARE(reply.status, status);
        if (status != 200) {
            // The whole object is compared, so an error reply with any further field fails as
            // well.
            QCOMPARE(reply.json(), (QJsonObject{{"error", error}}));
            return;
        }
        const auto list = reply.json().value("events").toArray();
        QCOMPARE(list.size(), events);
        // Five events identify the demo account. The checks go by position, so the order of the
        // sample events is part of what is expected: the second names its albums "subAlbums", the
        // third has numeric ids, the fourth has no title and the fifth has no albums.
        if (events == 5) {
            // The samples clients must cope with are all there.
            QCOMPARE(list[1].toObject().value("subAlbums").toArray().size(), 2);
            QVERIFY(!list[1].toObject().contains("albums"));
            // QJsonValue compares the type too: the number 17 passes here and the text "17" would
            // not. The row "numeric ids as text" in getUploadUrlChecks_data() sends the same ids
            // back as strings.
            QCOMPARE(list[2].toObject().value("linkId"), QJsonValue(17));
            QCOMPARE(list[2].toObject().value("albums").toArray()[0].toObject().value("id"), QJsonValue(42));
            QVERIFY(!list[3].toObject().contains("title"));
            QVERIFY(!list[4].toObject().contains("albums"));
        }
    }

    // Starts its own service, since the option changes how it answers a valid key. The bearer form
    // gets 401 while the same key in X-API-Key still gets the full catalogue, which is the case a
    // client needs to try the other header.
    void bearerRefusedWhenAsked()
    {
        DevServiceProcess service;
        QVERIFY2(service.start({"--bearer-401"}), qPrintable(service.errorText()));
        const auto bearer = send(m_nam, "GET", url("/geteventsandalbums", &service),
                                 {{"Authorization", "Bearer " + demoKey}});
        QCOMPARE(bearer.status, 401);
        const auto apiKey = send(m_nam, "GET", url("/geteventsandalbums", &service), {{"X-API-Key", demoKey}});
        QCOMPARE(apiKey.status, 200);
        QCOMPARE(apiKey.json().value("events").toArray().size(), 5);
    }

    // Bodies are written as text, not built as JSON objects, so that a row can hold a body that is
    // not JSON. Apart from the one 200, each row breaks a single rule, so that its error text
    // shows which check answered.
    void getUploadUrlChecks_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("bearer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        // The fields common to many rows, without braces: a row adds the opening brace, its own
        // fields and the closing brace. Used alone between braces it gives the row without a
        // linkId.
        const QByteArray ok = R"("apiKey":"demo-key-123","fileName":"a.jpg","takenAt":1700000000000)";
        QTest::addRow("unknown event") << "{" + ok + R"(,"linkId":"evt-none"})" << demoKey << 404 << "Event not found";
        // The event exists but belongs to the first account. The answer is the same as for an
        // unknown event, so a key cannot find out which events others have.
        QTest::addRow("other account's event") << QByteArray(R"({"apiKey":"demo-key-456","fileName":"a.jpg","takenAt":1,"linkId":"evt-wedding"})")
                                               << QByteArray("demo-key-456") << 404 << "Event not found";
        QTest::addRow("unknown album") << "{" + ok + R"(,"linkId":"evt-wedding","albumId":"nope"})" << demoKey << 404 << "Album not found";
        QTest::addRow("album of an event without albums") << "{" + ok + R"(,"linkId":"evt-no-albums","albumId":"ceremony"})" << demoKey << 404 << "Album not found";
        QTest::addRow("empty album id") << "{" + ok + R"(,"linkId":"evt-wedding","albumId":""})" << demoKey << 400
                                        << "albumId must be a non-empty string when present";
        // A number in quotes and, in the next row, 1.5 get the same message: the field has to be a
        // JSON number without a fraction.
        QTest::addRow("takenAt as text") << QByteArray(R"({"apiKey":"demo-key-123","fileName":"a.jpg","takenAt":"1700000000000","linkId":"evt-wedding"})")
                                         << demoKey << 400 << "takenAt must be an integer (milliseconds since 1970-01-01 UTC)";
        QTest::addRow("takenAt fraction") << QByteArray(R"({"apiKey":"demo-key-123","fileName":"a.jpg","takenAt":1.5,"linkId":"evt-wedding"})")
                                          << demoKey << 400 << "takenAt must be an integer (milliseconds since 1970-01-01 UTC)";
        QTest::addRow("no fileName") << QByteArray(R"({"apiKey":"demo-key-123","takenAt":1,"linkId":"evt-wedding"})")
                                     << demoKey << 400 << "fileName must be a non-empty string";
        QTest::addRow("no linkId") << "{" + ok + "}" << demoKey << 400 << "linkId must be a non-empty string";
        QTest::addRow("not JSON") << QByteArray("apiKey=demo-key-123") << demoKey << 400 << "Request body must be a JSON object";
        // Both keys are valid on their own. The refusal comes from the body naming one account and
        // the header another.
        QTest::addRow("header for another key") << "{" + ok + R"(,"linkId":"evt-wedding"})" << QByteArray("demo-key-456")
                                                << 401 << "Authorization header does not match apiKey";
        QTest::addRow("no header") << "{" + ok + R"(,"linkId":"evt-wedding"})" << QByteArray() << 401 << "Missing Authorization header";
        QTest::addRow("disabled key") << QByteArray(R"({"apiKey":"disabled-key","fileName":"a.jpg","takenAt":1,"linkId":"evt-wedding"})")
                                      << QByteArray("disabled-key") << 403 << "API key disabled";
        QTest::addRow("unknown key") << QByteArray(R"({"apiKey":"nope","fileName":"a.jpg","takenAt":1,"linkId":"evt-wedding"})")
                                     << QByteArray("nope") << 401 << "Invalid API key";
        // The catalogue gives this event and album the numeric ids 17 and 42. A client that keeps
        // ids as strings has to be able to send them back.
        QTest::addRow("numeric ids as text") << "{" + ok + R"(,"linkId":"17","albumId":"42"})" << demoKey << 200 << "";
    }

    // Calls send() directly because postJson() can only send a valid JSON object. For the accepted
    // row it checks just that the two fields are there; what they are good for is tested in
    // uploadRoundTrip().
    void getUploadUrlChecks()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, bearer);
        QFETCH(int, status);
        QFETCH(QString, error);

        Headers headers{{"Content-Type", "application/json"}};
        // An empty cell stands for sending no Authorization header, not for an empty one.
        if (!bearer.isEmpty()) {
            headers.append({"Authorization", "Bearer " + bearer});
        }
        const auto reply = send(m_nam, "POST", url("/getuploadurl"), headers, body);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QVERIFY(reply.json().value("uploadUrl").isString());
            QVERIFY(reply.json().value("confirmationId").isString());
        } else {
            QCOMPARE(reply.json().value("error").toString(), error);
        }
    }

    // Follows one file through the whole protocol: request a URL, PUT the bytes, confirm, then
    // look at the record and the stored file. The order matters, because the record's confirmCount
    // at the end depends on the confirmations made before it.
    void uploadRoundTrip()
    {
        const auto upload = requestUpload("IMG_0001.jpg");
        QVERIFY(upload.url.isValid());
        QCOMPARE(upload.url.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(upload.url.port(), m_service.port());
        // The type derived from ".jpg" is part of the signed query. It is compared fully decoded,
        // since the slash may stand in the URL as %2F.
        QCOMPARE(QUrlQuery(upload.url).queryItemValue("Content-Type", QUrl::FullyDecoded),
                 QStringLiteral("image/jpeg"));

        // Nothing has been sent yet, so a confirmation must fail. It must not use up the slot
        // either: the same id is confirmed after the PUT.
        QCOMPARE(confirm(upload.confirmationId).json().value("success"), QJsonValue(false));

        const auto data = randomBytes(3 * 1024 * 1024 + 5);
        const auto reply = put(upload.url, data, "image/jpeg");
        QCOMPARE(reply.status, 200);
        const auto sha = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();

        const auto confirmed = confirm(upload.confirmationId);
        QCOMPARE(confirmed.status, 200);
        QCOMPARE(confirmed.json().value("success"), QJsonValue(true));
        // Confirming again must succeed too, so that a client that lost the first reply can simply
        // repeat the request.
        QCOMPARE(confirm(upload.confirmationId).json().value("success"), QJsonValue(true));
        // Another account cannot confirm (or learn about) this upload.
        QCOMPARE(confirm(upload.confirmationId, "demo-key-456").json().value("success"), QJsonValue(false));
        QCOMPARE(confirm("conf_unknown").json().value("success"), QJsonValue(false));

        const auto record = arrivedWithId(upload.url);
        QCOMPARE(record.value("linkId").toString(), QStringLiteral("evt-wedding"));
        QCOMPARE(record.value("albumId").toString(), QStringLiteral("ceremony"));
        QCOMPARE(record.value("fileName").toString(), QStringLiteral("IMG_0001.jpg"));
        QCOMPARE(record.value("takenAt").toInteger(), 1700000000123LL);
        QCOMPARE(record.value("size").toInteger(), data.size());
        QCOMPARE(record.value("sha256").toString().toLatin1(), sha);
        QCOMPARE(record.value("contentType").toString(), QStringLiteral("image/jpeg"));
        QCOMPARE(record.value("confirmed"), QJsonValue(true));
        // Two confirmations count, both made with the demo key after the PUT. The early one, the
        // one with the other account's key and the one with an unknown id leave the counter alone.
        QCOMPARE(record.value("confirmCount").toInt(), 2);

        // Files are stored under the data folder by event, then album, then name.
        QFile stored(QDir(m_service.dataDir()).filePath("evt-wedding/ceremony/IMG_0001.jpg"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(stored.readAll() == data);

        // A second file of the same name lands beside the first, not over it.
        const auto again = requestUpload("IMG_0001.jpg");
        QCOMPARE(put(again.url, "second", "image/jpeg").status, 200);
        QCOMPARE(arrivedWithId(again.url).value("storedPath").toString(),
                 QStringLiteral("evt-wedding/ceremony/IMG_0001 (2).jpg"));
        // The handle opened above is at its end after readAll(), so it goes back to the start to
        // read the first file again after the second has arrived.
        QVERIFY(stored.seek(0) && stored.readAll() == data);
    }

    // A ".mov" name gets a URL without a Content-Type in its query. The empty album argument
    // leaves albumId out of the request: the record then holds null, and the file lies directly in
    // the event's folder.
    void videoUrlCarriesNoContentType()
    {
        const auto upload = requestUpload("clip.mov", "evt-no-albums", "");
        QVERIFY(!QUrlQuery(upload.url).hasQueryItem("Content-Type"));
        // Without a signed type, any declared type is stored as declared.
        QCOMPARE(put(upload.url, randomBytes(2048), "video/quicktime").status, 200);
        const auto record = arrivedWithId(upload.url);
        QCOMPARE(record.value("albumId"), QJsonValue(QJsonValue::Null));
        QCOMPARE(record.value("storedPath").toString(), QStringLiteral("evt-no-albums/clip.mov"));
        QCOMPARE(record.value("contentType").toString(), QStringLiteral("video/quicktime"));
    }

    // A row holds a function, not a URL, because the signed URL exists only once the test has
    // asked for it. storageRefuses() applies the function to a fresh URL for a ".png" name.
    void storageRefuses_data()
    {
        QTest::addColumn<UrlChange>("change"); // to the signed URL's query and the body's type
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        QTest::addRow("forged signature") << UrlChange([](QUrlQuery& query, QByteArray&) {
            // The first character must change whatever it was: '0' becomes '1' and anything else
            // becomes '0'. Always writing '0' would leave a signature that already starts with it
            // valid.
            auto sig = query.queryItemValue("sig");
            sig[0] = sig[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
            query.removeQueryItem("sig");
            query.addQueryItem("sig", sig);
        }) << 403 << "Signature does not match";
        QTest::addRow("later expiry") << UrlChange([](QUrlQuery& query, QByteArray&) {
            // Moving the expiry one hour later keeps the URL unexpired, so the signature is what
            // has to catch the change.
            const auto later = query.queryItemValue("expires").toLongLong() + 3600;
            query.removeQueryItem("expires");
            query.addQueryItem("expires", QString::number(later));
        }) << 403 << "Signature does not match";
        // Query and body header change together and agree with each other. The type comparison
        // would pass, and just the signature over the original type is left to refuse the request.
        QTest::addRow("other signed type") << UrlChange([](QUrlQuery& query, QByteArray& type) {
            query.removeQueryItem("Content-Type");
            query.addQueryItem("Content-Type", "image%2Fjpeg");
            type = "image/jpeg";
        }) << 403 << "Signature does not match";
        // A missing signature has its own message, distinct from one that is there but wrong.
        QTest::addRow("no signature") << UrlChange([](QUrlQuery& query, QByteArray&) { query.removeQueryItem("sig"); })
                                      << 403 << "Missing or malformed signature";
        // The URL stays untouched and its signature valid; the body's header alone disagrees with
        // the signed image/png.
        QTest::addRow("body of another type") << UrlChange([](QUrlQuery&, QByteArray& type) { type = "image/jpeg"; })
                                              << 403 << "Content-Type does not match the signed one (image/png)";
    }

    // Beyond the status and the message, a refused PUT must leave nothing behind: the confirmation
    // still fails and the upload is not in the list.
    void storageRefuses()
    {
        QFETCH(UrlChange, change);
        QFETCH(int, status);
        QFETCH(QString, error);

        const auto upload = requestUpload("refused.png");
        // QUrlQuery works on a copy of the query, so the changed one has to be put back with
        // setQuery(). `type` starts as the type signed for a ".png" name.
        QUrlQuery query(upload.url);
        QByteArray type = "image/png";
        change(query, type);
        QUrl target = upload.url;
        target.setQuery(query);
        const auto reply = put(target, randomBytes(4096), type);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.json().value("error").toString(), error);
        QCOMPARE(confirm(upload.confirmationId).json().value("success"), QJsonValue(false));
        QVERIFY(arrivedWithId(upload.url).isEmpty());
    }

    // Two ways to send a body without saying how long it is: no length header at all, or chunked
    // coding. In the second body, "6" is the size of the chunk "abcdef" and the "0" chunk ends it.
    void storageNeedsDeclaredLength_data()
    {
        QTest::addColumn<QByteArray>("framing");
        QTest::addColumn<QByteArray>("body");

        QTest::addRow("no length") << QByteArray("Connection: close\r\n") << QByteArray("abcdef");
        QTest::addRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n") << QByteArray("6\r\nabcdef\r\n0\r\n\r\n");
    }

    // Written by hand because QNetworkAccessManager would add a Content-Length for this body. The
    // URL is valid and signed, so the missing length is what leads to the 411.
    void storageNeedsDeclaredLength()
    {
        QFETCH(QByteArray, framing);
        QFETCH(QByteArray, body);

        const auto upload = requestUpload("nolength.jpg");
        // Without scheme and authority the encoded URL is just the path and the signed query, as a
        // request line needs it. Keeping the encoded form matters, since a decoded query would no
        // longer be a proper request target.
        const QByteArray head = "PUT " + upload.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/jpeg\r\n" + framing;
        const auto reply = rawRequest(m_service.port(), head, body, false);
        QCOMPARE(rawStatus(reply), 411);
        QVERIFY(reply.contains("Content-Length required"));
        QCOMPARE(confirm(upload.confirmationId).json().value("success"), QJsonValue(false));
    }

    // Announces 100000 bytes, sends 40000 and closes the connection. The part that arrived must
    // not pass for the file: no record, no stored file and no temporary leftover.
    void shortBodyIsNotStored()
    {
        const auto upload = requestUpload("short.jpg");
        const QByteArray head = "PUT " + upload.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/jpeg\r\n"
                                  "Content-Length: 100000\r\n";
        rawRequest(m_service.port(), head, randomBytes(40000), true);

        const auto path = upload.url.path().toLatin1();
        // The client has hung up and gets no reply, so the request log is where the outcome shows,
        // after a moment. The search text needs these five keys side by side in alphabetical
        // order; a new log key that sorts between them would break the match.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(m_service.requestLogPath())
                                     .contains(R"("bytesReceived":40000,"endpoint":"upload","method":"PUT","path":")"
                                               + path + R"(","status":400)"),
                                 15000);
        QCOMPARE(confirm(upload.confirmationId).json().value("success"), QJsonValue(false));
        QVERIFY(arrivedWithId(upload.url).isEmpty());
        QVERIFY(!QFile::exists(QDir(m_service.dataDir()).filePath("evt-wedding/ceremony/short.jpg")));
        // The service's folder for transfers in progress must be empty again. A test that ran
        // another upload at the same time would disturb this check.
        QVERIFY(QDir(QDir(m_service.dataDir()).filePath(".lumora-dev/tmp")).isEmpty());
    }

    // Pairs of the name a client sends and the path it must get below the data folder. What comes
    // before the last separator is dropped, and a backslash counts as a separator like a slash.
    void namesStayInsideDataFolder_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("storedPath");

        QTest::addRow("parent") << "../escape1.jpg" << "evt-wedding/ceremony/escape1.jpg";
        QTest::addRow("deep parent") << "../../../../../../tmp/escape2.jpg" << "evt-wedding/ceremony/escape2.jpg";
        QTest::addRow("backslashes") << "..\\..\\escape3.jpg" << "evt-wedding/ceremony/escape3.jpg";
        QTest::addRow("absolute") << "/etc/passwd" << "evt-wedding/ceremony/passwd";
        QTest::addRow("only dots") << ".." << "evt-wedding/ceremony/unnamed";
        // Nothing usable is left of this name either, so it becomes "unnamed" as in the row
        // before. That row's file is still there, hence the "(2)": the two rows depend on running
        // in this order.
        QTest::addRow("trailing slash") << "photos/../" << "evt-wedding/ceremony/unnamed (2)";
        // The leading dot goes, so an upload cannot become a hidden file.
        QTest::addRow("hidden") << ".hidden.jpg" << "evt-wedding/ceremony/hidden.jpg";
        // Control characters are removed, whereas the reserved characters two rows below are
        // replaced by underscores.
        QTest::addRow("control characters") << "a\nb\tc.jpg" << "evt-wedding/ceremony/abc.jpg";
        // The slash inside "</i>" is a separator too. What remains is "i>.jpg", and the ">" then
        // becomes an underscore.
        QTest::addRow("markup") << "<i>x</i>.jpg" << "evt-wedding/ceremony/i_.jpg";
        QTest::addRow("reserved characters") << "a:b?c*.jpg" << "evt-wedding/ceremony/a_b_c_.jpg";
    }

    // The record keeps the name exactly as the client sent it, while the path uses the cleaned
    // one. Both are checked, because the original is what a user should recognise.
    void namesStayInsideDataFolder()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, storedPath);

        const auto upload = requestUpload(fileName);
        QVERIFY(upload.url.isValid());
        QCOMPARE(put(upload.url, "payload", "image/jpeg").status, 200);
        const auto record = arrivedWithId(upload.url);
        QCOMPARE(record.value("fileName").toString(), fileName);
        QCOMPARE(record.value("storedPath").toString(), storedPath);

        const QFileInfo stored(QDir(m_service.dataDir()).filePath(record.value("storedPath").toString()));
        // Both sides are made canonical, so a symbolic link in the path of the temporary folder
        // does not upset the comparison. The added slash keeps a neighbour such as "data2" from
        // counting as inside "data".
        QVERIFY(stored.canonicalFilePath().startsWith(QDir(m_service.dataDir()).canonicalPath() + "/"));
        QCOMPARE(readFile(stored.filePath()), QByteArray("payload"));
        // Nothing appeared next to the data folder.
        const QDir work(m_service.workDir());
        // Hidden entries are listed too. A test that puts a file of its own into the shared
        // service's work folder would fail here, unless its name is added to the list.
        for (const auto& entry : work.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            QVERIFY2(QStringList({"data", "port", "requests.log"}).contains(entry), qPrintable(entry));
        }
    }

    // The switch that shows the offline path without root: a refusing service resets
    // every connection attempt, as a stopped one does, and keeps its port.
    void refusesConnectionsOnRequest()
    {
        DevServiceProcess service;
        QVERIFY2(service.start({"--refuse-connections"}), qPrintable(service.errorText()));
        // Each call makes one new connection attempt and closes it again on return.
        // UnknownSocketError stands for "connected" here, so the comparisons below can use one
        // enum for both outcomes.
        const auto connectError = [&service] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(service.port()));
            socket.waitForConnected(5000);
            return socket.state() == QAbstractSocket::ConnectedState ? QAbstractSocket::UnknownSocketError
                                                                      : socket.error();
        };
        QCOMPARE(connectError(), QAbstractSocket::ConnectionRefusedError);

        // SIGUSR2 makes the service accept connections and SIGUSR1 makes it refuse them. A signal
        // takes effect some time after it was sent, so the state is polled, not checked once.
        service.sendSignal(SIGUSR2);
        QTRY_COMPARE(connectError(), QAbstractSocket::UnknownSocketError);
        QCOMPARE(send(m_nam, "GET", url("/_dev/uploads", &service), {}).status, 200);

        service.sendSignal(SIGUSR1);
        QTRY_COMPARE_WITH_TIMEOUT(connectError(), QAbstractSocket::ConnectionRefusedError, 15000);
        service.sendSignal(SIGUSR2);
        QTRY_COMPARE(connectError(), QAbstractSocket::UnknownSocketError);
        // The port number has not been asked for again in a new start: the same process answers on
        // it after refusing twice.
        QCOMPARE(send(m_nam, "GET", url("/_dev/uploads", &service), {}).status, 200);
    }

    // Uses its own service with three faults, each limited by count=1 to the first request at its
    // endpoint. The pattern is the same for all: the first request fails in its own way and the
    // next one goes through, as a retrying client would see it.
    void faultThenSuccess()
    {
        DevServiceProcess service;
        QVERIFY2(service.start({"--fault", "endpoint=getuploadurl,status=500,count=1", "--fault",
                                "endpoint=geteventsandalbums,kind=reset,count=1", "--fault",
                                "endpoint=confirmupload,kind=drop,count=1"}),
                 qPrintable(service.errorText()));

        // A reset connection answers nothing (QNAM would quietly retry the GET).
        const auto reset = rawRequest(service.port(),
                                      "GET /geteventsandalbums HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: " + demoKey
                                          + "\r\n",
                                      {}, false);
        QVERIFY2(reset.isEmpty(), reset.constData());
        // The single reset is used up, so the same request now succeeds.
        QCOMPARE(send(m_nam, "GET", url("/geteventsandalbums", &service), {{"X-API-Key", demoKey}}).status, 200);

        const QJsonObject body{{"apiKey", QString(demoKey)}, {"linkId", "evt-summer-2024"},
                               {"fileName", "a.png"}, {"takenAt", 5}};
        // Posted directly because requestUpload() keeps neither the status nor the body of a
        // refused request.
        const auto failed = postJson(m_nam, url("/getuploadurl", &service), body, demoKey);
        QCOMPARE(failed.status, 500);
        QVERIFY(failed.json().value("error").toString().contains("Injected fault"));
        const auto upload = requestUpload("a.png", "evt-summer-2024", "", &service);
        QVERIFY(upload.url.isValid());
        QCOMPARE(put(upload.url, "png bytes", "image/png").status, 200);

        // The first confirmation takes effect but its reply is cut off.
        const auto dropped = confirm(upload.confirmationId, demoKey, &service);
        QVERIFY(dropped.error != QNetworkReply::NoError);
        const auto retried = confirm(upload.confirmationId, demoKey, &service);
        QCOMPARE(retried.json().value("success"), QJsonValue(true));
        // The two is the proof that the dropped confirmation was counted: had the service
        // forgotten it, the retry would have made it one.
        QCOMPARE(arrived(&service)[0].toObject().value("confirmCount").toInt(), 2);

        // Requests are logged once their reply is out: wait for the last one's line.
        QList<QByteArray> lines;
        QTRY_VERIFY((lines = readFile(service.requestLogPath()).trimmed().split('\n')).size() >= 6);
        // Index 2 is the third request: the reset GET comes first, then the GET that succeeded,
        // then the POST that got the 500. A request added before that POST shifts the index.
        QCOMPARE(QJsonDocument::fromJson(lines[2]).object().value("fault").toString(),
                 QStringLiteral("endpoint=getuploadurl,status=500,count=1"));
    }

    // Runs one upload with the first key and then a catalogue request with the second, so that the
    // log has had a chance to hold both keys and a signed URL. The catalogue request has to stay
    // last, because the checks at the end read the last line.
    void requestLogHoldsNoSecrets()
    {
        const auto upload = requestUpload("logged.jpg");
        QCOMPARE(put(upload.url, "bytes", "image/jpeg").status, 200);
        send(m_nam, "GET", url("/geteventsandalbums"), {{"X-API-Key", "demo-key-456"}});

        // The service logs a request once its reply is out: the client may be first.
        QByteArray text;
        // The assignment inside the condition reads the file again in each round and leaves the
        // final text for the checks below.
        QTRY_VERIFY((text = readFile(m_service.requestLogPath())).trimmed().split('\n').last().contains(
            "/geteventsandalbums"));
        QVERIFY(!text.contains(demoKey));
        QVERIFY(!text.contains("demo-key-456"));
        // The signature and the expiry together would let a reader of the log use the upload URL,
        // so the query must not be logged along with the path.
        QVERIFY(!text.contains(QUrlQuery(upload.url).queryItemValue("sig").toLatin1()));
        QVERIFY(!text.contains("expires="));
        // The log names a key by "sha256:" and the first 12 hex digits of its hash. That is enough
        // to tell which requests came from the same key without writing the key down.
        const auto fingerprint = "sha256:" + QCryptographicHash::hash("demo-key-456", QCryptographicHash::Sha256).toHex().left(12);
        const auto last = QJsonDocument::fromJson(text.trimmed().split('\n').last()).object();
        QCOMPARE(last.value("key").toString().toLatin1(), fingerprint);
        QCOMPARE(last.value("auth").toString(), QStringLiteral("x-api-key"));
        QCOMPARE(last.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(last.value("path").toString(), QStringLiteral("/geteventsandalbums"));
        QCOMPARE(last.value("status").toInt(), 200);
        QVERIFY(!last.value("time").toString().isEmpty());
    }

    // The name holds a slash, so the stored path is a shortened form of it. The page has to show
    // the full original name, with its markup turned into text.
    void overviewPageEscapesNames()
    {
        const auto upload = requestUpload("<script>alert(1)</script>.jpg");
        QCOMPARE(put(upload.url, "x", "image/jpeg").status, 200);
        const auto page = send(m_nam, "GET", url("/"), {});
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("&lt;script&gt;alert(1)&lt;/script&gt;.jpg"));
        QVERIFY(!page.body.contains("<script>"));
        // Event titles come from the sample catalogue and not from a client, and they must be
        // escaped as well.
        QVERIFY(page.body.contains("Wedding of Ana &amp; Ben &lt;3"));
    }

    // Repeats the main steps of the protocol over TLS with a self-signed certificate made on the
    // spot. Without the openssl command the test is skipped, not failed.
    void https()
    {
        const auto openssl = QStandardPaths::findExecutable("openssl");
        if (openssl.isEmpty()) {
            QSKIP("the openssl command is not installed");
        }
        DevServiceProcess service;
        // The work folder is there before start() is called, so certificate and key can be written
        // first and go away with the process object. Being another service's folder, it does not
        // disturb the check in namesStayInsideDataFolder().
        const QString cert = service.workDir() + "/cert.pem";
        const QString key = service.workDir() + "/key.pem";
        QProcess gen;
        // The address also goes into the subjectAltName, because the client checks the certificate
        // against the address it connects to.
        gen.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                            "-out", cert});
        QVERIFY(gen.waitForFinished(60000));
        QCOMPARE(gen.exitCode(), 0);
        QVERIFY2(service.start({"--tls-cert", cert, "--tls-key", key}, true), qPrintable(service.errorText()));

        QFile certFile(cert);
        QVERIFY(certFile.open(QIODevice::ReadOnly));
        // The certificate is added to the process-wide default, which new requests take their TLS
        // settings from. This keeps certificate checking switched on, and send() needs no special
        // case for TLS.
        auto tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromData(certFile.readAll()));
        QSslConfiguration::setDefaultConfiguration(tls);
        // The guard also runs when a failed comparison leaves the test early; otherwise the added
        // certificate would stay in effect for later tests.
        const auto restore = qScopeGuard([] {
            QSslConfiguration::setDefaultConfiguration(QSslConfiguration());
        });
        // A manager of its own keeps the connections and TLS state of this test apart from m_nam.
        QNetworkAccessManager nam;

        const auto events = send(nam, "GET", url("/geteventsandalbums", &service), {{"Authorization", "Bearer " + demoKey}});
        QCOMPARE(events.status, 200);
        const auto urlReply = postJson(nam, url("/getuploadurl", &service),
                                       {{"apiKey", QString(demoKey)}, {"linkId", "evt-summer-2024"},
                                        {"fileName", "tls.jpg"}, {"takenAt", 0}}, demoKey);
        QCOMPARE(urlReply.status, 200);
        const QUrl uploadUrl(urlReply.json().value("uploadUrl").toString());
        // The upload URL has to follow the scheme the service is reached by, or the client would
        // send the file over plain HTTP.
        QCOMPARE(uploadUrl.scheme(), QStringLiteral("https"));
        const auto data = randomBytes(256 * 1024);
        // No Content-Length is given here: Qt derives it from the byte array.
        QCOMPARE(send(nam, "PUT", uploadUrl, {{"Content-Type", "image/jpeg"}}, data).status, 200);
        const auto confirmed = postJson(nam, url("/confirmupload", &service),
                                        {{"apiKey", QString(demoKey)},
                                         {"confirmationId", urlReply.json().value("confirmationId")}}, demoKey);
        QCOMPARE(confirmed.json().value("success"), QJsonValue(true));
        QCOMPARE(arrived(&service)[0].toObject().value("sha256").toString().toLatin1(),
                 QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }

    // The heads lack the Host line and the closing empty line, which the test and rawRequest()
    // add. The rows vary method and path so that the exemption for large bodies turns out to need
    // both: a PUT elsewhere is capped, and so is a POST to a storage path.
    void bodiesAreCappedExceptStoragePut_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        // A length of 1000000000 is only announced. A service that waited for the body before
        // judging it would run into the timeout.
        const QByteArray huge = "Content-Length: 1000000000\r\n";
        QTest::addRow("PUT elsewhere") << "PUT /nothing-here HTTP/1.1\r\n" + huge << 413 << "Request body too large";
        QTest::addRow("GET with a body") << "GET /geteventsandalbums HTTP/1.1\r\nX-API-Key: " + demoKey + "\r\n" + huge
                                         << 413 << "Request body too large";
        QTest::addRow("POST to a storage URL") << "POST /storage/abc HTTP/1.1\r\n" + huge << 413
                                               << "Request body too large";
        QTest::addRow("JSON POST") << "POST /getuploadurl HTTP/1.1\r\nContent-Type: application/json\r\n" + huge
                                   << 413 << "Request body too large";
        // A chunked body gives no length to compare with the cap, so it is refused with 411 and
        // not 413.
        QTest::addRow("chunked PUT elsewhere")
            << QByteArray("PUT /geteventsandalbums HTTP/1.1\r\nTransfer-Encoding: chunked\r\n") << 411
            << "Content-Length required";
        QTest::addRow("chunked POST") << QByteArray("POST /confirmupload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n")
                                      << 411 << "Content-Length required";
    }

    void bodiesAreCappedExceptStoragePut()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        QFETCH(QString, error);

        // Only the head is sent: the answer must come before the body is read.
        QElapsedTimer clock;
        clock.start();
        const auto reply = rawRequest(m_service.port(), head + "Host: 127.0.0.1\r\n", {}, false);
        QCOMPARE(rawStatus(reply), status);
        QVERIFY2(reply.contains(error.toUtf8()), reply.constData());
        // rawRequest() gives up after 5000 ms of silence, so a time below 4000 ms shows that the
        // answer and the end of the reply came by themselves.
        QVERIFY2(clock.elapsed() < 4000, "answered only after the read timeout");

        // The storage PUT alone takes a body beyond the cap, and streams it.
        const auto upload = requestUpload("large.jpg");
        const auto data = randomBytes(1024 * 1024);
        QCOMPARE(put(upload.url, data, "image/jpeg").status, 200);
        QCOMPARE(arrivedWithId(upload.url).value("size").toInt(), data.size());
    }

    // The service answers just to names that are its own, which keeps a web page from reaching it
    // through a foreign name that resolves to loopback. Such requests get 421. `storage` repeats
    // the check on the PUT, which has a path of its own through the service.
    void hostHeaderIsChecked_data()
    {
        QTest::addColumn<QByteArray>("hostLines"); // %1 stands for the port
        QTest::addColumn<bool>("storage");         // the storage PUT rather than the catalogue
        QTest::addColumn<int>("status");

        QTest::addRow("loopback address and port") << QByteArray("Host: 127.0.0.1:%1\r\n") << false << 200;
        QTest::addRow("loopback address alone") << QByteArray("Host: 127.0.0.1\r\n") << false << 200;
        QTest::addRow("localhost") << QByteArray("Host: localhost:%1\r\n") << false << 200;
        // Host names are compared without regard to case, and the port may be left out.
        QTest::addRow("localhost in capitals") << QByteArray("Host: LOCALHOST\r\n") << false << 200;
        QTest::addRow("IPv6 loopback") << QByteArray("Host: [::1]:%1\r\n") << false << 200;
        QTest::addRow("storage PUT on loopback") << QByteArray("Host: 127.0.0.1:%1\r\n") << true << 200;
        QTest::addRow("rebound name") << QByteArray("Host: attacker.example:%1\r\n") << false << 421;
        QTest::addRow("rebound name alone") << QByteArray("Host: attacker.example\r\n") << false << 421;
        QTest::addRow("rebound name, storage PUT") << QByteArray("Host: attacker.example:%1\r\n") << true << 421;
        // A port that is given has to be the service's own, even with the right address.
        QTest::addRow("loopback with another port") << QByteArray("Host: 127.0.0.1:1\r\n") << false << 421;
        // An IPv6 address needs its brackets in a Host header, since the colons could otherwise be
        // taken for a port.
        QTest::addRow("IPv6 without brackets") << QByteArray("Host: ::1\r\n") << false << 421;
        // The name has to match as a whole; beginning with "localhost" is not enough.
        QTest::addRow("loopback name as a prefix") << QByteArray("Host: localhost.attacker.example\r\n") << false << 421;
        // The first header alone would be accepted. Two of them leave open which one counts, so
        // the request is refused.
        QTest::addRow("two Host headers") << QByteArray("Host: 127.0.0.1:%1\r\nHost: attacker.example\r\n") << false
                                          << 421;
        // No Host at all is a malformed HTTP/1.1 request, hence 400 and not 421.
        QTest::addRow("no Host header") << QByteArray() << false << 400;
    }

    void hostHeaderIsChecked()
    {
        QFETCH(QByteArray, hostLines);
        QFETCH(bool, storage);
        QFETCH(int, status);

        // Puts the port of the running service in for %1. With port 40123, "Host: localhost:%1"
        // becomes "Host: localhost:40123"; a line without the marker stays as it is.
        const QByteArray host = QString::fromLatin1(hostLines).arg(m_service.port()).toLatin1();
        QByteArray head = "GET /geteventsandalbums HTTP/1.1\r\nX-API-Key: " + demoKey + "\r\n";
        QByteArray body;
        Upload upload;
        if (storage) {
            upload = requestUpload("host.jpg");
            body = "jpeg bytes";
            // The signed URL comes from an ordinary request with a valid Host, so the line under
            // test is the one thing that can make this PUT fail.
            head = "PUT " + upload.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                   + " HTTP/1.1\r\nContent-Type: image/jpeg\r\nContent-Length: "
                   + QByteArray::number(body.size()) + "\r\n";
        }
        const auto reply = rawRequest(m_service.port(), head + host + "Connection: close\r\n", body, false);
        QCOMPARE(rawStatus(reply), status);
        if (storage) {
            // The file must have been recorded exactly when the status is 200: a 421 that still
            // stored the body would fail here.
            QCOMPARE(arrivedWithId(upload.url).isEmpty(), status != 200);
        }
    }

    // A name given with --host-name is one of the service's own (a proxy serves the
    // machine by it); other names still get 421.
    void hostNameOption_data()
    {
        QTest::addColumn<QByteArray>("hostLine"); // %1 stands for the port
        QTest::addColumn<int>("status");

        // The option is given as "Storage.Lumora.Test". One row uses small letters and the next a
        // different mix, so neither side's spelling may matter.
        QTest::addRow("the name and port") << QByteArray("Host: storage.lumora.test:%1\r\n") << 200;
        QTest::addRow("the name in capitals") << QByteArray("Host: STORAGE.Lumora.TEST\r\n") << 200;
        // The port rule of hostHeaderIsChecked_data() holds for added names too.
        QTest::addRow("the name with another port") << QByteArray("Host: storage.lumora.test:1\r\n") << 421;
        QTest::addRow("another name") << QByteArray("Host: attacker.example:%1\r\n") << 421;
    }

    void hostNameOption()
    {
        QFETCH(QByteArray, hostLine);
        QFETCH(int, status);

        // A new service per row, because the name is a start option.
        DevServiceProcess service;
        QVERIFY2(service.start({"--host-name", "Storage.Lumora.Test"}), qPrintable(service.errorText()));
        const QByteArray host = QString::fromLatin1(hostLine).arg(service.port()).toLatin1();
        const QByteArray head = "GET /geteventsandalbums HTTP/1.1\r\nX-API-Key: " + demoKey + "\r\n";
        QCOMPARE(rawStatus(rawRequest(service.port(), head + host + "Connection: close\r\n", {}, false)), status);
    }

    // `listens` says whether the service should come up. An address off loopback needs
    // --allow-remote, and the wildcard addresses count as off loopback because they include the
    // other interfaces.
    void bindAddress_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("listens");

        QTest::addRow("all IPv4 interfaces") << QStringList{"--bind", "0.0.0.0"} << false;
        QTest::addRow("all IPv6 interfaces") << QStringList{"--bind", "::"} << false;
        QTest::addRow("an address off loopback") << QStringList{"--bind", "192.0.2.1"} << false;
        QTest::addRow("a host name") << QStringList{"--bind", "example.invalid"} << false;
        QTest::addRow("another loopback address") << QStringList{"--bind", "127.0.0.2"} << true;
        QTest::addRow("localhost") << QStringList{"--bind", "localhost"} << true;
        QTest::addRow("all interfaces, allowed") << QStringList{"--bind", "0.0.0.0", "--allow-remote"} << true;
    }

    // Runs the program through QProcess directly, since some rows expect it to quit by itself and
    // the exit code and message are what is checked.
    void bindAddress()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, listens);

        QTemporaryDir dir;
        QProcess service;
        service.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the system choose a free port, and the service writes the one it got into
        // the port file. The row's arguments come last.
        service.start(QStringLiteral(LUMORA_DEV_SERVICE_PATH),
                      QStringList{"--port", "0", "--data", dir.filePath("data"), "--print-port-file",
                                  dir.filePath("port"), "--quiet"}
                          + arguments);
        QVERIFY(service.waitForStarted(10000));
        // Stops the process on each way out, including a failed check. The guard is declared after
        // the process, so it runs before the QProcess is destroyed.
        const auto stop = qScopeGuard([&service] {
            service.terminate();
            service.waitForFinished(10000);
        });
        if (!listens) {
            QVERIFY(service.waitForFinished(30000));
            // The refusal has to end the program with status 2, name the option that would allow
            // the address and happen before a port file is written.
            QCOMPARE(service.exitCode(), 2);
            const auto output = service.readAll();
            QVERIFY2(output.contains("is not a loopback address") && output.contains("--allow-remote"),
                     output.constData());
            QVERIFY(!QFile::exists(dir.filePath("port")));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("port")), 30000);
        QCOMPARE(service.state(), QProcess::Running);
        // Listening on all interfaces must not loosen or break the Host check for loopback: a
        // local client is still served.
        if (arguments.contains("0.0.0.0")) {
            const int port = readFile(dir.filePath("port")).trimmed().toInt();
            const auto reply = rawRequest(port,
                                          "GET /geteventsandalbums HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: "
                                              + demoKey + "\r\nConnection: close\r\n",
                                          {}, false);
            QCOMPARE(rawStatus(reply), 200);
        }
    }

    // `putStatus` is 0 where no PUT is made and is not compared then. An expired slot that was
    // never used must be forgotten, so its confirmation gets the same reply as an id that never
    // existed. A file that arrived in time, or began to, keeps its slot.
    void unusedSlotsExpire_data()
    {
        QTest::addColumn<QString>("ttl");
        QTest::addColumn<QString>("use"); // what the client does with its upload URL
        QTest::addColumn<int>("putStatus");
        QTest::addColumn<QJsonObject>("confirmation");

        const QJsonObject unknown{{"success", false}, {"error", "Unknown confirmationId"}};
        const QJsonObject confirmed{{"success", true}};
        QTest::addRow("never used") << "0" << "nothing" << 0 << unknown;
        QTest::addRow("used too late") << "0" << "put" << 403 << unknown;
        QTest::addRow("arrived before it expired") << "1" << "put" << 200 << confirmed;
        QTest::addRow("arriving while it expires") << "1" << "slow put" << 200 << confirmed;
    }

    void unusedSlotsExpire()
    {
        QFETCH(QString, ttl);
        QFETCH(QString, use);
        QFETCH(int, putStatus);
        QFETCH(QJsonObject, confirmation);

        // The lifetime is a start option, so each row has its own service and its own slots.
        DevServiceProcess service;
        QVERIFY2(service.start({"--url-ttl", ttl}), qPrintable(service.errorText()));
        const auto upload = requestUpload("slot.jpg", "evt-wedding", "ceremony", &service);
        QVERIFY(upload.url.isValid());
        const auto data = randomBytes(64 * 1024);
        // Another request for an upload URL sweeps out the expired ones.
        const auto afterExpiry = [&] {
            // 1200 ms outlast the longest lifetime in the table, "1", which is one second.
            QTest::qWait(1200);
            QVERIFY(requestUpload("other.jpg", "evt-wedding", "ceremony", &service).url.isValid());
        };
        if (use == "put") {
            const auto reply = put(upload.url, data, "image/jpeg");
            QCOMPARE(reply.status, putStatus);
            if (putStatus == 403) {
                QCOMPARE(reply.json().value("error").toString(), QStringLiteral("Request has expired"));
            }
            afterExpiry();
        } else if (use == "slow put") {
            // Half the body before the URL expires, the rest after.
            QTcpSocket socket;
            // Writes by hand so that the body can pause: the first 32768 of the 65536 bytes go out
            // while the URL is valid, and the rest after it has expired and another request has
            // swept the slots. The expiry may be applied when the PUT begins, not when it ends.
            socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(service.port()));
            QVERIFY(socket.waitForConnected(5000));
            socket.write("PUT " + upload.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                         + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/jpeg\r\nContent-Length: "
                         + QByteArray::number(data.size()) + "\r\nConnection: close\r\n\r\n"
                         + data.left(data.size() / 2));
            // The first half has to leave before the wait begins, or the PUT would only start once
            // the URL had expired.
            QVERIFY(socket.waitForBytesWritten(5000));
            afterExpiry();
            socket.write(data.mid(data.size() / 2));
            QByteArray reply;
            // Reads until the service closes the connection, which "Connection: close" in the head
            // asks for.
            while (socket.waitForReadyRead(5000)) {
                reply += socket.readAll();
            }
            QCOMPARE(rawStatus(reply), putStatus);
        } else {
            afterExpiry();
        }
        // Comparing the whole object covers both the success flag and the error text, and makes
        // sure a success carries no error.
        QCOMPARE(confirm(upload.confirmationId, demoKey, &service).json(), confirmation);
    }

    // Starts the program without "--quiet", because the line it prints for a request is what is
    // tested. A path comes from the client, and printed raw it could steer the terminal of whoever
    // watches the output.
    void printedPathsAreEscaped()
    {
        QTemporaryDir dir;
        QProcess service;
        service.start(QStringLiteral(LUMORA_DEV_SERVICE_PATH),
                      {"--port", "0", "--data", dir.filePath("data"), "--print-port-file", dir.filePath("port")});
        QVERIFY(service.waitForStarted(10000));
        const auto stop = qScopeGuard([&service] {
            service.terminate();
            service.waitForFinished(10000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("port")), 30000);
        const int port = readFile(dir.filePath("port")).trimmed().toInt();

        // Decoded, this path holds a terminal escape sequence, a bell, a C1 control
        // (CSI as UTF-8), a byte that is not UTF-8 and a backslash.
        rawRequest(port, "GET /a%1B%5B2Jb%07c%C2%9Bd%FFe%5Cf%C3%A9 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n",
                   {}, false);
        QByteArray printed;
        // Reading drains the process's buffer, so the pieces are collected until the request's
        // line with its status is there.
        QTRY_VERIFY_WITH_TIMEOUT((printed += service.readAllStandardOutput()).contains(" 404"), 10000);
        // Traced through: %1B prints as \x1b and the "[" after it stays, %07 as \x07, the C1
        // control as \xc2\x9b, the stray byte as \xff and the backslash as \x5c, so that a printed
        // escape cannot be confused with typed text. The valid letter C3 A9 is printed as it is.
        QVERIFY2(printed.contains("GET /a\\x1b[2Jb\\x07c\\xc2\\x9bd\\xffe\\x5cf\xc3\xa9 404\n"), printed.constData());
        for (const char control : {'\x1b', '\x07', '\x7f'}) {
            QVERIFY(!printed.contains(control));
        }
        QVERIFY(!printed.contains("\xc2\x9b"));
    }

    // Checks that records, confirmations and file names outlive the process. One upload is
    // confirmed before the restart and one is left open, so both states have to be read back from
    // the data folder.
    void uploadsSurviveRestart()
    {
        DevServiceProcess service;
        QVERIFY2(service.start(), qPrintable(service.errorText()));
        const auto kept = requestUpload("kept.jpg", "evt-wedding", "ceremony", &service);
        QCOMPARE(put(kept.url, "first photo", "image/jpeg").status, 200);
        QCOMPARE(confirm(kept.confirmationId, demoKey, &service).json().value("success"), QJsonValue(true));
        const auto pending = requestUpload("pending.png", "evt-summer-2024", "", &service);
        QCOMPARE(put(pending.url, "second photo", "image/png").status, 200);
        // The list before the restart is the yardstick for the one after it. It is taken before
        // the two extra records are written.
        const auto before = arrived(&service);
        QCOMPARE(before.size(), 2);

        // What a crash or another tool may leave next to the records.
        const QDir records(QDir(service.dataDir()).filePath(".lumora-dev/records"));
        QFile broken(records.filePath("broken.json"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{ not json");
        broken.close();
        // This one is valid JSON, but its stored path leads out of the data folder. It must be
        // skipped like the unparsable one, so that the service does not take a foreign file for an
        // upload.
        QFile escaping(records.filePath("escaping.json"));
        QVERIFY(escaping.open(QIODevice::WriteOnly));
        escaping.write(R"({"uploadId":"escaping","linkId":"evt-wedding","storedPath":"../../etc/passwd",)"
                       R"("arrivedAt":"2020-01-01T00:00:00.000Z","fileName":"passwd"})");
        escaping.close();

        // The same object is started again, so the second process finds the data folder the first
        // one left.
        service.stop();
        QVERIFY2(service.start(), qPrintable(service.errorText()));

        // Equality covers content and order, and shows that neither of the two planted records got
        // in.
        QCOMPARE(arrived(&service), before);
        const auto page = send(m_nam, "GET", url("/", &service), {});
        QVERIFY(page.body.contains("kept.jpg"));
        QVERIFY(page.body.contains("pending.png"));
        QVERIFY(!page.body.contains("Nothing has arrived yet"));
        QVERIFY(!page.body.contains("passwd"));
        QVERIFY2(service.output().contains("skipping the unreadable upload record"), "no word of the broken records");

        // Confirmations go on where they were, for the key that asked for the URL only.
        QCOMPARE(confirm(pending.confirmationId, "demo-key-456", &service).json().value("error").toString(),
                 QStringLiteral("Unknown confirmationId"));
        QCOMPARE(confirm(pending.confirmationId, demoKey, &service).json().value("success"), QJsonValue(true));
        QCOMPARE(confirm(kept.confirmationId, demoKey, &service).json().value("success"), QJsonValue(true));
        const auto after = arrived(&service);
        // One confirmation was made before the restart and one after it. A counter that began
        // again would show 1.
        QCOMPARE(after[0].toObject().value("confirmCount").toInt(), 2);
        QCOMPARE(after[1].toObject().value("confirmed").toBool(), true);

        // A later upload of the same name still lands beside the first, never over it.
        const auto again = requestUpload("kept.jpg", "evt-wedding", "ceremony", &service);
        QCOMPARE(put(again.url, "another photo", "image/jpeg").status, 200);
        // The new upload is third in the list. Its "(2)" shows that the name was checked against
        // what lies on disk from the earlier run.
        QCOMPARE(arrived(&service)[2].toObject().value("storedPath").toString(),
                 QStringLiteral("evt-wedding/ceremony/kept (2).jpg"));
        QCOMPARE(readFile(QDir(service.dataDir()).filePath("evt-wedding/ceremony/kept.jpg")), QByteArray("first photo"));
    }

    // Separates three refusals: an unknown path gives 404, a known path with the wrong method 405,
    // and the right method with a body not declared as JSON 415. The last request has a valid key,
    // so authorization is not what stops it.
    void unknownRoutesAnswerJson()
    {
        const auto missing = send(m_nam, "GET", url("/nothing-here"), {});
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.json().value("error").toString(), QStringLiteral("Not found"));
        const auto wrongMethod = send(m_nam, "GET", url("/getuploadurl"), {});
        QCOMPARE(wrongMethod.status, 405);
        const auto wrongType = send(m_nam, "POST", url("/getuploadurl"),
                                    {{"Content-Type", "text/plain"}, {"Authorization", "Bearer " + demoKey}}, "{}");
        QCOMPARE(wrongType.status, 415);
    }
};

// Runs the class with a QCoreApplication, which gives send() its event loop without needing a
// display. The moc file below is included because the Q_OBJECT class is defined in this source and
// not in a header.
QTEST_GUILESS_MAIN(TestDevService)
#include "dev_service_test.moc"
