#include "core/scanner/polling_scanner.h"

#include "core/scanner/scan_threads.h"
#include "core/error.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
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

// A settled file (or a new folder) is looked at after this pause rather than at the
// next tick; what else settles meanwhile is looked at in the same poll.
constexpr auto promptDelay = std::chrono::milliseconds(50);
// Notifications are read at most this often (each poll reads them as well).
constexpr auto readPause = std::chrono::milliseconds(50);

// The safety net's full poll costs at most 1/200 of the time between two of them,
// within these bounds.
constexpr std::int64_t fullPollCostFactor = 200;
constexpr auto shortestFullPollInterval = std::chrono::seconds(30);
constexpr auto longestFullPollInterval = std::chrono::minutes(5);

std::shared_ptr<FolderPollResult> pollInBackground(ScanConfig config, KnownFiles snapshot, bool reportChanges,
                                                   std::shared_ptr<const FileAccess> files,
                                                   std::shared_ptr<ChangeNotifier> notifier)
{
    enterScanPriority();
    return runFolderPoll(std::move(config), std::move(snapshot), reportChanges, std::move(files), notifier.get());
}

std::shared_ptr<ChangePollResult> changePollInBackground(ScanConfig config, std::vector<ChangedFolder> changes,
                                                         std::vector<QByteArray> unwatched, bool relist,
                                                         KnownFiles snapshot,
                                                         std::shared_ptr<ChangeNotifier> notifier,
                                                         std::shared_ptr<const FileAccess> files,
                                                         std::vector<QByteArray> skipped)
{
    enterScanPriority();
    return runChangePoll(std::move(config), std::move(changes), std::move(unwatched), relist, std::move(snapshot),
                         std::move(notifier), std::move(files), std::move(skipped));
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
    dropNotifier();
    releaseOffThread(std::move(known_), 1);
    for (PendingEvents& events : pending_) {
        releaseOffThread(std::move(events.files));
    }
}

