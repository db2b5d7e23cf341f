#pragma once
// API keys and the event catalogue each key's account sees.

#include <QJsonArray>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumora::devservice {

struct CatalogueEvent {
    std::string linkId;              // the id as the client reads it
    std::string title;               // for the overview page; the linkId when untitled
    std::set<std::string> albumIds;  // ids as the client reads them
    std::map<std::string, std::string> albumTitles;
};

struct Catalogue {
    std::string name;
    QJsonArray json; // the "events" array exactly as served
    std::vector<CatalogueEvent> events;

    const CatalogueEvent* findEvent(const std::string& linkId) const;
};

enum class KeyState { unknown, active, disabled };

struct KeyLookup {
    KeyState state = KeyState::unknown;
    const Catalogue* catalogue = nullptr;
};

class AccountRegistry {
public:
    // The built-in demo keys.
    AccountRegistry();
    // Keys from a file: "KEY active|disabled [CATALOGUE]" per line, '#' starts a
    // comment. Throws UsageError for a line that cannot be used.
    static AccountRegistry fromFile(const std::string& path);

    KeyLookup lookup(const std::string& key) const;

    // Every event of every catalogue (the overview page shows titles).
    const CatalogueEvent* findEventAnywhere(const std::string& linkId) const;

private:
    struct KeyEntry {
        KeyState state;
        std::string catalogue;
    };
    explicit AccountRegistry(std::map<std::string, KeyEntry> keys);

    std::map<std::string, KeyEntry> m_keys;
    std::map<std::string, Catalogue> m_catalogues;
};

} // namespace lumora::devservice
