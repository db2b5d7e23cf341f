// The API key stays secret: after whole sessions (migration of older settings, setup,
// uploads, failures with 401/403 replies and error texts) it is found in no file under
// the user's folders, in no error text, in no request to the storage host and in
// nothing the application prints. A secret store that cannot be used keeps the key in
// memory only, and the controller says so.
//
// TLS: a service whose certificate the client does not trust is refused; the client's
// own test (TestLumoraApiClient::untrustedServerRefused) covers the client, the case
// here covers the pipeline and that the key never reaches such a server.

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "core/scanner/polling_scanner.h"
#include "core/settings/settings_repository.h"
#include "core/uploader/lumora_api_client.h"
#include "core/uploader/service_error.h"
#include "dev_service_process.h"
#include "platform/identifiers.h"
#include "run_task.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "test_support.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QUuid>
#include <QtTest>

#include <atomic>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

const QString kEvent = QStringLiteral("evt-summer-2024");

// Made per run, so nothing on the machine can contain them by chance.
const QString kKey = QStringLiteral("sk-live-") + QUuid::createUuid().toString(QUuid::Id128);
const QString kDisabledKey = QStringLiteral("sk-off-") + QUuid::createUuid().toString(QUuid::Id128);
const QString kUnknownKey = QStringLiteral("sk-unknown-") + QUuid::createUuid().toString(QUuid::Id128);

QTemporaryDir* userHome = nullptr; // HOME and XDG_* of this process, set before anything runs

QStringList capturedMessages;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    capturedMessages << message;
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

QStringList allKeys()
{
    return {kKey, kDisabledKey, kUnknownKey};
}

// The texts that contain one of the keys (as UTF-8 or UTF-16).
QStringList containingKey(const QStringList& texts)
{
    QStringList hits;
    for (const QString& text : texts) {
        for (const QString& key : allKeys()) {
            if (text.contains(key)) {
                hits << text;
            }
        }
    }
    return hits;
}

QStringList filesContainingKey(const QString& root)
{
    QStringList hits;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            hits << path + QStringLiteral(" (unreadable)");
            continue;
        }
        const QByteArray bytes = file.readAll();
        for (const QString& key : allKeys()) {
            const QByteArray utf16(reinterpret_cast<const char*>(key.utf16()), key.size() * 2);
            if (bytes.contains(key.toUtf8()) || bytes.contains(utf16)) {
                hits << path;
            }
        }
    }
    return hits;
}

// Runs the upload pipeline until `done`, moving the clock past every retry wait.
bool driveUntil(AppController& controller, FakeClock& clock, const std::function<bool()>& done)
{
    QDeadlineTimer deadline(60s);
    while (!done() && !deadline.hasExpired()) {
        QTest::qWait(50);
        const UploadCounters counters = controller.counters();
        if (counters.queued == 0 && counters.uploading == 0 && counters.failed > 0) {
            clock.advance(30min);
        }
    }
    return done();
}

void dropFile(const QString& folder, const QString& name, qint64 size, char fill)
{
    const QString staged = folder + QStringLiteral("/../staged-") + name;
    writeFile(staged, size, fill);
    if (!QFile::rename(staged, folder + QLatin1Char('/') + name)) {
        qFatal("cannot move %s into place", qPrintable(name));
    }
}

} // namespace

class TestSecrets : public QObject {
    Q_OBJECT

private:
    QStringList errorTexts_; // every lastError and errorCode seen

    void recordErrors(AppController& controller)
    {
        connect(&controller, &AppController::changed, this, [this, &controller] {
            if (controller.errorCode()) {
                errorTexts_ << controller.errorCode()->describe();
            }
            for (const UploadQueueItem& item : controller.recentItems()) {
                if (item.lastError) {
                    errorTexts_ << item.lastError->describe();
                }
            }
        });
    }

    static void waitForBaseline(AppController& controller)
    {
        auto* scanner = controller.findChild<PollingScanner*>();
        QTRY_VERIFY_WITH_TIMEOUT(scanner->isBaselineDone(), 10000);
    }

    static AppController::Dependencies quickDependencies(const ControllerFixture& fixture, QUrl baseUrl)
    {
        AppController::Dependencies deps = fixture.dependencies(std::move(baseUrl));
        deps.inactivityLimit = 3s;
        return deps;
    }

private Q_SLOTS:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(captureMessage);
    }

    void init()
    {
        errorTexts_.clear();
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(previousHandler);
        QVERIFY2(containingKey(capturedMessages).isEmpty(), qPrintable(containingKey(capturedMessages).join('\n')));
        QVERIFY2(filesContainingKey(userHome->path()).isEmpty(), qPrintable(filesContainingKey(userHome->path()).join('\n')));
    }

    void sessionWithMigrationUploadsAndFailures();
    void keyEchoedByServiceStaysOutOfErrorsAndStorage();
    void untrustedServiceGetsNoRequest();
    void unavailableSecretStoreKeepsKeyInMemoryOnly();
    void applicationPrintsNoKey();
};

