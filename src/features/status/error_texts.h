#pragma once
// The one place that puts an error value into words, in the language in effect: the
// status screen's cards and banner, the setup screen's error line and questions, the
// settings pages, the history and the desktop notifications all show errors through
// this. A new ErrorKind gets its words here (and in i18n/lumora_de.ts).

#include "core/error.h"

#include <QString>

namespace lumora {

// Where the words are shown: most places say what happened; the setup screen, when
// the events could not be loaded, says what to do about it.
enum class ErrorContext { status, loadingEvents };

// The error as a person reads it, without the scanner's prefix.
QString localizedError(const AppError& error, ErrorContext context = ErrorContext::status);

} // namespace lumora
