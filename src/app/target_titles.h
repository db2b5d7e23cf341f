#pragma once
// The titles of the chosen event and album, kept in the preferences store beside the
// settings (with the ids they belong to), so the status screen names the target from
// the first frame instead of showing raw ids until the catalogue is loaded again.
// A store that cannot be read or written only means the ids are shown.

#include "core/uploader/lumora_models.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace lumora {

class Preferences;

class TargetTitles {
public:
    static inline const QString kEventId = QStringLiteral("target_event_id");
    static inline const QString kEventTitle = QStringLiteral("target_event_title");
    static inline const QString kAlbumId = QStringLiteral("target_album_id");
    static inline const QString kAlbumTitle = QStringLiteral("target_album_title");

    explicit TargetTitles(std::shared_ptr<Preferences> preferences);

    // The title kept for `linkId` (or for `albumId` of that event); empty when none is.
    QString eventTitle(const QString& linkId) const;
    QString albumTitle(const QString& linkId, const QString& albumId) const;

    // Keeps the titles that `catalogue` gives `linkId` and `albumId`. An id the
    // catalogue does not offer keeps the title kept for it before, if any.
    void keep(const QString& linkId, const std::optional<QString>& albumId, const QList<LumoraEvent>& catalogue) const;

private:
    QString read(const QString& key) const;
    std::shared_ptr<Preferences> preferences_;
};

} // namespace lumora