void TestSecrets::sessionWithMigrationUploadsAndFailures()
{
    // The service knows an active and a disabled key; a few faults on the way.
    QTemporaryDir serviceConfig;
    const QString keysFile = serviceConfig.filePath(QStringLiteral("keys"));
    {
        QFile keys(keysFile);
        QVERIFY(keys.open(QIODevice::WriteOnly));
        keys.write((kKey + QStringLiteral(" active demo\n") + kDisabledKey + QStringLiteral(" disabled\n")).toUtf8());
    }
    DevServiceProcess service;
    QVERIFY2(service.start({"--keys", keysFile, "--fault", "endpoint=getuploadurl,status=401,count=1", "--fault",
                            "endpoint=confirmupload,status=403,count=1", "--fault", "endpoint=upload,kind=reset,count=1"}),
             qPrintable(service.errorText()));

    // Settings of an earlier version: the legacy record and a plain key copy, in the
    // user's real preferences file.
    const QString watch = QDir(userHome->path()).filePath(QStringLiteral("Pictures/incoming"));
    QVERIFY(QDir().mkpath(watch));
    auto preferences = std::make_shared<QSettingsPreferences>();
    preferences->setText(SettingsRepository::kApiKeyBackup, kKey);
    ControllerFixture fixture;
    const QJsonObject legacy{{"watchFolder", watch}, {"linkId", kEvent}, {"includeVideos", false}};
    fixture.secrets->entries.insert(ids::kLegacySettingsEntry, QString::fromUtf8(QJsonDocument(legacy).toJson()));
    AppController::Dependencies deps = quickDependencies(fixture, service.baseUrl());
    deps.platform.preferences = preferences;

    {
        AppController controller(deps);
        recordErrors(controller);
        runTask(controller.initialize());
        QCOMPARE(controller.settings().apiKey, std::optional<QString>(kKey));
        QCOMPARE(controller.settings().watchFolder, std::optional<QString>(watch));
        QCOMPARE(fixture.secrets->entries.value(ids::kApiKeyEntry), kKey);
        QVERIFY(!fixture.secrets->entries.contains(ids::kLegacySettingsEntry));
        QVERIFY(!preferences->contains(SettingsRepository::kApiKeyBackup));

        runTask(controller.saveSettings(controller.settings())); // the setup screen's save
        QVERIFY(controller.apiKeyStoredSecurely());
        QVERIFY(runTask(controller.startWatching()));
        waitForBaseline(controller);
        for (int i = 0; i < 3; ++i) {
            dropFile(watch, QStringLiteral("IMG_%1.jpg").arg(i), 3000 + i, char('a' + i));
            QTest::qWait(150);
        }
        QVERIFY(driveUntil(controller, *fixture.clock, [&] { return controller.counters().done == 3; }));

        // A disabled key: every attempt fails with 403 until the key is fixed.
        AppSettings disabled = controller.settings();
        disabled.apiKey = kDisabledKey;
        runTask(controller.saveSettings(disabled));
        dropFile(watch, QStringLiteral("IMG_disabled.jpg"), 4000, 'd');
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().failed, 1, 10000);
        QVERIFY2(controller.errorCode() && controller.errorCode()->kind == ErrorKind::apiKeyDisabled
                     && controller.errorCode()->code == 403,
                 qPrintable((controller.errorCode() ? controller.errorCode()->describe() : QString())));
        AppSettings fixed = controller.settings();
        fixed.apiKey = kKey;
        runTask(controller.saveSettings(fixed));
        runTask(controller.retryFailedNow());
        QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 4, 10000);
        runTask(controller.pauseWatching());
    }

    // The failures really happened, and none of their texts holds a key.
    QVERIFY(errorTexts_.filter(QStringLiteral("401")).size() > 0);
    QVERIFY(errorTexts_.filter(QStringLiteral("403")).size() > 0);
    QVERIFY2(containingKey(errorTexts_).isEmpty(), qPrintable(containingKey(errorTexts_).join('\n')));

    // Failures of the service client itself.
    LumoraApiClient client(service.baseUrl());
    for (const QString& key : {kDisabledKey, kUnknownKey}) {
        try {
            runTask(client.fetchEventsAndAlbums(key));
            QFAIL("a refused key was accepted");
        } catch (const ServiceError& error) {
            QVERIFY(error.statusCode() == 401 || error.statusCode() == 403);
            QVERIFY2(!error.message().contains(key), qPrintable(error.message()));
        }
    }

    // Nothing reached the storage host with credentials; the service saw them only where due.
    QFile log(service.requestLogPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    int storageRequests = 0;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("endpoint")).toString() == QLatin1String("upload")) {
            ++storageRequests;
            QCOMPARE(entry.value(QStringLiteral("auth")).toString(), QStringLiteral("none"));
        }
        QVERIFY(containingKey({QString::fromUtf8(line)}).isEmpty());
    }
    QVERIFY(storageRequests >= 5);
    QVERIFY2(filesContainingKey(userHome->path()).isEmpty(), qPrintable(filesContainingKey(userHome->path()).join('\n')));
    QVERIFY2(filesContainingKey(service.dataDir()).isEmpty(), qPrintable(filesContainingKey(service.dataDir()).join('\n')));
}

