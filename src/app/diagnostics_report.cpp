/*
 * Builds the report in two steps: gatherDiagnostics() reads the controller, the system and the end
 * of the log into a plain DiagnosticsFacts, and composeDiagnosticsReport() turns that into text.
 * The second step needs no controller; besides the facts it reads the current time and the texts
 * kept out of the log. The settings travel whole inside the facts, API key included, and the key
 * is reduced to "set" or "not set" during composing, so the facts themselves must not be written
 * out raw.
 */
#include "app/diagnostics_report.h"

#include "app/app_controller.h"
#include "core/uploader/transfer_library.h"
#include "lumora_version.h"
#include "platform/log_redaction.h"
#include "platform/log_sink.h"

#include <QDateTime>
#include <QSysInfo>

namespace lumora {

namespace {

// An absent value and an empty one read alike, so neither leaves a blank after the colon.
QString orNone(const std::optional<QString>& text)
{
    return text && !text->isEmpty() ? *text : QStringLiteral("(none)");
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

DiagnosticsFacts gatherDiagnostics(const AppController& controller, const QString& logFolder, int logLineCount)
{
    DiagnosticsFacts facts;
    facts.version = QString::fromLatin1(kVersion);
    facts.qtVersion = QString::fromLatin1(qVersion());
    facts.transferLibrary = transferLibraryVersion();
    facts.system = QSysInfo::prettyProductName() + QStringLiteral(", kernel ") + QSysInfo::kernelVersion()
                   + QStringLiteral(", ") + QSysInfo::currentCpuArchitecture();
    facts.serviceBaseUrl = controller.serviceBaseUrl().toDisplayString();
    facts.settings = controller.settings();
    facts.watching = controller.isWatching();
    facts.watchMode = controller.watchModeDescription();
    facts.counters = controller.counters();
    // The controller reports these uploads in groups, and the report needs just their sum: groups
    // of 3 and 4 give 7.
    for (const AppController::WaitingUploads& waiting : controller.uploadsFromEarlierSession()) {
        facts.fromEarlierSession += waiting.count;
    }
    const std::optional<JournalError> journalError = controller.journalError();
    if (!journalError) {
        facts.journalState = QStringLiteral("working");
    } else {
        // The kinds named here get their own wording and any other kind reads as a failed write,
        // so a new kind of journal error needs its own case to be told apart in a report.
        switch (journalError->kind) {
        case ErrorKind::journalCorrupt:
            facts.journalState = QStringLiteral("unreadable, moved aside");
            break;
        case ErrorKind::journalLocked:
            facts.journalState = QStringLiteral("locked by another program");
            break;
        case ErrorKind::journalUnwritable:
            facts.journalState = QStringLiteral("unwritable");
            break;
        case ErrorKind::journalTooNew:
            facts.journalState = QStringLiteral("written by a newer version");
            break;
        default:
            facts.journalState = QStringLiteral("a write failed");
            break;
        }
        // With the kind journalUnwritable and the detail "disk full" the state reads "unwritable:
        // disk full"; an empty detail adds no colon.
        if (!journalError->detail.isEmpty()) {
            facts.journalState += QStringLiteral(": ") + journalError->detail;
        }
    }
    facts.logLines = LogSink::readLastLines(logFolder, logLineCount);
    return facts;
}

QString composeDiagnosticsReport(const DiagnosticsFacts& facts)
{
    const AppSettings& s = facts.settings;
    QStringList lines;
    // Each empty QString becomes a blank line between sections when the list is joined. Chained
    // arg() calls fill the lowest-numbered marker left, so the four counters must stay in the
    // order the text names them. The log heading counts the lines actually gathered, not the
    // number asked for.
    lines << QStringLiteral("Lumora Folder Uploader diagnostics")
          << QStringLiteral("Written: %1").arg(QDateTime::currentDateTime().toString(Qt::ISODate)) << QString()
          << QStringLiteral("Version: %1").arg(facts.version) << QStringLiteral("Qt: %1").arg(facts.qtVersion)
          << QStringLiteral("Transfer library: %1").arg(facts.transferLibrary)
          << QStringLiteral("System: %1").arg(facts.system) << QStringLiteral("Service: %1").arg(facts.serviceBaseUrl)
          << QString() << QStringLiteral("[Settings]") << QStringLiteral("Watch folder: %1").arg(orNone(s.watchFolder))
          << QStringLiteral("Include subfolders: %1").arg(yesNo(s.includeSubfolders))
          << QStringLiteral("Photos: %1").arg(yesNo(s.includePhotos))
          << QStringLiteral("Videos: %1").arg(yesNo(s.includeVideos))
          << QStringLiteral("Upload files added while off: %1").arg(yesNo(s.uploadMissedFiles))
          << QStringLiteral("API key: %1").arg(s.apiKey && !s.apiKey->isEmpty() ? QStringLiteral("set")
                                                                                : QStringLiteral("not set"))
          << QStringLiteral("Event: %1").arg(orNone(s.linkId)) << QStringLiteral("Album: %1").arg(orNone(s.albumId))
          << QStringLiteral("Language: %1").arg(orNone(s.languageCode)) << QString() << QStringLiteral("[Watching]")
          << QStringLiteral("Watching: %1").arg(yesNo(facts.watching))
          << QStringLiteral("Watch mode: %1").arg(facts.watchMode.isEmpty() ? QStringLiteral("(none)") : facts.watchMode)
          << QString() << QStringLiteral("[Queue]")
          << QStringLiteral("Queued: %1, uploading: %2, done: %3, failed: %4")
                 .arg(facts.counters.queued)
                 .arg(facts.counters.uploading)
                 .arg(facts.counters.done)
                 .arg(facts.counters.failed)
          << QStringLiteral("Waiting from an earlier session: %1").arg(facts.fromEarlierSession)
          << QStringLiteral("Journal: %1").arg(facts.journalState) << QString()
          << QStringLiteral("[Log: last %1 lines]").arg(facts.logLines.size());
    lines += facts.logLines;
    QStringList secrets = textsKeptOutOfLog();
    // The key of these very settings is added here, so that its removal does not depend on its
    // being among the texts registered for the log. An empty key is left out, as it gives nothing
    // to look for.
    if (s.apiKey && !s.apiKey->isEmpty()) {
        secrets.append(*s.apiKey);
    }
    // Redaction runs over the joined text rather than over the log lines alone, so folder names,
    // the service address and the journal's error detail pass through it too.
    return redactLogText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'), secrets);
}

} // namespace lumora
