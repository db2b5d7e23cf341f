/*
 * Reads, writes and deletes secrets through QtKeychain jobs driven as coroutines. Each operation
 * makes its own job, starts it, suspends until the finished signal and then turns the job's error
 * code into a result or a SecretStoreError. A missing entry is a normal outcome for reading and
 * deleting, so neither throws for it.
 */
#include "platform/secret_store.h"

#include "platform/system_error.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace lumora {

namespace {

template <typename Job>
std::unique_ptr<Job> makeJob(const QString& service, const QString& name)
{
    auto job = std::make_unique<Job>(service);
    // QtKeychain jobs delete themselves once finished unless told otherwise. Here the unique_ptr
    // owns the job, and its error and text are still read after the wait, so self-deletion would
    // leave a dangling pointer and a double delete.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(name);
    return job;
}

SecretStoreError storeError(const QString& what, const QString& name, const QKeychain::Job& job)
{
    return SecretStoreError(what, name, static_cast<int>(job.error()), job.errorString());
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString serviceName)
    : serviceName_(std::move(serviceName))
{
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::readEntry(QString name)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(serviceName_, name);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        throw storeError(QStringLiteral("read"), name, *job);
    }
    co_return job->textData();
}

QCoro::Task<void> KeychainSecretStore::writeEntry(QString name, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(serviceName_, name);
    job->setTextData(value);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError) {
        throw storeError(QStringLiteral("write"), name, *job);
    }
}

QCoro::Task<void> KeychainSecretStore::deleteEntry(QString name)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(serviceName_, name);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        throw storeError(QStringLiteral("delete"), name, *job);
    }
}

} // namespace lumora
