#pragma once
// The core layer's logging categories (see platform/log_categories.h): one for each
// road a photo takes through the core.

#include <QLoggingCategory>

namespace lumora {

Q_DECLARE_LOGGING_CATEGORY(logScanner)
Q_DECLARE_LOGGING_CATEGORY(logUpload)
Q_DECLARE_LOGGING_CATEGORY(logJournal)
Q_DECLARE_LOGGING_CATEGORY(logQueue)
Q_DECLARE_LOGGING_CATEGORY(logSettings)
Q_DECLARE_LOGGING_CATEGORY(logNetwork)

} // namespace lumora
