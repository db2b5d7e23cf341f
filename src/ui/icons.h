#pragma once
// The application's line icons (assets/icons/*.svg), drawn in any colour. The SVG
// files stroke with "currentColor", which is replaced here before rendering.
//
// Names: back, camera, check_circle, chevron_right, clock, error, folder, language,
// menu, refresh, settings, sync, tune, upload.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace lumora::icons {

// An icon that renders sharply at any size (a null icon for an unknown name).
QIcon icon(const QString& name, const QColor& color);

// The icon as a pixmap of `size` logical pixels for a label, at the given device pixel ratio.
QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);

// The application icon from the resources ("assets/app_icon.png"); null if it cannot be loaded.
QPixmap appIcon();

// Makes the resources of lumora_gui available (a static library needs this once).
void initResources();

} // namespace lumora::icons
