/*
 * Answers secret store calls from a hash in memory. The coroutines await nothing, so each one runs
 * to its end during the call; a failure is kept in the returned task and thrown when that is
 * awaited.
 */
#include "memory_secret_store.h"

#include "platform/system_error.h"

namespace lumora::test {

QCoro::Task<std::optional<QString>> MemorySecretStore::readEntry(QString name)
{
    // Logged before the failure check, so refused calls are listed too.
    calls << QStringLiteral("read:") + name;
    if (failEverything || failReads) {
        throw SecretStoreError(QStringLiteral("read"), name, 0, QStringLiteral("No keyring available"));
    }
    co_return entries.contains(name) ? std::optional<QString>(entries.value(name)) : std::nullopt;
}

QCoro::Task<void> MemorySecretStore::writeEntry(QString name, QString value)
{
    calls << QStringLiteral("write:") + name;
    if (failEverything) {
        throw SecretStoreError(QStringLiteral("write"), name, 0, QStringLiteral("No keyring available"));
    }
    entries.insert(name, value);
    // The only coroutine keyword in this function: it is what puts the throw above into the task
    // rather than straight into the caller.
    co_return;
}

QCoro::Task<void> MemorySecretStore::deleteEntry(QString name)
{
    calls << QStringLiteral("delete:") + name;
    if (failEverything) {
        throw SecretStoreError(QStringLiteral("delete"), name, 0, QStringLiteral("No keyring available"));
    }
    entries.remove(name);
    co_return;
}

} // namespace lumora::test
