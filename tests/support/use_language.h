#pragma once
// Puts a widget under test in a language the way the application does for its window:
// the locale for dates and numbers, and the catalogue of that language in effect.
// Header-only: only the tests that draw widgets (and so link the widget kit) use it.

#include "ui/l10n/app_localizations.h"

#include <QLocale>
#include <QWidget>

namespace lumora {

inline void useLanguage(QWidget* widget, const QLocale& locale)
{
    widget->setLocale(locale);
    lookupAppLocalizations(locale.language() == QLocale::English ? QStringLiteral("en") : QStringLiteral("de"))
        .install();
}

} // namespace lumora
