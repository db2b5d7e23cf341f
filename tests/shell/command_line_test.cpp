// The installed program's command line, run as a user would from a terminal: --help
// and --version answer at once and exit 0, a mistyped option prints the usage to
// standard error and exits 2. None of them may open a display or a session bus, or
// write anything under the user's home or XDG folders.
#include "lumora_version.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the built executable as a child process, once per table row, and checks how it ended, what
// it printed and what it left on disk. Each row gives arguments, a language and expected results;
// the test method turns it into a fresh temporary home and an environment built from nothing. The
// expected strings are fragments that must occur in a stream, while an empty list demands a silent
// stream. The file check comes last, after the process has ended, so it sees everything written
// during the run.
const QString kProgram = QStringLiteral(LUMORA_APP_PATH);

// Serves both as an expected fragment in the table and as the key by which the test method
// recognises version rows, so the two must come from the same function.
QString versionLine()
{
    return QStringLiteral("lumora-folder-uploader %1\n").arg(QLatin1String(lumora::kVersion));
}

// Every file and folder below `root`, other than the folders the test made itself.
QStringList entriesBelow(const QString& root, const QStringList& madeByTest)
{
    QStringList found;
    // Hidden is needed to see dot entries such as home/.config, and System to see sockets and
    // broken links; without them such leftovers would go unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // An exact string match: a folder the test made is skipped, but anything inside it is
        // still reported. The caller must therefore spell its paths as the iterator does, root
        // plus "/" plus name.
        if (!madeByTest.contains(path)) {
            found.append(path);
        }
    }
    return found;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersWithoutStarting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("language");  // LANG (and LANGUAGE for German)
        QTest::addColumn<bool>("desktopSession"); // DISPLAY and a session bus address are set
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("output"); // what standard output holds; empty: nothing
        QTest::addColumn<QStringList>("errors"); // what standard error holds; empty: nothing

        const QString en = QStringLiteral("C.UTF-8");
        // The spaces around each option tie the match to its entry in the option list; a bare
        // "--help" in running text would not do.
        const QStringList help = {"Usage: lumora-folder-uploader [options]\n", "  -h, --help ",
                                  "  -v, --version ", "  --hidden ", "  --verbose ",
                                  "man lumora-folder-uploader"};
        const QStringList version = {versionLine()};

        QTest::addRow("--help") << QStringList{"--help"} << en << true << 0 << help << QStringList();
        QTest::addRow("-h") << QStringList{"-h"} << en << true << 0 << help << QStringList();
        QTest::addRow("--version") << QStringList{"--version"} << en << true << 0 << version << QStringList();
        QTest::addRow("-v") << QStringList{"-v"} << en << true << 0 << version << QStringList();
        QTest::addRow("--version without display or session bus")
            << QStringList{"--version"} << en << false << 0 << version << QStringList();
        QTest::addRow("--help without display or session bus")
            << QStringList{"--help"} << en << false << 0 << help << QStringList();
        // Paired with --version so that the run ends by itself. Exit 0 shows the option was
        // accepted, since an unknown one gives 2.
        QTest::addRow("--hidden is an option") << QStringList{"--hidden", "--version"} << en << false << 0
                                               << version << QStringList();
        QTest::addRow("--verbose is an option") << QStringList{"--verbose", "--version"} << en << false << 0
                                                << version << QStringList();
        // Covers both spellings of a value: "offscreen" as a separate argument, which must not be
        // taken for a stray one like "Pictures" below, and "fusion" joined by "=".
        QTest::addRow("toolkit options are let through")
            << QStringList{"-platform", "offscreen", "-style=fusion", "--version"} << en << false << 0 << version
            << QStringList();
        QTest::addRow("--help in German")
            << QStringList{"--help"} << QStringLiteral("de_DE.UTF-8") << true << 0
            << QStringList{"Aufruf: lumora-folder-uploader [Optionen]\n", "Diese Hilfe zeigen und beenden."}
            << QStringList();

        // The leading newline makes the usage start on a line of its own. The newline ending the
        // error message can be that same character, so no blank line is required.
        const QString usage = QStringLiteral("\nUsage: lumora-folder-uploader [options]\n");
        QTest::addRow("unknown option")
            << QStringList{"--bogus"} << en << false << 2 << QStringList()
            << QStringList{"lumora-folder-uploader: unknown option '--bogus'\n", usage};
        QTest::addRow("unknown short option")
            << QStringList{"-x"} << en << false << 2 << QStringList()
            << QStringList{"lumora-folder-uploader: unknown option '-x'\n", usage};
        // The error wins although --help comes first: standard output must stay empty. The message
        // names the option without its value, '--loud' for "--loud=2".
        QTest::addRow("unknown option beside --help")
            << QStringList{"--help", "--loud=2"} << en << false << 2 << QStringList()
            << QStringList{"lumora-folder-uploader: unknown option '--loud'\n", usage};
        QTest::addRow("unexpected argument")
            << QStringList{"Pictures"} << en << false << 2 << QStringList()
            << QStringList{"lumora-folder-uploader: unexpected argument 'Pictures'\n", usage};
        QTest::addRow("unknown option in German")
            << QStringList{"--bogus"} << QStringLiteral("de_DE.UTF-8") << false << 2 << QStringList()
            << QStringList{"lumora-folder-uploader: unbekannte Option „--bogus“\n",
                           "\nAufruf: lumora-folder-uploader [Optionen]\n"};
    }

    void answersWithoutStarting()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, language);
        QFETCH(bool, desktopSession);
        QFETCH(int, exitCode);
        QFETCH(QStringList, output);
        QFETCH(QStringList, errors);

        // A new tree for each row, deleted on every way out of the method, so one row's files
        // cannot show up in the next.
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString root = scratch.path();
        QStringList folders;
        // Starts empty instead of copying the caller's environment, so a real display, session bus
        // or language setting cannot leak in. Whatever the program needs has to be inserted below.
        QProcessEnvironment env;
        const QList<QPair<QString, QString>> homes = {
            {"HOME", "home"},           {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
            {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"},   {"XDG_RUNTIME_DIR", "runtime"}};
        for (const auto& [variable, folder] : homes) {
            const QString path = root + QLatin1Char('/') + folder;
            QVERIFY(QDir().mkpath(path));
            // mkpath leaves the mode to the umask, often 0755. Qt warns on standard error about a
            // runtime folder open to others, which would break the rows that expect no errors.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            folders.append(path);
            env.insert(variable, path);
        }
        env.insert("PATH", qEnvironmentVariable("PATH"));
        // Passed on so that a sanitizer build runs with the options the caller chose.
        for (const char* sanitizer : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(sanitizer)) {
                env.insert(sanitizer, qEnvironmentVariable(sanitizer));
            }
        }
        env.insert("LANG", language);
        if (language.startsWith("de")) {
            env.insert("LANGUAGE", "de");
        }
        if (desktopSession) {
            // Addresses where nothing listens: a program that went there would fail.
            env.insert("DISPLAY", ":97");
            env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus");
        }
        // No QT_QPA_PLATFORM: without a display, making the window would abort.

        QProcess program;
        program.setProcessEnvironment(env);
        // Inside the inspected tree, so a file written to a relative path is found as well.
        program.setWorkingDirectory(root + "/home");
        program.start(kProgram, arguments);
        QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
        // Still running after 20 s counts as having started for real. The process is killed and
        // waited for before QFAIL returns from the method.
        if (!program.waitForFinished(20000)) {
            program.kill();
            program.waitForFinished(5000);
            QFAIL("the program did not answer at once; it started instead");
        }
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());

        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == exitCode,
                 qPrintable(QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(program.exitCode()).arg(out, err)));
        // The loop below passes trivially for an empty list, so silence needs its own check.
        // QString() equals any empty string, null or not.
        if (output.isEmpty()) {
            QCOMPARE(out, QString());
        }
        for (const QString& part : output) {
            QVERIFY2(out.contains(part), qPrintable("stdout lacks '" + part + "':\n" + out));
        }
        if (errors.isEmpty()) {
            QCOMPARE(err, QString());
        }
        for (const QString& part : errors) {
            QVERIFY2(err.contains(part), qPrintable("stderr lacks '" + part + "':\n" + err));
        }
        // A version line is the whole output: scripts read it.
        if (output == QStringList{versionLine()}) {
            // The fragment check alone would let extra lines before or after the version pass.
            QCOMPARE(out, versionLine());
        }
        // The six folders made above are expected; any other entry fails the row and is listed by
        // path.
        const QStringList written = entriesBelow(root, folders);
        QVERIFY2(written.isEmpty(), qPrintable("written: " + written.join(", ")));
    }
};

// Sets up an application object without a GUI, so the test itself needs no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "command_line_test.moc"
