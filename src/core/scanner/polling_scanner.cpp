#include "core/scanner/polling_scanner.h"

#include "core/scanner/scan_threads.h"
#include "platform/error.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace lumora {
namespace {

// Delivering events is cut into slices of this length so that a poll reporting
// thousands of files at once does not freeze the window.
constexpr qint64 deliverySliceNs = 4'000'000;

// Freeing a map or list of many files touches every entry; above this size the
// work goes to a worker thread rather than the user-interface thread. A known map
// always goes there: a few folders may hold any number of files.
constexpr std::size_t releaseOffThreadFrom = 2048;

template <typename Container>
void releaseOffThread(Container&& container, std::size_t threshold = releaseOffThreadFrom)
{
    if (static_cast<std::size_t>(container.size()) < threshold) {
        Container gone = std::move(container);
        return;
    }
    QThreadPool::globalInstance()->start([doomed = std::move(container)]() mutable {
        Container gone = std::move(doomed);
    });
}

std::shared_ptr<FolderPollResult> pollInBackground(ScanConfig config, KnownFiles snapshot, bool reportChanges,
                                                   std::shared_ptr<const FileAccess> files)
{
    enterScanPriority();
    return runFolderPoll(std::move(config), std::move(snapshot), reportChanges, std::move(files));
}

ScanCandidate toCandidate(const ChangedFile& file, const QByteArray& watchedFolder)
{
    ScanCandidate candidate;
    candidate.path = file.path;
    candidate.fileName = file.path.sliced(file.path.lastIndexOf(QLatin1Char('/')) + 1);
    candidate.nativePath = file.nativePath;
    candidate.watchedFolder = watchedFolder;
    candidate.sizeBytes = file.stamp.sizeBytes;
    candidate.modifiedMs = file.stamp.modifiedMs;
    candidate.fingerprint = makeFingerprint(file.nativePath, file.stamp.sizeBytes, file.stamp.modifiedMs);
    return candidate;
}

} // namespace

PollingScanner::PollingScanner(std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent)
    , interval_(interval)
{
}

PollingScanner::~PollingScanner()
{
    ++session_;
    disposed_ = true;
    releaseOffThread(std::move(known_), 1);
    for (PendingEvents& events : pending_) {
        releaseOffThread(std::move(events.files));
    }
}

void PollingScanner::start(ScanConfig config, std::optional<KnownFiles> since)
{
    if (disposed_) {
        return;
    }
    stop();
    config_ = std::move(config);
    baselineDone_ = false;
    if (since) {
        qsizetype count = 0;
        for (const FolderFiles& folder : std::as_const(*since)) {
            count += folder.size();
        }
        releaseOffThread(std::exchange(known_, std::move(*since)), 1);
        knownCount_ = count;
        baselineDone_ = true;
    }
    pollTimer_ = new QTimer(this);
    connect(pollTimer_, &QTimer::timeout, this, &PollingScanner::startPoll);
    pollTimer_->start(interval_);
    startPoll();
}

void PollingScanner::stop()
{
    ++session_;
    if (pollTimer_ != nullptr) {
        pollTimer_->stop();
        // stop may be reached from a slot while the timer is still emitting.
        pollTimer_->deleteLater();
        pollTimer_ = nullptr;
    }
    isScanning_ = false;
    baselineDone_ = false;
    config_.reset();
}

QCoro::Task<void> PollingScanner::dispose()
{
    stop();
    disposed_ = true;
    for (PendingEvents& events : pending_) {
        releaseOffThread(std::move(events.files));
    }
    pending_.clear();
    co_return;
}

bool PollingScanner::isStarted() const
{
    return config_.has_value();
}

bool PollingScanner::hasUndeliveredEvents() const
{
    return std::any_of(pending_.begin(), pending_.end(), [](const PendingEvents& events) {
        return events.next < events.files.size() || events.error.has_value();
    });
}

bool PollingScanner::isBaselineDone() const
{
    return baselineDone_;
}

void PollingScanner::startPoll()
{
    // Not awaited: a tick starts a poll and returns; _scanOnce never fails.
    QCoro::Task<void> poll = _scanOnce();
}

