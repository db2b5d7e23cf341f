// Connections outlive the file: a burst of uploads through one client reaches the
// local service over as many connections as there are uploads in flight, not one or
// three per file, and new TLS connections resume the session instead of a full
// handshake where they can. A connection the host closed while idle is made again
// without failing the upload.

#include "core/uploader/lumora_api_client.h"

#include "dev_service_process.h"
#include "task_runner.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <stdexcept>
#include <vector>

using namespace lumora;
using namespace lumora::test;

namespace {

const QString demoKey = QStringLiteral("demo-key-123");
const QString demoEvent = QStringLiteral("evt-summer-2024");

// The uploads of `paths`, all started at once; fails unless each is confirmed.
QCoro::Task<void> uploadTogether(LumoraApiClient* client, QStringList paths)
{
    std::vector<QCoro::Task<bool>> running;
    for (const QString& path : paths) {
        running.push_back(client->uploadLocalFile(path, demoKey, demoEvent, std::nullopt, 1700000000000));
    }
    for (QCoro::Task<bool>& upload : running) {
        const bool confirmed = co_await std::move(upload);
        if (!confirmed) {
            throw std::runtime_error("an upload was not confirmed");
        }
    }
}

// What the service's request log says about the connections its requests came over.
struct ConnectionCount {
    QSet<QString> service; // the JSON requests
    QSet<QString> storage; // the PUTs
    int fullHandshakes = 0;
    int resumedHandshakes = 0;
    int resumedStorageHandshakes = 0;
    int requests = 0;
};

ConnectionCount countConnections(const QString& logPath)
{
    ConnectionCount count;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) {
        return count;
    }
    QSet<QString> seen;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.isEmpty()) {
            continue;
        }
        ++count.requests;
        const QString connection = entry.value(QStringLiteral("tcp")).toString();
        const bool storage = entry.value(QStringLiteral("endpoint")).toString() == QLatin1String("upload");
        (storage ? count.storage : count.service).insert(connection);
        if (!seen.contains(connection)) {
            seen.insert(connection);
            const QString tls = entry.value(QStringLiteral("tls")).toString();
            count.fullHandshakes += tls == QLatin1String("full") ? 1 : 0;
            count.resumedHandshakes += tls == QLatin1String("resumed") ? 1 : 0;
            count.resumedStorageHandshakes += storage && tls == QLatin1String("resumed") ? 1 : 0;
        }
    }
    return count;
}

// Connections of this process to `port` that the other side has closed (CLOSE_WAIT).
int closedByPeer(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray remote = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int found = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[2].endsWith(remote) && fields[3] == "08") {
            ++found;
        }
    }
    return found;
}

} // namespace

class TestConnectionReuse : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void burstKeepsConnections_data();
    void burstKeepsConnections();
    void connectionClosedWhileIdleIsMadeAgain();
    void newStorageConnectionResumesTlsSession();

private:
    QTemporaryDir dir_;
};

void TestConnectionReuse::burstKeepsConnections_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("inFlight");
    QTest::addColumn<int>("files");
    QTest::addRow("http, one at a time") << false << 1 << 12;
    QTest::addRow("https, one at a time") << true << 1 << 12;
    QTest::addRow("https, four at a time") << true << 4 << 24;
}

