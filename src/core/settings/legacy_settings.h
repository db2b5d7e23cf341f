#pragma once
// The settings record that earlier versions kept as one JSON object in the secret
// store. Parsing is lenient about member types (old writers were not always
// consistent) and strict about the whole: text that is not a JSON object gives
// nothing, so the caller leaves the record untouched instead of losing it.

#include <QString>

#include <optional>

namespace lumora {

struct LegacySettings {
    QString watchFolder;
    bool includeSubfolders = true;
    bool includePhotos = true;
    bool includeVideos = true;
    QString linkId;
    QString albumId;
    QString languageCode;

    // Missing or null members take the defaults above. A text member given as a
    // number becomes its decimal text; a boolean member given as "true"/"false" or
    // 0/1 is understood; any other type counts as missing.
    static std::optional<LegacySettings> parse(const QString& json);

    bool operator==(const LegacySettings&) const = default;
};

} // namespace lumora
