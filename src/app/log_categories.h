#pragma once
// The app layer's logging category: watching started, paused and restarted, and what
// the controller decides (see platform/log_categories.h).

#include <QLoggingCategory>

namespace lumora {

Q_DECLARE_LOGGING_CATEGORY(logApp)

} // namespace lumora
