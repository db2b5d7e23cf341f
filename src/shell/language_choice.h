#pragma once
// Which interface language is in effect, from the override (if any) or the user's
// preferred languages. Pure, so the table of cases can be tested without a window.

#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

// The supported languages, in order: the first one is the fallback.
inline const QStringList kSupportedLanguages = {QStringLiteral("de"), QStringLiteral("en")};

// The override is the only candidate when set; otherwise the preferred languages in
// the system's order. The first candidate whose language is supported wins, whatever
// region or script it carries ("de-AT", "en_GB"); none gives the first supported one.
QString chooseLanguage(const std::optional<QString>& languageOverride, const QStringList& preferredLanguages);

} // namespace lumora
