#pragma once
// The application's widget style: Fusion, with "•" (U+2022) as the character that
// hides the text of password fields.

#include <QProxyStyle>

namespace lumora {

class LumoraStyle final : public QProxyStyle {
    Q_OBJECT
public:
    LumoraStyle();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace lumora
