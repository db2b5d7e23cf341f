#pragma once
// The main window's size and position between runs: a preference of its own
// ("window_geometry" in the preferences store), apart from the settings record.
// Restoring moves and shrinks a geometry saved on a screen that is gone or smaller now
// onto an available screen, so the window never opens out of reach.

#include <QString>

class QWidget;

namespace lumora {

class Preferences;

namespace window_geometry {

inline const QString kKey = QStringLiteral("window_geometry");

// Applies the saved geometry to `window`; false (window unchanged) when none is saved,
// it cannot be read or the store fails.
bool restore(QWidget& window, const Preferences& preferences);

// Saves the window's geometry (including the maximized state); false if the store fails.
bool save(const QWidget& window, Preferences& preferences);

} // namespace window_geometry
} // namespace lumora
