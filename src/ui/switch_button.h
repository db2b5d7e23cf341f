#pragma once
// An on/off switch: a rounded track with a knob, and its label to the right. It is a
// check box underneath, so keyboard, clicks and the accessibility tree treat it as
// one (a checkable control whose name is its label). A label too long for the width
// wraps onto further lines instead of being cut off.

#include <QCheckBox>

namespace lumora {

class SwitchButton final : public QCheckBox {
    Q_OBJECT
public:
    static constexpr int kTrackWidth = 36;
    static constexpr int kTrackHeight = 20;

    explicit SwitchButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    // Where the label goes in a switch `width` wide.
    int textWidth(int width) const;
};

} // namespace lumora
