#pragma once
// The window's navigation stack. The home page fills the window on its own (it draws
// its own title bar); every pushed page is shown over it with an app bar: a back
// button and the page's title. Back drops the top page and everything it holds.
//
// Use from a page or any widget inside one:
//     Navigator::of(this)->push(new SettingsPage(controller, onLocaleChanged));
// The Navigator takes ownership of the page. A pushed page implements Page::title()
// and Page::retranslate(); after a language change the Navigator calls retranslate()
// on every open page, home first, and redraws the app bar titles, so nothing is closed
// and nothing is rebuilt.

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace lumora {

class Page;

class Navigator : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `home`.
    explicit Navigator(Page* home, QWidget* parent = nullptr);
    ~Navigator() override;

    // Shows `page` over the current page, with its app bar; takes ownership and calls
    // page->retranslate() once it is in the window.
    void push(Page* page);
    // Drops the top page (deleted once control returns to the event loop, so a page
    // may pop itself from its own button) if the page agrees (Page::confirmLeave()).
    // Does nothing on the home page.
    void pop();

    Page* home() const;
    // The page shown: the last pushed one, or home.
    Page* top() const;
    // The open pages from home to top.
    QList<Page*> pages() const;
    // The number of pages pushed over home.
    int depth() const;

    // Draws every open page and the app bar again in the language in effect.
    void retranslate();
    // Redraws the app bar's title, for a page whose title changed for another reason.
    void refreshTitle();

    // The navigator that shows `widget`, or nullptr.
    static Navigator* of(const QWidget* widget);

    QToolButton* backButton() const { return backButton_; }
    QLabel* titleLabel() const { return titleLabel_; }

Q_SIGNALS:
    void pushed(lumora::Page* page);
    void popped();

private:
    // `focusPage`: give the shown page the focus (a page was pushed or popped).
    void showTop(bool focusPage = true);

    QWidget* appBar_ = nullptr;
    QToolButton* backButton_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    Page* home_ = nullptr;
    QList<QPointer<Page>> pushed_;
};

} // namespace lumora
