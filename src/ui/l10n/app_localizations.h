#pragma once
// The catalogue of interface texts in effect, backed by Qt's translation system.
//
// How texts are written (one convention for every layer that shows something):
// - The code holds the English text; it is the source text. In a class with Q_OBJECT
//   use tr("Text"); elsewhere declare a file-local `struct Context {
//   Q_DECLARE_TR_FUNCTIONS(Context) };` and call Context::tr("Text") (or
//   QCoreApplication::translate("Context", "Text")). A table of texts chosen before
//   they are shown holds QT_TRANSLATE_NOOP("Context", "Text") and translates where drawn.
// - A count that changes the words: tr("%n files wait", nullptr, n) (%Ln for the
//   locale's digit grouping); never `n == 1 ? ... : ...`.
// - Values go into %1, %2 with arg(); never glue a translated prefix to other text.
// - A screen stores the value it shows (an AppError, a count, a path) and words it in
//   retranslate(), which runs on QEvent::LanguageChange; it never stores a translated text.
// - German lives in i18n/lumora_de.ts, the English plural forms in i18n/lumora_en.ts.
//   After changing texts run tools/l10n/update-translations, then translate what it
//   added (Qt Linguist). CTest checks that the .ts files are complete and that no text
//   on screen escapes translation.
// - A new language: i18n/lumora_<code>.ts, listed in src/ui/CMakeLists.txt, and its
//   code in kSupportedLanguages (shell/language_choice.h).

#include <QString>

class QWidget;

namespace lumora {

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

    // "en" or "de".
    virtual QString languageCode() const = 0;

    // The catalogue in effect: one language is in effect for the whole application
    // (the translator installed last by install()), so every widget answers the same.
    // English (the source texts) until a catalogue is installed.
    static const AppLocalizations& of(const QWidget* widget = nullptr);

    // Makes this catalogue the one in effect: installs its translator (from the
    // application's resources) in place of the previous catalogue's. Qt then sends
    // QEvent::LanguageChange, on which open pages draw their texts again.
    void install() const;

protected:
    AppLocalizations() = default;
};

// "de" gives AppLocalizationsDe, "en" AppLocalizationsEn; any other code German.
const AppLocalizations& lookupAppLocalizations(const QString& languageCode);

} // namespace lumora
