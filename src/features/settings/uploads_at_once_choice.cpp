/*
 * Lets the user pick how many uploads run at once and passes each new value straight to the
 * controller. The stored count is shown before the signal is connected, so opening the page writes
 * nothing; if it cannot be read, the default is shown.
 */
#include "features/settings/uploads_at_once_choice.h"

#include "app/app_controller.h"
#include "ui/l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

namespace lumora {

UploadsAtOnceChoice::UploadsAtOnceChoice(std::shared_ptr<AppController> controller, QWidget* parent)
    : QWidget(parent)
    , controller_(std::move(controller))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    spinBox_ = new QSpinBox(this);
    // Set before the value, because a spin box clamps to its range: with 1 to 6, a count of 9
    // would show as 6.
    spinBox_->setRange(AppController::kFewestUploadsAtOnce, AppController::kMostUploadsAtOnce);
    label_->setBuddy(spinBox_);
    layout->addWidget(label_, 1);
    layout->addWidget(spinBox_);
    int count = AppController::kDefaultUploadsAtOnce;
    try {
        count = controller_->uploadsAtOnce();
    } catch (...) {
    }
    spinBox_->setValue(count);
    connect(spinBox_, &QSpinBox::valueChanged, this, [this](int value) {
        try {
            controller_->setUploadsAtOnce(value);
        } catch (...) {
            // The old value is read back from the controller; the blocker keeps setValue() from
            // starting another write.
            const QSignalBlocker blocker(spinBox_);
            spinBox_->setValue(controller_->uploadsAtOnce());
        }
    });
    retranslate();
}

void UploadsAtOnceChoice::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

void UploadsAtOnceChoice::retranslate()
{
    label_->setText(tr("Uploads at the same time"));
    spinBox_->setAccessibleName(label_->text());
}

} // namespace lumora