void TestSecrets::keyEchoedByServiceStaysOutOfErrorsAndStorage()
{
    // A careless service that repeats the key in its error replies.
    TestHttpServer storage;
    storage.route("PUT", "/bucket/object", TestResponse::empty(200));
    TestHttpServer api;
    const QByteArray uploadUrl = storage.url(QStringLiteral("/bucket/object?X-Sig=abc&Content-Type=image%2Fjpeg")).toEncoded();
    std::atomic<int> urlRequests{0};
    api.route("POST", "/getuploadurl", [&urlRequests, uploadUrl](const RecordedRequest&) {
        const QByteArray echo = kKey.toUtf8();
        switch (urlRequests++) {
        case 0: return TestResponse::json(R"({"error":"Invalid API key )" + echo + R"("})", 401);
        case 1: return TestResponse::text("Forbidden for " + echo, 403);
        default: return TestResponse::json(R"({"uploadUrl":")" + uploadUrl + R"(","confirmationId":"c-1"})");
        }
    });
    std::atomic<int> confirmRequests{0};
    api.route("POST", "/confirmupload", [&confirmRequests](const RecordedRequest&) {
        if (confirmRequests++ == 0) {
            return TestResponse::json(R"({"error":"key )" + kKey.toUtf8() + R"( is over quota"})", 500);
        }
        return TestResponse::json(R"({"success":true})");
    });

    ControllerFixture fixture;
    const QString watch = fixture.dir.filePath(QStringLiteral("watch"));
    QVERIFY(QDir().mkpath(watch));
    fixture.saveCompleteSetup(watch, kEvent, kKey);
    AppController controller(quickDependencies(fixture, api.baseUrl()));
    recordErrors(controller);
    runTask(controller.initialize());
    QVERIFY(runTask(controller.startWatching()));
    waitForBaseline(controller);
    dropFile(watch, QStringLiteral("echo.jpg"), 2048, 'e');
    QVERIFY(driveUntil(controller, *fixture.clock, [&] { return controller.counters().done == 1; }));
    QCOMPARE(controller.recentItems().first().attempts, 4);
    QVERIFY(errorTexts_.filter(QStringLiteral("401")).size() > 0);
    QVERIFY(errorTexts_.filter(QStringLiteral("403")).size() > 0);
    QVERIFY(errorTexts_.filter(QStringLiteral("500")).size() > 0);
    QVERIFY2(containingKey(errorTexts_).isEmpty(), qPrintable(containingKey(errorTexts_).join('\n')));

    // The reply body keeps what the service said; the readable message does not repeat it.
    LumoraApiClient client(api.baseUrl());
    urlRequests = 0;
    try {
        runTask(client.getUploadUrl(kKey, kEvent, QStringLiteral("x.jpg"), 0, std::nullopt));
        QFAIL("a 401 was taken for success");
    } catch (const ServiceError& error) {
        QCOMPARE(error.statusCode(), std::optional<int>(401));
        QVERIFY(QJsonDocument(std::get<QJsonValue>(error.body()).toObject()).toJson().contains(kKey.toUtf8()));
        QVERIFY2(!error.message().contains(kKey), qPrintable(error.message()));
    }

    // The storage host saw the file and nothing else of the account.
    const QList<RecordedRequest> puts = storage.requests();
    QCOMPARE(puts.size(), 2); // attempts 3 and 4
    for (const RecordedRequest& request : puts) {
        QVERIFY(!request.hasHeader("authorization"));
        QVERIFY(!request.hasHeader("x-api-key"));
        QVERIFY(!request.hasHeader("cookie"));
        QVERIFY(!request.target.contains(kKey.toUtf8()));
        for (const auto& [name, value] : request.headers) {
            QVERIFY2(!value.contains(kKey.toUtf8()), name.constData());
        }
        QCOMPARE(request.bodySize, 2048);
    }
}

