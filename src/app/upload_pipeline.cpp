#include "app/upload_pipeline.h"

#include "app/connectivity_monitor.h"
#include "core/queue/upload_queue_repository.h"
#include "core/readiness/file_readiness_checker.h"
#include "core/log_categories.h"
#include "core/task_utils.h"
#include "core/uploader/lasting_failure.h"
#include "core/uploader/upload_service.h"
#include "core/uploader/offline_failure.h"
#include "core/worker.h"
#include "core/error.h"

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
                               std::shared_ptr<const FileAccess> files, UploadService* service,
                               std::function<AppSettings()> currentSettings, QObject* parent)
    : QObject(parent)
    , clock_(clock)
    , queue_(new UploadQueueRepository(std::move(clock), this))
    , rules_(rules)
    , files_(files ? std::move(files) : std::make_shared<FileAccess>())
    , readinessChecker_(std::make_unique<FileReadinessChecker>(rules, nullptr, files_))
    , service_(service)
    , currentSettings_(std::move(currentSettings))
{
    connect(queue_, &UploadQueueRepository::itemChanged, this, &UploadPipeline::onItemChanged);
    sinceCreated_.start();
    orderGrace_.setSingleShot(true);
    connect(&orderGrace_, &QTimer::timeout, this, [this] {
        fillSlots();
        endPassIfDrained();
    });
}

UploadPipeline::~UploadPipeline()
{
    // A pass that waits for the work to drain ends now rather than never.
    disposed_ = true;
    resumeDrainWaiters();
}

void UploadPipeline::dispose()
{
    disposed_ = true;
    resumeDrainWaiters();
    disconnect(this, nullptr, nullptr, nullptr);
}

void UploadPipeline::resumeDrainWaiters()
{
    const std::vector<std::coroutine_handle<>> waiting = std::exchange(drainWaiters_, {});
    for (const std::coroutine_handle<> pass : waiting) {
        pass.resume();
    }
}

