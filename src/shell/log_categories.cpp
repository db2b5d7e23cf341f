/*
 * Defines the shell's logging category; debug messages are off by default.
 */
#include "shell/log_categories.h"

namespace lumora {

Q_LOGGING_CATEGORY(logShell, "lumora.shell", QtInfoMsg)

} // namespace lumora
