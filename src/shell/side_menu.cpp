/*
 * Builds an overlay that covers its whole parent, with the panel as a child on the left and the
 * rest painted as a dimmed backdrop. The constructor creates the entries without text and leaves
 * the overlay hidden; retranslate fills in the texts and can run again after a language change.
 * Choosing an entry, pressing Escape or clicking beside the panel ends in close, which just hides
 * the widget, so open can show it again.
 */
#include "shell/side_menu.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/l10n/app_localizations.h"
#include "platform/identifiers.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

SideMenu::SideMenu(const QPixmap& icon, QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    panel_ = new QFrame(this);
    panel_->setAttribute(Qt::WA_StyledBackground);
    theme::setStyleProperty(panel_, "lumoraDrawer", true);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(12, 0, 12, 12);
    layout->setSpacing(0);

    layout->addSpacing(32);
    iconLabel_ = new QLabel(panel_);
    iconLabel_->setAlignment(Qt::AlignCenter);
    if (!icon.isNull()) {
        const qreal ratio = devicePixelRatioF();
        // Scaled in device pixels, then tagged with the ratio so that it keeps its logical size:
        // at ratio 2 a square icon becomes 192 pixels wide and still takes up 96.
        QPixmap scaled = icon.scaled(QSize(kIconSize, kIconSize) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        iconLabel_->setPixmap(scaled);
    } else {
        iconLabel_->setPixmap(icons::pixmap(QStringLiteral("camera"), theme::kPrimary, kFallbackIconSize,
                                            devicePixelRatioF()));
    }
    iconLabel_->setAccessibleName(ids::kWindowTitle);
    layout->addWidget(iconLabel_);
    layout->addSpacing(8);

    nameLabel_ = new QLabel(ids::kWindowTitle, panel_);
    nameLabel_->setAlignment(Qt::AlignCenter);
    theme::setStyleProperty(nameLabel_, "lumoraSemiBold", true);
    layout->addWidget(nameLabel_);
    layout->addSpacing(12);

    auto* divider = new QFrame(panel_);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #DDDDDD;"));
    layout->addWidget(divider);
    layout->addSpacing(8);

    // The signal comes in as a member pointer, so one lambda can build every entry. close() runs
    // before the emit, so a receiver finds the overlay already hidden.
    const auto addEntry = [this, layout](const QString& iconName, void (SideMenu::*requested)()) {
        auto* entry = new QPushButton(panel_);
        theme::setStyleProperty(entry, "lumoraMenuEntry", true);
        entry->setIcon(icons::icon(iconName, theme::kPrimary));
        entry->setCursor(Qt::PointingHandCursor);
        layout->addWidget(entry);
        connect(entry, &QPushButton::clicked, this, [this, requested] {
            close();
            Q_EMIT(this->*requested)();
        });
        return entry;
    };
    settingsEntry_ = addEntry(QStringLiteral("settings"), &SideMenu::settingsRequested);
    historyEntry_ = addEntry(QStringLiteral("clock"), &SideMenu::historyRequested);
    aboutEntry_ = addEntry(QStringLiteral("info"), &SideMenu::aboutRequested);
    quitEntry_ = addEntry(QStringLiteral("quit"), &SideMenu::quitRequested);
    layout->addStretch(1);

    // The parent is used unguarded and must not be null; its resize events keep the open overlay
    // fitted.
    parent->installEventFilter(this);
    retranslate();
    hide();
}

void SideMenu::retranslate()
{
    const QString settings = tr("Settings");
    settingsEntry_->setText(settings);
    settingsEntry_->setAccessibleName(settings);
    const QString history = tr("History");
    historyEntry_->setText(history);
    historyEntry_->setAccessibleName(history);
    const QString about = tr("About");
    aboutEntry_->setText(about);
    aboutEntry_->setAccessibleName(about);
    const QString quit = tr("Quit");
    quitEntry_->setText(quit);
    quitEntry_->setAccessibleName(quit);
    quitEntry_->setToolTip(QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText));
    setAccessibleName(tr("Navigation menu"));
}

void SideMenu::open()
{
    // The size is taken afresh because eventFilter ignores resizes while the menu is hidden.
    setGeometry(parentWidget()->rect());
    // Reads width() after the overlay itself was resized. The 56 pixels keep a strip of backdrop
    // free to click: a 320 pixel wide window gets a 264 pixel panel, and from 360 on the panel has
    // its full 304.
    panel_->setGeometry(0, 0, std::min(kPanelWidth, width() - 56), height());
    show();
    raise();
    settingsEntry_->setFocus();
}

void SideMenu::close()
{
    hide();
}

bool SideMenu::eventFilter(QObject* watched, QEvent* event)
{
    // The overlay is in no layout and would not follow its parent's size, so it is refitted here;
    // the event still goes on to the parent.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        panel_->setGeometry(0, 0, std::min(kPanelWidth, width() - 56), height());
    }
    return QWidget::eventFilter(watched, event);
}

void SideMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Alpha 0x66 is 102 of 255, a 40 percent black; the panel is a child and is painted over it.
    painter.fillRect(rect(), QColor(0, 0, 0, 0x66));
}

void SideMenu::mousePressEvent(QMouseEvent* event)
{
    if (!panel_->geometry().contains(event->position().toPoint())) {
        close();
    }
}

bool SideMenu::focusNextPrevChild(bool next)
{
    if (!isVisible()) {
        return QWidget::focusNextPrevChild(next);
    }
    // While open, Tab goes round the entries: the page behind the dimmed background
    // must not take keys (Space would press its buttons unseen).
    const QList<QWidget*> entries{settingsEntry_, aboutEntry_, quitEntry_};
    const qsizetype count = entries.size();
    const qsizetype at = entries.indexOf(QApplication::focusWidget());
    // Going back adds count - 1 instead of subtracting 1, which keeps the left side of the
    // remainder from turning negative: from index 0, (0 + 2) % 3 gives 2.
    const qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    entries[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void SideMenu::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace lumora
