#pragma once
// The English catalogue.

#include "ui/l10n/app_localizations.h"

namespace lumora {

class AppLocalizationsEn final : public AppLocalizations {
public:
    QString languageCode() const override { return QStringLiteral("en"); }
};

} // namespace lumora
