/*
 * Builds the HTML overview as one string from a list of uploads and the account registry. Uploads
 * are first grouped by link id and album id, then written as one heading per event and one table
 * per album. Titles come from the registry, with the raw id as fallback, and text values pass
 * through htmlEscape() on their way into the page.
 */
#include "overview_page.h"

#include <map>
#include <sstream>

namespace lumora::devservice {

std::string htmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Each input character is handled once, so the ampersand of an inserted entity is not escaped
    // again: "<b" becomes "&lt;b". Bytes of multi-byte UTF-8 characters match no case and are
    // copied unchanged.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string renderOverviewPage(const std::vector<UploadSlot>& uploads,
                               const AccountRegistry& accounts)
{
    // linkId -> album ("" for none) -> uploads, names sorted for a stable page.
    std::map<std::string, std::map<std::string, std::vector<const UploadSlot*>>> grouped;
    // The groups hold pointers into `uploads`, which must stay unchanged until the page is built.
    // Within an album the files keep the order of that list.
    for (const auto& u : uploads) {
        grouped[u.linkId][u.albumId.value_or("")].push_back(&u);
    }
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
            "<title>Lumora dev service</title><style>"
            "body{font-family:sans-serif;margin:2em;color:#222}"
            "table{border-collapse:collapse;margin-bottom:1.5em}"
            "td,th{border:1px solid #ccc;padding:4px 8px;text-align:left}"
            "code{font-size:90%}.yes{color:#1a7f37}.no{color:#b35900}"
            "</style></head><body>\n<h1>Lumora dev service</h1>\n";
    if (grouped.empty()) {
        html << "<p>Nothing has arrived yet.</p>\n";
    }
    for (const auto& [linkId, albums] : grouped) {
        // The result may be null for a link id the registry does not know; the uploads are still
        // shown, under their id.
        const auto* event = accounts.findEventAnywhere(linkId);
        html << "<h2>" << htmlEscape(event ? event->title : linkId) << " <small>(<code>"
             << htmlEscape(linkId) << "</code>)</small></h2>\n";
        // The empty key sorts first, so uploads without an album lead each event.
        for (const auto& [albumId, items] : albums) {
            std::string albumTitle = "No album";
            if (!albumId.empty()) {
                albumTitle = albumId;
                if (event && event->albumTitles.count(albumId)) {
                    albumTitle = event->albumTitles.at(albumId);
                }
            }
            html << "<h3>" << htmlEscape(albumTitle) << "</h3>\n<table><tr><th>File</th>"
                    "<th>Bytes</th><th>Type</th><th>SHA-256</th><th>Taken at (ms)</th>"
                    "<th>Arrived</th><th>Confirmed</th></tr>\n";
            for (const auto* u : items) {
                // Only the first 16 characters of the hash are shown. The last cell is pieced
                // together: "yes\">yes" supplies the class name, closes the tag and adds the
                // visible text.
                html << "<tr><td>" << htmlEscape(u->fileName) << "</td><td>" << u->size
                     << "</td><td>" << htmlEscape(u->contentType) << "</td><td><code>"
                     << htmlEscape(u->sha256.substr(0, 16)) << "&hellip;</code></td><td>"
                     << u->takenAt << "</td><td>" << htmlEscape(u->arrivedAt) << "</td><td class=\""
                     << (u->confirmed ? "yes\">yes" : "no\">no") << "</td></tr>\n";
            }
            html << "</table>\n";
        }
    }
    html << "<p><a href=\"/_dev/uploads\">/_dev/uploads</a> (JSON)</p>\n</body></html>\n";
    return html.str();
}

} // namespace lumora::devservice
