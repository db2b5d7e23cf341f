#pragma once
// The English catalogue: the source texts, and the plural forms of i18n/lumora_en.ts.

#include "ui/l10n/app_localizations.h"

namespace lumora {

class AppLocalizationsEn final : public AppLocalizations {
public:
    QString languageCode() const override { return QStringLiteral("en"); }
};

} // namespace lumora
