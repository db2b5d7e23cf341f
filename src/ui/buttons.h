#pragma once
// The push buttons of the screens: a pointing-hand cursor, and a text that is also
// what assistive technology reads out (the style draws no other label for it).

#include <QString>

class QAbstractButton;
class QPushButton;
class QWidget;

namespace lumora {

QPushButton* makeButton(QWidget* parent);

// Sets the text and the accessible name together, so they never disagree after a
// change of language.
void setButtonText(QAbstractButton* button, const QString& text);

} // namespace lumora
