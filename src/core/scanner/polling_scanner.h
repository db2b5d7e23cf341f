#pragma once
// Watches one folder (optionally with all folders below it) by listing it at a fixed
// interval. The first complete poll after every start is a baseline that records
// what is there and reports nothing; afterwards each file whose fingerprint is new
// or different is reported through candidateFound.
//
// Events are delivered asynchronously (after the emitting step has returned to the
// event loop), in order, and only to whoever is connected at delivery time.
// candidateFound: one new file version. scanFailed: one failed poll, with its error.
// pollFinished: one poll has ended, after its candidates and its failure (if any)
// were delivered; it says whether the watched folder was there at all.
//
// The listing and the comparison with what is known run on a worker thread and
// hand back a value; every field here belongs to the thread that owns the scanner.
//
// Where the system reports changes (a change notifier), a poll lists only what the
// notifications named, and a settled new file is looked at within moments rather
// than at the next tick; the results are the same as those of a full listing. A
// full listing still runs as the safety net: as the baseline, after notifications
// were lost, where the file system does not report others' changes (then every
// poll is one, as without notifications), and now and then at an interval that
// keeps its cost below half a percent of a processor. Folders the notifier cannot
// watch (the user's watch limit) are listed whole at every poll, and the user is
// told once per start.

#include "core/scanner/change_poll.h"
#include "core/scanner/folder_poll.h"
#include "core/scanner/scan_candidate.h"
#include "core/error.h"
#include "platform/change_notifier.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace lumora {

// How one poll ended, as pollFinished reports it.
enum class PollOutcome {
    complete,      // the folder was listed to its end
    failed,        // scanFailed was delivered just before
    folderMissing, // nothing is at the configured path (or it is no folder)
};

class PollingScanner : public QObject {
    Q_OBJECT
public:
    explicit PollingScanner(std::chrono::milliseconds interval = std::chrono::seconds(2), QObject* parent = nullptr);
    ~PollingScanner() override;

    // Restarts with this configuration and a new baseline; the first poll starts at once.
    // With `since` (what an earlier watch of this folder knew), there is no baseline:
    // the first poll reports what is new or changed against it, within `covered` (where
    // that watch looked; absent: everywhere). What lies outside is recorded silently.
    void start(ScanConfig config, std::optional<KnownFiles> since = std::nullopt,
               std::optional<ScanCoverage> covered = std::nullopt);
    // Keeps what is known; a poll in progress runs to its end with its own configuration.
    void stop();
    // Stops and closes the event source; a disposed scanner emits nothing more.
    QCoro::Task<void> dispose();

    // The file system the polls read (null: the real one); takes effect at the next poll.
    void setFileAccess(std::shared_ptr<const FileAccess> files) { files_ = std::move(files); }
    // Where change notifications come from (null or returning null: every poll lists
    // the whole tree); takes effect at the next start. The system's by default.
    void setChangeNotifierFactory(ChangeNotifierFactory factory) { notifierFactory_ = std::move(factory); }
    // The clock that schedules the full polls of the safety net (null: the system's).
    void setClock(std::shared_ptr<const Clock> clock);

    bool isStarted() const;
    bool isBaselineDone() const;

    // Read-only views for tests and benchmarks.
    bool isPolling() const { return isScanning_; }
    // Polls that have ended for the scanner (complete, failed or folder missing),
    // counted since it was made; a poll outlived by a stop is not counted.
    std::uint64_t finishedPollCount() const { return finishedPolls_; }
    // Candidates, moves or failures emitted but not yet delivered (a poll's outcome alone,
    // which every poll reports, does not count).
    bool hasUndeliveredEvents() const;
    qsizetype knownFileCount() const { return knownCount_; }
    // What the polls know now; knownFilesChanged() fires after a complete poll that
    // changed it (or after the first complete poll since a failed one changed it).
    const KnownFiles& knownFiles() const { return known_; }
    // Whether the next poll may list only what notifications named.
    bool isFollowingChanges() const { return notifier_ != nullptr && !fullPollNeeded_; }
    // Polls that listed the whole tree and ran to their end, since the scanner was made.
    std::uint64_t fullPollCount() const { return fullPolls_; }
    // The time between full polls while notifications are followed.
    std::chrono::milliseconds fullPollInterval() const { return fullPollInterval_; }
    // Subtrees (keys) listed whole at every poll because no watch covers them.
    const std::vector<QByteArray>& unwatchedFolders() const { return unwatched_; }

Q_SIGNALS:
    void candidateFound(const lumora::ScanCandidate& candidate);
    // A known file (uploaded, queued or there before) is now at `to`'s path: it is the
    // same photo moved or renamed, and no candidate.
    void fileMoved(const QByteArray& fromNativePath, const lumora::ScanCandidate& to);
    void scanFailed(const lumora::AppError& error);
    void pollFinished(lumora::PollOutcome outcome);
    void knownFilesChanged();

private:
    // Emitted events of one poll, delivered in order from the event loop.
    struct PendingEvents {
        std::vector<ChangedFile> files;
        std::vector<MovedFile> moved; // delivered before the files
        std::size_t nextMove = 0;
        QByteArray watchedFolder;
        std::size_t next = 0;
        std::optional<AppError> error;
        PollOutcome outcome = PollOutcome::complete;
        // The start whose poll this was: the outcome of a watch that was stopped
        // since says nothing about the one that runs.
        std::uint64_t session = 0;
    };

