#pragma once
// Small helpers shared by the tests.

#include <QString>

namespace lumora::test {

// Writes `size` bytes of a repeatable pattern to `path` (creating folders).
void writeFile(const QString& path, qint64 size, char fill = 'x');

// Whether real secret-service tests can run: scripts/test starts a headless keyring
// and sets LUMORA_TEST_KEYRING=1.
bool keyringAvailable();

} // namespace lumora::test
