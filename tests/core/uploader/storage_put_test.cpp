// What the storage PUT sends and what it refuses to send: the declared media type,
// the file's bytes with their length and the URL's bytes unchanged, directly, through
// a proxy or past an address that never answers; and nothing at all for a file it
// must not or cannot read, an unusable URL or a header it would have to forge.

#include "core/uploader/lumora_api_client.h"
#include "core/uploader/service_error.h"
#include "core/error.h"
#include "platform/system_error.h"

#include "core/uploader/storage_upload.h"

#include "dev_service_process.h"
#include "loopback_proxy.h"
#include "privileges.h"
#include "scoped_env.h"
#include "task_runner.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray uploadUrlReply(const QString& url)
{
    return QJsonDocument(QJsonObject{{"uploadUrl", url}, {"confirmationId", "c"}}).toJson();
}

// A port on 127.0.0.1 where connection attempts are never answered, the way a broken
// route looks: a listening socket whose queue is full, so the kernel drops every
// further SYN.
class BlackHole {
public:
    explicit BlackHole(quint16 port)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 0) != 0) {
            return;
        }
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            fillers_.push_back(filler);
        }
        QTest::qWait(100);
        ok_ = true;
    }
    ~BlackHole()
    {
        for (const int fd : fillers_) {
            ::close(fd);
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    bool ok() const { return ok_; }

private:
    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    int listener_ = -1;
    std::vector<int> fillers_;
    bool ok_ = false;
};

// A storage host on 127.0.0.1 that answers as soon as it has read the request head,
// before the body, then reads (and counts) whatever else arrives until the client
// closes: a refusal of a bad signature, or an acceptance that cannot be honest.
class EarlyReplyServer {
public:
    explicit EarlyReplyServer(QByteArray reply)
        : reply_(std::move(reply))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~EarlyReplyServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    EarlyReplyServer(const EarlyReplyServer&) = delete;
    EarlyReplyServer& operator=(const EarlyReplyServer&) = delete;

    quint16 port() const { return port_; }
    qint64 bodyBytesRead() const { return bodyBytes_; }

private:
    void serve()
    {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        const int small = 64 * 1024;
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        QByteArray received;
        char buffer[64 * 1024];
        ssize_t got = 0;
        while (!received.contains("\r\n\r\n") && (got = ::recv(client, buffer, sizeof(buffer), 0)) > 0) {
            received.append(buffer, got);
        }
        bodyBytes_ = received.size() - (received.indexOf("\r\n\r\n") + 4);
        ::send(client, reply_.constData(), size_t(reply_.size()), MSG_NOSIGNAL);
        // Reads slowly, the way a busy host would, until the client gives up the body.
        const timeval wait{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        while ((got = ::recv(client, buffer, sizeof(buffer), 0)) > 0) {
            bodyBytes_ += got;
            std::this_thread::sleep_for(1ms);
        }
        ::close(client);
    }

    QByteArray reply_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<qint64> bodyBytes_{0};
};

} // namespace

class TestStoragePut : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void contentTypeChoice_data();
    void contentTypeChoice();
    void putStreamsFileWithLength();
    void controlCharactersInContentTypeSendNothing();
    void unreadableFileSendsNothing();
    void deniedFileNamesPathAccess();
    void deniedAccessProbe();
    void nonHttpUploadUrlRefused();
    void onlyPlainFilesAreSent_data();
    void onlyPlainFilesAreSent();
    void fileShrinkingDuringUploadFails();

    void storageUrlChecks_data();
    void storageUrlChecks();
    void failureKindOfLibcurlResults_data();
    void failureKindOfLibcurlResults();
    void refusedUploadUrlsSendNothing_data();
    void refusedUploadUrlsSendNothing();
    void presignedUrlArrivesByteForByte();
    void presignedUrlArrivesByteForByteAtTheLocalService();
    void firstAddressBlackHolesSecondServes();
    void unansweredConnectTimesOut();
    void earlyReplies_data();
    void earlyReplies();
    void uploadThroughTheSystemProxy_data();
    void uploadThroughTheSystemProxy();

private:
    QTemporaryDir dir_;
};

