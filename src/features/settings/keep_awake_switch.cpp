/*
 * Ties a switch button to the controller's keep-awake setting: the stored value sets the button
 * once, and from then on each toggle is written back.
 */
#include "features/settings/keep_awake_switch.h"

#include "app/app_controller.h"
#include "ui/l10n/app_localizations.h"
#include "ui/switch_button.h"

#include <QEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace lumora {

KeepAwakeSwitch::KeepAwakeSwitch(std::shared_ptr<AppController> controller, QWidget* parent)
    : QWidget(parent)
    , controller_(std::move(controller))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new SwitchButton(this);
    layout->addWidget(button_);
    bool on = true;
    // If the setting cannot be read, the switch shows on.
    try {
        on = controller_->keepAwake();
    } catch (...) {
    }
    // Set before toggled is connected, so showing the stored value does not write it again.
    button_->setChecked(on);
    connect(button_, &QCheckBox::toggled, this, [this](bool checked) {
        try {
            controller_->setKeepAwake(checked);
        } catch (...) {
            // Without the blocker, putting the switch back would emit toggled and start another
            // write.
            const QSignalBlocker blocker(button_);
            button_->setChecked(!checked);
        }
    });
    retranslate();
}

void KeepAwakeSwitch::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

void KeepAwakeSwitch::retranslate()
{
    button_->setText(tr("Keep the computer awake while uploads are waiting"));
    button_->setAccessibleName(button_->text());
}

} // namespace lumora
