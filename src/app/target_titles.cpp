/*
 * Remembers the titles of one event and one album in the preferences store. keep() takes them from
 * a catalogue, and the readers give a title back only if the ids stored with it match those asked
 * for, otherwise an empty string. A missing store or a failed read also gives an empty string.
 */
#include "app/target_titles.h"

#include "platform/preferences.h"

namespace lumora {

TargetTitles::TargetTitles(std::shared_ptr<Preferences> preferences)
    : preferences_(std::move(preferences))
{
}

QString TargetTitles::read(const QString& key) const
{
    if (!preferences_) {
        return {};
    }
    try {
        return preferences_->text(key).value_or(QString());
    } catch (...) {
        return {};
    }
}

QString TargetTitles::eventTitle(const QString& linkId) const
{
    // An id that is not stored reads as empty too, so an empty linkId would otherwise match it.
    if (linkId.isEmpty() || read(kEventId) != linkId) {
        return {};
    }
    return read(kEventTitle);
}

QString TargetTitles::albumTitle(const QString& linkId, const QString& albumId) const
{
    if (albumId.isEmpty() || read(kEventId) != linkId || read(kAlbumId) != albumId) {
        return {};
    }
    return read(kAlbumTitle);
}

void TargetTitles::keep(const QString& linkId, const std::optional<QString>& albumId,
                        const QList<LumoraEvent>& catalogue) const
{
    if (!preferences_) {
        return;
    }
    const LumoraEvent* event = nullptr;
    for (const LumoraEvent& candidate : catalogue) {
        if (candidate.linkId == linkId) {
            event = &candidate;
            break;
        }
    }
    // No album becomes the empty id, which equals what read() gives when no album is stored.
    const QString wantedAlbum = albumId.value_or(QString());
    const LumoraAlbum* album = nullptr;
    if (event != nullptr) {
        for (const LumoraAlbum& candidate : event->albums) {
            if (candidate.id == wantedAlbum) {
                album = &candidate;
                break;
            }
        }
    }
    try {
        // Must be read before kEventId is overwritten, because the album step below still asks
        // whether the event was the stored one.
        const bool sameEvent = read(kEventId) == linkId;
        // If the catalogue lacks the event, a title kept earlier for the same event stays; another
        // event's title is removed.
        if (event != nullptr) {
            preferences_->setText(kEventId, linkId);
            preferences_->setText(kEventTitle, event->title);
        } else if (!sameEvent) {
            preferences_->remove(kEventId);
            preferences_->remove(kEventTitle);
        }
        // A kept album title survives only if both event and album are unchanged.
        if (album != nullptr) {
            preferences_->setText(kAlbumId, wantedAlbum);
            preferences_->setText(kAlbumTitle, album->title);
        } else if (!sameEvent || read(kAlbumId) != wantedAlbum) {
            preferences_->remove(kAlbumId);
            preferences_->remove(kAlbumTitle);
        }
    } catch (...) {
        // Not kept: the status screen shows the ids until the catalogue is loaded.
    }
}

} // namespace lumora
