#pragma once
// One entry of the settings menu: a card with a leading icon, a title, a subtitle and
// a forward chevron at its right end. The whole card is the button (click, Space or
// Enter); its accessible name is its title, its description the subtitle.

#include <QPushButton>

class QLabel;

namespace lumora {

class SettingsEntryCard final : public QPushButton {
    Q_OBJECT
public:
    SettingsEntryCard(const QString& iconName, QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& subtitle);
    QString title() const;
    QString subtitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
};

} // namespace lumora
