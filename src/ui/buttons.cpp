/*
 * Creates buttons without text and labels them in a separate step, which a language change can
 * repeat.
 */
#include "ui/buttons.h"

#include <QPushButton>

namespace lumora {

QPushButton* makeButton(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setButtonText(QAbstractButton* button, const QString& text)
{
    button->setText(text);
    button->setAccessibleName(text);
}

} // namespace lumora
