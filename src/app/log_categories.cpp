/*
 * Defines the app layer's logging category, with debug messages off by default.
 */
#include "app/log_categories.h"

namespace lumora {

Q_LOGGING_CATEGORY(logApp, "lumora.app", QtInfoMsg)

} // namespace lumora