void TestStoragePut::contentTypeChoice_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    const QString storage = QStringLiteral("https://storage.example/b/k");
    QTest::addRow("URL parameter wins over .png") << "/p/a.png" << storage + "?Content-Type=image%2Fjpeg" << "image/jpeg";
    QTest::addRow("parameter among others") << "/p/a.png" << storage + "?X-Sig=1&Content-Type=image/jpeg&b=2"
                                           << "image/jpeg";
    QTest::addRow("plus is a blank") << "/p/a.bin" << storage + "?Content-Type=text/plain;+charset%3Dutf-8"
                                    << "text/plain; charset=utf-8";
    QTest::addRow("empty parameter kept") << "/p/a.png" << storage + "?Content-Type=" << "";
    QTest::addRow("name must match exactly") << "/p/a.png" << storage + "?content-type=image/jpeg" << "image/png";
    QTest::addRow("jpg") << "/p/a.jpg" << storage << "image/jpeg";
    QTest::addRow("JPEG upper case") << "/p/A.JPEG" << storage << "image/jpeg";
    QTest::addRow("png") << "/p/a.png" << storage << "image/png";
    QTest::addRow("svg") << "/p/a.svg" << storage << "image/svg+xml";
    QTest::addRow("mp4") << "/p/a.mp4" << storage << "video/mp4";
    QTest::addRow("mov") << "/p/clip.MOV" << storage << "video/quicktime";
    QTest::addRow("unknown extension") << "/p/a.zzqq" << storage << "application/octet-stream";
    QTest::addRow("no extension") << "/p.d/file" << storage << "application/octet-stream";
}

void TestStoragePut::contentTypeChoice()
{
    QFETCH(QString, file);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(uploadContentType(file, QUrl(url)), expected);
}

void TestStoragePut::putStreamsFileWithLength()
{
    const QString path = dir_.filePath(QStringLiteral("big.png"));
    writeFile(path, 3 * 1024 * 1024 + 17, 'p');
    TestHttpServer storage;
    storage.route("PUT", "/bucket/big.png", TestResponse::empty(200));
    LumoraApiClient client(QUrl(QStringLiteral("http://127.0.0.1:1")));
    QSignalSpy progress(&client, &LumoraApiClient::uploadProgress);

    const QUrl target = storage.url(QStringLiteral("/bucket/big.png?Content-Type=image%2Fjpeg&sig=abc"));
    const auto outcome = runToOutcome(client.uploadFileToPresignedUrl(path, target));
    QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));

    const QList<RecordedRequest> requests = storage.requests();
    QCOMPARE(requests.size(), 1);
    const RecordedRequest& put = requests[0];
    QCOMPARE(put.method, QByteArray("PUT"));
    QCOMPARE(put.target, QByteArray("/bucket/big.png?Content-Type=image%2Fjpeg&sig=abc"));
    QCOMPARE(put.header("Content-Type"), QByteArray("image/jpeg"));
    QCOMPARE(put.header("Content-Length"), QByteArray::number(3 * 1024 * 1024 + 17));
    QVERIFY(!put.hasHeader("Transfer-Encoding"));
    QVERIFY(!put.hasHeader("Authorization"));
    QVERIFY(!put.hasHeader("X-API-Key"));
    QVERIFY(!put.hasHeader("Cookie"));
    QCOMPARE(put.bodySize, 3 * 1024 * 1024 + 17);
    QVERIFY(put.body == fileBytes(path));

    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toLongLong(), 3 * 1024 * 1024 + 17);
    QCOMPARE(progress.last().at(1).toLongLong(), 3 * 1024 * 1024 + 17);
}