void TestConnectionReuse::burstKeepsConnections()
{
    QFETCH(bool, tls);
    QFETCH(int, inFlight);
    QFETCH(int, files);

    std::unique_ptr<TestCertificates> certs;
    DevServiceProcess service;
    // Idle connections stay open long enough for a slow run (valgrind) too.
    QStringList args{"--keep-alive", "60"};
    if (tls) {
        certs = std::make_unique<TestCertificates>();
        args << "--tls-cert" << certs->serverCertPath() << "--tls-key" << certs->serverKeyPath();
    }
    QVERIFY2(service.start(args, tls), qPrintable(service.errorText()));
    LumoraApiClient client(service.baseUrl(),
                           certs ? std::optional(certs->trustingConfiguration()) : std::nullopt);
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        paths << dir_.filePath(QStringLiteral("%1/IMG_%2.jpg").arg(QTest::currentDataTag()).arg(i));
        writeFile(paths.last(), 96 * 1024 + i, char('a' + i % 26));
    }
    for (int first = 0; first < files; first += inFlight) {
        const auto outcome = runToOutcome(uploadTogether(&client, paths.mid(first, inFlight)));
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.error);
    }

    // The service logs a request once its reply is out: the client may be first.
    QTRY_COMPARE(countConnections(service.requestLogPath()).requests, 3 * files);
    const ConnectionCount count = countConnections(service.requestLogPath());
    // One per upload in flight at most, for the PUTs and for the service's requests
    // alike: a new connection per file would be `files` of each.
    QVERIFY2(count.storage.size() <= inFlight,
             qPrintable(QStringLiteral("%1 storage connections for %2 files").arg(count.storage.size()).arg(files)));
    QVERIFY2(count.service.size() <= inFlight,
             qPrintable(QStringLiteral("%1 service connections for %2 files").arg(count.service.size()).arg(files)));
    if (tls) {
        QCOMPARE(count.fullHandshakes + count.resumedHandshakes, count.storage.size() + count.service.size());
    } else {
        QCOMPARE(count.fullHandshakes + count.resumedHandshakes, 0);
    }
}

void TestConnectionReuse::connectionClosedWhileIdleIsMadeAgain()
{
    // This server closes a connection after one idle second.
    TestHttpServer storage;
    storage.route("PUT", "/u", TestResponse::empty(200));
    const QString path = dir_.filePath(QStringLiteral("idle/IMG_1.jpg"));
    writeFile(path, 200 * 1024, 'i');
    LumoraApiClient client(QUrl(QStringLiteral("http://127.0.0.1:9")));

    const auto first = runToOutcome(client.uploadFileToPresignedUrl(path, storage.url(QStringLiteral("/u?n=1"))));
    QVERIFY(first.finished);
    QVERIFY(!first.error);
    // The kept connection is now closed at the other end.
    QTRY_VERIFY_WITH_TIMEOUT(closedByPeer(storage.port()) > 0, 10000);

    const auto second = runToOutcome(client.uploadFileToPresignedUrl(path, storage.url(QStringLiteral("/u?n=2"))));
    QVERIFY(second.finished);
    QVERIFY(!second.error);
    const QList<RecordedRequest> puts = storage.requests(QByteArrayLiteral("/u"));
    QCOMPARE(puts.size(), 2);
    QCOMPARE(puts[1].target, QByteArray("/u?n=2"));
    QCOMPARE(puts[1].bodySize, qint64(200 * 1024));
}

void TestConnectionReuse::newStorageConnectionResumesTlsSession()
{
    TestCertificates certs;
    DevServiceProcess service;
    QVERIFY2(service.start({"--tls-cert", certs.serverCertPath(), "--tls-key", certs.serverKeyPath(), "--keep-alive",
                            "1"},
                           true),
             qPrintable(service.errorText()));
    LumoraApiClient client(service.baseUrl(), certs.trustingConfiguration());
    const QString first = dir_.filePath(QStringLiteral("resume/IMG_1.jpg"));
    const QString second = dir_.filePath(QStringLiteral("resume/IMG_2.jpg"));
    writeFile(first, 64 * 1024, '1');
    writeFile(second, 64 * 1024, '2');

    const auto before = runToOutcome(uploadTogether(&client, {first}));
    QVERIFY(before.finished);
    QVERIFY(!before.error);
    // The service has closed the idle connections (the PUT's lingers half-closed until
    // libcurl looks at it again; Qt closes its own at once).
    QTRY_VERIFY_WITH_TIMEOUT(closedByPeer(quint16(service.port())) >= 1, 10000);
    const auto after = runToOutcome(uploadTogether(&client, {second}));
    QVERIFY(after.finished);
    QVERIFY(!after.error);

    QTRY_COMPARE(countConnections(service.requestLogPath()).requests, 6);
    const ConnectionCount count = countConnections(service.requestLogPath());
    QCOMPARE(count.storage.size(), 2);
    // The second PUT's connection took up the first one's TLS session.
    QVERIFY2(count.resumedStorageHandshakes == 1,
             qPrintable(QStringLiteral("%1 full, %2 resumed").arg(count.fullHandshakes).arg(count.resumedHandshakes)));
}

QTEST_GUILESS_MAIN(TestConnectionReuse)
#include "connection_reuse_test.moc"
