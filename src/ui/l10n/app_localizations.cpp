#include "ui/l10n/app_localizations.h"

#include "ui/l10n/app_localizations_de.h"
#include "ui/l10n/app_localizations_en.h"

#include <QCoreApplication>
#include <QHash>
#include <QTranslator>

#include <memory>

namespace lumora {

namespace {

const AppLocalizationsEn kEnglish;
const AppLocalizationsDe kGerman;
// Until a catalogue is installed the texts are the source texts, English.
const AppLocalizations* inEffect = &kEnglish;

// One translator per language, loaded once from the resources qt_add_translations
// builds from i18n/lumora_<code>.ts. They live until the program ends.
QTranslator* translatorFor(const QString& languageCode)
{
    static QHash<QString, std::shared_ptr<QTranslator>> translators;
    std::shared_ptr<QTranslator>& translator = translators[languageCode];
    if (!translator) {
        translator = std::make_shared<QTranslator>();
        static_cast<void>(translator->load(QStringLiteral("lumora_") + languageCode, QStringLiteral(":/i18n")));
    }
    return translator.get();
}

} // namespace

const AppLocalizations& AppLocalizations::of(const QWidget* widget)
{
    Q_UNUSED(widget);
    return *inEffect;
}

void AppLocalizations::install() const
{
    QTranslator* next = translatorFor(languageCode());
    if (inEffect != this) {
        QCoreApplication::removeTranslator(translatorFor(inEffect->languageCode()));
    }
    // Installed again when already in effect, so it stays the first one asked.
    QCoreApplication::removeTranslator(next);
    QCoreApplication::installTranslator(next);
    inEffect = this;
}

const AppLocalizations& lookupAppLocalizations(const QString& languageCode)
{
    if (languageCode == QLatin1String("en")) {
        return kEnglish;
    }
    return kGerman;
}

} // namespace lumora