void TestStoragePut::controlCharactersInContentTypeSendNothing()
{
    const QString path = dir_.filePath(QStringLiteral("inject.jpg"));
    writeFile(path, 2048);
    TestHttpServer server;
    const QString url = server.url("/put/1").toString() + "?Content-Type=image/jpeg%0D%0AX-Injected:%201";
    server.route("POST", "/getuploadurl",
                 TestResponse::json(QJsonDocument(QJsonObject{{"uploadUrl", url}, {"confirmationId", "c"}}).toJson()));
    server.route("PUT", "/put/1", TestResponse::empty(200));
    server.route("POST", "/confirmupload", TestResponse::json(R"({"success":true})"));

    for (const char* value : {"image/jpeg%0AX-Injected:1", "image/jpeg%09", "image/jpeg%7F", "image%00/jpeg"}) {
        QVERIFY_THROWS_EXCEPTION(ReplyFormatError,
                                 uploadContentType(path, QUrl("https://s/x?Content-Type=" +
                                                                                QString::fromLatin1(value))));
    }
    LumoraApiClient client(server.baseUrl());
    const auto outcome = runToOutcome(client.uploadLocalFile(path, "k", "e1", std::nullopt, 5));
    const auto error = outcome.errorAs<ReplyFormatError>();
    QVERIFY2(error, qPrintable(errorText(outcome.error)));
    QVERIFY2(error->text().contains("control characters"), qPrintable(error->text()));
    QVERIFY(server.requests("/put/1").isEmpty());
    QVERIFY(server.requests("/confirmupload").isEmpty());
}

void TestStoragePut::unreadableFileSendsNothing()
{
    TestHttpServer storage;
    storage.route("PUT", "/put/1", TestResponse::empty(200));
    LumoraApiClient client(storage.baseUrl());

    const auto missing = runToOutcome(client.uploadFileToPresignedUrl(dir_.filePath("gone.jpg"), storage.url("/put/1")));
    const auto error = missing.errorAs<FileSystemError>();
    QVERIFY2(error, qPrintable(errorText(missing.error)));
    QVERIFY(!error->isAccessDenied());
    QVERIFY2(error->text().contains("gone.jpg"), qPrintable(error->text()));
    QVERIFY(storage.requests().isEmpty());
}

void TestStoragePut::deniedFileNamesPathAccess()
{
    // Root reads everything, so the attempt runs in a child of this test without privileges.
    const QString path = dir_.filePath(QStringLiteral("locked.jpg"));
    writeFile(path, 2048);
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMORA_DENIED_PROBE_FILE"), path);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    test::dropPrivilegesOf(child);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("deniedAccessProbe")});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("PROBE No access to")), qPrintable(output));
}

void TestStoragePut::deniedAccessProbe()
{
    const QString path = qEnvironmentVariable("LUMORA_DENIED_PROBE_FILE");
    if (path.isEmpty()) {
        QSKIP("runs only as the unprivileged child of deniedFileNamesPathAccess");
    }
    LumoraApiClient client(QUrl(QStringLiteral("http://127.0.0.1:1")));
    const auto outcome =
        runToOutcome(client.uploadFileToPresignedUrl(path, QUrl(QStringLiteral("http://127.0.0.1:1/put"))));
    const auto error = outcome.errorAs<FileSystemError>();
    QVERIFY2(error, qPrintable(errorText(outcome.error)));
    QVERIFY(error->isAccessDenied());
    QVERIFY2(error->text().contains(path), qPrintable(error->text()));
    std::printf("PROBE %s\n", qPrintable(error->text()));
}

void TestStoragePut::nonHttpUploadUrlRefused()
{
    const QString path = dir_.filePath(QStringLiteral("source.jpg"));
    writeFile(path, 2048);
    const QString target = dir_.filePath(QStringLiteral("written-by-put.jpg"));
    LumoraApiClient client(QUrl(QStringLiteral("http://127.0.0.1:1")));
    const auto outcome = runToOutcome(client.uploadFileToPresignedUrl(path, QUrl::fromLocalFile(target)));
    QVERIFY2(outcome.errorAs<ReplyFormatError>(), qPrintable(errorText(outcome.error)));
    QVERIFY(!QFile::exists(target));
}