QCoro::Task<void> PollingScanner::_scanOnce()
{
    if (isScanning_ || !config_) {
        co_return; // single flight: a tick during a running poll is dropped
    }
    isScanning_ = true;
    const std::uint64_t session = session_;
    const QPointer<PollingScanner> self(this);

    // The worker gets its own copies: the configuration and an implicitly shared
    // snapshot of what is known (no copy of the entries is made).
    std::shared_ptr<FolderPollResult> result;
    try {
        // Only a poll of this same start can end the baseline, and polls of one
        // start never overlap: whether this poll reports is known now.
        result = co_await QtConcurrent::run(scanThreads(), &pollInBackground, *config_, known_, baselineDone_,
                                            files_);
    } catch (const std::exception& error) {
        result = std::make_shared<FolderPollResult>();
        result->error = errorValue(error);
    }

    if (self.isNull() || session != session_ || disposed_) {
        // The scanner is gone, or was stopped (and maybe restarted with another
        // configuration) while this poll ran: its findings describe a watch that no
        // longer exists and must not feed the new baseline.
        if (result->known) {
            releaseOffThread(std::move(*result->known), 1);
        }
        releaseOffThread(std::move(result->changed));
        co_return;
    }
    isScanning_ = false;
    applyPoll(std::move(result));
}

void PollingScanner::applyPoll(std::shared_ptr<FolderPollResult> result)
{
    ++finishedPolls_;
    if (result->folderMissing) {
        // Whoever shows the watch must learn of a vanished folder from this very poll.
        PendingEvents events;
        events.outcome = PollOutcome::folderMissing;
        queueEvents(std::move(events));
        return;
    }
    if (result->known) {
        releaseOffThread(std::exchange(known_, std::move(*result->known)), 1);
        knownCount_ = result->knownCount;
        knownUnannounced_ = true;
    }
    PendingEvents events;
    if (baselineDone_) {
        events.files = std::move(result->changed);
        events.watchedFolder = result->folderName;
    } else {
        releaseOffThread(std::move(result->changed));
    }
    // A warning (folders too deep to watch) is shown like an error, and stays while it holds.
    events.error = result->error ? result->error : result->warning;
    events.outcome = events.error ? PollOutcome::failed : PollOutcome::complete;
    queueEvents(std::move(events));
    if (!result->error) {
        baselineDone_ = true;
        if (knownUnannounced_) {
            knownUnannounced_ = false;
            Q_EMIT knownFilesChanged();
        }
    }
}

void PollingScanner::queueEvents(PendingEvents events)
{
    events.session = session_;
    pending_.push_back(std::move(events));
    if (!deliveryPosted_) {
        deliveryPosted_ = true;
        QMetaObject::invokeMethod(this, &PollingScanner::deliverPending, Qt::QueuedConnection);
    }
}

void PollingScanner::deliverPending()
{
    deliveryPosted_ = false;
    QElapsedTimer slice;
    slice.start();
    const QPointer<PollingScanner> self(this);
    while (!pending_.empty() && !disposed_) {
        // A subscriber may stop or dispose of the scanner from its slot, so nothing
        // from the queue is held across an emit.
        PendingEvents& front = pending_.front();
        if (front.next < front.files.size()) {
            const ScanCandidate candidate = toCandidate(front.files[front.next++], front.watchedFolder);
            Q_EMIT candidateFound(candidate);
        } else {
            const std::optional<AppError> error = std::move(front.error);
            const PollOutcome outcome = front.outcome;
            const bool current = front.session == session_;
            releaseOffThread(std::move(front.files));
            pending_.pop_front();
            if (error) {
                Q_EMIT scanFailed(*error);
                if (self.isNull() || disposed_) {
                    return;
                }
            }
            if (current) {
                Q_EMIT pollFinished(outcome);
            }
        }
        if (self.isNull()) {
            return;
        }
        if (!pending_.empty() && slice.nsecsElapsed() >= deliverySliceNs) {
            if (!deliveryPosted_) {
                deliveryPosted_ = true;
                QMetaObject::invokeMethod(this, &PollingScanner::deliverPending, Qt::QueuedConnection);
            }
            return;
        }
    }
}

} // namespace lumora
