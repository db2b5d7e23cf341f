#include "features/settings/setup_settings_page.h"

#include "features/settings/centred_column.h"
#include "features/setup/setup_screen.h"
#include "ui/l10n/app_localizations.h"

#include <QLabel>

#include <QHBoxLayout>

namespace lumora {

SetupSettingsPage::SetupSettingsPage(std::shared_ptr<AppController> controller, SetupServices services,
                                     QWidget* parent)
    : Page(parent)
{
    // The screen scrolls its own fields and keeps its save bar at the bottom, so it
    // takes the page's full height; only its width is limited.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    setupScreen_ = new SetupScreen(std::move(controller), std::move(services), this);
    setupScreen_->setMaximumWidth(kSettingsColumnMaxWidth);
    setupScreen_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The app bar says "Setup" already.
    setupScreen_->heading()->hide();
    row->addStretch(0);
    row->addWidget(setupScreen_, 1);
    row->addStretch(0);
}

QString SetupSettingsPage::title() const
{
    return tr("Setup");
}

void SetupSettingsPage::retranslate()
{
    setupScreen_->redraw();
}

bool SetupSettingsPage::confirmLeave()
{
    return setupScreen_->confirmLeave();
}

bool SetupSettingsPage::confirmQuit(std::function<void()> quitAgain)
{
    return setupScreen_->confirmQuit(std::move(quitAgain));
}

} // namespace lumora