void TestStoragePut::onlyPlainFilesAreSent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("folder") << "folder";
    QTest::addRow("link to a photo") << "link";
    QTest::addRow("FIFO") << "fifo"; // opening it must not wait for a writer
}

void TestStoragePut::onlyPlainFilesAreSent()
{
    QFETCH(QString, kind);
    const QString photo = dir_.filePath(QStringLiteral("real-%1.jpg").arg(kind));
    writeFile(photo, 4096);
    const QString path = dir_.filePath(QStringLiteral("entry-%1.jpg").arg(kind));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(photo, path));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    }
    TestHttpServer storage;
    storage.route("PUT", "/put", TestResponse::empty(200));
    LumoraApiClient client(storage.baseUrl());

    const auto outcome = runToOutcome(client.uploadFileToPresignedUrl(path, storage.url("/put")), 10s);
    QVERIFY(outcome.finished);
    const auto error = outcome.errorAs<FileSystemError>();
    QVERIFY2(error, qPrintable(errorText(outcome.error)));
    QVERIFY2(error->text().contains(path), qPrintable(error->text()));
    QVERIFY(storage.requests().isEmpty());
}

void TestStoragePut::fileShrinkingDuringUploadFails()
{
    // The storage reads slowly, so the file is cut while most of it is still to be sent.
    const QString path = dir_.filePath(QStringLiteral("shrinking.mov"));
    writeFile(path, 24 * 1024 * 1024);
    TestHttpServer storage;
    storage.route("PUT", "/put", TestResponse::empty(200), BodyReading{1ms, std::nullopt});
    LumoraApiClient client(storage.baseUrl());
    bool cut = false;
    connect(&client, &LumoraApiClient::uploadProgress, this, [&](qint64 sent, qint64) {
        if (!cut && sent > 0) {
            cut = true;
            QVERIFY(QFile::resize(path, 512 * 1024));
        }
    });

    const auto outcome = runToOutcome(client.uploadFileToPresignedUrl(path, storage.url("/put")));
    QVERIFY(cut);
    QVERIFY(outcome.finished);
    const auto error = outcome.errorAs<Error>();
    QVERIFY2(error, qPrintable(errorText(outcome.error)));
    QCOMPARE(error->value().kind, ErrorKind::fileShrank);
    QCOMPARE(error->value().path, path);
    QVERIFY2(error->text().contains(QLatin1String("ended after")), qPrintable(error->text()));
    // The storage never saw a whole body.
    for (const RecordedRequest& request : storage.requests("/put")) {
        QVERIFY(request.bodySize < 24 * 1024 * 1024);
    }
}