    void startPoll();
    QCoro::Task<void> _scanOnce();
    void applyPoll(std::shared_ptr<FolderPollResult> result);
    void applyChanges(std::shared_ptr<ChangePollResult> result);
    // A poll with nothing to look at: it ends at once, as complete.
    void finishQuietPoll();
    // Bookkeeping of notifications after a full poll that used `fresh`.
    void followAfterFullPoll(const FolderPollResult& result, std::shared_ptr<ChangeNotifier> fresh);
    void installNotifier(std::shared_ptr<ChangeNotifier> notifier);
    void dropNotifier();
    void takeChanges();
    void addChange(const QByteArray& folder, const QByteArray& name, bool isFolder, bool renewed, bool settled);
    // The changes a poll looks at: all at a tick; between ticks only new folders and
    // settled files (a file still being written is looked at each tick, as by a poll).
    std::vector<ChangedFolder> takeChanged(bool settledOnly);
    void afterPoll();
    // Drops the files of folders that could not be read before: they were there already.
    void dropFilesOfSkippedFolders(std::vector<ChangedFile>& files) const;
    // knownFilesChanged, unless it was emitted less than an interval ago.
    void announceKnown();
    // The text a finished poll reports beside its own failure: the watch-limit notice
    // once, else a warning that holds (folders skipped, then folders too deep).
    std::optional<AppError> standingWarning();
    void queueEvents(PendingEvents events);
    void deliverPending();

    std::chrono::milliseconds interval_;
    QTimer* pollTimer_ = nullptr;
    std::optional<ScanConfig> config_;
    std::shared_ptr<const FileAccess> files_;
    KnownFiles known_;
    qsizetype knownCount_ = 0;
    bool isScanning_ = false;
    bool baselineDone_ = false;
    bool knownUnannounced_ = false;
    bool disposed_ = false;
    // Bumped by every stop: a poll that began before it no longer speaks for the scanner.
    std::uint64_t session_ = 0;
    std::uint64_t finishedPolls_ = 0;
    std::deque<PendingEvents> pending_;
    bool deliveryPosted_ = false;

    // Change notifications (all of this start's).
    ChangeNotifierFactory notifierFactory_ = &makeSystemChangeNotifier;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<ChangeNotifier> notifier_;
    QSocketNotifier* changeSignal_ = nullptr;
    QTimer* promptTimer_ = nullptr;
    QByteArray rootKey_;
    std::vector<ChangedFolder> changed_;
    QHash<QByteArray, std::size_t> changedIndex_;
    bool fullPollNeeded_ = true;
    bool promptWanted_ = false;
    bool promptPoll_ = false; // the poll starting now was asked for by a settled change
    // The watched folder's file system does not report others' changes: every poll is full.
    bool rootUnwatched_ = false;
    std::vector<QByteArray> unwatched_;
    std::deque<AppError> pendingNotices_;
    bool limitTold_ = false;
    // Folders below the watched one that the last full poll could not read.
    std::vector<SkippedFolder> skipped_;
    // Until a poll runs to its end after a start with an earlier list: where that list looked.
    std::optional<ScanCoverage> catchUpCoverage_;
    std::optional<AppError> standingWarning_;
    std::int64_t nextFullPollMs_ = 0;
    std::chrono::milliseconds fullPollInterval_{0};
    std::uint64_t fullPolls_ = 0;
    QElapsedTimer lastAnnounced_;
};

} // namespace lumora
