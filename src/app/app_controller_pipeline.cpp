// The upload pipeline of AppController: every candidate goes into the queue, and one
// processing pass at a time takes the due items in turn, waits until each file has
// settled, uploads it and records the outcome.

#include "app/app_controller.h"

#include "core/queue/upload_queue_repository.h"
#include "core/readiness/file_readiness_checker.h"
#include "core/uploader/lumora_api_client.h"
#include "platform/error.h"

#include <QFile>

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
    queue_->enqueue(QueueEntry{candidate.fingerprint, candidate.path, candidate.fileName, candidate.sizeBytes,
                               candidate.modifiedMs, candidate.nativePath, candidate.watchedFolder});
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
    const QByteArray nativePath = item.nativePath.isEmpty() ? QFile::encodeName(item.path) : item.nativePath;
    std::optional<FileVersion> ready;
    std::optional<QString> checkFailure;
    try {
        ready = co_await readinessChecker_->waitForReadyVersion(nativePath, mediaTypeForFileName(item.fileName));
    } catch (...) {
        // Not the file being absent but its status unreadable (a name too long, a link
        // loop, a failing medium): this item fails and counts the attempt, and the
        // pass goes on with the next one instead of holding every later file back.
        checkFailure = errorText(std::current_exception());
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
        errorCode_ = *checkFailure;
        notify();
        co_return;
    }
    if (!ready) {
        queue_->markFailed(id, kNotReadyText);
        co_return;
    }

    // What settled is what is sent, and what the item stands for from now on: the
    // scanner's report of this same version later is then no news.
    id = queue_->adoptVersion(id, makeFingerprint(nativePath, ready->sizeBytes, ready->modifiedMs),
                              ready->sizeBytes, ready->modifiedMs);
    const std::optional<UploadQueueItem> current = queue_->item(id);
    if (!current) {
        co_return;
    }
    queue_->markUploading(id);
    // The settings as they are now, not as they were when the file was found.
    const AppSettings settings = settings_;
    uploadingItemId_ = id;
    lastProgressEmit_.invalidate();
    bool confirmed = false;
    bool fileChanged = false;
    std::optional<QString> failure;
    try {
        if (isAbsentOrEmpty(settings.apiKey)) {
            throw Error(QStringLiteral("No API key is set up. Open Setup and enter the API key of your account."));
        }
        if (isAbsentOrEmpty(settings.linkId)) {
            throw Error(QStringLiteral("No target event is chosen. Open Setup and choose an event."));
        }
        const UploadSource source{nativePath, current->watchedFolder, *ready};
        confirmed = co_await apiClient_->uploadLocalFile(source, *settings.apiKey, *settings.linkId,
                                                         settings.albumId, current->modifiedMs);
    } catch (const FileChangedError& error) {
        fileChanged = true;
        failure = error.text();
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || disposed_) {
        co_return;
    }
    uploadingItemId_.clear();

    if (!confirmed && queue_->hasNewerVersion(id)) {
        // Overtaken while it was sent: the newer version goes next, no error to show.
        queue_->markReplaced(id);
    } else if (failure && fileChanged) {
        // A copy still going on is no fault to show; the next version comes on its own.
        queue_->markFailed(id, *failure);
    } else if (failure) {
        queue_->markFailed(id, *failure);
        errorCode_ = *failure;
        notify();
    } else if (confirmed) {
        queue_->markDone(id);
    } else {
        queue_->markFailed(id, kNotConfirmedText);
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
