/*
 * Shows two stored start-up options as switches and writes a change back as soon as one is
 * flipped. The constructor reads the stored values and sets the switches before it connects them,
 * so opening the page writes nothing. A flip goes through apply(), which stores it or, on an
 * exception, keeps the error in failure_ and turns the switch back. retranslate() then draws the
 * labels and the error line from failure_, and runs again when the language changes.
 */
#include "features/settings/startup_switches.h"

#include "ui/theme.h"
#include "ui/switch_button.h"
#include "ui/l10n/app_localizations.h"
#include "features/status/error_texts.h"
#include "core/error.h"

#include <QEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace lumora {

StartupSwitches::StartupSwitches(StartupOptions options, QWidget* parent)
    : QWidget(parent)
    , options_(std::move(options))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    startAtLogin_ = new SwitchButton(this);
    startWatchingOnOpen_ = new SwitchButton(this);
    error_ = new QLabel(this);
    error_->setWordWrap(true);
    error_->setVisible(false);
    theme::setErrorState(error_, true);
    layout->addWidget(startAtLogin_);
    layout->addWidget(startWatchingOnOpen_);
    layout->addWidget(error_);

    // An unreadable store shows both off, as their defaults are.
    bool login = false;
    bool watching = false;
    try {
        login = options_.startAtLogin();
        watching = options_.startWatchingOnOpen();
    } catch (...) {
    }
    startAtLogin_->setChecked(login);
    startWatchingOnOpen_->setChecked(watching);
    connect(startAtLogin_, &QCheckBox::toggled, this, [this](bool on) { apply(startAtLogin_, on); });
    connect(startWatchingOnOpen_, &QCheckBox::toggled, this, [this](bool on) { apply(startWatchingOnOpen_, on); });
    retranslate();
}

QString StartupSwitches::errorText() const
{
    return failure_ ? error_->text() : QString();
}

void StartupSwitches::apply(SwitchButton* button, bool on)
{
    try {
        if (button == startAtLogin_) {
            options_.setStartAtLogin(on);
        } else {
            options_.setStartWatchingOnOpen(on);
        }
        // One failure is kept for both switches, so a successful change of either clears the
        // message.
        failure_.reset();
    } catch (...) {
        failure_ = errorValue(std::current_exception());
        // Without the blocker, turning the switch back would emit toggled and call apply() again;
        // if that write succeeded, it would clear the failure just recorded.
        const QSignalBlocker blocker(button);
        button->setChecked(!on);
    }
    retranslate();
}

void StartupSwitches::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

void StartupSwitches::retranslate()
{
    startAtLogin_->setText(tr("Start at login"));
    startAtLogin_->setAccessibleName(startAtLogin_->text());
    startWatchingOnOpen_->setText(tr("Start watching when the app opens"));
    startWatchingOnOpen_->setAccessibleName(startWatchingOnOpen_->text());
    // The failure is kept as an error, not as text, so a language change words it anew.
    error_->setVisible(failure_.has_value());
    error_->setText(failure_ ? tr("The setting could not be saved: %1").arg(localizedError(*failure_)) : QString());
}

} // namespace lumora
