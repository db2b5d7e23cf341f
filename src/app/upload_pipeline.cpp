#include "app/upload_pipeline.h"

#include "app/connectivity_monitor.h"
#include "core/queue/upload_queue_repository.h"
#include "core/readiness/file_readiness_checker.h"
#include "core/log_categories.h"
#include "core/task_utils.h"
#include "core/uploader/lasting_failure.h"
#include "core/uploader/lumora_api_client.h"
#include "core/uploader/offline_failure.h"
#include "core/worker.h"
#include "platform/error.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <utility>

namespace lumora {

namespace {

AppError failureOf(ErrorKind kind)
{
    return AppError{kind, {}, {}, 0, false};
}

bool isAbsentOrEmpty(const std::optional<QString>& text)
{
    return !text || text->isEmpty();
}

} // namespace

UploadPipeline::UploadPipeline(std::shared_ptr<const Clock> clock, ReadinessRules rules,
                               std::shared_ptr<const FileAccess> files, LumoraApiClient* client,
                               std::function<AppSettings()> currentSettings, QObject* parent)
    : QObject(parent)
    , clock_(clock)
    , queue_(new UploadQueueRepository(std::move(clock), this))
    , rules_(rules)
    , files_(files ? std::move(files) : std::make_shared<FileAccess>())
    , readinessChecker_(std::make_unique<FileReadinessChecker>(rules, nullptr, files_))
    , client_(client)
    , currentSettings_(std::move(currentSettings))
{
    connect(client_, &LumoraApiClient::uploadProgress, this, &UploadPipeline::onClientProgress);
    connect(client_, &LumoraApiClient::uploadConfirmed, this,
            [this](const QString& confirmationId) { confirmationId_ = confirmationId; });
}

UploadPipeline::~UploadPipeline() = default;

void UploadPipeline::dispose()
{
    disposed_ = true;
    disconnect(this, nullptr, nullptr, nullptr);
}

QCoro::Task<void> UploadPipeline::takeCandidate(ScanCandidate candidate)
{
    if (disposed_) {
        co_return;
    }
    queue_->enqueue(candidate);
    co_await processDueItems();
}

void UploadPipeline::setHeld(bool held)
{
    held_ = held;
    if (!held) {
        released_.clear();
    }
}

bool UploadPipeline::holdsBack(const QString& id) const
{
    return held_ && !released_.contains(id);
}

std::optional<UploadQueueItem> UploadPipeline::nextItem()
{
    if (!held_) {
        return queue_->nextProcessableItem();
    }
    while (!released_.isEmpty()) {
        const std::optional<UploadQueueItem> item = queue_->item(released_.first());
        if (item && item->status == UploadStatus::queued) {
            return item;
        }
        released_.removeFirst();
    }
    return std::nullopt;
}

QCoro::Task<void> UploadPipeline::processDueItems()
{
    if (isProcessing_ || disposed_ || (held_ && released_.isEmpty())) {
        co_return;
    }
    isProcessing_ = true;
    QPointer<UploadPipeline> self(this);
    try {
        co_await _processPendingUploads();
    } catch (...) {
        if (self) {
            isProcessing_ = false;
        }
        throw;
    }
    if (self) {
        isProcessing_ = false;
    }
}

QCoro::Task<void> UploadPipeline::_processPendingUploads()
{
    QPointer<UploadPipeline> self(this);
    while (self && !disposed_ && mayTry()) {
        const std::optional<UploadQueueItem> item = nextItem();
        if (!item) {
            break;
        }
        co_await _uploadItem(*item);
    }
}

QCoro::Task<void> UploadPipeline::_uploadItem(UploadQueueItem item)
{
    QPointer<UploadPipeline> self(this);
    const QByteArray nativePath = item.nativePath.isEmpty() ? QFile::encodeName(item.path) : item.nativePath;
    // A file that kept changing while it was sent waits for a longer quiet spell
    // instead of being sent whole again and again.
    const std::chrono::milliseconds quiet =
        changedResends_.value(nativePath) >= kChangedResendLimit ? rules_.unstableQuiet : std::chrono::milliseconds(0);
    FileReadinessChecker::Outcome readiness;
    std::optional<AppError> checkFailure;
    // The version the queue holds was seen when the item last changed: a file that
    // still has it since longer than the samples would take (after an outage, say) has settled.
    const QDateTime now = clock_ ? clock_->now() : QDateTime::currentDateTime();
    std::optional<FileReadinessChecker::EarlierSighting> earlier;
    if (item.updatedAt.isValid()) {
        earlier = FileReadinessChecker::EarlierSighting{FileVersion{item.sizeBytes, item.modifiedMs},
                                                        std::chrono::milliseconds(item.updatedAt.msecsTo(now))};
    }
    try {
        readiness = co_await readinessChecker_->waitForReadiness(nativePath, item.mediaType, quiet, earlier);
    } catch (...) {
        // Not the file being absent but its status unreadable (a name too long, a link
        // loop, a failing medium): this item fails and counts the attempt, and the
        // pass goes on with the next one instead of holding every later file back.
        checkFailure = errorValue(std::current_exception());
    }
    if (!self || disposed_) {
        co_return;
    }
    // Versions the scanner reported during the wait have taken the item over.
    QString id = item.id;
    if (const std::optional<UploadQueueItem> live = queue_->liveItem(nativePath);
        live && live->status != UploadStatus::uploading) {
        id = live->id;
    }
    if (checkFailure) {
        qCWarning(logUpload).noquote() << "The file cannot be read:" << checkFailure->describe();
        queue_->markFailedAttempt(id, *checkFailure);
        Q_EMIT uploadFailed(*checkFailure);
        co_return;
    }
    if (readiness.kind == FileReadinessChecker::Outcome::Kind::gone) {
        co_await dropIfGone(id, nativePath, item.watchedFolder);
        co_return;
    }
    if (!readiness.version) {
        qCInfo(logUpload).noquote() << "Not settled in time, tried again later:" << QFile::decodeName(nativePath);
        queue_->markFailed(id, failureOf(ErrorKind::fileNotReady));
        co_return;
    }
    if (holdsBack(id)) {
        // Paused during the wait: the item stays queued for the next Start.
        co_return;
    }
    co_await sendItem(id, nativePath, *readiness.version);
}

QCoro::Task<void> UploadPipeline::dropIfGone(QString id, QByteArray nativePath, QByteArray watchedFolder)
{
    // Gone with its folder (a drive unplugged, a share away) is not deleted: the
    // file may come back, so the item waits as for a file not ready.
    QPointer<UploadPipeline> self(this);
    const QByteArray folder = !watchedFolder.isEmpty() ? watchedFolder
                                                       : QFile::encodeName(QFileInfo(QFile::decodeName(nativePath)).path());
    const std::shared_ptr<const FileAccess> files = files_;
    auto look = [files, folder] {
        try {
            return files->isDirectory(QFile::decodeName(folder));
        } catch (...) {
            return false;
        }
    };
    const bool folderThere = co_await onWorker(std::move(look));
    if (!self || disposed_) {
        co_return;
    }
    if (!folderThere) {
        queue_->markFailed(id, failureOf(ErrorKind::fileNotReady));
        co_return;
    }
    qCInfo(logUpload).noquote() << "Deleted before its upload, left the queue:" << QFile::decodeName(nativePath);
    changedResends_.remove(nativePath);
    queue_->remove(id);
}

QCoro::Task<void> UploadPipeline::sendItem(QString id, QByteArray nativePath, FileVersion ready)
{
    QPointer<UploadPipeline> self(this);
    // What settled is what is sent, and what the item stands for from now on: the
    // scanner's report of this same version later is then no news.
    id = queue_->adoptVersion(id, makeFingerprint(nativePath, ready.sizeBytes, ready.modifiedMs), ready.sizeBytes,
                              ready.modifiedMs);
    const std::optional<UploadQueueItem> current = queue_->item(id);
    if (!current || !mayTry()) {
        co_return; // a suspend began during the wait: the item stays queued
    }
    queue_->markUploading(id);
    confirmationId_.clear();
    // The settings as they are now, not as they were when the file was found.
    const AppSettings settings = currentSettings_();
    uploadingItemId_ = id;
    bool confirmed = false;
    std::optional<AppError> failure;
    if (isAbsentOrEmpty(settings.apiKey)) {
        failure = failureOf(ErrorKind::apiKeyMissing);
    } else if (isAbsentOrEmpty(settings.linkId)) {
        failure = failureOf(ErrorKind::eventMissing);
    } else {
        try {
            const UploadSource source{nativePath, current->watchedFolder, ready};
            confirmed = co_await client_->uploadLocalFile(source, *settings.apiKey, *settings.linkId,
                                                          settings.albumId, current->modifiedMs);
        } catch (...) {
            failure = errorValue(std::current_exception());
        }
    }
    if (!self || disposed_) {
        co_return;
    }
    uploadingItemId_.clear();
    recordOutcome(id, nativePath, confirmed, failure);
}

void UploadPipeline::recordOutcome(const QString& id, const QByteArray& nativePath, bool confirmed,
                                   const std::optional<AppError>& failure)
{
    if (!confirmed && waitsForConnection(failure)) {
        // No fault of the file: it keeps its place and its attempts until the
        // connection (or the computer) is back.
        queue_->markWaiting(id);
        qCInfo(logUpload).noquote() << "Waiting for the connection:" << QFile::decodeName(nativePath)
                                    << (failure ? failure->describe() : QString());
        if (!std::exchange(cutForSleep_, false)) {
            const std::optional<UploadQueueItem> waiting = queue_->item(id);
            connectivity_->reportOffline(waiting ? waiting->updatedAt : QDateTime::currentDateTime());
        }
        return;
    }
    cutForSleep_ = false;
    const bool fileChanged = failure && failure->kind == ErrorKind::fileChanged;
    const QString file = QFile::decodeName(nativePath);
    if (!confirmed && queue_->hasNewerVersion(id)) {
        // Overtaken while it was sent: the newer version goes next, no error to show.
        qCInfo(logUpload).noquote() << "Changed while it was sent, the newer version goes next:" << file;
        ++changedResends_[nativePath];
        queue_->markReplaced(id);
    } else if (failure && fileChanged) {
        // A copy still going on is no fault to show; the next version comes on its own.
        qCInfo(logUpload).noquote() << "Changed while it was sent:" << file;
        ++changedResends_[nativePath];
        queue_->markFailed(id, *failure);
    } else if (failure) {
        qCWarning(logUpload).noquote() << "Upload failed:" << file << failure->describe();
        if (failsEveryUpload(*failure)) {
            lastingFailure_ = *failure;
        }
        queue_->markFailed(id, *failure);
        Q_EMIT uploadFailed(*failure);
    } else if (confirmed) {
        qCInfo(logUpload).noquote() << "Uploaded:" << file;
        Q_EMIT uploadConfirmed(id, std::exchange(confirmationId_, QString()));
        changedResends_.remove(nativePath);
        lastingFailure_.reset(); // the service takes uploads again
        queue_->markDone(id);
    } else {
        qCWarning(logUpload).noquote() << "The service did not confirm the upload:" << file;
        queue_->markFailed(id, failureOf(ErrorKind::notConfirmed));
    }
}

void UploadPipeline::onClientProgress(qint64 bytesSent, qint64 bytesTotal)
{
    // The client samples the transfer a few times a second already: passed on as it comes.
    if (!uploadingItemId_.isEmpty() && !disposed_) {
        Q_EMIT uploadProgress(uploadingItemId_, bytesSent, bytesTotal);
    }
}

void UploadPipeline::setConnectivity(ConnectivityMonitor* monitor)
{
    connectivity_ = monitor;
    const auto startPass = [this] {
        runDetached(processDueItems());
    };
    connect(monitor, &ConnectivityMonitor::connectionBack, this, startPass);
    connect(monitor, &ConnectivityMonitor::wokeUp, this, startPass);
    connect(monitor, &ConnectivityMonitor::sleepStarting, this, [this] {
        if (!uploadingItemId_.isEmpty()) {
            // Half a file is worth nothing: end it now rather than have the suspend
            // freeze it, and send it again whole after the wake.
            cutForSleep_ = true;
            client_->abortRequests();
        }
    });
}

bool UploadPipeline::mayTry() const
{
    return !connectivity_ || connectivity_->mayTry();
}

bool UploadPipeline::waitsForConnection(const std::optional<AppError>& failure) const
{
    if (!connectivity_) {
        return false;
    }
    if (cutForSleep_) {
        return true;
    }
    const AppError outcome = failure.value_or(failureOf(ErrorKind::notConfirmed));
    return isOfflineFailure(outcome, connectivity_->reachability());
}

QCoro::Task<void> UploadPipeline::retryFailedNow()
{
    const QList<QString> requeued = queue_->retryFailedNow();
    if (held_) {
        released_.append(requeued);
    }
    co_await processDueItems();
}

bool UploadPipeline::hasFailedUploads() const
{
    return queue_->hasFailedItems();
}

QList<UploadQueueItem> UploadPipeline::recentItems() const
{
    return queue_->recentItems();
}

UploadCounters UploadPipeline::counters() const
{
    return queue_->counters();
}

} // namespace lumora
