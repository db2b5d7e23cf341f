/*
 * Turns SVG resources into icons and pixmaps of a chosen colour. Both paths go through
 * coloredSvg(), which registers the resources, reads the file and substitutes the colour; an empty
 * result means failure and becomes a null icon or pixmap. icon() keeps the SVG bytes in an engine
 * that draws on demand, while pixmap() draws once at a fixed size.
 */
#include "ui/icons.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

static void lumoraInitAssets()
{
    // Outside any namespace, as the resource macro requires.
    Q_INIT_RESOURCE(assets);
}

namespace lumora::icons {

namespace {

QByteArray coloredSvg(const QString& name, const QColor& color)
{
    initResources();
    QFile file(QStringLiteral(":/assets/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray svg = file.readAll();
    // HexRgb writes "#rrggbb", so white becomes "#ffffff" and any alpha in the colour is dropped.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    return svg;
}

// Renders the SVG afresh at each requested size, so icons stay sharp on any screen.
class SvgIconEngine final : public QIconEngine {
public:
    explicit SvgIconEngine(QByteArray svg)
        : svg_(std::move(svg))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QSvgRenderer renderer(svg_);
        if (mode == QIcon::Disabled) {
            // Disabled icons have no drawing of their own: the same shapes are painted at 40%
            // opacity.
            painter->setOpacity(0.4);
        }
        renderer.render(painter, QRectF(rect));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap result(size);
        // A new pixmap's contents are undefined until filled; the icon covers only part of it.
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }

    QIconEngine* clone() const override { return new SvgIconEngine(svg_); }

private:
    QByteArray svg_;
};

} // namespace

void initResources()
{
    static const bool done = [] {
        lumoraInitAssets();
        return true;
    }();
    Q_UNUSED(done);
}

QIcon icon(const QString& name, const QColor& color)
{
    QByteArray svg = coloredSvg(name, color);
    if (svg.isEmpty()) {
        return {};
    }
    // The QIcon takes ownership of the engine.
    return QIcon(new SvgIconEngine(std::move(svg)));
}

QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio)
{
    const QByteArray svg = coloredSvg(name, color);
    if (svg.isEmpty()) {
        return {};
    }
    // Device pixels: a size of 24 at ratio 1.5 gives a 36 by 36 pixmap.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    QSvgRenderer(svg).render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    // Set only after painting: with the ratio already 1.5, the painter would scale the 36-unit
    // rectangle to 54 pixels and cut the icon off.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QPixmap appIcon()
{
    initResources();
    return QPixmap(QStringLiteral(":/assets/app_icon.png"));
}

} // namespace lumora::icons
