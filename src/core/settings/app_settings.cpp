/*
 * Copies the settings and replaces just the texts passed in; a present but empty text also
 * replaces the old one.
 */
#include "core/settings/app_settings.h"

namespace lumora {

AppSettings AppSettings::copyWith(std::optional<QString> newWatchFolder, std::optional<QString> newLanguageCode) const
{
    AppSettings copy = *this;
    if (newWatchFolder) {
        copy.watchFolder = std::move(newWatchFolder);
    }
    if (newLanguageCode) {
        copy.languageCode = std::move(newLanguageCode);
    }
    return copy;
}

} // namespace lumora
