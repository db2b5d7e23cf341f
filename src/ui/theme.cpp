/*
 * Sets the application's look in three layers: widget style, palette and style sheet. apply()
 * installs them in that order, since the palette starts from the style's own. Later changes of a
 * single widget go through setStyleProperty(), which sets a dynamic property that the sheet's
 * selectors match and has the widget styled again.
 */
#include "ui/theme.h"

#include "ui/lumora_style.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace lumora::theme {

QString styleSheet()
{
    // Focus and error borders grow from 1 to 2 px while the padding shrinks by 1 (1 + 7 = 2 + 6),
    // so the text does not move. The error rule follows the focus rule with equal weight, so a
    // focused field in error stays red. "combobox-popup: 0" selects the plain list pop-up, the
    // kind that respects the limit set with setMaxVisibleItems(). Most colours are written out
    // here, so changing a constant such as kPrimary does not change these rules.
    QString sheet = QStringLiteral(R"(
QPushButton {
    background: #000000; color: #FFFFFF; border: 2px solid #000000; border-radius: 18px;
    padding: 7px 20px; min-height: 20px;
}
QPushButton:hover { background: #303030; border-color: #303030; }
QPushButton:pressed { background: #505050; border-color: #505050; }
QPushButton:focus { border-color: #9E9E9E; }
QPushButton:disabled { background: #BDBDBD; border-color: #BDBDBD; color: #F5F5F5; }
QBalloonTip QPushButton, QBalloonTip QPushButton:hover, QBalloonTip QPushButton:pressed {
    background: transparent; border: none; border-radius: 0; padding: 0; min-height: 0;
}
QLineEdit, QComboBox, QPlainTextEdit {
    background: #FFFFFF; border: 1px solid %1; border-radius: 8px; padding: 7px 10px;
}
QLineEdit:focus, QComboBox:focus, QPlainTextEdit:focus { border: 2px solid #616161; padding: 6px 9px; }
QLineEdit[lumoraError="true"], QComboBox[lumoraError="true"] { border: 2px solid #D40020; padding: 6px 9px; }
QComboBox::drop-down { border: none; width: 30px; }
QComboBox::down-arrow { image: url(:/assets/icons/expand_more.svg); width: 16px; height: 16px; }
QComboBox:disabled, QLineEdit:disabled { background: #F0F0F0; color: #9E9E9E; }
QComboBox { combobox-popup: 0; }
QComboBox QAbstractItemView {
    background: #FFFFFF; color: #1C1C1C; border: 1px solid %1; outline: none; padding: 0;
    selection-background-color: #000000; selection-color: #FFFFFF;
}
QComboBox QAbstractItemView::item { min-height: 34px; padding: 0 10px; background: #FFFFFF; color: #1C1C1C; }
QComboBox QAbstractItemView::item:hover, QComboBox QAbstractItemView::item:selected {
    background: #000000; color: #FFFFFF;
}
QFrame[lumoraCard="true"] { background: #EEEEEE; border: none; border-radius: 12px; }
QFrame[lumoraChip="true"] { background: #FFFFFF; border: 1px solid #BDBDBD; border-radius: 12px; }
QFrame[lumoraErrorBanner="true"] { background: %2; border: 1px solid %3; border-radius: 12px; }
QLabel[lumoraError="true"] { color: #D40020; }
QLabel[lumoraSemiBold="true"] { font-weight: 600; }
QWidget[lumoraAppBar="true"] { background: #000000; }
QWidget[lumoraAppBar="true"] QLabel { color: #FFFFFF; font-size: 15pt; }
QWidget[lumoraAppBar="true"] QToolButton { border: none; border-radius: 18px; padding: 6px; }
QWidget[lumoraAppBar="true"] QToolButton:hover, QWidget[lumoraAppBar="true"] QToolButton:focus { background: #333333; }
QFrame[lumoraDrawer="true"] { background: #FFFFFF; border: none; }
QPushButton[lumoraMenuEntry="true"] {
    background: transparent; color: #000000; border: none; border-radius: 24px; text-align: left;
    padding: 10px 16px; qproperty-iconSize: 22px;
}
QPushButton[lumoraMenuEntry="true"]:hover, QPushButton[lumoraMenuEntry="true"]:focus { background: #EEEEEE; }
QProgressBar { border: none; background: #DDDDDD; border-radius: 3px; max-height: 6px; }
QProgressBar::chunk { background: #1565C0; border-radius: 3px; }
)");
    // Fills %1, %2 and %3 in this order; name() gives "#rrggbb", so kOutline becomes "#c8c8c8".
    return sheet.arg(kOutline.name(), kErrorSurface.name(), kError.name());
}

void apply(QApplication& application)
{
    // The application takes ownership of the style.
    QApplication::setStyle(new LumoraStyle);

    // Roles not set below keep the style's standard colours. Each setColor() call without a colour
    // group covers active, inactive and disabled widgets alike.
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, kSurface);
    palette.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::AlternateBase, kCard);
    palette.setColor(QPalette::Highlight, kPrimary);
    palette.setColor(QPalette::HighlightedText, kOnPrimary);
    palette.setColor(QPalette::Button, kCard);
    palette.setColor(QPalette::ButtonText, kPrimary);
    palette.setColor(QPalette::WindowText, QColor(0x1C, 0x1C, 0x1C));
    palette.setColor(QPalette::Text, QColor(0x1C, 0x1C, 0x1C));
    palette.setColor(QPalette::Link, kBlue);
    QApplication::setPalette(palette);

    application.setStyleSheet(styleSheet());
}

void setStyleProperty(QWidget* widget, const char* name, bool value)
{
    // A property never set reads as false, so the value alone cannot tell "unset" from "false";
    // isValid() makes a first call with false still store it. Repeated calls with the same value
    // return here and skip the restyling.
    if (widget->property(name).toBool() == value && widget->property(name).isValid()) {
        return;
    }
    widget->setProperty(name, value);
    // The sheet's property selectors are matched when a widget is polished, so changing the
    // property alone would leave the old look. Unpolishing drops the old rules, polishing matches
    // anew, and update() schedules the repaint.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void setErrorState(QWidget* widget, bool error)
{
    // The sheet has error rules for line edits, combo boxes and labels; on other widgets the
    // property is stored but matches no rule.
    setStyleProperty(widget, "lumoraError", error);
}

} // namespace lumora::theme
