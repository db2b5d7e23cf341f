/*
 * Holds the API keys and the sample event catalogues behind them. Construction turns each sample
 * JSON array into a Catalogue that keeps the JSON for serving and a parsed list of events for
 * checks, so both views come from one source. Keys come from the built-in table or from a text
 * file, and each names one of three catalogues. Lookups hand out pointers into the registry's own
 * maps, so the registry must outlive whatever they return.
 */
#include "account_registry.h"

#include "service_options.h"

#include <QJsonObject>

#include <fstream>
#include <sstream>

namespace lumora::devservice {

namespace {

// Without a titleKey the object has no title member at all, which is how album("id", 7) yields the
// sample with a missing title.
QJsonObject album(const char* idKey, const QJsonValue& id, const char* titleKey = nullptr,
                  const QString& title = {})
{
    QJsonObject o{{QLatin1String(idKey), id}};
    if (titleKey) {
        o.insert(QLatin1String(titleKey), title);
    }
    return o;
}

// The samples cover what clients must cope with: albums under "subAlbums" and
// under alternative id/title keys, numeric ids, a missing title, no albums, and
// characters that need escaping in HTML.
QJsonArray demoEvents()
{
    return QJsonArray{
        QJsonObject{{"linkId", "evt-summer-2024"},
                    {"title", "Summer Party 2024"},
                    {"albums", QJsonArray{album("id", "alb-arrivals", "title", "Arrivals"),
                                          album("id", "alb-dancefloor", "title", "Dance floor")}}},
        QJsonObject{{"linkId", "evt-wedding"},
                    {"title", "Wedding of Ana & Ben <3"},
                    {"subAlbums",
                     QJsonArray{album("albumId", "ceremony", "name", "Ceremony"),
                                album("_id", "reception", "albumTitle",
                                      QString::fromUtf8("R\xc3\xa9" "ception"))}}},
        QJsonObject{{"linkId", 17},
                    {"title", "Numbered event"},
                    {"albums", QJsonArray{album("id", 42, "title", "Album 42"), album("id", 7)}}},
        QJsonObject{{"linkId", "evt-untitled"},
                    {"albums", QJsonArray{album("id", "main", "title", "Main")}}},
        QJsonObject{{"linkId", "evt-no-albums"}, {"title", "Event without albums"}},
    };
}

QJsonArray secondEvents()
{
    return QJsonArray{QJsonObject{{"linkId", "evt-second-account"},
                                  {"title", "Second account event"},
                                  {"albums", QJsonArray{album("id", "only", "title", "Only album")}}}};
}

// Reduces an id or title to trimmed text. Anything that is neither string nor number, a missing
// member included, gives an empty string, which callers treat as absent.
std::string textOf(const QJsonValue& v)
{
    if (v.isString()) {
        return v.toString().trimmed().toStdString();
    }
    if (v.isDouble()) {
        // Whole numbers come out without a fraction or exponent, so the link id 17 becomes "17"
        // and the album id 42 becomes "42".
        return QString::number(v.toDouble(), 'g', 17).toStdString();
    }
    return {};
}

// The order of the keys is their priority. A key holding only blanks counts as absent, and the
// search goes on to the next.
std::string firstText(const QJsonObject& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        auto t = textOf(o.value(QLatin1String(k)));
        if (!t.empty()) {
            return t;
        }
    }
    return {};
}

// Keeps the array untouched for serving and builds the normalised events beside it. An event
// without a title is shown under its linkId.
Catalogue makeCatalogue(const std::string& name, QJsonArray json)
{
    Catalogue c{name, json, {}};
    for (const auto& v : json) {
        const auto o = v.toObject();
        CatalogueEvent e;
        e.linkId = textOf(o.value("linkId"));
        e.title = textOf(o.value("title"));
        if (e.title.empty()) {
            e.title = e.linkId;
        }
        QJsonArray albums = o.value("albums").toArray();
        // The fallback depends on the member being absent: an empty "albums" array stays empty
        // even if "subAlbums" has entries.
        if (!o.contains("albums")) {
            albums = o.value("subAlbums").toArray();
        }
        for (const auto& a : albums) {
            const auto ao = a.toObject();
            const auto id = firstText(ao, {"id", "albumId", "_id"});
            auto title = firstText(ao, {"title", "name", "albumTitle"});
            e.albumIds.insert(id);
            // An untitled album is listed under its id: {"id": 7} gets the title "7".
            e.albumTitles[id] = title.empty() ? id : title;
        }
        c.events.push_back(std::move(e));
    }
    return c;
}

} // namespace

