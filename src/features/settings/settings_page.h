#pragma once
// The settings menu: two cards, "Language" (opens LanguageSettingsPage) and "Setup"
// (opens SetupSettingsPage). It hands the controller and the setup screen's services
// on to the page it opens, and keeps no state of its own.
// Beneath them, the start-up switches (startup_switches.h).

#include "ui/page.h"
#include "features/setup/setup_services.h"

#include <memory>

namespace lumora {

class AppController;
class SettingsEntryCard;
class KeepAwakeSwitch;
class UploadsAtOnceChoice;
class StartupSwitches;

class SettingsPage final : public Page {
    Q_OBJECT
public:
    SettingsPage(std::shared_ptr<AppController> controller, SetupServices services, QWidget* parent = nullptr);

    QString title() const override;
    void retranslate() override;

    SettingsEntryCard* languageEntry() const { return languageEntry_; }
    SettingsEntryCard* setupEntry() const { return setupEntry_; }
    StartupSwitches* startupSwitches() const { return startupSwitches_; }
    KeepAwakeSwitch* keepAwakeSwitch() const { return keepAwake_; }
    UploadsAtOnceChoice* uploadsAtOnceChoice() const { return uploadsAtOnce_; }

private:
    void openLanguagePage();
    void openSetupPage();

    std::shared_ptr<AppController> controller_;
    SetupServices services_;
    SettingsEntryCard* languageEntry_ = nullptr;
    SettingsEntryCard* setupEntry_ = nullptr;
    StartupSwitches* startupSwitches_ = nullptr;
    KeepAwakeSwitch* keepAwake_ = nullptr;
    UploadsAtOnceChoice* uploadsAtOnce_ = nullptr;
};

} // namespace lumora
