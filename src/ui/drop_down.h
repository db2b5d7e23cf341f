#pragma once
// The setup screen's drop-down list. Its pop-up (drawn by the theme's style sheet: a
// plain list, rows in the theme's highlight colours) is as tall as its entries, up to
// kMaxVisibleRows rows, after which it scrolls. Assistive tools name it by its accessible
// name (the field it is, "Target album (optional)"), and read the chosen entry as its
// value, on Linux too, where Qt's own combo box is named by its chosen entry. Qt's
// AT-SPI bridge passes no value of a combo box on, so its users put the entry into the
// name as well. Its width never depends on its longest entry.

#include <QComboBox>

namespace lumora {

class DropDown final : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kMaxVisibleRows = 8;
    static constexpr int kMinimumContentsLength = 12;

    explicit DropDown(QWidget* parent = nullptr);
};

} // namespace lumora