// The bytes a presigned URL is sent as, and every URL refused before anything is sent.
void TestStoragePut::storageUrlChecks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("serviceBase");
    QTest::addColumn<bool>("accepted");

    const QString loopbackHttp = QStringLiteral("http://127.0.0.1:8787");
    const QString secure = QStringLiteral("https://api.lumora.example");
    const QString signedQuery = QStringLiteral("/b/k.jpg?X-Sig=a%7eb%2Fc%2fd+e~f&Content-Type=image%2Fjpeg");
    QTest::addRow("https, escapes kept as written") << "https://s3.example" + signedQuery << secure << true;
    QTest::addRow("http under loopback http service") << "http://127.0.0.1:9/put" + signedQuery << loopbackHttp << true;
    QTest::addRow("http elsewhere under loopback http service") << "http://storage.example/put" << loopbackHttp << true;
    QTest::addRow("http under localhost service") << "http://127.0.0.1:9/put" << "http://localhost:8787" << true;
    QTest::addRow("http under [::1] service") << "http://[::1]:9/put" << "http://[::1]:8787" << true;
    QTest::addRow("http under https service") << "http://s3.example/put" << secure << false;
    QTest::addRow("loopback http under https service") << "http://127.0.0.1:9/put" << secure << false;
    QTest::addRow("http under remote http service") << "http://s3.example/put" << "http://api.lumora.example" << false;
    QTest::addRow("fragment") << "https://s3.example/put?sig=1#part" << secure << false;
    QTest::addRow("empty fragment") << "https://s3.example/put#" << secure << false;
    QTest::addRow("control byte") << QStringLiteral("https://s3.example/put?sig=1\x01") << secure << false;
    QTest::addRow("line break") << QStringLiteral("https://s3.example/put?sig=1\r\nX-Injected: 1") << secure << false;
    QTest::addRow("tab") << QStringLiteral("https://s3.example/put?a=\tb") << secure << false;
    QTest::addRow("blank") << "https://s3.example/put?a= b" << secure << false;
    QTest::addRow("DEL") << QStringLiteral("https://s3.example/put?a=\x7f") << secure << false;
    QTest::addRow("not ASCII") << QStringLiteral("https://s3.example/f\u00f6to") << secure << false;
    QTest::addRow("user info") << "https://user:pass@s3.example/put" << secure << false;
    QTest::addRow("file URL") << "file:///tmp/x.jpg" << secure << false;
    QTest::addRow("other scheme") << "ftp://s3.example/put" << secure << false;
    QTest::addRow("relative") << "/put?sig=1" << secure << false;
}

void TestStoragePut::storageUrlChecks()
{
    QFETCH(QString, url);
    QFETCH(QString, serviceBase);
    QFETCH(bool, accepted);
    if (accepted) {
        QCOMPARE(storageUrlBytes(url, QUrl(serviceBase)), url.toLatin1());
    } else {
        QVERIFY_THROWS_EXCEPTION(ReplyFormatError, storageUrlBytes(url, QUrl(serviceBase)));
    }
}

void TestStoragePut::failureKindOfLibcurlResults_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<ErrorKind>("kind");

    QTest::addRow("refused") << int(CURLE_COULDNT_CONNECT) << false << ErrorKind::serviceUnreachable;
    QTest::addRow("host not found") << int(CURLE_COULDNT_RESOLVE_HOST) << false << ErrorKind::serviceUnreachable;
    QTest::addRow("proxy not found") << int(CURLE_COULDNT_RESOLVE_PROXY) << false
                                     << ErrorKind::serviceUnreachable;
    QTest::addRow("connect timed out") << int(CURLE_OPERATION_TIMEDOUT) << false << ErrorKind::serviceTimedOut;
    QTest::addRow("timed out once connected") << int(CURLE_OPERATION_TIMEDOUT) << true << ErrorKind::serviceStalled;
    QTest::addRow("untrusted certificate") << int(CURLE_PEER_FAILED_VERIFICATION) << true << ErrorKind::serviceUntrusted;
    QTest::addRow("TLS handshake") << int(CURLE_SSL_CONNECT_ERROR) << true << ErrorKind::serviceUntrusted;
    QTest::addRow("connection reset while sending") << int(CURLE_SEND_ERROR) << true << ErrorKind::serviceFailed;
    QTest::addRow("closed without reply") << int(CURLE_GOT_NOTHING) << true << ErrorKind::serviceFailed;
}

void TestStoragePut::failureKindOfLibcurlResults()
{
    QFETCH(int, code);
    QFETCH(bool, connected);
    QFETCH(ErrorKind, kind);
    QCOMPARE(storageFailureKind(code, connected), kind);
}

void TestStoragePut::refusedUploadUrlsSendNothing_data()
{
    QTest::addColumn<QString>("suffix"); // appended to the storage URL the service hands out
    QTest::addColumn<bool>("secureService");

    QTest::addRow("fragment") << "?sig=1#frag" << false;
    QTest::addRow("control byte") << QStringLiteral("?sig=1\x01") << false;
    QTest::addRow("blank") << "?sig=a b" << false;
    QTest::addRow("http storage under https service") << "?sig=1" << true;
}

