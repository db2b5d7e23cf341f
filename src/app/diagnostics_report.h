#pragma once
// The text file a user attaches to a problem report: what runs where, the settings
// (the API key only as "set" or "not set"), the queue and journal, how the folder is
// watched, and the end of the log. Nothing secret: the composed text goes through the
// log's redaction once more, so a secret that slipped into a log line stays out.

#include "core/queue/upload_queue_item.h"
#include "core/settings/app_settings.h"

#include <QString>
#include <QStringList>

namespace lumora {

class AppController;

struct DiagnosticsFacts {
    QString version;
    QString qtVersion;
    QString transferLibrary;
    QString system;
    QString serviceBaseUrl;
    AppSettings settings;
    bool watching = false;
    QString watchMode; // how the folder is watched, as the scanner says
    UploadCounters counters;
    int fromEarlierSession = 0; // journaled items waiting for another folder or event
    QString journalState; // "working" or why not
    QStringList logLines; // oldest first
};

// Facts of this run: the controller's state and the last `logLineCount` lines of the
// log in `logFolder`.
DiagnosticsFacts gatherDiagnostics(const AppController& controller, const QString& logFolder,
                                   int logLineCount = 500);

QString composeDiagnosticsReport(const DiagnosticsFacts& facts);

} // namespace lumora
