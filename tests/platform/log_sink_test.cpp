// The log: lines in the rotated files and on standard error, the rotation itself, the
// rights on what it writes, and the secrets that never reach it.

#include "platform/log_categories.h"
#include "platform/log_redaction.h"
#include "platform/log_sink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace lumora;

namespace {

// A file that cannot be opened reads as empty text, which would satisfy every "does not contain"
// check. Tests that look for absent text therefore also check for some text that must be present.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The folder state/log does not exist yet, so the sink has to make it. The default size is 2 MiB
// for each of five files, far more than the short tests write, so only tests that pass smaller
// limits see a rotation.
LogSink::Options optionsIn(const QTemporaryDir& dir, qint64 maxFileBytes = 2 * 1024 * 1024, int fileCount = 5)
{
    LogSink::Options options;
    options.folder = dir.filePath(QStringLiteral("state/log"));
    options.maxFileBytes = maxFileBytes;
    options.fileCount = fileCount;
    options.toStandardError = false;
    return options;
}

} // namespace

// A Qt message handler is process-wide, so each test installs a sink of its own, and its end gives
// the handler back before the next test. The scratch folder is declared before the sink and so
// outlives it. The tests read the files while the sink is still installed, so a line must be in
// the file once the logging call returns, not held in a buffer.
class LogSinkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void categoryMessagesReachTheFileAsOneLineEach()
    {
        QTemporaryDir dir;
        LogSink sink(optionsIn(dir));
        sink.install();
        qCInfo(logPlatform) << "watching started";
        qCWarning(logPlatform).noquote() << "two\nlines";
        qCDebug(logPlatform) << "not shown without --verbose";

        const QString text = readAll(sink.currentPath());
        // The multiline option lets ^ and $ match at every line of the file, so this one line must
        // fit from its time stamp to its last word, whatever other lines surround it.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} info lumora\.platform: watching started$)"),
                                    QRegularExpression::MultilineOption)
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("warning lumora.platform: two")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("not shown")), qPrintable(text));
    }

    void verboseRulesTurnOnDebug()
    {
        QTemporaryDir dir;
        LogSink sink(optionsIn(dir));
        sink.install();
        QLoggingCategory::setFilterRules(QStringLiteral("lumora.*.debug=true"));
        qCDebug(logPlatform) << "a debug line";
        // Filter rules hold for the whole process. They are cleared before any check that could
        // return early, so debug lines do not stay on for later tests.
        QLoggingCategory::setFilterRules(QString());
        qCDebug(logPlatform) << "off again";
        const QString text = readAll(sink.currentPath());
        QVERIFY2(text.contains(QStringLiteral("debug lumora.platform: a debug line")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("off again")), qPrintable(text));
    }

    void rotatesThroughAFixedNumberOfFiles()
    {
        QTemporaryDir dir;
        const qint64 max = 4096;
        LogSink sink(optionsIn(dir, max, 3));
        sink.install();
        // A line takes 97 bytes: 46 for time, level and category, 50 for the message, one for the
        // line end. If each file is filled as far as 4096 allows, it holds 42 lines; 400 lines
        // fill nine files and leave 22, so 22 + 42 + 42 = 106 remain, just above the 100 asked for
        // below. A longer prefix or message can break that.
        for (int i = 0; i < 400; ++i) {
            qCInfo(logPlatform).noquote() << QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0'))
                                                 + QString(40, QLatin1Char('x'));
        }
        // The count of 3 includes the file being written, so the highest suffix is .2. Comparing
        // the whole list also catches a file left over beyond the limit.
        const QStringList files = QDir(QFileInfo(sink.currentPath()).path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, (QStringList{"lumora-folder-uploader.log", "lumora-folder-uploader.log.1",
                                     "lumora-folder-uploader.log.2"}));
        for (const QString& name : files) {
            // The limit is strict: the sink must rotate before a line that would pass it, not
            // after.
            QVERIFY2(QFileInfo(QFileInfo(sink.currentPath()).path() + QLatin1Char('/') + name).size() <= max,
                     qPrintable(name));
        }
        // The newest lines, oldest first, across the files; the oldest are gone.
        // Three files of 4 KiB hold about 120 of these lines.
        const QStringList last = sink.lastLines(100);
        QCOMPARE(last.size(), 100);
        QVERIFY2(last.first().contains(QStringLiteral("line 0300 ")), qPrintable(last.first()));
        QVERIFY2(last.last().contains(QStringLiteral("line 0399 ")), qPrintable(last.last()));
        QString everything;
        for (const QString& name : files) {
            everything += readAll(QFileInfo(sink.currentPath()).path() + QLatin1Char('/') + name);
        }
        QVERIFY(!everything.contains(QStringLiteral("line 0000 ")));
    }

    void onlyTheUserMayReadIt()
    {
        QTemporaryDir dir;
        // At about 64 bytes a line, a 512-byte file holds some eight lines, so forty lines rotate
        // several times and the .1 file checked below exists.
        LogSink sink(optionsIn(dir, 512, 2));
        sink.install();
        for (int i = 0; i < 40; ++i) {
            qCInfo(logPlatform) << "a photo's path" << i;
        }
        const QFileInfo folder(QFileInfo(sink.currentPath()).path());
        // Qt's permission flags are hexadecimal digits. The mask 0x0777 drops the separate owner
        // digit and keeps user, group and others, so equality with 0x0700 also proves that the
        // last two have no rights.
        QCOMPARE(folder.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        for (const QString& path : {sink.currentPath(), sink.currentPath() + QStringLiteral(".1")}) {
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
            QCOMPARE(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        }
    }

    void anUnwritableFolderIsToldNotFatal()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("state")));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        LogSink sink(optionsIn(dir));
        sink.install();
        qCInfo(logPlatform) << "still fine";
        // install() and the logging call must both return normally; the failure is only told
        // through fileProblem().
        QVERIFY(!sink.fileProblem().isEmpty());
        QVERIFY(sink.lastLines(10).isEmpty());
    }

    void secretsNeverReachALine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QStringList>("kept"); // what must still be there

        QTest::addRow("presigned URL's query")
            << QStringLiteral("PUT https://store.example/up/evt-1/a.jpg?X-Signature=abc123&Expires=99 failed")
            << QStringList{"X-Signature=abc123", "Expires=99"}
            << QStringList{"https://store.example/up/evt-1/a.jpg?[redacted]", "failed"};
        QTest::addRow("Authorization header")
            << QStringLiteral("sent Authorization: Bearer sk-live-9f8e7d to the service")
            << QStringList{"sk-live-9f8e7d"} << QStringList{"Authorization: [redacted]"};
        QTest::addRow("X-API-Key header") << QStringLiteral("X-API-Key: sk-live-9f8e7d") << QStringList{"sk-live-9f8e7d"}
                                          << QStringList{"X-API-Key"};
        QTest::addRow("Bearer token alone") << QStringLiteral("token Bearer sk-live-9f8e7d rejected")
                                            << QStringList{"sk-live-9f8e7d"} << QStringList{"rejected"};
        QTest::addRow("JSON body field") << QStringLiteral(R"(body {"apiKey":"sk-live-9f8e7d","linkId":"evt-1"})")
                                         << QStringList{"sk-live-9f8e7d"} << QStringList{"evt-1"};
        // Nothing around this key marks it as a secret, so only its registration with keepOutOfLog
        // can remove it, even from the middle of a word.
        QTest::addRow("registered key anywhere")
            << QStringLiteral("file named my-key-is-demo-key-123.jpg") << QStringList{"demo-key-123"}
            << QStringList{"my-key-is-", ".jpg"};
        // Guards against removing too much: the question mark here belongs to no URL, so the text
        // after it must stay.
        QTest::addRow("a plain line is left as it is")
            << QStringLiteral("Uploaded IMG_0001.JPG (2.1 MB) to evt-wedding / ceremony? yes") << QStringList()
            << QStringList{"Uploaded IMG_0001.JPG (2.1 MB) to evt-wedding / ceremony? yes"};
    }

    void secretsNeverReachALine()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, secrets);
        QFETCH(QStringList, kept);

        QTemporaryDir dir;
        LogSink sink(optionsIn(dir));
        sink.install();
        // Registered before the line is logged. The sk-live key is never registered, so the rows
        // that use it depend on the text around it being recognised.
        keepOutOfLog(QStringLiteral("demo-key-123"));
        qCWarning(logPlatform).noquote() << line;
        const QString text = readAll(sink.currentPath());
        for (const QString& secret : secrets) {
            QVERIFY2(!text.contains(secret), qPrintable(text));
        }
        // Every row keeps something, which also proves that the line reached the file; without
        // that, the loop above would pass on an empty log.
        for (const QString& part : kept) {
            QVERIFY2(text.contains(part), qPrintable(text));
        }
    }

    void theHandlerIsGivenBack()
    {
        QTemporaryDir dir;
        // Spelled out because the sink, and its currentPath(), are gone when the file is read; it
        // must match the folder set in optionsIn.
        const QString path = dir.filePath(QStringLiteral("state/log/lumora-folder-uploader.log"));
        {
            LogSink sink(optionsIn(dir));
            sink.install();
            qCInfo(logPlatform) << "inside";
        }
        // The inner scope has destroyed the sink, so this goes to the handler that was there
        // before it.
        qCInfo(logPlatform) << "after the sink";
        const QString text = readAll(path);
        QVERIFY(text.contains(QStringLiteral("inside")));
        QVERIFY(!text.contains(QStringLiteral("after the sink")));
    }
};

QTEST_GUILESS_MAIN(LogSinkTest)
#include "log_sink_test.moc"
