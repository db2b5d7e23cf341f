#include "app/upload_pipeline.h"

#include "app/connectivity_monitor.h"
#include "core/queue/upload_queue_repository.h"
#include "core/readiness/file_readiness_checker.h"
#include "core/task_utils.h"
#include "core/uploader/lumora_api_client.h"
#include "core/uploader/offline_failure.h"
#include "platform/error.h"

#include <QFile>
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
    , readinessChecker_(std::make_unique<FileReadinessChecker>(rules, nullptr, std::move(files)))
    , client_(client)
    , currentSettings_(std::move(currentSettings))
{
    connect(client_, &LumoraApiClient::uploadProgress, this, &UploadPipeline::onClientProgress);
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

QCoro::Task<void> UploadPipeline::processDueItems()
{
    if (isProcessing_ || disposed_) {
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
        const std::optional<UploadQueueItem> item = queue_->nextProcessableItem();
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
    std::optional<FileVersion> ready;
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
        ready = co_await readinessChecker_->waitForReadyVersion(nativePath, item.mediaType, earlier);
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
        queue_->markFailedAttempt(id, *checkFailure);
        Q_EMIT uploadFailed(*checkFailure);
        co_return;
    }
    if (!ready) {
        queue_->markFailed(id, failureOf(ErrorKind::fileNotReady));
        co_return;
    }

    // What settled is what is sent, and what the item stands for from now on: the
    // scanner's report of this same version later is then no news.
    id = queue_->adoptVersion(id, makeFingerprint(nativePath, ready->sizeBytes, ready->modifiedMs),
                              ready->sizeBytes, ready->modifiedMs);
    const std::optional<UploadQueueItem> current = queue_->item(id);
    if (!current || !mayTry()) {
        co_return; // a suspend began during the wait: the item stays queued
    }
    queue_->markUploading(id);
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
            const UploadSource source{nativePath, current->watchedFolder, *ready};
            confirmed = co_await client_->uploadLocalFile(source, *settings.apiKey, *settings.linkId,
                                                          settings.albumId, current->modifiedMs);
        } catch (...) {
            failure = errorValue(std::current_exception());
        }
    }
    const bool fileChanged = failure && failure->kind == ErrorKind::fileChanged;
    if (!self || disposed_) {
        co_return;
    }
    uploadingItemId_.clear();

    if (!confirmed && waitsForConnection(failure)) {
        // No fault of the file: it keeps its place and its attempts until the
        // connection (or the computer) is back.
        queue_->markWaiting(id);
        if (!std::exchange(cutForSleep_, false)) {
            const std::optional<UploadQueueItem> waiting = queue_->item(id);
            connectivity_->reportOffline(waiting ? waiting->updatedAt : QDateTime::currentDateTime());
        }
        co_return;
    }
    cutForSleep_ = false;
    if (!confirmed && queue_->hasNewerVersion(id)) {
        // Overtaken while it was sent: the newer version goes next, no error to show.
        queue_->markReplaced(id);
    } else if (failure && fileChanged) {
        // A copy still going on is no fault to show; the next version comes on its own.
        queue_->markFailed(id, *failure);
    } else if (failure) {
        queue_->markFailed(id, *failure);
        Q_EMIT uploadFailed(*failure);
    } else if (confirmed) {
        queue_->markDone(id);
    } else {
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
    queue_->retryFailedNow();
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
