/*
 * Keeps one fixed table of extensions and answers from it, either by collecting the extensions of
 * the chosen kinds or by matching a file name's ending. Both lookups by name share one search and
 * differ in what they make of a name without a match.
 */
#include "core/media_types.h"

#include <array>

namespace lumora {

namespace {

constexpr std::array<MediaTypeEntry, 6> kTable{{
    {".jpg", MediaType::photo, "image/jpeg"},
    {".jpeg", MediaType::photo, "image/jpeg"},
    {".png", MediaType::photo, "image/png"},
    {".svg", MediaType::photo, "image/svg+xml"},
    {".mp4", MediaType::video, "video/mp4"},
    {".mov", MediaType::video, "video/quicktime"},
}};

// Lowers the name first, so "A.JPG" finds the .jpg row. The pointer leads into the static table
// and stays valid while the program runs; null means no row matched.
const MediaTypeEntry* entryFor(const QString& fileName)
{
    const QString lower = fileName.toLower();
    for (const MediaTypeEntry& entry : kTable) {
        if (lower.endsWith(QLatin1String(entry.extension))) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

std::span<const MediaTypeEntry> mediaTypeTable()
{
    return kTable;
}

QSet<QString> extensionsFor(bool photos, bool videos)
{
    QSet<QString> extensions;
    for (const MediaTypeEntry& entry : kTable) {
        if ((entry.kind == MediaType::photo && photos) || (entry.kind == MediaType::video && videos)) {
            extensions.insert(QLatin1String(entry.extension));
        }
    }
    return extensions;
}

MediaType mediaTypeForFileName(const QString& fileName)
{
    const MediaTypeEntry* entry = entryFor(fileName);
    return entry ? entry->kind : MediaType::photo;
}

std::optional<QString> mimeTypeForFileName(const QString& fileName)
{
    const MediaTypeEntry* entry = entryFor(fileName);
    if (!entry) {
        return std::nullopt;
    }
    return QString::fromLatin1(entry->mimeType);
}

} // namespace lumora