void TestStoragePut::refusedUploadUrlsSendNothing()
{
    QFETCH(QString, suffix);
    QFETCH(bool, secureService);
    const QString path = dir_.filePath(QStringLiteral("refused.jpg"));
    writeFile(path, 4096);
    TestCertificates certs;
    TestHttpServer storage;
    storage.route("PUT", "/put", TestResponse::empty(200));
    std::unique_ptr<TestHttpServer> service = secureService
        ? std::make_unique<TestHttpServer>(certs.serverCertPath(), certs.serverKeyPath())
        : std::make_unique<TestHttpServer>();
    service->route("POST", "/getuploadurl", TestResponse::json(uploadUrlReply(storage.url("/put").toString() + suffix)));
    service->route("POST", "/confirmupload", TestResponse::json(R"({"success":true})"));

    LumoraApiClient client(service->baseUrl(), certs.trustingConfiguration());
    const auto outcome = runToOutcome(client.uploadLocalFile(path, "k", "e1", std::nullopt, 5));
    QVERIFY2(outcome.errorAs<ReplyFormatError>(), qPrintable(errorText(outcome.error)));
    QVERIFY(storage.requests().isEmpty());
    QVERIFY(service->requests("/confirmupload").isEmpty());
}

void TestStoragePut::presignedUrlArrivesByteForByte()
{
    const QString path = dir_.filePath(QStringLiteral("bytes.jpg"));
    writeFile(path, 4096);
    TestHttpServer storage;
    storage.route("PUT", "/b/k%7e1.jpg", TestResponse::empty(200));
    storage.route("PUT", "/b/k~1.jpg", TestResponse::empty(200));
    const QByteArray target = "/b/k%7e1.jpg?a=%7e&b=%2F&c=%2f&d=x+y&e=~&f=%3d%3D";
    TestHttpServer service;
    service.route("POST", "/getuploadurl",
                  TestResponse::json(uploadUrlReply(storage.baseUrl().toString() + QString::fromLatin1(target))));
    service.route("POST", "/confirmupload", TestResponse::json(R"({"success":true})"));

    LumoraApiClient client(service.baseUrl());
    const auto outcome = runToOutcome(client.uploadLocalFile(path, "k", "e1", std::nullopt, 5));
    QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
    const QList<RecordedRequest> puts = storage.requests();
    QCOMPARE(puts.size(), 1);
    QCOMPARE(puts[0].target, target);
}

void TestStoragePut::presignedUrlArrivesByteForByteAtTheLocalService()
{
    DevServiceProcess service;
    QVERIFY2(service.start({QStringLiteral("--request-log"), service.requestLogPath()}),
             qPrintable(service.errorText()));
    const QString path = dir_.filePath(QStringLiteral("service.jpg"));
    writeFile(path, 8192);
    LumoraApiClient client(service.baseUrl());
    const auto target = runToOutcome(client.getUploadUrl(QStringLiteral("demo-key-123"), QStringLiteral("evt-wedding"),
                                                         QStringLiteral("service.jpg"), 5, std::nullopt));
    QVERIFY2(!target.error, qPrintable(errorText(target.error)));
    // A signer's own parameters as a real one may write them; the service ignores them.
    const QString extra = QStringLiteral("&x-a=%7e&x-b=%2F&x-c=%2f&x-d=a+b&x-e=~");
    const auto put = runToOutcome(client.uploadFileToPresignedUrl(path, target.value->uploadUrlText + extra));
    QVERIFY2(!put.error, qPrintable(errorText(put.error)));

    QByteArray logged;
    QTRY_VERIFY((logged = fileBytes(service.requestLogPath())).contains("\"method\":\"PUT\""));
    // The log leaves out the service's own "expires" and "sig"; the rest is as sent.
    const QByteArray sent = (target.value->uploadUrlText + extra).toLatin1();
    QByteArrayList kept;
    for (const QByteArray& pair : sent.mid(sent.indexOf('?') + 1).split('&')) {
        if (!pair.startsWith("expires=") && !pair.startsWith("sig=")) {
            kept.append(pair);
        }
    }
    const QByteArray expected = target.value->uploadUrl.path().toLatin1() + "?" + kept.join('&');
    QVERIFY(expected.endsWith(extra.toLatin1()));
    bool found = false;
    for (const QByteArray& line : logged.trimmed().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value("method").toString() == QLatin1String("PUT")) {
            QCOMPARE(entry.value("target").toString().toLatin1(), expected);
            QCOMPARE(entry.value("status").toInt(), 200);
            found = true;
        }
    }
    QVERIFY(found);
}

