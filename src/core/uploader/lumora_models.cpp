/*
 * Maps the service's JSON replies to album, event and upload-URL records. Catalogue values are
 * read leniently: they pass through jsonValueText, alternative key names are tried in order, and
 * an album without an id is dropped while its event stays. The upload answer is read strictly:
 * both values must be JSON strings and the URL must parse, or ReplyFormatError is thrown. The
 * copyWith methods return a new record and leave the source unchanged.
 */
#include "core/uploader/lumora_models.h"

#include "core/uploader/service_error.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace lumora {

namespace {

// Integral doubles up to 2^53 are exact; print them without exponent or fraction.
constexpr double maxExactInteger = 9007199254740992.0;

QString trimmedText(const QJsonValue& value)
{
    return jsonValueText(value).trimmed();
}

// The first of `keys` whose value is present and not null, if any.
std::optional<QJsonValue> firstPresent(const QJsonObject& json, const QStringList& keys)
{
    // Presence decides, not content: with "albums": [] and a filled "subAlbums", the empty array
    // is returned and the event gets no albums.
    for (const QString& key : keys) {
        const QJsonValue value = json.value(key);
        if (!value.isUndefined() && !value.isNull()) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

QString jsonValueText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // The range test must precede the cast, since converting a double that qint64 cannot hold
        // is undefined. 1e15 gives "1000000000000000" here, where the 'g' format below would give
        // "1e+15"; 2.5 fails the trunc test and goes there.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= maxExactInteger) {
            return QString::number(static_cast<qint64>(number));
        }
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QString _readFirstString(const QJsonObject& json, const QStringList& keys)
{
    for (const QString& key : keys) {
        const QJsonValue value = json.value(key);
        if (value.isUndefined() || value.isNull()) {
            continue;
        }
        QString text = jsonValueText(value);
        // An empty string falls through to the next key: {"id": "", "albumId": 7} gives "7". An
        // empty object does not, as its text is "{}".
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

LumoraAlbum LumoraAlbum::fromJson(const QJsonObject& json)
{
    LumoraAlbum album;
    // Trimming comes after the key is chosen, so an "id" of blanks ends up empty even when
    // "albumId" is filled.
    album.id = _readFirstString(json, {QStringLiteral("id"), QStringLiteral("albumId"), QStringLiteral("_id")}).trimmed();
    const QString title =
        _readFirstString(json, {QStringLiteral("title"), QStringLiteral("name"), QStringLiteral("albumTitle")})
            .trimmed();
    album.title = title.isEmpty() ? album.id : title;
    return album;
}

LumoraAlbum LumoraAlbum::copyWith(std::optional<QString> newId, std::optional<QString> newTitle) const
{
    return LumoraAlbum{newId.value_or(id), newTitle.value_or(title)};
}

LumoraEvent LumoraEvent::fromJson(const QJsonObject& json)
{
    const std::optional<QJsonValue> albumValue =
        firstPresent(json, {QStringLiteral("albums"), QStringLiteral("subAlbums"), QStringLiteral("subalbums")});
    // A missing or null list passes and gives an event without albums; a present value of another
    // type ends the mapping.
    if (albumValue && !albumValue->isArray()) {
        throw ReplyFormatError(QStringLiteral("Unexpected reply from the service: the albums of an event are not a "
                                              "JSON array."));
    }

    LumoraEvent event;
    event.linkId = trimmedText(json.value(QStringLiteral("linkId")));
    const QString title = trimmedText(json.value(QStringLiteral("title")));
    event.title = title.isEmpty() ? event.linkId : title;
    if (albumValue) {
        const QJsonArray albums = albumValue->toArray();
        for (const QJsonValue& element : albums) {
            if (!element.isObject()) {
                continue;
            }
            LumoraAlbum album = LumoraAlbum::fromJson(element.toObject());
            // An entry without an id is left out alone, so it does not cost the event its other
            // albums.
            if (!album.id.isEmpty()) {
                event.albums.append(std::move(album));
            }
        }
    }
    return event;
}

LumoraEvent LumoraEvent::copyWith(std::optional<QString> newTitle, std::optional<QString> newLinkId,
                                  std::optional<QList<LumoraAlbum>> newAlbums) const
{
    // Values follow the field order, title before linkId; both are QString, so a swap would
    // compile unnoticed.
    return LumoraEvent{newTitle.value_or(title), newLinkId.value_or(linkId), newAlbums.value_or(albums)};
}

UploadUrlResponse UploadUrlResponse::fromJson(const QJsonObject& json)
{
    const QJsonValue url = json.value(QStringLiteral("uploadUrl"));
    const QJsonValue confirmationId = json.value(QStringLiteral("confirmationId"));
    if (!url.isString()) {
        throw ReplyFormatError(QStringLiteral("Unexpected reply from the service: \"uploadUrl\" is missing or not a "
                                              "string."));
    }
    // No text conversion here, unlike album ids: a confirmationId of 17 is refused, while an empty
    // string passes.
    if (!confirmationId.isString()) {
        throw ReplyFormatError(QStringLiteral("Unexpected reply from the service: \"confirmationId\" is missing or "
                                              "not a string."));
    }
    const QUrl parsed(url.toString(), QUrl::StrictMode);
    if (!parsed.isValid() || url.toString().isEmpty()) {
        throw ReplyFormatError(QStringLiteral("Unexpected reply from the service: \"uploadUrl\" is not a valid URL."));
    }
    return UploadUrlResponse{parsed, confirmationId.toString(), url.toString()};
}

UploadUrlResponse UploadUrlResponse::copyWith(std::optional<QUrl> newUploadUrl,
                                              std::optional<QString> newConfirmationId) const
{
    // A new URL brings its own encoded text, or uploadUrlText would still name the old one;
    // without it the service's literal spelling is kept.
    return UploadUrlResponse{newUploadUrl.value_or(uploadUrl), newConfirmationId.value_or(confirmationId),
                             newUploadUrl ? newUploadUrl->toString(QUrl::FullyEncoded) : uploadUrlText};
}

} // namespace lumora
