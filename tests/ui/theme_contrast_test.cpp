// Every colour the theme uses for text stays readable on every surface the text can
// sit on: at least 4.5:1 contrast, computed as the accessibility guidelines define it.

#include "ui/theme.h"

#include <QColor>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace lumora;

namespace {

// Turns one gamma-encoded sRGB component, 0 to 1, into linear light; near black the curve is a
// straight line.
double channel(double value)
{
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1. Alpha is ignored.
double luminance(const QColor& color)
{
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The lighter colour goes on top, so argument order does not matter. The 0.05 terms keep the
// divisor above zero and bound the result: 1 for equal colours, 1.05 / 0.05 = 21 for black on
// white.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class ThemeContrastTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The formula itself, on values the guidelines list.
    void contrastOfKnownPairs()
    {
        QVERIFY(std::abs(contrast(Qt::black, Qt::white) - 21.0) < 0.01);
        // 0x77 is 0.467, about 0.184 once linear, and 1.05 / 0.234 gives 4.48: just under the 4.5
        // limit used below.
        QVERIFY(std::abs(contrast(QColor(0x77, 0x77, 0x77), Qt::white) - 4.48) < 0.01);
    }

    void textIsReadableOnEverySurface_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("background");
        const QList<QPair<const char*, QColor>> texts{
            {"green", theme::kGreen}, {"orange", theme::kOrange}, {"blue", theme::kBlue},
            {"blue-grey", theme::kBlueGrey}, {"error", theme::kError}, {"muted", theme::kMuted},
            {"primary", theme::kPrimary}};
        const QList<QPair<const char*, QColor>> surfaces{
            {"card", theme::kCard}, {"surface", theme::kSurface}, {"white", QColor(Qt::white)}};
        for (const auto& [textName, textColor] : texts) {
            for (const auto& [surfaceName, surfaceColor] : surfaces) {
                QTest::addRow("%s on %s", textName, surfaceName) << textColor << surfaceColor;
            }
        }
        // Checked only against the primary colour, not crossed with the surfaces above.
        QTest::addRow("on primary") << theme::kOnPrimary << theme::kPrimary;
    }

    void textIsReadableOnEverySurface()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        const double ratio = contrast(text, background);
        // The message rounds to two decimals, so a ratio of 4.496 fails yet prints as 4.50.
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                              .arg(text.name(), background.name())
                                              .arg(ratio, 0, 'f', 2)));
    }
};

// No application object is created; the QColor arithmetic here needs none.
QTEST_APPLESS_MAIN(ThemeContrastTest)
#include "theme_contrast_test.moc"
