/*
 * Defines the core layer's logging categories; info messages and above pass by default, while
 * debug output needs a logging rule to enable it.
 */
#include "core/log_categories.h"

namespace lumora {

Q_LOGGING_CATEGORY(logScanner, "lumora.scanner", QtInfoMsg)
Q_LOGGING_CATEGORY(logUpload, "lumora.upload", QtInfoMsg)
Q_LOGGING_CATEGORY(logJournal, "lumora.journal", QtInfoMsg)
Q_LOGGING_CATEGORY(logQueue, "lumora.queue", QtInfoMsg)
Q_LOGGING_CATEGORY(logSettings, "lumora.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(logNetwork, "lumora.network", QtInfoMsg)

} // namespace lumora
