#pragma once
// Names that scripts, packages and users' machines rely on. Never change them.

#include <QString>

namespace lumora::ids {

inline const QString kOrganization = QStringLiteral("Lumora");
inline const QString kApplicationName = QStringLiteral("lumora-folder-uploader");
inline const QString kWindowTitle = QStringLiteral("Lumora Folder Uploader");
inline const QString kSecretService = QStringLiteral("lumora-folder-uploader");
inline const QString kApiKeyEntry = QStringLiteral("lumora_api_key_v1");
inline const QString kLegacySettingsEntry = QStringLiteral("app_settings_v1");

} // namespace lumora::ids
