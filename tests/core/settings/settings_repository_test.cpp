// Settings persistence through a real QSettings file and a secret store that works,
// fails on every call, or is the real Secret Service daemon.

#include "core/settings/legacy_settings.h"
#include "core/settings/settings_repository.h"
#include "memory_secret_store.h"
#include "core/error.h"
#include "platform/identifiers.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "run_task.h"
#include "test_support.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace lumora;
using lumora::test::MemorySecretStore;
using lumora::test::runTask;

namespace {

using Keys = SettingsRepository;

// A null pointer gives an absent value and "" gives a present but empty text. The rows of
// apiKeyBackup_data need both, because a missing store entry and an empty one are different
// states.
std::optional<QString> text(const char* value)
{
    return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

} // namespace

// Qt Test runs init() before each test function and data row, so a test starts with an empty store
// and no preferences file. Repositories built within one test share nothing but that file and
// store_, so what a second repository loads must have been persisted by the first.
class TestSettingsRepository : public QObject {
    Q_OBJECT

private:
    // One directory serves the whole run. Tests are kept apart by the file name that init()
    // derives from the test function.
    QTemporaryDir dir_;
    QString iniPath_;
    // Shared with the repositories, so a test can plant entries, switch failures on and off, and
    // read the call log while a repository is in use.
    std::shared_ptr<MemorySecretStore> store_;

    // Builds a new preferences object per call. Checks made through it therefore look at the
    // file's settings from outside the repository under test.
    std::shared_ptr<QSettingsPreferences> openPreferences() const
    {
        return std::make_shared<QSettingsPreferences>(iniPath_);
    }

    // A repository over a fresh QSettings instance on the same file, as after a restart.
    SettingsRepository reopened() const { return SettingsRepository(openPreferences(), store_); }

