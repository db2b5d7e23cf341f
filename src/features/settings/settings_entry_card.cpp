/*
 * Lays out an icon, two text lines and a chevron inside a push button, so that the whole area acts
 * as one control. The button's own text stays empty: the labels show the words, and the size comes
 * from the layout that holds them.
 */
#include "features/settings/settings_entry_card.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace lumora {

namespace {
constexpr int kIconSize = 24;
} // namespace

SettingsEntryCard::SettingsEntryCard(const QString& iconName, QWidget* parent)
    : QPushButton(parent)
{
    // The style sheet selects by this name, so its rules apply to the card and not to the labels
    // inside it.
    setObjectName(QStringLiteral("lumoraSettingsEntry"));
    setCursor(Qt::PointingHandCursor);
    // The fixed vertical policy keeps the card at the height sizeHint() reports, while its width
    // grows with the column.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A card, not one of the black action buttons.
    setStyleSheet(QStringLiteral(
        "#lumoraSettingsEntry { background: #EEEEEE; color: #1C1C1C; border: 2px solid #EEEEEE;"
        " border-radius: 12px; padding: 0; text-align: left; }"
        "#lumoraSettingsEntry:hover { background: #E4E4E4; border-color: #E4E4E4; }"
        "#lumoraSettingsEntry:pressed { background: #D6D6D6; border-color: #D6D6D6; }"
        "#lumoraSettingsEntry:focus { border-color: #616161; }"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setPixmap(icons::pixmap(iconName, theme::kPrimary, kIconSize, devicePixelRatioF()));
    icon->setFixedSize(kIconSize, kIconSize);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(this);
    QFont titleFont = title_->font();
    // A tenth larger than the label's own font: 10 pt becomes 11 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    title_->setFont(titleFont);
    subtitle_ = new QLabel(this);
    subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kMuted.name()));
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);

    auto* chevron = new QLabel(this);
    chevron->setPixmap(icons::pixmap(QStringLiteral("chevron_right"), theme::kMuted, kIconSize, devicePixelRatioF()));
    chevron->setFixedSize(kIconSize, kIconSize);
    row->addWidget(chevron, 0, Qt::AlignVCenter);

    // Mouse events pass through the labels to the button, so hover, press and click work over the
    // texts and icons too.
    for (QLabel* label : {icon, title_, subtitle_, chevron}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void SettingsEntryCard::setTexts(const QString& title, const QString& subtitle)
{
    title_->setText(title);
    subtitle_->setText(subtitle);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    // The size hint follows the labels, so the surrounding layout is told to ask for it again.
    updateGeometry();
}

QString SettingsEntryCard::title() const
{
    return title_->text();
}

QString SettingsEntryCard::subtitle() const
{
    return subtitle_->text();
}

// QPushButton would work out its size from its own text and icon, which are not set here; the
// layout knows the room the labels need.
QSize SettingsEntryCard::sizeHint() const
{
    return layout()->sizeHint();
}

QSize SettingsEntryCard::minimumSizeHint() const
{
    return layout()->minimumSize();
}

} // namespace lumora
