#pragma once
// Takes what must never reach a log file or a diagnostics report out of one line of
// text: the query strings of URLs (a presigned URL's signature grants access to the
// storage), the values of Authorization and X-API-Key headers, Bearer tokens, "apiKey"
// fields of JSON bodies, and any text registered as a secret (the API key itself).

#include <QString>
#include <QStringList>

namespace lumora {

// The text that stands where something was taken out.
inline constexpr char kRedacted[] = "[redacted]";

QString redactLogText(QString text, const QStringList& secrets);

// Registers a text that no log line may hold (the API key as it is read or saved).
// Kept for the life of the process; any thread; an empty or very short text is ignored.
void keepOutOfLog(const QString& secret);
QStringList textsKeptOutOfLog();

} // namespace lumora
