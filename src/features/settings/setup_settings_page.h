#pragma once
// The page that hosts the setup screen under the app bar "Setup", at most 500 px wide
// and centred. Each opening makes a fresh screen, which reads the current settings
// and loads the events anew.

#include "ui/page.h"
#include "features/setup/setup_services.h"

#include <memory>

namespace lumora {

class AppController;
class SetupScreen;

class SetupSettingsPage final : public Page {
    Q_OBJECT
public:
    SetupSettingsPage(std::shared_ptr<AppController> controller, SetupServices services, QWidget* parent = nullptr);

    QString title() const override;
    void retranslate() override;
    // Unsaved changes of the setup screen are not dropped without asking.
    bool confirmLeave() override;
    bool confirmQuit(std::function<void()> quitAgain) override;

    SetupScreen* setupScreen() const { return setupScreen_; }

private:
    SetupScreen* setupScreen_ = nullptr;
};

} // namespace lumora
