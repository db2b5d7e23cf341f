/*
 * Reads and writes the two start-up choices. Start at login is answered from the autostart entry
 * alone; its preference is written here but not read.
 */
#include "app/startup_options.h"

#include "platform/preferences.h"

namespace lumora {

StartupOptions::StartupOptions(std::shared_ptr<Preferences> preferences, AutostartEntry entry)
    : preferences_(std::move(preferences))
    , entry_(std::move(entry))
{
}

bool StartupOptions::startAtLogin() const
{
    return entry_.isEnabled();
}

void StartupOptions::setStartAtLogin(bool on) const
{
    if (on) {
        entry_.enable();
    } else {
        entry_.disable();
    }
    preferences_->setBoolean(kStartAtLogin, on);
}

bool StartupOptions::startWatchingOnOpen() const
{
    // A choice that was not stored counts as off.
    return preferences_->boolean(kStartWatchingOnOpen).value_or(false);
}

void StartupOptions::setStartWatchingOnOpen(bool on) const
{
    preferences_->setBoolean(kStartWatchingOnOpen, on);
}

} // namespace lumora
