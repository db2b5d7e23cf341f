#pragma once
// A page of the window: the home page or one pushed on the Navigator. A page draws
// its texts in AppLocalizations::of(this) and draws them again in retranslate(),
// which the Navigator calls on every open page when the language changes.

#include <QWidget>

namespace lumora {

class Page : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The title of the page's app bar, in the language in effect.
    virtual QString title() const = 0;

    // Draws every text of the page (and of the widgets it holds) again in the
    // language in effect. Nothing else changes: no state is lost, nothing closes.
    virtual void retranslate() = 0;

    // Asked before Back drops the page: false keeps it (the page may ask the user and
    // go back itself later, through Navigator::pop()).
    virtual bool confirmLeave() { return true; }
};

} // namespace lumora
