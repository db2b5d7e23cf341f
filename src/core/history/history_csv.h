#pragma once
// History lines as CSV (RFC 4180: CRLF between records, a field quoted when it holds a
// comma, a quote, CR or LF, quotes doubled), UTF-8; a name's invalid bytes are written
// as replacement characters.

#include "core/history/history_entry.h"

#include <QByteArray>

#include <functional>

#include <vector>

namespace lumora {

// `words` puts a failed line's error into words (the window's language).
QByteArray historyCsv(const std::vector<HistoryEntry>& lines, const std::function<QString(const AppError&)>& words);

} // namespace lumora
