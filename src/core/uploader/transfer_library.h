#pragma once
// The version of the library that sends the files (for the diagnostics report).

#include <QString>

namespace lumora {

QString transferLibraryVersion();

} // namespace lumora
