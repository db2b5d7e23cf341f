// The settings record of earlier versions, as text from the secret store. Checked:
// a record is taken exactly when the text is a JSON object; texts are kept unchanged,
// numbers become their own value's text, booleans follow the lenient rules
// (false only for false, "false"/"0" and 0; true when missing), and a record written
// back as JSON parses to itself.

#include "fuzz_support.h"

#include "core/settings/legacy_settings.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace lumora;

namespace {

void checkText(const QJsonObject& object, const char* key, const QString& parsed)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString()) {
        LUMORA_FUZZ_CHECK(parsed == value.toString(), QLatin1String(key));
    } else if (value.isDouble()) {
        bool ok = false;
        const double number = parsed.toDouble(&ok);
        LUMORA_FUZZ_CHECK(ok && number == value.toDouble(), QLatin1String(key) + QLatin1String(": ") + parsed);
    } else {
        LUMORA_FUZZ_CHECK(parsed.isEmpty(), QLatin1String(key));
    }
}

void checkBoolean(const QJsonObject& object, const char* key, bool parsed)
{
    const QJsonValue value = object.value(QLatin1String(key));
    bool expected = true;
    if (value.isBool()) {
        expected = value.toBool();
    } else if (value.isDouble()) {
        expected = value.toDouble() != 0.0;
    } else if (value.isString()) {
        const QString text = value.toString().trimmed().toLower();
        expected = text != QLatin1String("false") && text != QLatin1String("0");
    }
    LUMORA_FUZZ_CHECK(parsed == expected, QLatin1String(key));
}

QString writeBack(const LegacySettings& settings)
{
    const QJsonObject object{
        {QStringLiteral("watchFolder"), settings.watchFolder},
        {QStringLiteral("includeSubfolders"), settings.includeSubfolders},
        {QStringLiteral("includePhotos"), settings.includePhotos},
        {QStringLiteral("includeVideos"), settings.includeVideos},
        {QStringLiteral("linkId"), settings.linkId},
        {QStringLiteral("albumId"), settings.albumId},
        {QStringLiteral("languageCode"), settings.languageCode},
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool validText(const QString& text)
{
    return text.isValidUtf16();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const std::optional<LegacySettings> parsed = LegacySettings::parse(text);

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    const bool isObject = error.error == QJsonParseError::NoError && document.isObject();
    LUMORA_FUZZ_CHECK(parsed.has_value() == isObject);
    if (!parsed) {
        return 0;
    }

    const QJsonObject object = document.object();
    checkText(object, "watchFolder", parsed->watchFolder);
    checkText(object, "linkId", parsed->linkId);
    checkText(object, "albumId", parsed->albumId);
    checkText(object, "languageCode", parsed->languageCode);
    checkBoolean(object, "includeSubfolders", parsed->includeSubfolders);
    checkBoolean(object, "includePhotos", parsed->includePhotos);
    checkBoolean(object, "includeVideos", parsed->includeVideos);

    // A lone surrogate (legal as a JSON escape) does not survive UTF-8; leave those out.
    if (validText(parsed->watchFolder) && validText(parsed->linkId) && validText(parsed->albumId)
        && validText(parsed->languageCode)) {
        const std::optional<LegacySettings> again = LegacySettings::parse(writeBack(*parsed));
        LUMORA_FUZZ_CHECK(again.has_value() && *again == *parsed);
    }
    return 0;
}
