/*
 * Draws a check box as a sliding switch with a wrapping label; checked state and toggling stay
 * with QCheckBox. The size methods tell the layout how much room the label needs, and paintEvent()
 * lays the label out in the same textWidth() that heightForWidth() measured. The margins are
 * repeated as plain numbers in these methods, so they must change together.
 */
#include "ui/switch_button.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace lumora {

namespace {
constexpr int kGap = 10;
} // namespace

SwitchButton::SwitchButton(QWidget* parent)
    : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize SwitchButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // An 80 px label gives 36 + 10 + 80 + 4 = 130 px; the 4 is a 2 px margin on each side.
    const int textWidth = text().isEmpty() ? 0 : kGap + metrics.horizontalAdvance(text());
    return {kTrackWidth + textWidth + 4, std::max(kTrackHeight, metrics.height()) + 8};
}

QSize SwitchButton::minimumSizeHint() const
{
    // As narrow as the longest word: the rest wraps.
    const QFontMetrics metrics(font());
    int longestWord = 0;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
    }
    // The inverse of textWidth(): a longest word of 50 px gives 100 px, and textWidth(100) is 50
    // again, so the word just fits.
    const int width = kTrackWidth + 4 + (longestWord > 0 ? kGap + longestWord : 0);
    return {width, heightForWidth(width)};
}

int SwitchButton::textWidth(int width) const
{
    // At least 1, so that a very narrow switch still gives a usable wrapping rectangle.
    return std::max(1, width - kTrackWidth - 4 - kGap);
}

int SwitchButton::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    // The huge height leaves the text unbounded downwards; only the width makes it wrap.
    const QRect text = metrics.boundingRect(QRect(0, 0, textWidth(width), 100000),
                                            Qt::AlignLeft | Qt::TextWordWrap, this->text());
    return std::max(kTrackHeight, std::max(metrics.height(), text.height())) + 8;
}

bool SwitchButton::hitButton(const QPoint& position) const
{
    // The whole widget toggles, including the space beside a short label.
    return rect().contains(position);
}

void SwitchButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track stays beside the first line when the label wraps.
    const QFontMetrics metrics(font());
    // With a 16 px font this is 28, placing the track at y = 4 however many lines follow. The
    // min() below covers a widget squeezed lower than one line.
    const int firstLine = std::max(kTrackHeight, metrics.height()) + 8;
    const QRectF track(2, (std::min(height(), firstLine) - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    const bool on = isChecked();
    const qreal opacity = isEnabled() ? 1.0 : 0.4;
    painter.setOpacity(opacity);

    painter.setPen(on ? Qt::NoPen : QPen(QColor(0x75, 0x75, 0x75), 1.5));
    painter.setBrush(on ? theme::kPrimary : QColor(0xE0, 0xE0, 0xE0));
    painter.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);

    const qreal knob = on ? kTrackHeight - 6.0 : kTrackHeight - 8.0;
    // The track spans x = 2 to 38. On, the 14 px knob starts at 38 - 3 - 14 = 21; off, the 12 px
    // knob starts at 2 + 4 = 6.
    const qreal knobX = on ? track.right() - 3.0 - knob : track.left() + 4.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? theme::kOnPrimary : QColor(0x75, 0x75, 0x75));
    painter.drawEllipse(QRectF(knobX, track.center().y() - knob / 2.0, knob, knob));

    if (hasFocus()) {
        painter.setPen(QPen(QColor(0x61, 0x61, 0x61), 1.0, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // The ring lies 2 px outside the track, which is why the track starts at x = 2.
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), kTrackHeight / 2.0 + 2, kTrackHeight / 2.0 + 2);
    }

    painter.setPen(palette().color(QPalette::WindowText));
    const QRect textRect(static_cast<int>(track.right()) + kGap, 0, textWidth(width()), height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text());
}

} // namespace lumora
