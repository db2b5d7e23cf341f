// The event catalogue as it arrives: a Content-Type line, then the reply body.
// The body is read by its media type, must be an object or empty, and is mapped
// into events. Checked: the reading follows the media type, the mapping fails only
// for the wrong JSON types it names, and every mapped event and album has a
// non-empty, trimmed id and a non-empty title, exactly those elements surviving
// that carry an id.

#include "fuzz_support.h"

#include "core/uploader/http_exchange.h"
#include "../tests/support/api_client_test_access.h"
#include "core/uploader/lumora_api_client.h"
#include "core/uploader/service_error.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace lumora;

namespace {

const QStringList albumKeys{QStringLiteral("albums"), QStringLiteral("subAlbums"), QStringLiteral("subalbums")};
const QStringList albumIdKeys{QStringLiteral("id"), QStringLiteral("albumId"), QStringLiteral("_id")};

std::optional<QJsonValue> firstPresent(const QJsonObject& object, const QStringList& keys)
{
    for (const QString& key : keys) {
        const QJsonValue value = object.value(key);
        if (!value.isUndefined() && !value.isNull()) {
            return value;
        }
    }
    return std::nullopt;
}

// Whether a value where an id is expected gives a non-empty id: a string counts by
// its trimmed text, any other present value (number, boolean, object) has a text.
bool givesId(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull()) {
        return false;
    }
    return !value.isString() || !value.toString().trimmed().isEmpty();
}

// The album id rule: the first key whose value has a non-empty untrimmed text decides.
bool albumKept(const QJsonObject& album)
{
    for (const QString& key : albumIdKeys) {
        const QJsonValue value = album.value(key);
        if (value.isUndefined() || value.isNull() || (value.isString() && value.toString().isEmpty())) {
            continue;
        }
        return givesId(value);
    }
    return false;
}

bool isTrimmedAndFilled(const QString& text)
{
    return !text.isEmpty() && text == text.trimmed();
}

void checkMapping(const std::optional<QJsonObject>& body)
{
    // What the reply's shape says should happen, worked out independently.
    bool formatProblem = false;
    QJsonArray elements;
    if (body) {
        const QJsonValue events = body->value(QStringLiteral("events"));
        if (!events.isUndefined() && !events.isNull()) {
            if (events.isArray()) {
                elements = events.toArray();
            } else {
                formatProblem = true;
            }
        }
    }
    QList<QJsonObject> expectedEvents;
    for (const QJsonValue& element : std::as_const(elements)) {
        if (!element.isObject()) {
            continue;
        }
        const QJsonObject event = element.toObject();
        const std::optional<QJsonValue> albums = firstPresent(event, albumKeys);
        if (albums && !albums->isArray()) {
            formatProblem = true;
        }
        if (givesId(event.value(QStringLiteral("linkId")))) {
            expectedEvents.append(event);
        }
    }

    QList<LumoraEvent> mapped;
    try {
        mapped = LumoraApiClientTestAccess::mapEvents(body);
    } catch (const ReplyFormatError& error) {
        LUMORA_FUZZ_CHECK(formatProblem, error.text());
        LUMORA_FUZZ_CHECK(!error.text().isEmpty());
        return;
    }
    LUMORA_FUZZ_CHECK(!formatProblem);
    LUMORA_FUZZ_CHECK(mapped.size() == expectedEvents.size(),
                      QStringLiteral("%1 mapped, %2 expected").arg(mapped.size()).arg(expectedEvents.size()));

    for (qsizetype i = 0; i < mapped.size(); ++i) {
        const LumoraEvent& event = mapped.at(i);
        LUMORA_FUZZ_CHECK(isTrimmedAndFilled(event.linkId), event.linkId);
        LUMORA_FUZZ_CHECK(isTrimmedAndFilled(event.title), event.title);
        const QJsonValue linkId = expectedEvents.at(i).value(QStringLiteral("linkId"));
        if (linkId.isString()) {
            LUMORA_FUZZ_CHECK(event.linkId == linkId.toString().trimmed());
        }

        qsizetype expectedAlbums = 0;
        const std::optional<QJsonValue> albumValue = firstPresent(expectedEvents.at(i), albumKeys);
        const QJsonArray albums = albumValue ? albumValue->toArray() : QJsonArray();
        for (const QJsonValue& album : albums) {
            expectedAlbums += album.isObject() && albumKept(album.toObject()) ? 1 : 0;
        }
        LUMORA_FUZZ_CHECK(event.albums.size() == expectedAlbums);
        for (const LumoraAlbum& album : event.albums) {
            LUMORA_FUZZ_CHECK(isTrimmedAndFilled(album.id), album.id);
            LUMORA_FUZZ_CHECK(isTrimmedAndFilled(album.title), album.title);
        }
    }
    // Mapping keeps no state: the same body maps the same way again.
    LUMORA_FUZZ_CHECK(LumoraApiClientTestAccess::mapEvents(body) == mapped);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [header, bytes] = fuzz::splitFirstLine(fuzz::bytesOf(data, size));
    const QString contentType = QString::fromLatin1(header);
    const bool json = isJsonMediaType(contentType);
    // Letter case and parameters never change what a media type is.
    LUMORA_FUZZ_CHECK(isJsonMediaType(contentType.toUpper()) == json, contentType);
    LUMORA_FUZZ_CHECK(isJsonMediaType(contentType + QStringLiteral("; charset=utf-8")) == json, contentType);

    const ReplyBody decoded = decodeReplyBody(contentType, bytes);
    if (bytes.isEmpty()) {
        LUMORA_FUZZ_CHECK(std::holds_alternative<std::monostate>(decoded));
    } else if (!json) {
        LUMORA_FUZZ_CHECK(std::holds_alternative<QString>(decoded));
        LUMORA_FUZZ_CHECK(std::get<QString>(decoded) == QString::fromUtf8(bytes));
    } else {
        LUMORA_FUZZ_CHECK(!std::holds_alternative<std::monostate>(decoded));
        if (const auto* text = std::get_if<QString>(&decoded)) {
            LUMORA_FUZZ_CHECK(*text == QString::fromUtf8(bytes));
        }
        // A body that is a JSON document of its own is read as that document.
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            const auto* value = std::get_if<QJsonValue>(&decoded);
            LUMORA_FUZZ_CHECK(value != nullptr && value->isObject() && value->toObject() == document.object(),
                              QStringLiteral("a JSON object body was not read as that object"));
        }
    }

    std::optional<QJsonObject> body;
    try {
        body = replyObject(decoded, QStringLiteral("GET https://service.test/geteventsandalbums"));
    } catch (const ServiceError& error) {
        LUMORA_FUZZ_CHECK(error.kind() == ErrorKind::serviceFailed);
        const auto* value = std::get_if<QJsonValue>(&decoded);
        LUMORA_FUZZ_CHECK(!std::holds_alternative<std::monostate>(decoded) && !(value && value->isObject()));
        return 0;
    }
    LUMORA_FUZZ_CHECK(body.has_value() == !std::holds_alternative<std::monostate>(decoded));
    checkMapping(body);
    return 0;
}
