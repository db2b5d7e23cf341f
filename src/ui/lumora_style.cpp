/*
 * Wraps Qt's Fusion style, which the proxy owns, and answers one hint itself, the password mask
 * character; other hints go to the base class.
 */
#include "ui/lumora_style.h"

#include <QStyleFactory>

namespace lumora {

LumoraStyle::LumoraStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

int LumoraStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const
{
    if (hint == SH_LineEdit_PasswordCharacter) {
        return 0x2022;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace lumora
