#pragma once
// The window's and the desktop's logging category (see platform/log_categories.h).

#include <QLoggingCategory>

namespace lumora {

Q_DECLARE_LOGGING_CATEGORY(logShell)

} // namespace lumora
