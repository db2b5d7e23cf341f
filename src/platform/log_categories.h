#pragma once
// The platform layer's logging category. Every layer declares its own, all under
// "lumora.", so QT_LOGGING_RULES="lumora.*.debug=true" reaches them all. Each is on
// from info upwards; debug is for --verbose and the logging rules.

#include <QLoggingCategory>

namespace lumora {

Q_DECLARE_LOGGING_CATEGORY(logPlatform)

} // namespace lumora
