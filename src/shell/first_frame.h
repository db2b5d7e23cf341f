#pragma once
// Work that can wait until the window is on screen: the stores, D-Bus, the parts of
// the interface the loading view does not show. Started after the first frame, it
// no longer delays the moment the user sees the window.

#include <QObject>

#include <chrono>
#include <functional>

class QWidget;

namespace lumora {

// Calls `work` once, from the event loop, right after the window of `widget` has
// been painted on screen for the first time. The window is looked at when the event
// loop next runs (so a window shown right after this call counts as shown): one that
// is not shown at all, or already on screen, runs `work` at once; one that stays
// unexposed (e.g. started minimised) runs it after `patience` anyway. Nothing runs
// if `context` is destroyed first.
void afterFirstFrame(QWidget* widget, QObject* context, std::function<void()> work,
                     std::chrono::milliseconds patience = std::chrono::seconds(1));

} // namespace lumora
