#pragma once
// The status screen's lines about the upload journal: why it cannot keep the queue,
// and what an earlier session left waiting for another folder or event.

#include "app/app_controller.h"

#include <QStringList>

namespace lumora {

// Why the journal cannot keep the queue, for the red banner (empty while it works).
QStringList journalNotices(const AppController& controller);

// The line about uploads an earlier session left for another folder or event; the
// accessible name of its Clear button; the question asked before clearing them
// (text and informative text).
QString waitingUploadsText(const AppController::WaitingUploads& waiting);
QString clearWaitingUploadsName(const AppController::WaitingUploads& waiting);
QStringList clearWaitingUploadsQuestion(const AppController::WaitingUploads& waiting);

} // namespace lumora
