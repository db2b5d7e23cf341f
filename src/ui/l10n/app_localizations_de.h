#pragma once
// The German catalogue (i18n/lumora_de.ts); also the fallback for every language we do not have.

#include "ui/l10n/app_localizations.h"

namespace lumora {

class AppLocalizationsDe final : public AppLocalizations {
public:
    QString languageCode() const override { return QStringLiteral("de"); }
};

} // namespace lumora