void PollingScanner::start(ScanConfig config, std::optional<KnownFiles> since, std::optional<ScanCoverage> covered)
{
    if (disposed_) {
        return;
    }
    stop();
    config_ = std::move(config);
    baselineDone_ = false;
    rootKey_ = rootKey(*config_);
    fullPollNeeded_ = true;
    rootUnwatched_ = false;
    unwatched_.clear();
    limitTold_ = false;
    pendingNotices_.clear();
    skipped_.clear();
    catchUpCoverage_ = since ? covered : std::nullopt;
    standingWarning_.reset();
    promptTimer_ = new QTimer(this);
    promptTimer_->setSingleShot(true);
    promptTimer_->setInterval(promptDelay);
    connect(promptTimer_, &QTimer::timeout, this, [this] {
        promptPoll_ = true;
        startPoll();
        promptPoll_ = false;
    });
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
    if (promptTimer_ != nullptr) {
        promptTimer_->stop();
        promptTimer_->deleteLater();
        promptTimer_ = nullptr;
    }
    dropNotifier();
    fullPollNeeded_ = true;
    promptWanted_ = false;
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
        return events.next < events.files.size() || events.nextMove < events.moved.size() || events.error.has_value();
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
    const bool prompt = promptPoll_;
    promptWanted_ = false;
    takeChanges();

    const std::int64_t now = (clock_ ? clock_->now() : QDateTime::currentDateTime()).toMSecsSinceEpoch();
    if (isFollowingChanges() && baselineDone_ && now < nextFullPollMs_) {
        std::vector<ChangedFolder> changes = takeChanged(prompt);
        // Subtrees without watches are listed at the ticks, as a poll lists them.
        const bool relist = !prompt && (!unwatched_.empty() || !skipped_.empty());
        if (changes.empty() && !relist) {
            isScanning_ = false;
            finishQuietPoll();
            co_return;
        }
        std::shared_ptr<ChangePollResult> found;
        try {
            std::vector<QByteArray> skipped;
            for (const SkippedFolder& folder : skipped_) {
                skipped.push_back(folder.key);
            }
            found = co_await QtConcurrent::run(scanThreads(), &changePollInBackground, *config_, std::move(changes),
                                               unwatched_, relist, known_, notifier_, files_, std::move(skipped));
        } catch (const std::exception&) {
            found = std::make_shared<ChangePollResult>();
            found->needsFullPoll = true;
        }
        if (self.isNull() || session != session_ || disposed_) {
            co_return; // see below
        }
        if (!found->needsFullPoll) {
            isScanning_ = false;
            applyChanges(std::move(found));
            afterPoll();
            co_return;
        }
        fullPollNeeded_ = true; // and it runs now, in this poll
    }

    // The new notifier watches each folder before the listing reads it, so together
    // they miss nothing from the moment this poll begins; the old one can go.
    std::shared_ptr<ChangeNotifier> fresh = notifierFactory_ && !rootUnwatched_ ? notifierFactory_() : nullptr;
    dropNotifier();

    // The worker gets its own copies: the configuration and an implicitly shared
    // snapshot of what is known (no copy of the entries is made).
    std::shared_ptr<FolderPollResult> result;
    try {
        // Only a poll of this same start can end the baseline, and polls of one
        // start never overlap: whether this poll reports is known now.
        result = co_await QtConcurrent::run(scanThreads(), &pollInBackground, *config_, known_, baselineDone_,
                                            files_, fresh);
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
    followAfterFullPoll(*result, std::move(fresh));
    applyPoll(std::move(result));
    afterPoll();
}

void PollingScanner::setClock(std::shared_ptr<const Clock> clock)
{
    clock_ = std::move(clock);
}

void PollingScanner::followAfterFullPoll(const FolderPollResult& result, std::shared_ptr<ChangeNotifier> fresh)
{
    if (result.error || result.folderMissing) {
        fullPollNeeded_ = true; // until one runs to its end
        return;
    }
    ++fullPolls_;
    standingWarning_ = result.warning;
    if (result.watchLimitFolder && !limitTold_) {
        limitTold_ = true;
        pendingNotices_.push_back(watchLimitNotice(*result.watchLimitFolder));
    }
    rootUnwatched_ = std::find(result.unwatched.begin(), result.unwatched.end(), rootKey_) != result.unwatched.end();
    if (!fresh || rootUnwatched_) {
        fullPollNeeded_ = true;
        unwatched_.clear();
        return;
    }
    unwatched_ = result.unwatched;
    fullPollInterval_ = std::clamp(std::chrono::milliseconds(result.elapsedMs * fullPollCostFactor),
                                   std::chrono::milliseconds(shortestFullPollInterval),
                                   std::chrono::milliseconds(longestFullPollInterval));
    nextFullPollMs_ = (clock_ ? clock_->now() : QDateTime::currentDateTime()).toMSecsSinceEpoch()
        + fullPollInterval_.count();
    fullPollNeeded_ = false;
    installNotifier(std::move(fresh));
}

void PollingScanner::installNotifier(std::shared_ptr<ChangeNotifier> notifier)
{
    notifier_ = std::move(notifier);
    if (notifier_->descriptor() < 0) {
        return;
    }
    // Changes that came during the full poll wait already: the notifier fires at once.
    changeSignal_ = new QSocketNotifier(notifier_->descriptor(), QSocketNotifier::Read, this);
    connect(changeSignal_, &QSocketNotifier::activated, this, [this] {
        takeChanges();
        if (promptWanted_ && promptTimer_ != nullptr && !promptTimer_->isActive()) {
            promptTimer_->start();
        }
        // A file being copied reports every write. Left unread for a moment, the
        // kernel folds repeated reports of one file into one, so a long copy wakes
        // this thread a few times a second rather than at every write.
        changeSignal_->setEnabled(false);
        QTimer::singleShot(readPause, this, [this, signal = QPointer<QSocketNotifier>(changeSignal_)] {
            if (signal != nullptr && signal == changeSignal_) {
                signal->setEnabled(true);
            }
        });
    });
}

void PollingScanner::dropNotifier()
{
    if (changeSignal_ != nullptr) {
        // May be reached from the notifier's own signal.
        changeSignal_->setEnabled(false);
        changeSignal_->deleteLater();
        changeSignal_ = nullptr;
    }
    notifier_.reset();
    changed_.clear();
    changedIndex_.clear();
}

void PollingScanner::takeChanges()
{
    if (!notifier_ || !config_) {
        return;
    }
    const ChangeNotifier::Batch batch = notifier_->takeChanges();
    if (batch.overflowed) {
        fullPollNeeded_ = true; // changes were lost: only a full poll knows what they were
    }
    if (fullPollNeeded_) {
        changed_.clear();
        changedIndex_.clear();
        return;
    }
    for (const ChangeNotifier::Change& change : batch.changes) {
        const bool gone = (change.kinds & (ChangeNotifier::folderGone | ChangeNotifier::attributesChanged)) != 0;
        if (change.name.isEmpty()) {
            if (!gone) {
                continue;
            }
            if (change.folder == rootKey_) {
                // The watched folder itself went, or its permissions changed.
                fullPollNeeded_ = true;
                promptWanted_ = true;
                changed_.clear();
                changedIndex_.clear();
                return;
            }
            // Its parent looks at it again (a new folder of that name, or one that can
            // no longer be read).
            const qsizetype cut = change.folder.lastIndexOf('/', change.folder.size() - 2);
            addChange(change.folder.first(cut + 1), change.folder.sliced(cut + 1).chopped(1), true, true, true);
            continue;
        }
        if ((change.kinds & ChangeNotifier::entryIsFolder) != 0) {
            if (!config_->recursive) {
                continue;
            }
            addChange(change.folder, change.name, true, (change.kinds & ChangeNotifier::attributesChanged) != 0, true);
        } else if (nameAccepted(*config_, change.name)) {
            addChange(change.folder, change.name, false, false,
                      (change.kinds & ChangeNotifier::entrySettled) != 0);
        } else {
            continue;
        }
        if ((change.kinds & ChangeNotifier::entrySettled) != 0) {
            promptWanted_ = true;
        }
    }
}

std::vector<ChangedFolder> PollingScanner::takeChanged(bool settledOnly)
{
    std::vector<ChangedFolder> all = std::exchange(changed_, {});
    changedIndex_.clear();
    if (!settledOnly) {
        return all;
    }
    std::vector<ChangedFolder> taken;
    for (ChangedFolder& folder : all) {
        ChangedFolder now{folder.key, {}, {}};
        for (ChangedEntry& entry : folder.entries) {
            if (entry.settled) {
                now.entries.push_back(std::move(entry));
            } else {
                addChange(folder.key, entry.name, false, false, false); // a file: folders are always settled
            }
        }
        if (!now.entries.empty()) {
            taken.push_back(std::move(now));
        }
    }
    return taken;
}

void PollingScanner::addChange(const QByteArray& folder, const QByteArray& name, bool isFolder, bool renewed,
                               bool settled)
{
    std::size_t at = 0;
    const auto found = changedIndex_.constFind(folder);
    if (found == changedIndex_.cend()) {
        at = changed_.size();
        changedIndex_.insert(folder, at);
        changed_.push_back(ChangedFolder{folder, {}, {}});
    } else {
        at = *found;
    }
    ChangedFolder& target = changed_[at];
    const auto known = target.index.constFind(name);
    std::size_t entry = 0;
    if (known == target.index.cend()) {
        entry = target.entries.size();
        target.index.insert(name, entry);
        target.entries.push_back(ChangedEntry{name});
    } else {
        entry = *known;
    }
    ChangedEntry& changed = target.entries[entry];
    (isFolder ? changed.folder : changed.file) = true;
    changed.folderRenewed = changed.folderRenewed || renewed;
    changed.settled = changed.settled || settled;
}

void PollingScanner::afterPoll()
{
    if (promptWanted_ && promptTimer_ != nullptr && !promptTimer_->isActive()) {
        promptTimer_->start();
    }
}

std::optional<AppError> PollingScanner::standingWarning()
{
    if (!pendingNotices_.empty()) {
        AppError notice = std::move(pendingNotices_.front());
        pendingNotices_.pop_front();
        return notice;
    }
    if (!skipped_.empty()) {
        // One notice names the first; it holds while any folder is skipped.
        return AppError{ErrorKind::folderSkipped, {}, skipped_.front().path, int(skipped_.size()), false};
    }
    return standingWarning_;
}

void PollingScanner::finishQuietPoll()
{
    ++finishedPolls_;
    PendingEvents events;
    events.error = standingWarning();
    events.outcome = events.error ? PollOutcome::failed : PollOutcome::complete;
    queueEvents(std::move(events));
    announceKnown();
}

void PollingScanner::dropFilesOfSkippedFolders(std::vector<ChangedFile>& files) const
{
    if (skipped_.empty()) {
        return;
    }
    std::erase_if(files, [this](const ChangedFile& file) {
        return std::any_of(skipped_.begin(), skipped_.end(),
                           [&file](const SkippedFolder& folder) { return file.nativePath.startsWith(folder.key); });
    });
}

void PollingScanner::applyChanges(std::shared_ptr<ChangePollResult> result)
{
    ++finishedPolls_;
    dropFilesOfSkippedFolders(result->changed);
    for (const KnownUpdate& update : result->updates) {
        if (update.kind == KnownUpdate::Kind::replaceSubtree) {
            // Listed whole (or gone): nothing below it is skipped any more.
            std::erase_if(skipped_, [&update](const SkippedFolder& folder) { return folder.key.startsWith(update.folder); });
        }
    }
    const bool knownChanged = !result->updates.empty();
    for (KnownUpdate& update : result->updates) {
        switch (update.kind) {
        case KnownUpdate::Kind::setFile: {
            FolderFiles& files = known_[update.folder];
            const qsizetype before = files.size();
            files.insert(update.name, update.stamp);
            knownCount_ += files.size() - before;
            break;
        }
        case KnownUpdate::Kind::removeFile: {
            const auto folder = known_.find(update.folder);
            if (folder != known_.end()) {
                knownCount_ -= folder->remove(update.name) ? 1 : 0;
                if (folder->isEmpty()) {
                    known_.erase(folder);
                }
            }
            break;
        }
        case KnownUpdate::Kind::replaceSubtree:
            for (auto it = known_.begin(); it != known_.end();) {
                if (it.key().startsWith(update.folder)) {
                    knownCount_ -= it->size();
                    it = known_.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto it = update.subtree.cbegin(); it != update.subtree.cend(); ++it) {
                knownCount_ += it->size();
                known_.insert(it.key(), it.value());
            }
            break;
        }
    }
    unwatched_ = std::move(result->unwatched);
    if (result->watchLimitFolder && !limitTold_) {
        limitTold_ = true;
        pendingNotices_.push_back(watchLimitNotice(*result->watchLimitFolder));
    }
    if (result->warning && !standingWarning_) {
        standingWarning_ = result->warning;
    }
    PendingEvents events;
    events.files = std::move(result->changed);
    events.moved = std::move(result->moved);
    events.watchedFolder = QFile::encodeName(config_->folder);
    events.error = standingWarning();
    events.outcome = events.error ? PollOutcome::failed : PollOutcome::complete;
    queueEvents(std::move(events));
    if (knownChanged) {
        knownUnannounced_ = true;
    }
    announceKnown();
}

void PollingScanner::announceKnown()
{
    // A poll that a settled file started may follow the last one within moments;
    // whoever keeps a copy of what is known (the journal) hears of it no more often
    // than at the tick.
    if (!knownUnannounced_ || (lastAnnounced_.isValid() && lastAnnounced_.elapsed() < interval_.count())) {
        return;
    }
    knownUnannounced_ = false;
    lastAnnounced_.start();
    Q_EMIT knownFilesChanged();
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
    if (catchUpCoverage_) {
        // The earlier list never looked there: what is there now was there before.
        std::erase_if(result->changed, [this](const ChangedFile& file) {
            return !catchUpCoverage_->covers(rootKey_, file.nativePath);
        });
    }
    dropFilesOfSkippedFolders(result->changed);
    if (!result->error) {
        skipped_ = std::move(result->skipped);
        catchUpCoverage_.reset();
    }
    PendingEvents events;
    if (baselineDone_) {
        events.files = std::move(result->changed);
        events.moved = std::move(result->moved);
        events.watchedFolder = result->folderName;
    } else {
        releaseOffThread(std::move(result->changed));
    }
    // A warning (folders too deep to watch) is shown like an error, and stays while it holds.
    events.error = result->error ? result->error : standingWarning();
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
        if (front.nextMove < front.moved.size()) {
            const MovedFile& move = front.moved[front.nextMove++];
            const QByteArray from = move.fromNativePath;
            const ScanCandidate to = toCandidate(move.to, front.watchedFolder);
            Q_EMIT fileMoved(from, to);
        } else if (front.next < front.files.size()) {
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