void TestStoragePut::firstAddressBlackHolesSecondServes()
{
    // "localhost" stands for 127.0.0.1 first, then ::1. The first never answers: the
    // upload must race the second instead of waiting out the first.
    const QString path = dir_.filePath(QStringLiteral("dual.jpg"));
    writeFile(path, 256 * 1024);
    std::unique_ptr<TestHttpServer> storage;
    std::unique_ptr<BlackHole> hole;
    for (int tries = 0; tries < 10 && !(hole && hole->ok()); ++tries) {
        storage = std::make_unique<TestHttpServer>(TestHttpServer::Loopback::ipv6);
        hole = std::make_unique<BlackHole>(storage->port());
    }
    QVERIFY(hole->ok());
    storage->route("PUT", "/put", TestResponse::empty(200));
    LumoraApiClient client(QUrl(QStringLiteral("http://127.0.0.1:1")));
    client.setInactivityLimit(10s);

    QElapsedTimer elapsed;
    elapsed.start();
    const auto outcome = runToOutcome(client.uploadFileToPresignedUrl(
        path, QStringLiteral("http://localhost:%1/put?sig=1").arg(storage->port())));
    QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(storage->requests().size(), 1);
    QCOMPARE(storage->requests().at(0).bodySize, 256 * 1024);
}

void TestStoragePut::unansweredConnectTimesOut()
{
    const quint16 port = TestHttpServer::unusedPort();
    BlackHole hole(port);
    QVERIFY(hole.ok());
    const QString path = dir_.filePath(QStringLiteral("unanswered.jpg"));
    writeFile(path, 4096);
    LumoraApiClient client(QUrl(QStringLiteral("http://127.0.0.1:1")));
    client.setInactivityLimit(500ms);

    QElapsedTimer elapsed;
    elapsed.start();
    const auto outcome =
        runToOutcome(client.uploadFileToPresignedUrl(path, QStringLiteral("http://127.0.0.1:%1/put").arg(port)));
    const auto error = outcome.errorAs<ServiceError>();
    QVERIFY2(error, qPrintable(errorText(outcome.error)));
    QCOMPARE(error->kind(), ErrorKind::serviceTimedOut);
    QVERIFY2(elapsed.elapsed() >= 480 && elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
}

void TestStoragePut::earlyReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status"); // 0: a failure of kind other

    QTest::addRow("refusal stops the send")
        << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 29\r\n\r\n"
                      "{\"error\":\"Invalid signature\"}")
        << 403;
    QTest::addRow("acceptance before the body is a failure")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << 0;
}

