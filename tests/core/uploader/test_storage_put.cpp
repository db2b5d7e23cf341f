// What the storage PUT sends and what it refuses to send: the declared media type,
// the file's bytes with their length, and nothing at all for a file it must not or
// cannot read, an unusable URL or a header it would have to forge.

#include "core/uploader/lumora_api_client.h"
#include "core/uploader/service_error.h"
#include "platform/file_system_error.h"

#include "task_runner.h"
#include "test_http_server.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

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
    QCOMPARE(LumoraApiClient::_uploadContentType(file, QUrl(url)), expected);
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
                                 LumoraApiClient::_uploadContentType(path, QUrl("https://s/x?Content-Type=" +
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
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        QSKIP("setpriv is missing: cannot drop privileges to test a denied file");
    }
    const QString path = dir_.filePath(QStringLiteral("locked.jpg"));
    writeFile(path, 2048);
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUMORA_DENIED_PROBE_FILE"), path);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                 QCoreApplication::applicationFilePath(), QStringLiteral("deniedAccessProbe")});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (geteuid() != 0 && output.contains(QLatin1String("setpriv:"))) {
        QSKIP("cannot drop privileges here");
    }
    QVERIFY2(child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("PROBE PathAccessException")), qPrintable(output));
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
    const auto error = outcome.errorAs<FileSystemError>();
    QVERIFY2(error, qPrintable(errorText(outcome.error)));
    QVERIFY2(error->text().contains(QLatin1String("ended after")) && error->text().contains(path),
             qPrintable(error->text()));
    // The storage never saw a whole body.
    for (const RecordedRequest& request : storage.requests("/put")) {
        QVERIFY(request.bodySize < 24 * 1024 * 1024);
    }
}

QTEST_GUILESS_MAIN(TestStoragePut)
#include "test_storage_put.moc"
