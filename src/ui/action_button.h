#pragma once
// The main button of a card or form: at least 220 px wide and centred across the
// width, as the status cards and the setup form show it.

class QPushButton;
class QWidget;

namespace lumora {

// Puts `button` into a new row in its parent's place (the caller adds the row to a
// layout) and returns the row.
QWidget* actionButtonRow(QPushButton* button);

} // namespace lumora
