#pragma once
// Everything the user configures. Absent and empty texts are distinct here; the
// settings store writes absent as empty and reads empty back as absent.

#include <QString>

#include <optional>

namespace lumora {

struct AppSettings {
    std::optional<QString> watchFolder;
    bool includeSubfolders = true;
    bool includePhotos = true;
    bool includeVideos = true;
    // Files added while watching was off are uploaded at the next start (from the
    // scanner's snapshot in the journal); off: the first poll is a blind baseline.
    bool uploadMissedFiles = false;
    std::optional<QString> apiKey;
    std::optional<QString> linkId;
    std::optional<QString> albumId;
    std::optional<QString> languageCode;

    // Replaces each given, present argument; absent arguments keep the field, so
    // this can neither clear these two fields nor change any other.
    AppSettings copyWith(std::optional<QString> newWatchFolder = std::nullopt,
                         std::optional<QString> newLanguageCode = std::nullopt) const;

    bool operator==(const AppSettings&) const = default;
};

} // namespace lumora
