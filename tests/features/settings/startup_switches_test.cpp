// The two startup switches of the settings page: what they write, and a write that
// fails being undone and explained.

#include "app/startup_options.h"
#include "features/settings/startup_switches.h"
#include "platform/autostart_entry.h"
#include "platform/preferences.h"
#include "ui/switch_button.h"
#include "use_language.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

namespace {

// What the application does on a language switch: the new locale, then Qt's
// LanguageChange.
void switchLanguage(QWidget& widget, const QLocale& locale)
{
    // The locale has to be in place before the event, because the handler reads its texts from it.
    // sendEvent delivers at once, so the new texts can be compared as soon as this returns, and
    // the event may live on the stack.
    useLanguage(&widget, locale);
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&widget, &change);
}

} // namespace

// Both tests work on an ini file and a desktop entry inside a temporary folder, so the autostart
// and preferences of whoever runs them stay untouched.
class StartupSwitchesTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void switchesWriteTheirChoices()
    {
        QTemporaryDir dir;
        auto preferences = std::make_shared<QSettingsPreferences>(dir.filePath("preferences.ini"));
        const AutostartEntry entry(dir.filePath("autostart/lumora-folder-uploader.desktop"));
        StartupSwitches switches{StartupOptions(preferences, entry)};
        // German first and English second, so that both sets of words are the result of a switch
        // and not of the state at creation.
        switchLanguage(switches, QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(switches.startAtLogin()->text(), QString("Beim Anmelden starten"));
        QCOMPARE(switches.startWatchingOnOpen()->accessibleName(), QString("Überwachung beim Öffnen der App starten"));
        switchLanguage(switches, QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(switches.startAtLogin()->accessibleName(), QString("Start at login"));
        QCOMPARE(switches.startWatchingOnOpen()->text(), QString("Start watching when the app opens"));
        // Off by default.
        QVERIFY(!switches.startAtLogin()->isChecked());
        QVERIFY(!switches.startWatchingOnOpen()->isChecked());

        // The result is checked straight after click(), with no event loop in between: the switch
        // writes within its click handler.
        switches.startAtLogin()->click();
        QVERIFY(entry.isEnabled());
        switches.startWatchingOnOpen()->click();
        QCOMPARE(preferences->boolean(StartupOptions::kStartWatchingOnOpen), std::optional<bool>(true));
        QCOMPARE(switches.errorText(), QString());

        // A page opened later shows what is stored.
        StartupSwitches again{StartupOptions(preferences, entry)};
        QVERIFY(again.startAtLogin()->isChecked());
        QVERIFY(again.startWatchingOnOpen()->isChecked());
        // Clicking the older object again turns the entry off, which shows that the switch removes
        // what it wrote.
        switches.startAtLogin()->click();
        QVERIFY(!entry.isEnabled());
    }

    void failedWriteIsUndoneAndExplained()
    {
        QTemporaryDir dir;
        // A plain file of this name keeps the folder from being created whoever runs the test;
        // mere read-only rights would not stop root.
        QFile blocker(dir.filePath("autostart")); // a file where the folder belongs
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto preferences = std::make_shared<QSettingsPreferences>(dir.filePath("preferences.ini"));
        StartupSwitches switches{
            StartupOptions(preferences, AutostartEntry(dir.filePath("autostart/lumora-folder-uploader.desktop")))};
        switchLanguage(switches, QLocale(QLocale::English, QLocale::UnitedStates));
        switches.startAtLogin()->click();
        QVERIFY(!switches.startAtLogin()->isChecked());
        // Only the fixed beginning is compared, as the reason behind the colon is not ours to
        // word.
        QVERIFY2(switches.errorText().startsWith("The setting could not be saved: "), qPrintable(switches.errorText()));
        // The preference must stay unset, not become false: a failed write leaves no trace of the
        // attempt.
        QVERIFY(!preferences->boolean(StartupOptions::kStartAtLogin).has_value());
    }
};

QTEST_MAIN(StartupSwitchesTest)
#include "startup_switches_test.moc"
