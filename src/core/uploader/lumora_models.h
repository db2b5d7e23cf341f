#pragma once
// The records the photo service's replies are mapped into: the event catalogue
// (events with their albums) and the answer to an upload-URL request.
// fromJson maps one JSON object; a value of the wrong JSON type where the record
// needs an array or a string throws ReplyFormatError.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace lumora {

struct LumoraAlbum {
    QString id;    // never empty in a mapped catalogue
    QString title; // the id when the reply gives no title

    static LumoraAlbum fromJson(const QJsonObject& json);

    LumoraAlbum copyWith(std::optional<QString> newId = std::nullopt,
                         std::optional<QString> newTitle = std::nullopt) const;
    bool operator==(const LumoraAlbum&) const = default;
};

struct LumoraEvent {
    QString title;  // the linkId when the reply gives no title
    QString linkId; // never empty in a mapped catalogue
    QList<LumoraAlbum> albums;

    static LumoraEvent fromJson(const QJsonObject& json);

    LumoraEvent copyWith(std::optional<QString> newTitle = std::nullopt,
                         std::optional<QString> newLinkId = std::nullopt,
                         std::optional<QList<LumoraAlbum>> newAlbums = std::nullopt) const;
    bool operator==(const LumoraEvent&) const = default;
};

struct UploadUrlResponse {
    QUrl uploadUrl;
    QString confirmationId;
    // uploadUrl as the service wrote it: QUrl normalises escapes (%7e becomes ~, %2f
    // becomes %2F), and a signer that checks the literal text would refuse the PUT.
    QString uploadUrlText;

    static UploadUrlResponse fromJson(const QJsonObject& json);

    UploadUrlResponse copyWith(std::optional<QUrl> newUploadUrl = std::nullopt,
                               std::optional<QString> newConfirmationId = std::nullopt) const;
    bool operator==(const UploadUrlResponse&) const = default;
};

// The text form of a JSON value where the catalogue expects a string: strings as they
// are, numbers in decimal (integral values without a fraction), true/false as
// "true"/"false", null and undefined as the empty text, objects and arrays as their
// compact JSON text.
QString jsonValueText(const QJsonValue& value);

// The first non-empty text among `keys` (null values skipped), untrimmed; empty if none.
// Emptiness is tested before trimming, so a value of only blanks wins over later keys.
QString _readFirstString(const QJsonObject& json, const QStringList& keys);

} // namespace lumora
