/*
 * Shows a label and a number as one text in a framed row, and sets the same text as the accessible
 * name.
 */
#include "features/status/counter_chip.h"

#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace lumora {

CounterChip::CounterChip(QWidget* parent)
    : QFrame(parent)
{
    theme::setStyleProperty(this, "lumoraChip", true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 5, 12, 5);
    // Owned by the chip as its child, so no destructor has to delete it.
    text_ = new QLabel(this);
    layout->addWidget(text_);
}

void CounterChip::setCount(const QString& label, int count)
{
    const QString text = label + QStringLiteral(": ") + QString::number(count);
    text_->setText(text);
    setAccessibleName(text);
}

QString CounterChip::text() const
{
    return text_->text();
}

} // namespace lumora
