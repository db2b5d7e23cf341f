/*
 * Keeps pushed pages in a list above a fixed home page and shows the top one in a stacked widget,
 * with an app bar whenever that is not home. push() and pop() change the list and then call
 * showTop(), which works out the visible state afresh from top(). The list holds guarded pointers,
 * so a page destroyed elsewhere turns null; the lookups skip such entries and pop() trims them.
 */
#include "ui/navigator.h"

#include "ui/icons.h"
#include "ui/page.h"
#include "ui/theme.h"
#include "ui/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace lumora {

Navigator::Navigator(Page* home, QWidget* parent)
    : QWidget(parent)
    , home_(home)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    appBar_ = new QWidget(this);
    appBar_->setObjectName(QStringLiteral("lumoraPageAppBar"));
    appBar_->setAttribute(Qt::WA_StyledBackground);
    theme::setStyleProperty(appBar_, "lumoraAppBar", true);
    auto* barLayout = new QHBoxLayout(appBar_);
    barLayout->setContentsMargins(8, 6, 16, 6);
    backButton_ = new QToolButton(appBar_);
    backButton_->setIcon(icons::icon(QStringLiteral("back"), theme::kOnPrimary));
    backButton_->setIconSize(QSize(24, 24));
    backButton_->setAutoRaise(true);
    backButton_->setCursor(Qt::PointingHandCursor);
    titleLabel_ = new QLabel(appBar_);
    barLayout->addWidget(backButton_);
    barLayout->addSpacing(8);
    barLayout->addWidget(titleLabel_, 1);
    layout->addWidget(appBar_);

    stack_ = new QStackedWidget(this);
    // Adding a page to the stack reparents it, which is how ownership passes to the window.
    stack_->addWidget(home_);
    layout->addWidget(stack_, 1);

    connect(backButton_, &QToolButton::clicked, this, &Navigator::pop);
    auto* backShortcut = new QShortcut(QKeySequence(QKeySequence::Back), this);
    connect(backShortcut, &QShortcut::activated, this, &Navigator::pop);

    showTop();
}

Navigator::~Navigator() = default;

void Navigator::push(Page* page)
{
    Q_ASSERT(page != nullptr);
    pushed_.append(page);
    stack_->addWidget(page);
    // Built before it had a parent, the page may have drawn in the default locale.
    page->retranslate();
    showTop();
    Q_EMIT pushed(page);
}

void Navigator::pop()
{
    // Drops entries of pages already destroyed, so that last() below is a live page.
    while (!pushed_.isEmpty() && pushed_.last().isNull()) {
        pushed_.removeLast();
    }
    // A refusal leaves everything as it was. A page that calls pop() again later is asked again,
    // so by then it must answer true.
    if (pushed_.isEmpty() || !pushed_.last()->confirmLeave()) {
        return;
    }
    Page* page = pushed_.takeLast();
    // Removing a page from the stack does not delete it. Deletion is deferred because the call may
    // come from a button inside the page, whose handler is still running.
    stack_->removeWidget(page);
    page->hide();
    page->deleteLater();
    showTop();
    Q_EMIT popped();
}

Page* Navigator::home() const
{
    return home_;
}

Page* Navigator::top() const
{
    for (auto it = pushed_.crbegin(); it != pushed_.crend(); ++it) {
        if (!it->isNull()) {
            return it->data();
        }
    }
    return home_;
}

QList<Page*> Navigator::pages() const
{
    QList<Page*> result{home_};
    for (const QPointer<Page>& page : pushed_) {
        if (!page.isNull()) {
            result.append(page.data());
        }
    }
    return result;
}

int Navigator::depth() const
{
    // pages() includes home: home and two pushed pages give 3 - 1 = 2.
    return static_cast<int>(pages().size()) - 1;
}

void Navigator::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // A language chosen with the keyboard keeps its focus where the user left it.
        showTop(false);
    }
    QWidget::changeEvent(event);
}

void Navigator::refreshTitle()
{
    showTop(false);
}

// Safe to repeat, as it only sets state derived from top(). Title changes and language switches
// pass false so that the focus is not pulled away from a control in use.
void Navigator::showTop(bool focusPage)
{
    Page* page = top();
    stack_->setCurrentWidget(page);
    const bool onHome = page == home_;
    appBar_->setVisible(!onHome);
    const QString back = tr("Back");
    backButton_->setToolTip(back);
    backButton_->setAccessibleName(back);
    // Home has no app bar, so its title is not asked for.
    titleLabel_->setText(onHome ? QString() : page->title());
    titleLabel_->setAccessibleName(titleLabel_->text());
    if (!onHome && focusPage) {
        // Focus lands on the page itself first: a screen reader then announces its title.
        page->setAccessibleName(page->title());
        page->setFocus();
    }
}

// The search starts at the widget itself and climbs through its parents, so a dialog parented to a
// page finds the navigator too. Null gives nullptr.
Navigator* Navigator::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) {
            return navigator;
        }
    }
    return nullptr;
}

} // namespace lumora