void UploadPipeline::setUploadsAtOnce(int count)
{
    uploadsAtOnce_ = std::max(1, count);
    fillSlots();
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

QCoro::Task<void> UploadPipeline::processDueItems()
{
    if (disposed_ || (held_ && released_.isEmpty())) {
        co_return;
    }
    if (isProcessing_) {
        work(); // what came since starts now; the running pass sees it through
        co_return;
    }
    isProcessing_ = true;
    QPointer<UploadPipeline> self(this);
    work();
    if (self && !disposed_ && !isDrained()) {
        DrainAwaiter drained{this}; // named: g++ 12 mishandles temporaries in co_await
        co_await drained;
    }
    if (self) {
        isProcessing_ = false;
        ready_.clear(); // what could not go (paused, offline) is checked again next time
    }
}

void UploadPipeline::work()
{
    startChecks();
    fillSlots();
    endPassIfDrained();
}

bool UploadPipeline::isDrained() const
{
    return checking_.isEmpty() && inFlight_.isEmpty() && starting_ == 0;
}

void UploadPipeline::endPassIfDrained()
{
    if (isProcessing_ && !filling_ && isDrained()) {
        resumeDrainWaiters();
    }
}

void UploadPipeline::startChecks()
{
    if (disposed_ || !mayTry()) {
        return;
    }
    const QList<UploadQueueItem> due = queue_->processableItems();
    for (const UploadQueueItem& item : due) {
        const QByteArray nativePath = item.nativePath.isEmpty() ? QFile::encodeName(item.path) : item.nativePath;
        if (holdsBack(item.id) || checking_.contains(nativePath) || ready_.contains(nativePath)) {
            continue;
        }
        checking_.insert(nativePath, sinceCreated_.elapsed());
        runDetached(_uploadItem(item), [](const QString& text) {
            qCWarning(logUpload).noquote() << "A readiness check ended with a failure:" << text;
        });
    }
}

void UploadPipeline::fillSlots()
{
    if (filling_ || disposed_ || !isProcessing_) {
        return;
    }
    filling_ = true;
    while (inFlight_.size() + starting_ < uploadsAtOnce_ && mayTry()) {
        // The first ready item in queue order, unless an earlier one's check has only
        // just begun (see kOrderGraceMs).
        const qint64 nowMs = sinceCreated_.elapsed();
        qint64 graceLeftMs = 0;
        const std::optional<UploadQueueItem> next =
            queue_->nextProcessableItem([this, nowMs, &graceLeftMs](const UploadQueueItem& item) {
                const QByteArray nativePath = item.nativePath.isEmpty() ? QFile::encodeName(item.path) : item.nativePath;
                if (holdsBack(item.id)) {
                    return false;
                }
                if (ready_.contains(nativePath)) {
                    return true;
                }
                const auto check = checking_.constFind(nativePath);
                if (check != checking_.cend() && nowMs - *check < kOrderGraceMs) {
                    graceLeftMs = kOrderGraceMs - (nowMs - *check);
                    return true;
                }
                return false;
            });
        if (!next) {
            break;
        }
        if (graceLeftMs > 0) {
            if (!orderGrace_.isActive()) {
                orderGrace_.start(int(graceLeftMs));
            }
            break;
        }
        const QByteArray nativePath = next->nativePath.isEmpty() ? QFile::encodeName(next->path) : next->nativePath;
        const FileVersion version = ready_.take(nativePath);
        runDetached(sendItem(nativePath, version));
    }
    filling_ = false;
}

void UploadPipeline::onItemChanged(const UploadQueueItem& item, const QString& formerId)
{
    if (!formerId.isEmpty() && item.status != UploadStatus::uploading) {
        ready_.remove(item.nativePath.isEmpty() ? QFile::encodeName(item.path) : item.nativePath);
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
    std::optional<FileReadinessChecker::EarlierSighting> earlier;
    if (item.updatedAt.isValid()) {
        earlier = FileReadinessChecker::EarlierSighting{FileVersion{item.sizeBytes, item.modifiedMs},
                                                        std::chrono::milliseconds(item.updatedAt.msecsTo(now()))};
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
    // However the check ended, the pass is told; the file is not checked any more
    // once its result is in the queue (or among the ready ones).
    const auto checked = qScopeGuard([this, self, nativePath] {
        if (self) {
            checking_.remove(nativePath);
            fillSlots();
            endPassIfDrained();
        }
    });
    // Versions the scanner reported during the wait have taken the item over: the
    // queue finds the file's item by its path.
    if (checkFailure) {
        qCWarning(logUpload).noquote() << "The file cannot be read:" << checkFailure->describe();
        queue_->markNotReady(nativePath, *checkFailure, true);
        Q_EMIT uploadFailed(*checkFailure);
        co_return;
    }
    if (readiness.kind == FileReadinessChecker::Outcome::Kind::gone) {
        co_await dropIfGone(nativePath, item.watchedFolder);
        co_return;
    }
    if (!readiness.version) {
        qCInfo(logUpload).noquote() << "Not settled in time, tried again later:" << QFile::decodeName(nativePath);
        queue_->markNotReady(nativePath, failureOf(ErrorKind::fileNotReady));
        co_return;
    }
    ready_.insert(nativePath, *readiness.version);
}

QCoro::Task<void> UploadPipeline::dropIfGone(QByteArray nativePath, QByteArray watchedFolder)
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
        queue_->markNotReady(nativePath, failureOf(ErrorKind::fileNotReady));
        co_return;
    }
    qCInfo(logUpload).noquote() << "Deleted before its upload, left the queue:" << QFile::decodeName(nativePath);
    changedResends_.remove(nativePath);
    queue_->removeGone(nativePath);
}

QCoro::Task<void> UploadPipeline::sendItem(QByteArray nativePath, FileVersion ready)
{
    QPointer<UploadPipeline> self(this);
    // The check may have answered a while ago (the uploads were busy): one look at
    // the file first, so that one deleted or changed since is not sent as ready.
    ++starting_;
    const std::shared_ptr<const FileAccess> files = files_;
    auto look = [files, nativePath, ready] {
        try {
            const std::optional<FileVersion> now = files->status(nativePath);
            return !now ? Since::gone : (*now == ready ? Since::unchanged : Since::changed);
        } catch (...) {
            return Since::unchanged; // the upload reports what the file system says
        }
    };
    const Since since = co_await onWorker(std::move(look));
    if (!self || disposed_) {
        co_return;
    }
    if (since == Since::gone) {
        const std::optional<UploadQueueItem> live = queue_->liveItem(nativePath);
        // Named: g++ 12 destroys a temporary built inside a co_await expression twice.
        const QByteArray watchedFolder = live ? live->watchedFolder : QByteArray();
        co_await dropIfGone(nativePath, watchedFolder);
        if (!self || disposed_) {
            co_return;
        }
    }
    --starting_;
    if (since != Since::unchanged) {
        startChecks(); // a changed file is checked afresh
        fillSlots();
        endPassIfDrained();
        co_return;
    }
    const std::optional<UploadTicket> ticket = queue_->beginUpload(nativePath, ready);
    if (!ticket) {
        fillSlots();
        endPassIfDrained();
        co_return; // the file's item left the queue, or is uploading already
    }
    inFlight_.insert(ticket->id, false);
    // The settings as they are now, not as they were when the file was found.
    const AppSettings settings = currentSettings_();
    UploadOutcome outcome;
    if (isAbsentOrEmpty(settings.apiKey)) {
        outcome = UploadOutcome::failedWith(failureOf(ErrorKind::apiKeyMissing));
    } else if (isAbsentOrEmpty(settings.linkId)) {
        outcome = UploadOutcome::failedWith(failureOf(ErrorKind::eventMissing));
    } else {
        const QString id = ticket->id;
        UploadProgressFunction progress = [self, id](qint64 bytesSent, qint64 bytesTotal) {
            // The client samples the transfer a few times a second already: passed on as it comes.
            if (self && !self->disposed_) {
                Q_EMIT self->uploadProgress(id, bytesSent, bytesTotal);
            }
        };
        UploadSource source{ticket->nativePath, ticket->watchedFolder, ticket->version};
        UploadTarget target{*settings.apiKey, *settings.linkId, settings.albumId};
        outcome = co_await service_->upload(std::move(source), std::move(target), ticket->modifiedMs,
                                            std::move(progress));
    }
    if (!self || disposed_) {
        co_return;
    }
    const bool cutForSleep = inFlight_.value(ticket->id);
    recordOutcome(*ticket, outcome, cutForSleep);
    inFlight_.remove(ticket->id);
    startChecks(); // what came due meanwhile, and a newer version that replaced this one
    fillSlots();
    endPassIfDrained();
}

void UploadPipeline::recordOutcome(const UploadTicket& ticket, const UploadOutcome& outcome, bool cutForSleep)
{
    const std::optional<AppError>& failure = outcome.failure;
    const QString file = QFile::decodeName(ticket.nativePath);
    if (!outcome.confirmed && waitsForConnection(failure, cutForSleep)) {
        // No fault of the file: it keeps its place and its attempts until the
        // connection (or the computer) is back.
        queue_->finishUpload(ticket, UploadResult{UploadResult::Kind::waitsForConnection, failure});
        qCInfo(logUpload).noquote() << "Waiting for the connection:" << file
                                    << (failure ? failure->describe() : QString());
        if (!cutForSleep) {
            connectivity_->reportOffline(now());
        }
        return;
    }
    if (outcome.confirmed) {
        qCInfo(logUpload).noquote() << "Uploaded:" << file;
        Q_EMIT uploadConfirmed(ticket.id, outcome.confirmationId);
        changedResends_.remove(ticket.nativePath);
        lastingFailure_.reset(); // the service takes uploads again
        queue_->finishUpload(ticket, UploadResult{UploadResult::Kind::confirmed, std::nullopt});
        return;
    }
    const bool fileChanged = failure && failure->kind == ErrorKind::fileChanged;
    if (failure && !fileChanged && failsEveryUpload(*failure)) {
        // Set before the queue tells its listeners: the banner reads it then.
        lastingFailure_ = *failure;
    }
    const UploadFinish finish = queue_->finishUpload(
        ticket, UploadResult{UploadResult::Kind::failed, failure.value_or(failureOf(ErrorKind::notConfirmed))});
    if (finish == UploadFinish::replaced) {
        // Overtaken while it was sent: the newer version goes next, no error to show.
        qCInfo(logUpload).noquote() << "Changed while it was sent, the newer version goes next:" << file;
        ++changedResends_[ticket.nativePath];
    } else if (fileChanged) {
        // A copy still going on is no fault to show; the next version comes on its own.
        qCInfo(logUpload).noquote() << "Changed while it was sent:" << file;
        ++changedResends_[ticket.nativePath];
    } else if (failure) {
        qCWarning(logUpload).noquote() << "Upload failed:" << file << failure->describe();
        Q_EMIT uploadFailed(*failure);
    } else {
        qCWarning(logUpload).noquote() << "The service did not confirm the upload:" << file;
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
        if (!inFlight_.isEmpty()) {
            // Half a file is worth nothing: end them now rather than have the suspend
            // freeze them, and send them again whole after the wake.
            for (bool& cut : inFlight_) {
                cut = true;
            }
            service_->abortUploads();
        }
    });
}

bool UploadPipeline::mayTry() const
{
    return !connectivity_ || connectivity_->mayTry();
}

QDateTime UploadPipeline::now() const
{
    return clock_ ? clock_->now() : QDateTime::currentDateTime();
}

bool UploadPipeline::waitsForConnection(const std::optional<AppError>& failure, bool cutForSleep) const
{
    if (!connectivity_) {
        return false;
    }
    if (cutForSleep) {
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
