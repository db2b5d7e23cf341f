#pragma once
// The protected secret store: one text per entry name, protected for the current
// user by the operating system. Its own failures are SecretStoreError, distinct from
// every other failure, so callers can swallow exactly those.

#include "platform/system_error.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace lumora {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Nothing when the entry does not exist.
    virtual QCoro::Task<std::optional<QString>> readEntry(QString name) = 0;
    virtual QCoro::Task<void> writeEntry(QString name, QString value) = 0;
    // Deleting an entry that does not exist succeeds.
    virtual QCoro::Task<void> deleteEntry(QString name) = 0;
};

// The platform's keychain through QtKeychain (Secret Service or KWallet on Linux).
// The insecure plain-text fallback stays off.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString serviceName);

    QCoro::Task<std::optional<QString>> readEntry(QString name) override;
    QCoro::Task<void> writeEntry(QString name, QString value) override;
    QCoro::Task<void> deleteEntry(QString name) override;

private:
    QString serviceName_;
};

} // namespace lumora
