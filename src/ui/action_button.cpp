/*
 * Wraps a button in a row with equal stretches on both sides to centre it.
 */
#include "ui/action_button.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace lumora {

QWidget* actionButtonRow(QPushButton* button)
{
    // The button's parent is read before setParent replaces it.
    auto* row = new QWidget(button->parentWidget());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    button->setParent(row);
    button->setMinimumWidth(220);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addStretch(1);
    layout->addWidget(button);
    layout->addStretch(1);
    return row;
}

} // namespace lumora
