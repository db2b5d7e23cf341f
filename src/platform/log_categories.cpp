/*
 * Defines the category object that the header's declaration refers to.
 */
#include "platform/log_categories.h"

namespace lumora {

Q_LOGGING_CATEGORY(logPlatform, "lumora.platform", QtInfoMsg)

} // namespace lumora
