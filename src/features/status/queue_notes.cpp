/*
 * Puts the queue's paused state and its lost or exhausted uploads into translated lines. Each
 * count above zero adds one line, so an empty list means there is nothing to show.
 */
#include "features/status/queue_notes.h"

#include "ui/l10n/app_localizations.h"

#include <QCoreApplication>

namespace lumora {

namespace {

struct QueueNotes {
    Q_DECLARE_TR_FUNCTIONS(QueueNotes)
};

} // namespace

QString pausedText(int waiting)
{
    if (waiting <= 0) {
        return QueueNotes::tr("Paused");
    }
    // %n takes the number passed last, which also picks the singular or plural form of the
    // translation.
    return QueueNotes::tr("Paused: %n waiting", nullptr, waiting);
}

QStringList queueNotes(const AppController& controller)
{
    QStringList lines;
    if (const int spent = controller.outOfAttemptsCount(); spent > 0) {
        lines.append(QueueNotes::tr("%n failed uploads are out of attempts; \"Retry failed\" starts their attempts "
                                    "again.",
                                    nullptr, spent));
    }
    if (const int removed = controller.removedCount(); removed > 0) {
        lines.append(
            QueueNotes::tr("%n queued files were deleted before their upload and left the queue.", nullptr, removed));
    }
    return lines;
}

} // namespace lumora
