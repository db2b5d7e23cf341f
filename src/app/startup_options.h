#pragma once
// The two start-up choices of the settings page, kept in the preferences store:
// "Start at login" (which also writes or removes the autostart entry) and "Start
// watching when the app opens". Both are off until the user turns them on.

#include "platform/autostart_entry.h"

#include <QString>

#include <memory>

namespace lumora {

class Preferences;

class StartupOptions {
public:
    static inline const QString kStartAtLogin = QStringLiteral("start_at_login");
    static inline const QString kStartWatchingOnOpen = QStringLiteral("start_watching_on_open");

    StartupOptions(std::shared_ptr<Preferences> preferences, AutostartEntry entry = AutostartEntry());

    // On when the autostart entry is there: the entry is what the desktop reads, and
    // the user may have removed it in the desktop's own settings.
    bool startAtLogin() const;
    // Writes or removes the entry first, then the preference; fails (FileSystemError,
    // PreferencesError) without changing the preference if the entry cannot be changed.
    void setStartAtLogin(bool on) const;

    bool startWatchingOnOpen() const;
    void setStartWatchingOnOpen(bool on) const;

private:
    std::shared_ptr<Preferences> preferences_;
    AutostartEntry entry_;
};

} // namespace lumora