void TestSecrets::untrustedServiceGetsNoRequest()
{
    TestCertificates certs;
    DevServiceProcess service;
    QVERIFY2(service.start({"--tls-cert", certs.selfSignedCertPath(), "--tls-key", certs.selfSignedKeyPath()}, true),
             qPrintable(service.errorText()));
    ControllerFixture fixture;
    const QString watch = fixture.dir.filePath(QStringLiteral("watch"));
    QVERIFY(QDir().mkpath(watch));
    fixture.saveCompleteSetup(watch, kEvent, kKey);
    AppController::Dependencies deps = quickDependencies(fixture, service.baseUrl());
    deps.tlsConfiguration = certs.trustingConfiguration(); // trusts the test authority, not this server
    AppController controller(deps);
    runTask(controller.initialize());
    QVERIFY(runTask(controller.startWatching()));
    waitForBaseline(controller);
    dropFile(watch, QStringLiteral("tls.jpg"), 2048, 't');
    QTRY_COMPARE_WITH_TIMEOUT(controller.counters().failed, 1, 10000);
    const UploadQueueItem item = controller.recentItems().first();
    QVERIFY(item.lastError);
    QVERIFY2(!item.lastError->describe().contains(kKey), qPrintable(item.lastError->describe()));
    QCOMPARE(item.attempts, 1);
    // The handshake failed before any request line, so the key never left.
    QFile log(service.requestLogPath());
    QVERIFY(!log.open(QIODevice::ReadOnly) || log.readAll().trimmed().isEmpty());
}

void TestSecrets::unavailableSecretStoreKeepsKeyInMemoryOnly()
{
    ControllerFixture fixture;
    fixture.secrets->failEverything = true;
    const QString watch = fixture.dir.filePath(QStringLiteral("watch"));
    QVERIFY(QDir().mkpath(watch));
    {
        AppController controller(fixture.dependencies());
        runTask(controller.initialize());
        QVERIFY(controller.apiKeyStoredSecurely()); // nothing was refused yet
        AppSettings settings = controller.settings();
        settings.watchFolder = watch;
        settings.apiKey = kKey;
        settings.linkId = kEvent;
        QSignalSpy changed(&controller, &AppController::changed);
        runTask(controller.saveSettings(settings)); // completes normally
        QVERIFY(!changed.isEmpty());
        QVERIFY(!controller.apiKeyStoredSecurely());
        QCOMPARE(controller.settings().apiKey, std::optional<QString>(kKey)); // usable for this run
        QVERIFY(controller.isSetupComplete());
    }
    QVERIFY(filesContainingKey(fixture.dir.path()).isEmpty());
    QVERIFY(!fixture.secrets->entries.contains(ids::kApiKeyEntry));

    // The next run has no key; once the store works again the key is stored.
    AppController next(fixture.dependencies());
    runTask(next.initialize());
    QCOMPARE(next.settings().apiKey, std::nullopt);
    QCOMPARE(next.settings().watchFolder, std::optional<QString>(watch));
    fixture.secrets->failEverything = false;
    AppSettings settings = next.settings();
    settings.apiKey = kKey;
    runTask(next.saveSettings(settings));
    QVERIFY(next.apiKeyStoredSecurely());
    QCOMPARE(fixture.secrets->entries.value(ids::kApiKeyEntry), kKey);
}

void TestSecrets::applicationPrintsNoKey()
{
    // The real program, with a plain key copy of an earlier version in its preferences
    // and no secret service to move it to.
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral(".config"));
    {
        QSettings seeded(config + QStringLiteral("/Lumora/lumora-folder-uploader.conf"), QSettings::IniFormat);
        seeded.setValue(SettingsRepository::kApiKeyBackup, kKey);
        seeded.setValue(SettingsRepository::kWatchFolder, home.path());
        seeded.setValue(SettingsRepository::kLinkId, kEvent);
    }
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    // A runtime folder of its own (outside the home searched below: it holds the
    // program's socket): an uploader running elsewhere in the session would otherwise
    // take this launch as its second and end it at once.
    QTemporaryDir runtime;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(LUMORA_APP_PATH), {});
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
    QTest::qWait(3000);
    QCOMPARE(app.state(), QProcess::Running); // it came up and stayed up
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    const QString output = QString::fromLocal8Bit(app.readAll());
    QVERIFY2(!output.contains(kKey), qPrintable(output));
    // What was captured is what it prints: the console notice of the missing store, as
    // the log line it also writes.
    QVERIFY2(output.contains(QStringLiteral("lumora.shell: Protected secret store unavailable")),
             qPrintable(output.right(2000)));
    // The only file holding the key is the plain copy it found and could not move.
    QCOMPARE(filesContainingKey(home.path()),
             QStringList{config + QStringLiteral("/Lumora/lumora-folder-uploader.conf")});
}

int main(int argc, char** argv)
{
    // The user's folders of this process point into a scratch folder before Qt reads them.
    QTemporaryDir home;
    userHome = &home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral(".cache")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(ids::kOrganization);
    QCoreApplication::setApplicationName(ids::kApplicationName);
    TestSecrets test;
    return QTest::qExec(&test, argc, argv);
}

#include "secrets_test.moc"
