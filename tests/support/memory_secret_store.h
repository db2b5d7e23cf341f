#pragma once
// Secret stores for tests that cannot or should not reach the real keyring:
// one that keeps entries in memory (and can be told to fail), and the real
// keyring is used by the tests that need it.

#include "platform/secret_store.h"

#include <QHash>
#include <QStringList>

namespace lumora::test {

class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> readEntry(QString name) override;
    QCoro::Task<void> writeEntry(QString name, QString value) override;
    QCoro::Task<void> deleteEntry(QString name) override;

    // Every call fails with SecretStoreError while set (a missing or locked keyring).
    bool failEverything = false;
    // Only reads fail while set (an unlock prompt the user dismissed; writes still work).
    bool failReads = false;
    QHash<QString, QString> entries;
    QStringList calls; // "read:name", "write:name", "delete:name"
};

} // namespace lumora::test
