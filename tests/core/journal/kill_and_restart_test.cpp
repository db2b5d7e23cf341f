// The whole promise, from outside: 30 files dropped into a watched folder, the process
// that uploads them killed with SIGKILL in the middle, a new process started on the
// same journal: every file arrives confirmed at the local service with its bytes.
// The uploader runs as a child (this test program, in its controller mode) against a
// real journal file, real folder and the bundled service over loopback.

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "core/scanner/polling_scanner.h"
#include "core/settings/settings_repository.h"
#include "dev_service_process.h"
#include "journal_test_support.h"
#include "memory_secret_store.h"
#include "platform/identifiers.h"
#include "run_task.h"
#include "watch_helpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("demo-key-123");
const QString kEvent = QStringLiteral("evt-summer-2024");
constexpr int kFiles = 30;

bool isEmptyJournal(const JournalContents& contents)
{
    return contents.persistent && contents.entries.empty();
}

} // namespace

// Controller mode: watches `watch` with the journal at `journal`, prints "watching" once
// started and "accepted N" whenever the queue holds N items.
int runControllerChild(const QStringList& args)
{
    const QString dir = args.at(0);
    const QString watch = args.at(1);
    const QUrl service(args.at(2));
    auto preferences = std::make_shared<QSettingsPreferences>(dir + QStringLiteral("/preferences.ini"));
    preferences->setText(SettingsRepository::kWatchFolder, watch);
    preferences->setText(SettingsRepository::kLinkId, kEvent);
    auto secrets = std::make_shared<MemorySecretStore>();
    secrets->entries.insert(ids::kApiKeyEntry, kKey);
    AppController::Dependencies deps;
    deps.platform.preferences = preferences;
    deps.platform.secretStore = secrets;
    deps.platform.clock = std::make_shared<SystemClock>();
    deps.serviceBaseUrl = service;
    deps.journalPath = args.at(3);
    deps.pollInterval = 50ms;
    deps.processingInterval = 50ms;
    deps.readinessRules.photo = ReadinessRule{2s, 3, 0ms, 20ms};
    AppController controller(deps);
    runTask(controller.initialize());
    if (!runTask(controller.startWatching())) {
        return 3;
    }
    // Files dropped before the first poll has ended would count as already there.
    waitForBaseline(controller);
    QTextStream out(stdout);
    out << "watching" << Qt::endl;
    int accepted = 0;
    QObject::connect(&controller, &AppController::changed, [&] {
        const UploadCounters c = controller.counters();
        const int now = c.queued + c.uploading + c.done + c.failed;
        if (now != accepted) {
            accepted = now;
            out << "accepted " << accepted << Qt::endl;
        }
    });
    return QCoreApplication::exec();
}

class TestKillAndRestart : public QObject {
    Q_OBJECT

private:
    static QMap<QString, QByteArray> confirmed(const DevServiceProcess& service)
    {
        QMap<QString, QByteArray> result;
        for (const auto& [name, sha256] : confirmedUploads(service.baseUrl())) {
            result.insert(name, sha256);
        }
        return result;
    }

    void startChild(QProcess& child, const QStringList& args)
    {
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments(QStringList{QStringLiteral("--controller-child")} + args);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
    }

    static bool waitForLine(QProcess& child, const QByteArray& line, int timeoutMs = 20000)
    {
        QByteArray seen;
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (child.canReadLine() || child.waitForReadyRead(100)) {
                while (child.canReadLine()) {
                    if (child.readLine().trimmed() == line) {
                        return true;
                    }
                }
            }
            if (child.state() == QProcess::NotRunning) {
                return false;
            }
        }
        return false;
    }

private Q_SLOTS:
    void killedMidUploadEveryFileArrives()
    {
        // Every storage PUT is held a little, so the kill lands among uploads.
        DevServiceProcess service;
        QVERIFY2(service.start({"--fault", "endpoint=upload,kind=delay,ms=150"}), qPrintable(service.errorText()));
        QTemporaryDir dir;
        const QString watch = dir.filePath(QStringLiteral("watch"));
        QVERIFY(QDir().mkpath(watch));
        const QString journal = dir.filePath(QStringLiteral("state/journal.sqlite"));
        const QStringList args{dir.path(), watch, service.baseUrl().toString(), journal};

        QProcess first;
        startChild(first, args);
        QVERIFY(waitForLine(first, "watching"));
        QMap<QString, QByteArray> expected;
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            QByteArray bytes(20000 + i * 97, '\0');
            for (qsizetype b = 0; b < bytes.size(); ++b) {
                bytes[b] = char((b * 31 + i * 7) & 0xff);
            }
            QFile staging(dir.filePath(name));
            QVERIFY(staging.open(QIODevice::WriteOnly));
            staging.write(bytes);
            staging.close();
            QVERIFY(QFile::rename(staging.fileName(), watch + QLatin1Char('/') + name));
            expected.insert(name, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        }
        QVERIFY(waitForLine(first, "accepted " + QByteArray::number(kFiles)));
        QTest::qWait(int(QRandomGenerator::global()->bounded(200, 1500)));
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(10000));
        const int beforeKill = int(confirmed(service).size());
        QVERIFY2(beforeKill < kFiles, "the kill came after every upload: nothing was tested");

        QProcess second;
        startChild(second, args);
        QVERIFY(waitForLine(second, "watching"));
        QTRY_COMPARE_WITH_TIMEOUT(confirmed(service).size(), expected.size(), 60000);
        QCOMPARE(confirmed(service), expected);
        // The last removals reach the file; a look while the child writes finds it
        // busy (not persistent) and looks again.
        QTRY_VERIFY_WITH_TIMEOUT(isEmptyJournal(readJournal(journal)), 30000);
        second.kill();
        QVERIFY(second.waitForFinished(10000));
        QVERIFY(readJournal(journal).entries.empty());
        qInfo("confirmed before the kill: %d of %d", beforeKill, kFiles);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 6 && QByteArray(argv[1]) == "--controller-child") {
        return runControllerChild(QCoreApplication::arguments().mid(2));
    }
    TestKillAndRestart test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "kill_and_restart_test.moc"
