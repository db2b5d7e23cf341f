// Start at login: the autostart entry under the user's config folder, written whole,
// valid for the desktop (desktop-file-validate), starting the program hidden, and
// removed again; the two start-up choices kept in the preferences store.

#include "app/startup_options.h"
#include "platform/autostart_entry.h"
#include "platform/file_system_error.h"
#include "platform/preferences.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

class AutostartEntryTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pathFollowsXdgConfigHome()
    {
        QTemporaryDir dir;
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        const QString path = AutostartEntry::defaultPath();
        qputenv("XDG_CONFIG_HOME", saved);
        QCOMPARE(path, dir.path() + "/autostart/lumora-folder-uploader.desktop");
    }

    void writesAValidEntryAndRemovesIt()
    {
        QTemporaryDir dir;
        const AutostartEntry entry(dir.filePath("config/autostart/lumora-folder-uploader.desktop"));
        QVERIFY(!entry.isEnabled());
        entry.disable(); // nothing there: nothing to do
        entry.enable();
        QVERIFY(entry.isEnabled());

        QFile file(entry.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QVERIFY(lines.contains("Exec=lumora-folder-uploader --hidden"));
        QVERIFY(lines.contains("Type=Application"));
        QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));

        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (validator.isEmpty()) {
            QFAIL("desktop-file-validate is missing (scripts/setup installs desktop-file-utils)");
        }
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {entry.path()});
        QVERIFY(validate.waitForFinished(20000));
        const QByteArray report = validate.readAll();
        QVERIFY2(validate.exitCode() == 0 && report.trimmed().isEmpty(), report.constData());

        entry.enable(); // again: replaced, still one entry
        QVERIFY(entry.isEnabled());
        entry.disable();
        QVERIFY(!entry.isEnabled());
        QVERIFY(!QFile::exists(entry.path()));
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
        QCOMPARE(preferences->boolean(StartupOptions::kStartAtLogin), std::optional<bool>(true));
        options.setStartWatchingOnOpen(true);
        QCOMPARE(QSettingsPreferences(dir.filePath("preferences.ini")).boolean("start_watching_on_open"),
                 std::optional<bool>(true));

        // Removed in the desktop's own settings: off here too.
        entry.disable();
        QVERIFY(!options.startAtLogin());
        options.setStartAtLogin(true);
        options.setStartAtLogin(false);
        QVERIFY(!entry.isEnabled());
        QCOMPARE(preferences->boolean(StartupOptions::kStartAtLogin), std::optional<bool>(false));
    }
};
QTEST_MAIN(AutostartEntryTest)

#include "autostart_entry_test.moc"
