/*
 * Reduces a name from a request to a single path component by cutting, filtering, trimming and
 * shortening it in that order. The work is done on UTF-16 text, while the length limit is measured
 * in UTF-8 bytes.
 */
#include "file_name_sanitizer.h"

#include <QString>

namespace lumora::devservice {

namespace {
constexpr int maxComponentBytes = 200;
}

std::string sanitizePathComponent(const std::string& name)
{
    QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    const auto slash = std::max(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
    if (slash >= 0) {
        text = text.mid(slash + 1);
    }
    QString clean;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format) {
            continue;
        }
        if (QStringLiteral("<>:\"|?*").contains(c)) {
            clean.append(u'_');
        } else {
            clean.append(c);
        }
    }
    clean = clean.trimmed();
    // Trimming again inside the loop matters because removing a dot can expose a blank with
    // another dot behind it: ". .a" becomes "a".
    while (clean.startsWith(u'.')) {
        clean.remove(0, 1);
        clean = clean.trimmed();
    }
    while (clean.toUtf8().size() > maxComponentBytes) {
        // Shorten the stem, keep the extension, and never split a surrogate pair.
        const auto dot = clean.lastIndexOf(u'.');
        // An extension counts only if it has at most 16 units including its dot; otherwise
        // characters go from the very end.
        const auto cut = dot > 0 && clean.size() - dot <= 16 ? dot - 1 : clean.size() - 1;
        const auto width = cut > 0 && clean.at(cut).isLowSurrogate() ? 2 : 1;
        clean.remove(cut - width + 1, width);
    }
    if (clean.isEmpty()) {
        return "unnamed";
    }
    return clean.toStdString();
}

} // namespace lumora::devservice
