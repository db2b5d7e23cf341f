#include "core/settings/settings_repository.h"

#include "core/settings/legacy_settings.h"
#include "core/error.h"
#include "platform/identifiers.h"
#include "platform/log_redaction.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"

namespace lumora {

namespace {

// Missing and empty both mean "absent"; other texts are kept as they are (blanks too).
std::optional<QString> normalised(std::optional<QString> text)
{
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

QString orEmpty(const std::optional<QString>& text)
{
    return text.value_or(QString());
}

} // namespace

SettingsRepository::SettingsRepository(std::shared_ptr<Preferences> preferences,
                                       std::shared_ptr<SecretStore> secretStore)
    : preferences_(std::move(preferences))
    , secretStore_(std::move(secretStore))
{
}

QCoro::Task<AppSettings> SettingsRepository::load()
{
    const std::shared_ptr<Preferences> preferences = preferences_;
    co_await _migrateLegacySettingsIfNeeded(preferences);

    AppSettings settings;
    settings.apiKey = co_await readApiKey(preferences);
    settings.watchFolder = normalised(preferences->text(kWatchFolder));
    settings.includeSubfolders = preferences->boolean(kIncludeSubfolders).value_or(true);
    settings.includePhotos = preferences->boolean(kIncludePhotos).value_or(true);
    settings.includeVideos = preferences->boolean(kIncludeVideos).value_or(true);
    settings.uploadMissedFiles = preferences->boolean(kUploadMissedFiles).value_or(false);
    settings.linkId = normalised(preferences->text(kLinkId));
    settings.albumId = normalised(preferences->text(kAlbumId));
    settings.languageCode = normalised(preferences->text(kLanguageCode));
    co_return settings;
}

QCoro::Task<std::optional<QString>> SettingsRepository::readApiKey(std::shared_ptr<Preferences> preferences)
{
    std::optional<QString> key;
    bool readFailed = false;
    try {
        key = normalised(co_await secretStore_->readEntry(ids::kApiKeyEntry));
    } catch (const SecretStoreError&) {
        readFailed = true; // an unreadable store counts as "no key"; the backup may still hold one
    }
    storedKeyUnknown_ = readFailed;
    if (key) {
        // The key is safe in the protected store: the plain copy has no reason to stay.
        // Tidying up must not cost the start, so a preferences file that refuses the
        // removal keeps the copy until a later load or save removes it.
        try {
            if (preferences->contains(kApiKeyBackup)) {
                preferences->remove(kApiKeyBackup);
            }
        } catch (const PreferencesError&) {
        }
        keyHandedOut_ = key;
        keepOutOfLog(*key);
        co_return key;
    }

    std::optional<QString> backup = normalised(preferences->text(kApiKeyBackup));
    keyHandedOut_ = backup;
    if (backup) {
        keepOutOfLog(*backup);
    }
    if (!backup || readFailed) {
        // After a failed read the store may well hold a newer key than the plain copy of
        // earlier versions; the copy serves this run and is moved by a later load that
        // can read the store.
        co_return backup;
    }
    // Move the plain copy of earlier versions into the protected store; keep it
    // where it is if the store refuses, so the next load tries again.
    bool moved = false;
    try {
        co_await secretStore_->writeEntry(ids::kApiKeyEntry, *backup);
        moved = true;
    } catch (const SecretStoreError&) {
    }
    if (moved) {
        preferences->remove(kApiKeyBackup);
    }
    co_return backup;
}

QCoro::Task<void> SettingsRepository::save(AppSettings settings)
{
    const std::shared_ptr<Preferences> preferences = preferences_;
    preferences->setText(kWatchFolder, orEmpty(settings.watchFolder));
    preferences->setBoolean(kIncludeSubfolders, settings.includeSubfolders);
    preferences->setBoolean(kIncludePhotos, settings.includePhotos);
    preferences->setBoolean(kIncludeVideos, settings.includeVideos);
    preferences->setBoolean(kUploadMissedFiles, settings.uploadMissedFiles);
    preferences->setText(kLinkId, orEmpty(settings.linkId));
    preferences->setText(kAlbumId, orEmpty(settings.albumId));
    preferences->setText(kLanguageCode, orEmpty(settings.languageCode));

    const std::optional<QString> key = normalised(settings.apiKey);
    if (key) {
        keepOutOfLog(*key);
    }
    if (storedKeyUnknown_ && key == keyHandedOut_) {
        // This run never saw what the store holds and the user changed nothing about the
        // key (a language or folder save): writing would replace a key that may well be
        // there with the empty text or a stale copy.
        co_return;
    }
    try {
        co_await secretStore_->writeEntry(ids::kApiKeyEntry, orEmpty(settings.apiKey));
    } catch (const SecretStoreError&) {
        lastKeyWriteSucceeded_ = false;
        co_return; // the key stays in memory only; the backup preference is left alone
    }
    lastKeyWriteSucceeded_ = true;
    storedKeyUnknown_ = false;
    keyHandedOut_ = key;
    preferences->remove(kApiKeyBackup);
}

QCoro::Task<void> SettingsRepository::_migrateLegacySettingsIfNeeded(std::shared_ptr<Preferences> preferences)
{
    if (preferences->contains(kWatchFolder)) {
        co_return;
    }
    std::optional<QString> record;
    try {
        record = co_await secretStore_->readEntry(ids::kLegacySettingsEntry);
    } catch (const SecretStoreError&) {
        co_return;
    }
    if (!record) {
        co_return;
    }

    const std::optional<LegacySettings> legacy = LegacySettings::parse(*record);
    if (!legacy) {
        // Not a record we understand: leave it untouched (nothing of the user's is
        // lost) and go on with the current layout.
        co_return;
    }
    preferences->setText(kWatchFolder, legacy->watchFolder);
    preferences->setBoolean(kIncludeSubfolders, legacy->includeSubfolders);
    preferences->setBoolean(kIncludePhotos, legacy->includePhotos);
    preferences->setBoolean(kIncludeVideos, legacy->includeVideos);
    preferences->setText(kLinkId, legacy->linkId);
    preferences->setText(kAlbumId, legacy->albumId);
    preferences->setText(kLanguageCode, legacy->languageCode);

    try {
        co_await secretStore_->deleteEntry(ids::kLegacySettingsEntry);
    } catch (const SecretStoreError&) {
        // The old entry stays; it is never read again because watch_folder now exists.
    }
}

} // namespace lumora
