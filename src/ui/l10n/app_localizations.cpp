#include "ui/l10n/app_localizations.h"

#include "ui/l10n/app_localizations_de.h"
#include "ui/l10n/app_localizations_en.h"

#include <QLocale>
#include <QWidget>

namespace lumora {

namespace {
const AppLocalizationsEn kEnglish;
const AppLocalizationsDe kGerman;
} // namespace

const AppLocalizations& AppLocalizations::of(const QWidget* widget)
{
    const QLocale locale = widget != nullptr ? widget->locale() : QLocale();
    return locale.language() == QLocale::English ? static_cast<const AppLocalizations&>(kEnglish)
                                                 : static_cast<const AppLocalizations&>(kGerman);
}

const AppLocalizations& lookupAppLocalizations(const QString& languageCode)
{
    if (languageCode == QLatin1String("en")) {
        return kEnglish;
    }
    return kGerman;
}

bool isEnglish(const AppLocalizations& localizations)
{
    return dynamic_cast<const AppLocalizationsEn*>(&localizations) != nullptr;
}

QString tr2(const AppLocalizations& localizations, const QString& english, const QString& german)
{
    return isEnglish(localizations) ? english : german;
}

QString tr2(const QWidget* widget, const QString& english, const QString& german)
{
    return tr2(AppLocalizations::of(widget), english, german);
}

} // namespace lumora
