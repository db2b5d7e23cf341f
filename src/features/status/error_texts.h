#pragma once
// The words for an error value in the window's language: the status screen's cards
// and banner and the desktop notifications show errors through this.

#include "platform/error.h"

#include <QString>

namespace lumora {

// The error as a person reads it, without the scanner's prefix.
QString localizedError(const AppError& error);

} // namespace lumora
