#pragma once
// The file types this application uploads, in one table: each extension with its kind
// (which readiness rule applies) and the media type the storage is told. The scanner's
// filter, the queue and the service client all read it here.

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace lumora {

enum class MediaType { photo, video };

struct MediaTypeEntry {
    const char* extension; // lower case, with the leading dot
    MediaType kind;
    const char* mimeType;
};

// Photos first, then videos, each in the order the settings list them.
std::span<const MediaTypeEntry> mediaTypeTable();

// The smallest file accepted as a photo or video, whatever its type: what the scanner
// is started with.
inline constexpr std::int64_t kMinimumMediaBytes = 1024;

// The extensions of the chosen kinds (lower case, with the dot): what the scanner keeps.
QSet<QString> extensionsFor(bool photos, bool videos);

// A file's kind by its lower-case name's ending: a video extension makes a video,
// anything else is a photo (the scanner lets nothing else through).
MediaType mediaTypeForFileName(const QString& fileName);

// The table's media type for the name's extension in any letter case; none for a
// name the table does not know.
std::optional<QString> mimeTypeForFileName(const QString& fileName);

} // namespace lumora
