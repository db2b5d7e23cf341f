/*
 * Puts together the settings menu from two entry cards that open further pages and three controls
 * that work in place. A click on a card looks up the navigator around this page and pushes a newly
 * made page onto it.
 */
#include "features/settings/settings_page.h"

#include "app/app_controller.h"
#include "ui/navigator.h"
#include "features/settings/centred_column.h"
#include "features/settings/keep_awake_switch.h"
#include "features/settings/language_settings_page.h"
#include "features/settings/settings_entry_card.h"
#include "features/settings/setup_settings_page.h"
#include "features/settings/startup_switches.h"
#include "features/settings/uploads_at_once_choice.h"
#include "ui/l10n/app_localizations.h"

namespace lumora {

SettingsPage::SettingsPage(std::shared_ptr<AppController> controller, SetupServices services, QWidget* parent)
    : Page(parent)
    , controller_(std::move(controller))
    , services_(std::move(services))
{
    // From here on the member controller_ has to be used: the parameter of nearly the same name
    // was moved from and is null.
    const CentredColumn body = makeCentredColumn(this);
    languageEntry_ = new SettingsEntryCard(QStringLiteral("language"), body.column);
    setupEntry_ = new SettingsEntryCard(QStringLiteral("tune"), body.column);
    body.layout->addWidget(languageEntry_);
    body.layout->addWidget(setupEntry_);
    startupSwitches_ = new StartupSwitches(StartupOptions(controller_->preferences()), body.column);
    body.layout->addWidget(startupSwitches_);
    keepAwake_ = new KeepAwakeSwitch(controller_, body.column);
    body.layout->addWidget(keepAwake_);
    uploadsAtOnce_ = new UploadsAtOnceChoice(controller_, body.column);
    body.layout->addWidget(uploadsAtOnce_);
    connect(languageEntry_, &QPushButton::clicked, this, &SettingsPage::openLanguagePage);
    connect(setupEntry_, &QPushButton::clicked, this, &SettingsPage::openSetupPage);
    retranslate();
}

QString SettingsPage::title() const
{
    return tr("Settings");
}

// Only the cards get their texts here. KeepAwakeSwitch, for one, renews its own when it receives
// the language change event.
void SettingsPage::retranslate()
{
    languageEntry_->setTexts(tr("Language"),
                             tr("English / German"));
    setupEntry_->setTexts(tr("Setup"),
                          tr("Watch folder, API key and target event"));
}

void SettingsPage::openLanguagePage()
{
    // Without a navigator the click does nothing, and no page is created that would lack an owner.
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(new LanguageSettingsPage(controller_));
    }
}

void SettingsPage::openSetupPage()
{
    if (Navigator* navigator = Navigator::of(this)) {
        // controller_ and services_ are passed on without being moved, so the card can be opened
        // again later.
        navigator->push(new SetupSettingsPage(controller_, services_));
    }
}

} // namespace lumora
