#pragma once
// A page of the window: the home page or one pushed on the Navigator. A page draws
// its texts with tr() and draws them again in retranslate(),
// which runs when Qt delivers QEvent::LanguageChange (the application sends it to
// every window on each language switch) and when the Navigator shows the page.

#include <QEvent>
#include <QWidget>

#include <functional>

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

    // Asked before the application quits: false keeps it running (the page may ask
    // the user and call `quitAgain` later, once quitting is fine).
    virtual bool confirmQuit(std::function<void()> quitAgain)
    {
        Q_UNUSED(quitAgain);
        return true;
    }

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange) {
            retranslate();
        }
        QWidget::changeEvent(event);
    }
};

} // namespace lumora