void TestStoragePut::earlyReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    constexpr qint64 size = 64 * 1024 * 1024;
    const QString path = dir_.filePath(QStringLiteral("early.mov"));
    writeFile(path, size, 'e');
    EarlyReplyServer storage(reply);
    LumoraApiClient client(QUrl(QStringLiteral("http://127.0.0.1:1")));

    const auto outcome = runToOutcome(
        client.uploadFileToPresignedUrl(path, QStringLiteral("http://127.0.0.1:%1/put").arg(storage.port())));
    const auto error = outcome.errorAs<ServiceError>();
    QVERIFY2(error, qPrintable(errorText(outcome.error)));
    if (status > 0) {
        QVERIFY(isServiceStatus(error->kind()));
        QCOMPARE(error->statusCode(), status);
        QCOMPARE(std::get<QJsonValue>(error->body()).toObject().value("error").toString(),
                 QStringLiteral("Invalid signature"));
    } else {
        QCOMPARE(error->kind(), ErrorKind::serviceFailed);
        QVERIFY2(error->message().contains("before the whole file was sent"), qPrintable(error->message()));
    }
    QFile::remove(path);
    QVERIFY2(storage.bodyBytesRead() < size / 4, qPrintable(QString::number(storage.bodyBytesRead())));
}

void TestStoragePut::uploadThroughTheSystemProxy_data()
{
    QTest::addColumn<bool>("secure");
    QTest::addColumn<bool>("loopbackName"); // the URL names 127.0.0.1: never proxied
    QTest::addRow("http, forwarded") << false << false;
    QTest::addRow("https, tunnelled") << true << false;
    QTest::addRow("loopback storage goes direct") << false << true;
}

void TestStoragePut::uploadThroughTheSystemProxy()
{
    QFETCH(bool, secure);
    QFETCH(bool, loopbackName);
    constexpr qint64 size = 8 * 1024 * 1024 + 5;
    const QString path = dir_.filePath(QStringLiteral("proxied.mp4"));
    writeFile(path, size, 'v');
    TestCertificates certs;
    std::unique_ptr<TestHttpServer> storage = secure
        ? std::make_unique<TestHttpServer>(certs.serverCertPath(), certs.serverKeyPath())
        : std::make_unique<TestHttpServer>();
    storage->route("PUT", "/bucket/proxied.mp4", TestResponse::empty(200));
    LoopbackProxy proxy;
    ScopedEnv httpProxy("http_proxy", proxy.url());
    ScopedEnv httpsProxy("https_proxy", proxy.url());
    ScopedEnv noProxy("no_proxy", QByteArray());
    const bool usedSystem = QNetworkProxyFactory::usesSystemConfiguration();
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    const auto restore = qScopeGuard([usedSystem] { QNetworkProxyFactory::setUseSystemConfiguration(usedSystem); });

    const QString host = loopbackName ? QStringLiteral("127.0.0.1") : QString::fromLatin1(proxiedStorageHost);
    const QString authority = QStringLiteral("%1:%2").arg(host).arg(storage->port());
    const QByteArray target = "/bucket/proxied.mp4?sig=%7e%2f";
    const QString url = (secure ? "https://" : "http://") + authority + QString::fromLatin1(target);
    LumoraApiClient client(QUrl(QStringLiteral("http://127.0.0.1:1")), certs.trustingConfiguration());
    const auto outcome = runToOutcome(client.uploadFileToPresignedUrl(path, url));
    QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));

    const QList<RecordedRequest> puts = storage->requests();
    QCOMPARE(puts.size(), 1);
    QCOMPARE(puts[0].target, target);
    QCOMPARE(puts[0].bodySize, size);
    QVERIFY(puts[0].body == fileBytes(path));
    QVERIFY(!puts[0].hasHeader("Proxy-Authorization"));
    const QList<QByteArray> carried = proxy.requestLines();
    if (loopbackName) {
        QVERIFY(carried.isEmpty());
    } else if (secure) {
        QCOMPARE(carried, QList<QByteArray>{"CONNECT " + authority.toLatin1() + " HTTP/1.1"});
    } else {
        QCOMPARE(carried, QList<QByteArray>{"PUT " + url.toLatin1() + " HTTP/1.1"});
    }
}

QTEST_GUILESS_MAIN(TestStoragePut)
#include "storage_put_test.moc"
