// One uploader per user, with real processes: a second launch of the program finds
// the running one, asks it to show its window and exits 0, also when that one is too
// busy to answer; a socket file left by a process that died does not stop the next start.

#include "platform/single_instance.h"
#include "privileges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace lumora;
using lumora::test::UnprivilegedScope;

namespace {

// The program's environment: its own home, config and runtime folders.
QProcessEnvironment programEnvironment(const QTemporaryDir& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        env.insert(QString::fromLatin1(name), path);
    }
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QString socketIn(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("lumora-folder-uploader.socket"));
}

void startProgram(QProcess& program, const QTemporaryDir& dir)
{
    program.setProcessEnvironment(programEnvironment(dir));
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(LUMORA_APP_PATH), {});
}

} // namespace

class SingleInstanceTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultNameIsInTheRuntimeFolder()
    {
        QTemporaryDir dir;
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
        const QString name = SingleInstance::defaultServerName();
        qputenv("XDG_RUNTIME_DIR", saved);
        QCOMPARE(name, socketIn(dir));
    }

    // Without a runtime folder anyone could be first to a name in the temporary
    // folder: the socket goes into a folder of this user's alone, never into one that
    // someone else made (or a link they left).
    void withoutRuntimeFolderTheNameIsPrivate_data()
    {
        QTest::addColumn<QString>("taken"); // what is at the temporary folder's name before
        QTest::addRow("nothing") << "";
        QTest::addRow("a folder of another user") << "folder";
        QTest::addRow("a folder open to all") << "open";
        QTest::addRow("a link to elsewhere") << "link";
    }

    void withoutRuntimeFolderTheNameIsPrivate()
    {
        QFETCH(QString, taken);
        QTemporaryDir tmp;
        QTemporaryDir cache;
        const QString expected = tmp.filePath(QStringLiteral("lumora-folder-uploader-%1").arg(::getuid()));
        if (taken == QLatin1String("folder") || taken == QLatin1String("open")) {
            QVERIFY(QDir().mkpath(expected));
            QCOMPARE(::chmod(QFile::encodeName(expected).constData(), 0777), 0);
            if (taken == QLatin1String("folder")) {
                if (::getuid() != 0) {
                    QSKIP("needs root to give a folder to another user");
                }
                QCOMPARE(::chown(QFile::encodeName(expected).constData(), 65534, 65534), 0);
            }
        } else if (taken == QLatin1String("link")) {
            QVERIFY(QFile::link(cache.path(), expected));
        }
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTmp = qgetenv("TMPDIR");
        const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        const QString name = SingleInstance::defaultServerName();
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTmp);
        qputenv("XDG_CACHE_HOME", savedCache);

        const QString folder = QFileInfo(name).path();
        QCOMPARE(QFileInfo(name).fileName(), QStringLiteral("lumora-folder-uploader.socket"));
        if (taken.isEmpty()) {
            QCOMPARE(folder, expected);
        } else {
            QVERIFY2(!name.startsWith(expected + QLatin1Char('/')), qPrintable(name));
            QVERIFY2(name.startsWith(cache.path() + QLatin1Char('/')), qPrintable(name));
        }
        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_uid, ::getuid());
        QCOMPARE(int(status.st_mode & 0777), 0700);
    }

    // A listener of another user (it took the name first) is not handed over to: this
    // launch runs and takes the name.
    void anotherUsersListenerIsNotHandedOver()
    {
        if (!UnprivilegedScope::possible()) {
            QSKIP("needs root to listen as another user");
        }
        QTemporaryDir dir;
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        const QString name = socketIn(dir);
        QLocalServer foreign;
        {
            UnprivilegedScope nobody;
            QVERIFY(nobody.active());
            QVERIFY(foreign.listen(name));
        }
        SingleInstance mine(name);
        QVERIFY(mine.claim(std::chrono::milliseconds(2000)));
        // This launch listens now; a later launch of this user finds it.
        QLocalSocket later;
        later.connectToServer(name);
        QVERIFY(later.waitForConnected(5000));
    }

    // The test is the running uploader; the real program is the second launch.
    void secondLaunchAsksTheRunningOneAndExits()
    {
        QTemporaryDir dir;
        SingleInstance first(socketIn(dir));
        QVERIFY(first.claim());
        QSignalSpy activated(&first, &SingleInstance::activationRequested);

        QProcess second;
        QSignalSpy finished(&second, &QProcess::finished);
        startProgram(second, dir);
        QVERIFY(finished.wait(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(activated.count(), 1);
        // It ended before the stores: nothing was written under its config folder.
        QVERIFY(QDir(dir.filePath("XDG_CONFIG_HOME")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // Both are the real program.
    void secondProgramLeavesTheFirstRunning()
    {
        QTemporaryDir dir;
        QProcess first;
        startProgram(first, dir);
        QVERIFY(first.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketIn(dir)), 20000);

        QProcess second;
        startProgram(second, dir);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QTest::qWait(200);
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        if (!first.waitForFinished(10000)) {
            first.kill();
            first.waitForFinished(5000);
        }
    }

    // One that listens but does not answer (busy starting up) still counts: the
    // second launch must not take its name and start a second uploader.
    void busyInstanceStillCounts()
    {
        QTemporaryDir dir;
        QLocalServer busy;
        QVERIFY(busy.listen(socketIn(dir)));
        QProcess second;
        startProgram(second, dir);
        // Blocking: the busy one's event loop never runs meanwhile.
        QVERIFY2(second.waitForFinished(20000), second.readAll().constData());
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(QFile::exists(socketIn(dir)));
    }

    void firstClaimWins_data()
    {
        QTest::addColumn<bool>("staleFile");
        QTest::addRow("nothing there") << false;
        QTest::addRow("socket file of a process that died") << true;
    }

    void firstClaimWins()
    {
        QFETCH(bool, staleFile);
        QTemporaryDir dir;
        const QString name = socketIn(dir);
        if (staleFile) {
            QLocalServer dead;
            dead.setSocketOptions(QLocalServer::UserAccessOption);
            QVERIFY(dead.listen(name));
            // Closing a server removes its file; a crash does not. Leave a copy behind.
            dead.close();
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        SingleInstance first(name);
        QVERIFY(first.claim(std::chrono::milliseconds(500)));
        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        // The second blocks while it asks; the first answers from its event loop, so
        // the second asks from a process of its own here.
        QProcess program;
        program.setProcessEnvironment(programEnvironment(dir));
        program.start(QStringLiteral(LUMORA_APP_PATH), {});
        QVERIFY(activated.wait(20000));
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
    }
};
QTEST_MAIN(SingleInstanceTest)

#include "single_instance_test.moc"
