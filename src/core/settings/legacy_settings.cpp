/*
 * Reads settings from the text of a JSON object, tolerating members stored under another type.
 * Once the text has parsed, textMember and booleanMember turn each member into a value or a
 * fallback, so one odd member does not cost the rest.
 */
#include "core/settings/legacy_settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace lumora {

namespace {

QString textMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Whole numbers in this range are exact in a double and fit qint64, so 1234567 reads as
        // "1234567", without an exponent.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15) {
            return QString::number(static_cast<qint64>(number));
        }
        return QString::number(number, 'g', 17);
    }
    // A missing member, null, boolean, array or object gives a null QString.
    return {};
}

bool booleanMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isBool()) {
        return value.toBool();
    }
    if (value.isString()) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("false") || text == QLatin1String("0")) {
            return false;
        }
        // Other text counts as true, even "no" or an empty one; " False " was trimmed and lowered
        // to false above.
        return true;
    }
    if (value.isDouble()) {
        return value.toDouble() != 0.0;
    }
    // A missing or null member leaves the switch on.
    return true;
}

} // namespace

std::optional<LegacySettings> LegacySettings::parse(const QString& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    // A top-level array parses without error, hence the separate object test.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    LegacySettings settings;
    settings.watchFolder = textMember(object, QStringLiteral("watchFolder"));
    settings.includeSubfolders = booleanMember(object, QStringLiteral("includeSubfolders"));
    settings.includePhotos = booleanMember(object, QStringLiteral("includePhotos"));
    settings.includeVideos = booleanMember(object, QStringLiteral("includeVideos"));
    settings.linkId = textMember(object, QStringLiteral("linkId"));
    settings.albumId = textMember(object, QStringLiteral("albumId"));
    settings.languageCode = textMember(object, QStringLiteral("languageCode"));
    return settings;
}

} // namespace lumora
