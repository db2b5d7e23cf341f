#pragma once
// Turns names taken from requests (file names, event and album ids) into one
// harmless path component, so nothing a client sends can leave the data folder.

#include <string>

namespace lumora::devservice {

// The last component of `name` (after any "/" or "\"), without control
// characters, characters that other file systems refuse, leading dots or
// surrounding blanks, at most 200 bytes of UTF-8; "unnamed" when nothing is left.
std::string sanitizePathComponent(const std::string& name);

} // namespace lumora::devservice
