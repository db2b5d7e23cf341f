#pragma once
// The words for an error value in the window's language: the status screen's cards
// and banner and the desktop notifications show errors through this.

#include "platform/error.h"

#include <QString>

namespace lumora {

class AppLocalizations;

// What the English window puts before an error a folder scan reported.
inline const QString kScannerErrorPrefix = QStringLiteral("Scanner error: ");

// The error as a person reads it, without the scanner's prefix.
QString localizedError(const AppError& error, const AppLocalizations& localizations);

} // namespace lumora
