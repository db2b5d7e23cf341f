// Start at login: the autostart entry under the user's config folder, written whole,
// valid for the desktop (desktop-file-validate), starting the program hidden, and
// removed again; the two start-up choices kept in the preferences store.

#include "app/startup_options.h"
#include "platform/autostart_entry.h"
#include "core/error.h"
#include "platform/system_error.h"
#include "platform/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

// Each slot works in a QTemporaryDir of its own and hands AutostartEntry a path inside it, so the
// entry in the user's real autostart folder is neither written nor removed. The slots share no
// state and can run alone.
class AutostartEntryTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pathFollowsXdgConfigHome()
    {
        QTemporaryDir dir;
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        const QString path = AutostartEntry::defaultPath();
        // Put back before the comparison: a failing QCOMPARE returns from the slot at once, and
        // the scratch value would stay set for the slots after it.
        qputenv("XDG_CONFIG_HOME", saved);
        QCOMPARE(path, dir.path() + "/autostart/lumora-folder-uploader.desktop");
    }

    void writesAValidEntryAndRemovesIt()
    {
        QTemporaryDir dir;
        // Neither config nor autostart exists in the fresh scratch folder, so enable() has to make
        // the missing parent folders too.
        const AutostartEntry entry(dir.filePath("config/autostart/lumora-folder-uploader.desktop"));
        QVERIFY(!entry.isEnabled());
        entry.disable(); // nothing there: nothing to do
        entry.enable();
        QVERIFY(entry.isEnabled());

        QFile file(entry.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Splitting into lines makes contains() compare whole lines: an Exec line with a path
        // before the name or another argument after it does not match.
        QVERIFY(lines.contains("Exec=lumora-folder-uploader --hidden"));
        QVERIFY(lines.contains("Type=Application"));
        QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));

        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (validator.isEmpty()) {
            // A missing validator fails the test instead of skipping it, so a machine without the
            // tool cannot pass with the entry unchecked.
            QFAIL("desktop-file-validate is missing (scripts/setup installs desktop-file-utils)");
        }
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {entry.path()});
        QVERIFY(validate.waitForFinished(20000));
        const QByteArray report = validate.readAll();
        // Exit code 0 is not enough: the merged output must be empty too, so a mere warning or
        // hint about the entry also fails.
        QVERIFY2(validate.exitCode() == 0 && report.trimmed().isEmpty(), report.constData());

        entry.enable(); // again: replaced, still one entry
        QVERIFY(entry.isEnabled());
        entry.disable();
        QVERIFY(!entry.isEnabled());
        QVERIFY(!QFile::exists(entry.path()));
    }

    // The entry starts the copy that is running: by bare name when that is the one
    // on PATH, else by its absolute path (quoted, for folders with blanks or $).
    void execNamesTheRunningCopy_data()
    {
        QTest::addColumn<QString>("running"); // relative to a scratch folder; "" for none
        QTest::addColumn<QString>("onPath");  // likewise
        QTest::addColumn<QString>("exec");    // "@" stands for the scratch folder
        QTest::addRow("installed copy") << "bin/lumora-folder-uploader" << "bin/lumora-folder-uploader"
                                        << "lumora-folder-uploader";
        QTest::addRow("not on PATH") << "build/lumora-folder-uploader" << ""
                                     << "\"@/build/lumora-folder-uploader\"";
        QTest::addRow("another copy on PATH") << "build/lumora-folder-uploader" << "bin/lumora-folder-uploader"
                                              << "\"@/build/lumora-folder-uploader\"";
        QTest::addRow("folder with blanks and $") << "my $app/lumora-folder-uploader" << ""
                                                  << "\"@/my \\$app/lumora-folder-uploader\"";
        // A running program with another file name gives the bare uploader name, even with nothing
        // on PATH. The test program itself is such a case, which is why
        // writesAValidEntryAndRemovesIt expects the bare name in its Exec line.
        QTest::addRow("another program") << "bin/some-tool" << "" << "lumora-folder-uploader";
    }

    void execNamesTheRunningCopy()
    {
        QFETCH(QString, running);
        QFETCH(QString, onPath);
        QFETCH(QString, exec);
        QTemporaryDir dir;
        // Links in the temporary path are resolved first, so the expected text built from root
        // matches whether or not execProgram resolves them itself.
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        for (const QString& file : {running, onPath}) {
            if (!file.isEmpty()) {
                QVERIFY(QDir().mkpath(QFileInfo(root + '/' + file).absolutePath()));
                QFile created(root + '/' + file);
                QVERIFY(created.open(QIODevice::WriteOnly));
            }
        }
        // The copy found on PATH is passed in as an argument, so the rows need no change to the
        // real PATH; a null string means none was found.
        const QString program = AutostartEntry::execProgram(root + '/' + running,
                                                            onPath.isEmpty() ? QString() : root + '/' + onPath);
        // replace() changes the string in place, hence the copy. With root /tmp/x,
        // "@/build/lumora-folder-uploader" becomes "/tmp/x/build/lumora-folder-uploader", its
        // quotes included; the bare name has no @ and stays as it is.
        QCOMPARE(program, QString(exec).replace('@', root));
        // contents() must take the program text unchanged: quoting is done once, in execProgram,
        // and a second round would break the paths with blanks or $.
        QVERIFY(AutostartEntry::contents(program).split('\n').contains("Exec=" + program.toUtf8() + " --hidden"));
    }

    void failureIsReported()
    {
        QTemporaryDir dir;
        // A file where the autostart folder should be: fails as root too.
        QFile blocker(dir.filePath("autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const AutostartEntry entry(dir.filePath("autostart/lumora-folder-uploader.desktop"));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, entry.enable());
        QVERIFY(!entry.isEnabled());
    }

    void startupOptions()
    {
        QTemporaryDir dir;
        auto preferences = std::make_shared<QSettingsPreferences>(dir.filePath("preferences.ini"));
        const AutostartEntry entry(dir.filePath("autostart/lumora-folder-uploader.desktop"));
        const StartupOptions options(preferences, entry);
        QVERIFY(!options.startAtLogin());
        QVERIFY(!options.startWatchingOnOpen());

        options.setStartAtLogin(true);
        QVERIFY(entry.isEnabled());
        QVERIFY(options.startAtLogin());
        // The optional tells a stored true from a choice that was never stored.
        QCOMPARE(preferences->boolean(StartupOptions::kStartAtLogin), std::optional<bool>(true));
        options.setStartWatchingOnOpen(true);
        // The key is spelled out here, not taken from a constant, so a change of the stored name
        // fails the test. A second store on the same file shows that the choice is not held in the
        // first object alone.
        QCOMPARE(QSettingsPreferences(dir.filePath("preferences.ini")).boolean("start_watching_on_open"),
                 std::optional<bool>(true));

        // Removed in the desktop's own settings: off here too.
        entry.disable();
        // The preference still says true here, since only the entry was removed: startAtLogin()
        // must not answer from the preference alone.
        QVERIFY(!options.startAtLogin());
        // Switched on again first, so that switching off has an entry to remove and a stored true
        // to turn into false.
        options.setStartAtLogin(true);
        options.setStartAtLogin(false);
        QVERIFY(!entry.isEnabled());
        QCOMPARE(preferences->boolean(StartupOptions::kStartAtLogin), std::optional<bool>(false));
    }
};
QTEST_MAIN(AutostartEntryTest)

#include "autostart_entry_test.moc"