// The result points into the events vector, so it holds only while that vector is neither changed
// nor destroyed. Null means no such event.
const CatalogueEvent* Catalogue::findEvent(const std::string& linkId) const
{
    for (const auto& e : events) {
        if (e.linkId == linkId) {
            return &e;
        }
    }
    return nullptr;
}

AccountRegistry::AccountRegistry()
    : AccountRegistry(std::map<std::string, KeyEntry>{
        {"demo-key-123", {KeyState::active, "demo"}},
        {"demo-key-456", {KeyState::active, "second"}},
        {"empty-key-789", {KeyState::active, "empty"}},
        {"disabled-key", {KeyState::disabled, "demo"}},
    })
{
}

// The same three catalogues are built whatever the keys are; each KeyEntry must name one of them,
// since lookup() relies on finding it.
AccountRegistry::AccountRegistry(std::map<std::string, KeyEntry> keys)
    : m_keys(std::move(keys))
{
    m_catalogues.emplace("demo", makeCatalogue("demo", demoEvents()));
    m_catalogues.emplace("second", makeCatalogue("second", secondEvents()));
    m_catalogues.emplace("empty", makeCatalogue("empty", QJsonArray{}));
}

// Reads the file line by line and stops at the first unusable line with a UsageError giving path
// and line number, so a bad file yields no registry at all.
AccountRegistry AccountRegistry::fromFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw UsageError{"cannot read the keys file '" + path + "'"};
    }
    std::map<std::string, KeyEntry> keys;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The cut applies anywhere in the line, so a key cannot contain '#'.
        if (const auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        std::string key, state, catalogue = "demo", extra;
        // Blank lines and lines holding only a comment end up here and are skipped, though they
        // still count in the line number.
        if (!(words >> key)) {
            continue;
        }
        const auto where = path + ":" + std::to_string(number);
        if (!(words >> state) || (state != "active" && state != "disabled")) {
            throw UsageError{where + ": expected 'KEY active|disabled [CATALOGUE]'"};
        }
        // When the line has no third word the read fails and leaves the default "demo" in place.
        words >> catalogue;
        if (catalogue != "demo" && catalogue != "second" && catalogue != "empty") {
            throw UsageError{where + ": unknown catalogue '" + catalogue
                             + "' (demo, second or empty)"};
        }
        if (words >> extra) {
            throw UsageError{where + ": unexpected '" + extra + "'"};
        }
        // A key listed twice takes its state and catalogue from the later line.
        keys[key] = {state == "active" ? KeyState::active : KeyState::disabled, catalogue};
    }
    if (keys.empty()) {
        throw UsageError{"the keys file '" + path + "' names no key"};
    }
    return AccountRegistry(std::move(keys));
}

// An unlisted key gives the default result, state unknown with a null catalogue. A disabled key
// still gets its catalogue, so callers must check the state, not the pointer.
KeyLookup AccountRegistry::lookup(const std::string& key) const
{
    const auto it = m_keys.find(key);
    if (it == m_keys.end()) {
        return {};
    }
    return {it->second.state, &m_catalogues.at(it->second.catalogue)};
}

// Searches the catalogues in the map's name order (demo, empty, second); the first match wins if
// two share a linkId.
const CatalogueEvent* AccountRegistry::findEventAnywhere(const std::string& linkId) const
{
    for (const auto& [name, catalogue] : m_catalogues) {
        if (const auto* e = catalogue.findEvent(linkId)) {
            return e;
        }
    }
    return nullptr;
}

} // namespace lumora::devservice
