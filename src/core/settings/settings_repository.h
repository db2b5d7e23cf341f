#pragma once
// Loads and saves AppSettings: plain values in the preferences store (one key per
// field), the API key only in the protected secret store. A load first converts
// settings kept by earlier versions (one JSON record in the secret store, and a
// plain key copy under api_key_backup).
//
// Failures of the secret store itself are swallowed as the rules below say; any other
// failure (the preferences store, anything unexpected) reaches the caller.
//
// A key the secret store could not be read for is never written over: a save then
// writes the key only if it differs from the one the load handed out, that is, when
// the user entered a new key or deliberately cleared the one shown.

#include "core/settings/app_settings.h"

#include <QCoroTask>

#include <memory>

namespace lumora {

class Preferences;
class SecretStore;

class SettingsRepository {
public:
    // Preference keys.
    static inline const QString kWatchFolder = QStringLiteral("watch_folder");
    static inline const QString kIncludeSubfolders = QStringLiteral("include_subfolders");
    static inline const QString kIncludePhotos = QStringLiteral("include_photos");
    static inline const QString kIncludeVideos = QStringLiteral("include_videos");
    static inline const QString kUploadMissedFiles = QStringLiteral("upload_missed_files");
    static inline const QString kLinkId = QStringLiteral("link_id");
    static inline const QString kAlbumId = QStringLiteral("album_id");
    static inline const QString kLanguageCode = QStringLiteral("language_code");
    static inline const QString kApiKeyBackup = QStringLiteral("api_key_backup");

    SettingsRepository(std::shared_ptr<Preferences> preferences, std::shared_ptr<SecretStore> secretStore);

    QCoro::Task<AppSettings> load();
    QCoro::Task<void> save(AppSettings settings);

    // Outcome of the last save's key write: false when the secret store refused it
    // and the key lives only in memory for this run.
    bool lastKeyWriteSucceeded() const { return lastKeyWriteSucceeded_; }

private:
    QCoro::Task<void> _migrateLegacySettingsIfNeeded(std::shared_ptr<Preferences> preferences);
    QCoro::Task<std::optional<QString>> readApiKey(std::shared_ptr<Preferences> preferences);

    std::shared_ptr<Preferences> preferences_;
    std::shared_ptr<SecretStore> secretStore_;
    bool lastKeyWriteSucceeded_ = true;
    // Set while what the secret store holds is unknown: its last read failed and no
    // write has succeeded since. `keyHandedOut_` is the key the load gave the caller.
    bool storedKeyUnknown_ = false;
    std::optional<QString> keyHandedOut_;
};

} // namespace lumora