    // A missing file and an empty one both give no bytes. A check that some text is absent must
    // first make sure the result is not empty.
    QByteArray fileContents() const
    {
        QFile file(iniPath_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(dir_.isValid());
        iniPath_ = dir_.filePath(QStringLiteral("prefs-%1.conf").arg(QTest::currentTestFunction()));
        // currentTestFunction() gives the same name for all rows of a data-driven test, so the
        // file left by the previous row has to go before the next one starts.
        QFile::remove(iniPath_);
        store_ = std::make_shared<MemorySecretStore>();
    }

    void nothingStoredGivesDefaults()
    {
        // The load runs with neither a preferences file nor any store entry, so the result can
        // come from nothing but the defaults.
        const AppSettings loaded = runTask(reopened().load());
        QCOMPARE(loaded, AppSettings{});
        QVERIFY(!QFile::exists(iniPath_)); // a load writes nothing
    }

    // Saved and expected are separate columns because a save is not fully reversible: an empty
    // text goes in and an absent value comes out.
    void roundTrip_data()
    {
        QTest::addColumn<AppSettings>("saved");
        QTest::addColumn<AppSettings>("expected");

        // Most fields differ from their defaults, so one that is dropped on the way shows up as a
        // mismatch. includePhotos keeps its default true here; the last row covers false.
        AppSettings full;
        full.watchFolder = QStringLiteral("/home/anna/Bilder/Hochzeit ü");
        full.includeSubfolders = false;
        full.includePhotos = true;
        full.includeVideos = false;
        full.apiKey = QStringLiteral("key-123");
        full.linkId = QStringLiteral("evt-1");
        full.albumId = QStringLiteral("alb-7");
        full.languageCode = QStringLiteral("de");
        QTest::addRow("every field") << full << full;

        // Four texts are set to empty rather than absent. For example, albumId "" is saved and
        // must load as std::nullopt.
        AppSettings empties = full;
        empties.watchFolder = QString();
        empties.apiKey = QString();
        empties.albumId = QString();
        empties.languageCode = QString();
        AppSettings absents = full;
        absents.watchFolder.reset();
        absents.apiKey.reset();
        absents.albumId.reset();
        absents.languageCode.reset();
        QTest::addRow("empty texts come back absent") << empties << absents;
        // Guards the other direction: saving an absent text must not make it come back as a
        // present, empty one.
        QTest::addRow("absent texts stay absent") << absents << absents;

        // Three spaces are not an empty text, so the folder stays present, and the spaces around
        // "evt" survive too.
        AppSettings blanks = full;
        blanks.watchFolder = QStringLiteral("   ");
        blanks.linkId = QStringLiteral(" evt ");
        QTest::addRow("blanks are kept, never trimmed") << blanks << blanks;

        // A stored false must be told apart from a missing value, which would load as true. This
        // is the one row of the table with includePhotos off.
        AppSettings allOff = full;
        allOff.includeSubfolders = false;
        allOff.includePhotos = false;
        allOff.includeVideos = false;
        QTest::addRow("booleans false") << allOff << allOff;
    }

    void roundTrip()
    {
        QFETCH(AppSettings, saved);
        QFETCH(AppSettings, expected);
        // Saving and loading use two repositories, so a value kept merely in the first one's
        // memory would not pass.
        runTask(reopened().save(saved));
        QCOMPARE(runTask(reopened().load()), expected);
    }

    void missingBooleansDefaultToTrue()
    {
        // One flag is stored and the other two are not, so the file exists but is incomplete. The
        // stored value is false, the opposite of the default, which proves that it was read.
        openPreferences()->setBoolean(Keys::kIncludePhotos, false);
        const AppSettings loaded = runTask(reopened().load());
        QCOMPARE(loaded.includePhotos, false);
        QCOMPARE(loaded.includeSubfolders, true);
        QCOMPARE(loaded.includeVideos, true);
    }

    void booleanOfWrongKindCountsAsMissing()
    {
        // "maybe" cannot be read as a boolean, so includeVideos falls back to true instead of
        // turning false or failing the load.
        openPreferences()->setText(Keys::kIncludeVideos, QStringLiteral("maybe"));
        // An INI file keeps booleans as text, so the text "false" has to count as a real boolean.
        openPreferences()->setText(Keys::kIncludePhotos, QStringLiteral("false"));
        const AppSettings loaded = runTask(reopened().load());
        QCOMPARE(loaded.includeVideos, true);
        QCOMPARE(loaded.includePhotos, false);
    }

    void apiKeyLivesOnlyInTheSecretStore()
    {
        AppSettings settings;
        settings.apiKey = QStringLiteral("s3cr3t-k3y-value");
        settings.watchFolder = QStringLiteral("/data");
        runTask(reopened().save(settings));
        QCOMPARE(store_->entries.value(ids::kApiKeyEntry), QStringLiteral("s3cr3t-k3y-value"));
        // Without this check a missing file would satisfy the next line without proving anything.
        QVERIFY(!fileContents().isEmpty());
        QVERIFY(!fileContents().contains("s3cr3t-k3y-value"));
    }

    void absentKeyIsWrittenAsEmptyNotDeleted()
    {
        // An older key is in place, so the test can tell an overwrite with empty text from a save
        // that leaves the entry alone.
        store_->entries.insert(ids::kApiKeyEntry, QStringLiteral("old"));
        runTask(reopened().save(AppSettings{}));
        // value() returns an empty text for a missing entry as well, so the entry's presence is
        // checked before its content.
        QVERIFY(store_->entries.contains(ids::kApiKeyEntry));
        QCOMPARE(store_->entries.value(ids::kApiKeyEntry), QString());
        // The store logs calls as operation and entry name joined by a colon. The log also rules
        // out a delete followed by a new write, which the final state would not show.
        QVERIFY(!store_->calls.contains(QStringLiteral("delete:") + ids::kApiKeyEntry));
    }

    // What a load makes of the stored key and the plain backup, and what the next save
    // then leaves in the secret store. `saveKey` is the key of that save: "=" saves the
    // loaded record unchanged (a language or folder save), "" saves no key.
    void apiKeyBackup_data()
    {
        QTest::addColumn<int>("failing"); // 0: nothing, 1: reads only, 2: every call
        QTest::addColumn<std::optional<QString>>("storedKey");
        QTest::addColumn<std::optional<QString>>("backup");
        QTest::addColumn<std::optional<QString>>("expectedKey");
        // The state between the load and the save: whether the load left the plain backup in the
        // preferences.
        QTest::addColumn<bool>("backupRemains");
        // What the store holds after the load but before the save. Comparing it with storedKey
        // shows whether the load wrote to the store.
        QTest::addColumn<std::optional<QString>>("storedAfter");
        QTest::addColumn<QString>("saveKey");
        QTest::addColumn<std::optional<QString>>("storedAfterSave");

        // With "main" in the store and "old" in the backup, the load returns "main" and drops
        // "old", so an outdated key cannot resurface later.
        QTest::addRow("store key wins, backup removed at once")
            << 0 << text("main") << text("old") << text("main") << false << text("main") << "=" << text("main");
        // The load itself does the move: it returns "old", writes it to the store and removes the
        // plain copy, all before any save.
        QTest::addRow("no store key: backup moves into the store")
            << 0 << text(nullptr) << text("old") << text("old") << false << text("old") << "=" << text("old");
        QTest::addRow("empty store key counts as absent")
            << 0 << text("") << text("old") << text("old") << false << text("old") << "=" << text("old");
        // There is nothing worth moving, so the load touches neither place. The save then writes
        // the absent key as empty text, which is why the last column is "" and not absent.
        QTest::addRow("empty backup counts as absent")
            << 0 << text(nullptr) << text("") << text(nullptr) << true << text(nullptr) << "=" << text("");
        // The backup cannot be moved while writes fail, so removing it would lose the last copy of
        // the key.
        QTest::addRow("failing store: backup used and kept")
            << 2 << text(nullptr) << text("old") << text("old") << true << text(nullptr) << "=" << text(nullptr);
        QTest::addRow("failing store, no backup")
            << 2 << text(nullptr) << text(nullptr) << text(nullptr) << false << text(nullptr) << "=" << text(nullptr);
        // Writes would succeed here. The load shows no key although "main" exists, so a save that
        // wrote the absent key as "" would wipe a key the user never saw.
        QTest::addRow("read fails, then save keeps the stored key")
            << 1 << text("main") << text(nullptr) << text(nullptr) << false << text("main") << "=" << text("main");
        QTest::addRow("read fails, then save without a key keeps the stored key")
            << 1 << text("main") << text(nullptr) << text(nullptr) << false << text("main") << "" << text("main");
        // The loaded record carries "old" from the backup. Saving it back unchanged is not an edit
        // of the key and must not replace "main".
        QTest::addRow("read fails with a backup, then save keeps the stored key")
            << 1 << text("main") << text("old") << text("old") << true << text("main") << "=" << text("main");
        // "typed" differs from the absent key that the load gave, so it counts as the user's
        // choice and replaces "main" even though reading failed.
        QTest::addRow("read fails, then a newly entered key is stored")
            << 1 << text("main") << text(nullptr) << text(nullptr) << false << text("main") << "typed"
            << text("typed");
        // The load showed "old" and the save carries no key, so the user removed something visible
        // and the store gets "". In the row without a backup nothing was shown, so the same save
        // leaves "main" alone.
        QTest::addRow("read fails, then the key shown is deliberately cleared")
            << 1 << text("main") << text("old") << text("old") << true << text("main") << "" << text("");
    }

    void apiKeyBackup()
    {
        QFETCH(int, failing);
        QFETCH(std::optional<QString>, storedKey);
        QFETCH(std::optional<QString>, backup);
        QFETCH(std::optional<QString>, expectedKey);
        QFETCH(bool, backupRemains);
        QFETCH(std::optional<QString>, storedAfter);
        QFETCH(QString, saveKey);
        QFETCH(std::optional<QString>, storedAfterSave);

        if (storedKey) {
            store_->entries.insert(ids::kApiKeyEntry, *storedKey);
        }
        // An absent backup leaves the preference unset, whereas an empty one is stored as empty
        // text.
        if (backup) {
            openPreferences()->setText(Keys::kApiKeyBackup, *backup);
        }
        store_->failReads = failing == 1;
        store_->failEverything = failing == 2;
        // Looks straight into the entries, past the simulated failures, and keeps a missing entry
        // apart from an empty one.
        const auto storedNow = [this] {
            return store_->entries.contains(ids::kApiKeyEntry)
                ? std::optional<QString>(store_->entries.value(ids::kApiKeyEntry))
                : std::nullopt;
        };

        // The same repository loads and then saves, so the save can take into account what that
        // load saw. With a second repository the rows with failing reads would test something
        // else.
        SettingsRepository repository = reopened();
        AppSettings loaded = runTask(repository.load());
        QCOMPARE(loaded.apiKey, expectedKey);
        QCOMPARE(openPreferences()->contains(Keys::kApiKeyBackup), backupRemains);
        QCOMPARE(storedNow(), storedAfter);

        // "=" leaves the loaded key as it is. An empty saveKey turns into an absent key, not into
        // an empty text.
        if (saveKey != QLatin1String("=")) {
            loaded.apiKey = saveKey.isEmpty() ? std::nullopt : std::optional<QString>(saveKey);
        }
        // Changing an unrelated field makes this an ordinary settings save. The last check shows
        // that the field is stored even in the rows where the key cannot be.
        loaded.languageCode = QStringLiteral("de");
        runTask(repository.save(loaded));
        QCOMPARE(storedNow(), storedAfterSave);
        QCOMPARE(openPreferences()->text(Keys::kLanguageCode), std::optional<QString>(QStringLiteral("de")));
    }

    void saveRemovesBackupOnlyAfterTheKeyIsStored()
    {
        openPreferences()->setText(Keys::kApiKeyBackup, QStringLiteral("old"));
        store_->failEverything = true;
        AppSettings settings;
        settings.apiKey = QStringLiteral("new");
        SettingsRepository repository = reopened();
        runTask(repository.save(settings)); // the store's failure is swallowed
        QVERIFY(!repository.lastKeyWriteSucceeded());
        // The new key reached no store, so the old backup is still the last usable one and has to
        // stay.
        QVERIFY(openPreferences()->contains(Keys::kApiKeyBackup));
        // The default linkId was written as an empty text, so the plain settings were saved
        // although the key was not.
        QCOMPARE(openPreferences()->text(Keys::kLinkId), std::optional<QString>(QString()));

        // The repository holds the same store object, so the next save meets a working store
        // without a restart.
        store_->failEverything = false;
        runTask(repository.save(settings));
        QVERIFY(repository.lastKeyWriteSucceeded());
        QVERIFY(!openPreferences()->contains(Keys::kApiKeyBackup));
    }

    void failingStoreLosesNothingElse()
    {
        store_->failEverything = true;
        AppSettings settings;
        settings.watchFolder = QStringLiteral("/photos");
        settings.apiKey = QStringLiteral("k");
        settings.linkId = QStringLiteral("e");
        settings.includeVideos = false;
        runTask(reopened().save(settings));
        AppSettings expected = settings;
        // The key is expected to be gone, not rescued into the file: with a failing store a load
        // returns the plain backup, so a key written there would appear in this comparison.
        expected.apiKey.reset();
        QCOMPARE(runTask(reopened().load()), expected);
    }

    void unwritablePreferencesFailReadably()
    {
        // A parent that is a file cannot hold the preferences file, even for root.
        const QString blocker = dir_.filePath(QStringLiteral("blocker"));
        lumora::test::writeFile(blocker, 10);
        // The preferences path lies beneath a regular file, so its directory can neither exist nor
        // be created.
        SettingsRepository repository(std::make_shared<QSettingsPreferences>(blocker + QStringLiteral("/p.conf")),
                                      store_);
        try {
            runTask(repository.save(AppSettings{}));
            QFAIL("saving into an unwritable file must fail");
        } catch (const PreferencesError& error) {
            QVERIFY2(error.text().contains(QStringLiteral("cannot be written")), qPrintable(error.text()));
        }
        QVERIFY(store_->calls.isEmpty()); // nothing after the failing write ran
    }

    void unparsablePreferencesFailReadably()
    {
        QFile file(iniPath_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The section header has no closing bracket, so the content is not valid INI.
        file.write("[General\nwatch_folder=\"/x\n\xff\xfe\x00garbage=\n");
        file.close();
        SettingsRepository repository = reopened();
        try {
            runTask(repository.load());
            QFAIL("loading a broken file must fail");
        } catch (const PreferencesError& error) {
            // The error must name the file, so that the user can find and repair it.
            QVERIFY2(error.text().contains(iniPath_), qPrintable(error.text()));
        }
    }

    // The first argument replaces the folder and the second the language. An absent argument means
    // "keep", so copyWith cannot be used to clear either field.
    void copyWith()
    {
        AppSettings base;
        base.watchFolder = QStringLiteral("/a");
        base.languageCode = QStringLiteral("en");
        base.apiKey = QStringLiteral("k");
        QCOMPARE(base.copyWith(), base);
        AppSettings folder = base.copyWith(QStringLiteral("/b"));
        QCOMPARE(folder.watchFolder, std::optional<QString>(QStringLiteral("/b")));
        // With the folder set back, equality with the base proves that copyWith changed no other
        // field.
        folder.watchFolder = base.watchFolder;
        QCOMPARE(folder, base);
        QCOMPARE(base.copyWith(std::nullopt, std::nullopt).languageCode, base.languageCode);
        QCOMPARE(base.copyWith(std::nullopt, QStringLiteral("de")).languageCode,
                 std::optional<QString>(QStringLiteral("de")));
    }

    // --- legacy record ---------------------------------------------------------------

    void migration_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<AppSettings>("expected");

        // An object without members is still a valid record: migration() expects it to be deleted
        // and the folder preference to be written.
        QTest::addRow("empty object gives defaults") << QStringLiteral("{}") << AppSettings{};
        AppSettings photosOff;
        photosOff.watchFolder = QStringLiteral("/Volumes/Card 1");
        photosOff.includePhotos = false;
        QTest::addRow("photos off and a folder")
            << QStringLiteral(R"({"watchFolder":"/Volumes/Card 1","includePhotos":false})") << photosOff;
        // includePhotos is left at true, which matches the record. The record's apiKey and theme
        // have no counterpart here because both must be ignored.
        AppSettings full;
        full.watchFolder = QStringLiteral("/w");
        full.includeSubfolders = false;
        full.includeVideos = false;
        full.linkId = QStringLiteral("L1");
        full.albumId = QStringLiteral("A1");
        full.languageCode = QStringLiteral("en");
        QTest::addRow("every member, extras ignored")
            << QStringLiteral(R"({"watchFolder":"/w","includeSubfolders":false,"includePhotos":true,)"
                              R"("includeVideos":false,"linkId":"L1","albumId":"A1","languageCode":"en",)"
                              R"("apiKey":"never-taken","theme":"dark"})")
            << full;
        // A null member counts as a missing one, so "includePhotos":null gives true and not false.
        AppSettings nulls;
        nulls.linkId = QStringLiteral("L");
        QTest::addRow("null members take defaults")
            << QStringLiteral(R"({"watchFolder":null,"albumId":null,"includePhotos":null,"linkId":"L"})") << nulls;
        // The number 42 becomes the text "42" and the text "false" becomes false. A list or an
        // object converts to neither, so includePhotos stays true and albumId absent.
        AppSettings numeric;
        numeric.linkId = QStringLiteral("42");
        numeric.includeVideos = false;
        QTest::addRow("lenient member types")
            << QStringLiteral(R"({"linkId":42,"includeVideos":"false","includePhotos":[1],"albumId":{"x":1}})")
            << numeric;
    }

    void migration()
    {
        QFETCH(QString, record);
        QFETCH(AppSettings, expected);
        store_->entries.insert(ids::kLegacySettingsEntry, record);
        const AppSettings loaded = runTask(reopened().load());
        QCOMPARE(loaded, expected);
        QVERIFY(!store_->entries.contains(ids::kLegacySettingsEntry));
        // The folder preference is written even if the record names no folder, as with "{}". Its
        // presence is what stops later loads from migrating again.
        QVERIFY(openPreferences()->contains(Keys::kWatchFolder));
        // The API key is never taken from the legacy record.
        QVERIFY(!store_->entries.contains(ids::kApiKeyEntry));
    }

    void migrationRunsOnlyWithoutWatchFolder()
    {
        // An empty text is enough: the presence of the preference decides, not its value.
        openPreferences()->setText(Keys::kWatchFolder, QString());
        store_->entries.insert(ids::kLegacySettingsEntry, QStringLiteral(R"({"watchFolder":"/legacy"})"));
        const AppSettings loaded = runTask(reopened().load());
        QCOMPARE(loaded.watchFolder, std::nullopt);
        QVERIFY(store_->entries.contains(ids::kLegacySettingsEntry));
        // The old entry is not even read, so a finished migration costs no further call to the
        // store.
        QVERIFY(!store_->calls.contains(QStringLiteral("read:") + ids::kLegacySettingsEntry));
    }

    void noLegacyRecordWritesNothing()
    {
        QCOMPARE(runTask(reopened().load()), AppSettings{});
        QCOMPARE(runTask(reopened().load()), AppSettings{});
        // With no record found, nothing marks the migration as done, so both loads look for one.
        QCOMPARE(store_->calls.count(QStringLiteral("read:") + ids::kLegacySettingsEntry), 2);
        QVERIFY(!QFile::exists(iniPath_));
    }

    void unreadableLegacyRecordIsKept_data()
    {
        QTest::addColumn<QString>("record");
        // The rows cover text that does not parse, including an object cut off before its closing
        // brace, and valid JSON whose top level is not an object.
        QTest::addRow("not JSON") << QStringLiteral("watchFolder=/x");
        QTest::addRow("array") << QStringLiteral(R"(["/x"])");
        QTest::addRow("string") << QStringLiteral(R"("/x")");
        QTest::addRow("truncated") << QStringLiteral(R"({"watchFolder":"/x")");
    }

    void unreadableLegacyRecordIsKept()
    {
        QFETCH(QString, record);
        store_->entries.insert(ids::kLegacySettingsEntry, record);
        QCOMPARE(runTask(reopened().load()), AppSettings{});
        // The record must stay exactly as it was, since it may be the last copy of the user's
        // settings.
        QCOMPARE(store_->entries.value(ids::kLegacySettingsEntry), record);
        QVERIFY(!openPreferences()->contains(Keys::kWatchFolder));
    }

    void legacyDeleteFailureIsSwallowed()
    {
        // A store that reads but cannot delete: the record stays, never read again.
        class NoDeleteStore final : public SecretStore {
        public:
            // Does the real work and logs the calls. Overriding just the delete keeps reads and
            // writes realistic.
            MemorySecretStore inner;
            QCoro::Task<std::optional<QString>> readEntry(QString name) override { return inner.readEntry(name); }
            QCoro::Task<void> writeEntry(QString name, QString value) override
            {
                return inner.writeEntry(name, value);
            }
            // This body has no co_await or co_return, so it is a plain function that throws at the
            // call itself, before there is a task to await.
            QCoro::Task<void> deleteEntry(QString) override { throw SecretStoreError(QStringLiteral("delete"), QString(), 0, QStringLiteral("locked")); }
        };
        auto store = std::make_shared<NoDeleteStore>();
        store->inner.entries.insert(ids::kLegacySettingsEntry, QStringLiteral(R"({"watchFolder":"/legacy"})"));
        SettingsRepository repository(openPreferences(), store);
        QCOMPARE(runTask(repository.load()).watchFolder, std::optional<QString>(QStringLiteral("/legacy")));
        QVERIFY(store->inner.entries.contains(ids::kLegacySettingsEntry));
        // Clears the first load's calls, so that the check below sees those of the second load
        // alone.
        store->inner.calls.clear();
        runTask(repository.load());
        QVERIFY(!store->inner.calls.contains(QStringLiteral("read:") + ids::kLegacySettingsEntry));
    }

    // --- the real Secret Service -------------------------------------------------------

    void realKeyring()
    {
        if (!lumora::test::keyringAvailable()) {
            QSKIP("no Secret Service daemon in this session; run under scripts/with-keyring");
        }
        // The test has a service name of its own, so its entries do not mix with those stored
        // under another name.
        auto keychain = std::make_shared<KeychainSecretStore>(QStringLiteral("lumora-folder-uploader-test"));
        // An earlier run may have stopped halfway and left its key behind.
        runTask(keychain->deleteEntry(ids::kApiKeyEntry));
        QCOMPARE(runTask(keychain->readEntry(ids::kApiKeyEntry)), std::nullopt);

        SettingsRepository repository(openPreferences(), keychain);
        AppSettings settings;
        // The key ends in two characters outside ASCII, so a wrong encoding on the way to the
        // daemon or back would change it.
        settings.apiKey = QStringLiteral("real-keyring-key-\u00e9\u2603");
        settings.watchFolder = QStringLiteral("/x");
        runTask(repository.save(settings));
        QVERIFY(repository.lastKeyWriteSucceeded());
        QCOMPARE(runTask(SettingsRepository(openPreferences(), keychain).load()), settings);
        // Searches for the ASCII part alone, so the check does not depend on how a settings file
        // would encode the other characters.
        QVERIFY(!fileContents().contains("real-keyring-key"));

        runTask(keychain->deleteEntry(ids::kApiKeyEntry));
        runTask(keychain->deleteEntry(ids::kApiKeyEntry)); // deleting nothing succeeds
        QCOMPARE(runTask(keychain->readEntry(ids::kApiKeyEntry)), std::nullopt);
    }
};

// The guiless main creates a QCoreApplication, so the tests get an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestSettingsRepository)
#include "settings_repository_test.moc"
