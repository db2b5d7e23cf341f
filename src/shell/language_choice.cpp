#include "shell/language_choice.h"

#include <QLocale>

namespace lumora {

namespace {

// The bare language code of a candidate such as "de-AT", or empty for an unknown one.
QString languageOf(const QString& candidate)
{
    const QString trimmed = candidate.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const QLocale locale(trimmed);
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) {
        return {};
    }
    // QLocale("xx-YY") of an unknown language falls back to C; a known one keeps
    // the language we asked for, so comparing codes is exact.
    return QLocale::languageToCode(locale.language());
}

} // namespace

QString chooseLanguage(const std::optional<QString>& languageOverride, const QStringList& preferredLanguages)
{
    const QStringList candidates =
        languageOverride.has_value() ? QStringList{*languageOverride} : preferredLanguages;
    for (const QString& candidate : candidates) {
        const QString language = languageOf(candidate);
        if (kSupportedLanguages.contains(language)) {
            return language;
        }
    }
    return kSupportedLanguages.first();
}

} // namespace lumora
