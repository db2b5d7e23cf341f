// The upload pipeline of AppController: every candidate goes into the queue, and one
// processing pass at a time takes the due items in turn, waits until each file has
// settled, uploads it and records the outcome.

#include "app/app_controller.h"

#include "core/queue/upload_queue_repository.h"
#include "core/readiness/file_readiness_checker.h"
#include "core/uploader/lumora_api_client.h"
#include "platform/error.h"

#include <QPointer>

namespace lumora {

namespace {

const QString kNotReadyText = QStringLiteral("File not ready (timeout).");
const QString kNotConfirmedText = QStringLiteral("confirmUpload returned false.");

bool isAbsentOrEmpty(const std::optional<QString>& text)
{
    return !text || text->isEmpty();
}

} // namespace

MediaType AppController::mediaTypeForFileName(const QString& fileName)
{
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".mp4")) || lower.endsWith(QLatin1String(".mov"))) {
        return MediaType::video;
    }
    return MediaType::photo;
}

QCoro::Task<void> AppController::_onCandidateFound(ScanCandidate candidate)
{
    if (disposed_) {
        co_return;
    }
    queue_->enqueue(candidate.fingerprint, candidate.path, candidate.fileName, candidate.sizeBytes,
                    candidate.modifiedMs);
    co_await _triggerProcessing();
}

QCoro::Task<void> AppController::_triggerProcessing()
{
    if (isProcessing_ || disposed_) {
        co_return; // dropped, not remembered: the running pass or the next tick takes it
    }
    isProcessing_ = true;
    QPointer<AppController> self(this);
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

QCoro::Task<void> AppController::_processPendingUploads()
{
    QPointer<AppController> self(this);
    while (self && !disposed_) {
        const std::optional<UploadQueueItem> item = queue_->nextProcessableItem();
        if (!item) {
            break;
        }
        co_await _uploadItem(*item);
    }
}

QCoro::Task<void> AppController::_uploadItem(UploadQueueItem item)
{
    QPointer<AppController> self(this);
    const bool ready = co_await readinessChecker_->waitUntilReady(item.path, mediaTypeForFileName(item.fileName));
    if (!self || disposed_) {
        co_return;
    }
    if (!ready) {
        queue_->markFailed(item.id, kNotReadyText);
        co_return;
    }

    queue_->markUploading(item.id);
    // The settings as they are now, not as they were when the file was found.
    const AppSettings settings = settings_;
    uploadingItemId_ = item.id;
    lastProgressEmit_.invalidate();
    bool confirmed = false;
    std::optional<QString> failure;
    try {
        if (isAbsentOrEmpty(settings.apiKey)) {
            throw Error(QStringLiteral("No API key is set up. Open Setup and enter the API key of your account."));
        }
        if (isAbsentOrEmpty(settings.linkId)) {
            throw Error(QStringLiteral("No target event is chosen. Open Setup and choose an event."));
        }
        confirmed = co_await apiClient_->uploadLocalFile(item.path, *settings.apiKey, *settings.linkId,
                                                         settings.albumId, item.modifiedMs);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || disposed_) {
        co_return;
    }
    uploadingItemId_.clear();

    if (failure) {
        queue_->markFailed(item.id, *failure);
        errorCode_ = *failure;
        notify();
    } else if (confirmed) {
        queue_->markDone(item.id);
    } else {
        queue_->markFailed(item.id, kNotConfirmedText);
    }
}

void AppController::_onUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    if (uploadingItemId_.isEmpty() || disposed_) {
        return;
    }
    // A few updates a second are plenty for a progress bar; the last one always goes out.
    const bool finished = bytesTotal > 0 && bytesSent >= bytesTotal;
    if (!finished && lastProgressEmit_.isValid() && lastProgressEmit_.elapsed() < 200) {
        return;
    }
    lastProgressEmit_.start();
    Q_EMIT uploadProgress(uploadingItemId_, bytesSent, bytesTotal);
}

QCoro::Task<void> AppController::retryFailedNow()
{
    queue_->retryFailedNow();
    co_await _triggerProcessing();
}

bool AppController::hasFailedUploads() const
{
    return queue_->hasFailedItems();
}

QList<UploadQueueItem> AppController::recentItems() const
{
    return queue_->recentItems();
}

UploadCounters AppController::counters() const
{
    return queue_->counters();
}

} // namespace lumora
