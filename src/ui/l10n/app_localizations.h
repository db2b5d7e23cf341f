#pragma once
// The text catalogue of one interface language. Catalogues hold no texts: every
// screen keeps its English and German texts side by side where it uses them and
// asks tr2() (or isEnglish()) which one to show. German is the fallback.

#include <QString>

class QWidget;

namespace lumora {

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    // "en" or "de".
    virtual QString languageCode() const = 0;

    // The catalogue in effect for `widget`: the language of its locale, which it
    // inherits from the window (LumoraApp sets it), or the default locale while the
    // widget has no parent yet. Never absent: anything not English is German.
    static const AppLocalizations& of(const QWidget* widget);

protected:
    AppLocalizations() = default;
};

// "de" gives AppLocalizationsDe, "en" AppLocalizationsEn; any other code German.
const AppLocalizations& lookupAppLocalizations(const QString& languageCode);

// True exactly when the catalogue is AppLocalizationsEn.
bool isEnglish(const AppLocalizations& localizations);

// The English text when the catalogue in effect for `widget` is English, else the German.
QString tr2(const QWidget* widget, const QString& english, const QString& german);
QString tr2(const AppLocalizations& localizations, const QString& english, const QString& german);

} // namespace lumora
