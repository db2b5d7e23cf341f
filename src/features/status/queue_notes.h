#pragma once
// The status screen's words about the queue beyond its four counters: how many files
// wait while paused, how many failed uploads are out of attempts, how many queued
// files were deleted before their turn. The tray uses the paused line too.

#include "app/app_controller.h"

#include <QString>
#include <QStringList>

namespace lumora {

// "Paused", or "Paused: 3 waiting" while files wait for the next Start.
QString pausedText(int waiting);

// The lines under the counters (none while there is nothing to say).
QStringList queueNotes(const AppController& controller);

} // namespace lumora
