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

#include "core/scanner/folder_poll.h"
#include "core/scanner/scan_candidate.h"
#include "platform/error.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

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
    // the first poll reports what is new or changed against it.
    void start(ScanConfig config, std::optional<KnownFiles> since = std::nullopt);
    // Keeps what is known; a poll in progress runs to its end with its own configuration.
    void stop();
    // Stops and closes the event source; a disposed scanner emits nothing more.
    QCoro::Task<void> dispose();

    // The file system the polls read (null: the real one); takes effect at the next poll.
    void setFileAccess(std::shared_ptr<const FileAccess> files) { files_ = std::move(files); }

    bool isStarted() const;
    bool isBaselineDone() const;

    // Read-only views for tests and benchmarks.
    bool isPolling() const { return isScanning_; }
    // Polls that have ended for the scanner (complete, failed or folder missing),
    // counted since it was made; a poll outlived by a stop is not counted.
    std::uint64_t finishedPollCount() const { return finishedPolls_; }
    // Candidates or failures emitted but not yet delivered (a poll's outcome alone,
    // which every poll reports, does not count).
    bool hasUndeliveredEvents() const;
    qsizetype knownFileCount() const { return knownCount_; }
    // What the polls know now; knownFilesChanged() fires after a complete poll that
    // changed it (or after the first complete poll since a failed one changed it).
    const KnownFiles& knownFiles() const { return known_; }

Q_SIGNALS:
    void candidateFound(const lumora::ScanCandidate& candidate);
    void scanFailed(const lumora::AppError& error);
    void pollFinished(lumora::PollOutcome outcome);
    void knownFilesChanged();

private:
    // Emitted events of one poll, delivered in order from the event loop.
    struct PendingEvents {
        std::vector<ChangedFile> files;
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
};

} // namespace lumora
