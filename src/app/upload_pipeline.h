#pragma once
// The road of a file from the scanner's report to the service: every candidate goes
// into the queue at once, and its readiness check starts then (or when it comes due),
// beside the checks of the other items and the uploads: a file still being written
// holds back no finished one. The uploader takes the first item in queue order whose
// check said ready, up to uploadsAtOnce() at a time, and records each outcome in the
// queue; the same file is never sent twice at once.
//
// uploadProgress() reports bytes of the item being uploaded as the client samples
// them (a few times a second); the last report of an upload is (length, length).
// uploadFailed() fires after an item failed with an error the user should see (not
// for "not ready", "not confirmed" or a file that is still being written), right after
// the queue's own notification of that failure.

#include "core/media_types.h"
#include "core/queue/upload_queue_item.h"
#include "core/readiness/readiness_rules.h"
#include "core/scanner/scan_candidate.h"
#include "core/settings/app_settings.h"
#include "platform/clock.h"
#include "core/error.h"
#include "platform/file_access.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <coroutine>
#include <functional>
#include <vector>
#include <memory>

namespace lumora {

class ConnectivityMonitor;
class FileReadinessChecker;
class UploadQueueRepository;
class UploadService;
struct UploadOutcome;
struct UploadTicket;

class UploadPipeline : public QObject {
    Q_OBJECT
public:
    // `service` must outlive the pipeline; `currentSettings` gives the settings as they
    // are at the moment of each upload.
    UploadPipeline(std::shared_ptr<const Clock> clock, ReadinessRules rules, std::shared_ptr<const FileAccess> files,
                   UploadService* service, std::function<AppSettings()> currentSettings, QObject* parent = nullptr);
    ~UploadPipeline() override;

    // The queue, for those who record and restore it (the journal).
    UploadQueueRepository& queue() { return *queue_; }
    const UploadQueueRepository& queue() const { return *queue_; }

    // Enqueues the candidate, then processes. Completes when the pass it started has
    // ended (at once when one was running).
    QCoro::Task<void> takeCandidate(ScanCandidate candidate);
    // Starts the checks of the items that came due and the uploads of ready ones. A
    // pass lasts while checks or uploads run; a trigger during a pass only starts the
    // checks of what came since and completes at once. Completes when the pass it
    // started has ended (nothing checked or sent any more), or at once.
    QCoro::Task<void> processDueItems();
    // Queues every failed item (one out of attempts starts its attempts again), then
    // processes. While held, only the items queued by this call go up: the user asked
    // for them, not for what waits behind the pause.
    QCoro::Task<void> retryFailedNow();

    // Held: the uploads in progress complete, no new one starts, and new candidates
    // are still queued. A new pipeline is held until watching starts.
    void setHeld(bool held);
    bool isHeld() const { return held_; }

    // How many times a file may be sent whole again because it changed while it was
    // sent, before it must stay unchanged for ReadinessRules::unstableQuiet first.
    static constexpr int kChangedResendLimit = 3;

    // How many uploads may run at once (at least 1); a change applies to the next
    // upload that starts.
    void setUploadsAtOnce(int count);
    int uploadsAtOnce() const { return uploadsAtOnce_; }
    // Files whose readiness check said ready and that wait for a free upload.
    int readyCount() const { return int(ready_.size()); }

    // The last upload failed in a way that fails every upload (a key the service
    // refuses, an event it no longer has, a connection that is not trusted); absent
    // once an upload succeeds.
    const std::optional<AppError>& lastingFailure() const { return lastingFailure_; }

    bool hasFailedUploads() const;
    QList<UploadQueueItem> recentItems() const;
    UploadCounters counters() const;

    // Tries that cannot reach the service then wait for the connection, uncounted, and
    // nothing starts while the monitor says offline or asleep; the monitor's news
    // starts a pass at once, and a suspend cuts the running transfer. Not owned.
    void setConnectivity(ConnectivityMonitor* monitor);

    // No further item is taken and no signal fires; a pass in hand ends quietly.
    void dispose();

Q_SIGNALS:
    void uploadProgress(const QString& itemId, qint64 bytesSent, qint64 bytesTotal);
    void uploadFailed(const lumora::AppError& error);
    // The service confirmed the item's upload under `confirmationId`; fires just
    // before the item is marked done.
    void uploadConfirmed(const QString& itemId, const QString& confirmationId);

private:
    // Starts the checks and uploads that may start now.
    void work();
    // A readiness check for every item that may be taken and has none yet.
    void startChecks();
    // One item's readiness check and what follows from its result.
    QCoro::Task<void> _uploadItem(UploadQueueItem item);
    // Starts uploads of ready items, first in queue order, while fewer than
    // uploadsAtOnce() run.
    void fillSlots();
    void endPassIfDrained();
    // Resumes the pass that waits for the work to drain (also on dispose): directly,
    // so no queued event can reach a pass after the pipeline is gone.
    void resumeDrainWaiters();
    struct DrainAwaiter {
        UploadPipeline* pipeline;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { pipeline->drainWaiters_.push_back(waiting); }
        void await_resume() const noexcept {}
    };
    bool isDrained() const;
    bool holdsBack(const QString& id) const;
    // Takes the file's item out of the queue when the file is gone (but not its folder).
    QCoro::Task<void> dropIfGone(QByteArray nativePath, QByteArray watchedFolder);
    QCoro::Task<void> sendItem(QByteArray nativePath, FileVersion ready);
    // The queue says the item now stands for a newer version: a ready answer for the
    // older one no longer holds.
    void onItemChanged(const UploadQueueItem& item, const QString& formerId);
    void recordOutcome(const UploadTicket& ticket, const UploadOutcome& outcome, bool cutForSleep);
    bool mayTry() const;
    // Whether this outcome of a try is no fault of the file: it waits for the connection.
    bool waitsForConnection(const std::optional<AppError>& failure, bool cutForSleep) const;
    QDateTime now() const;

    std::shared_ptr<const Clock> clock_;
    UploadQueueRepository* queue_; // child
    ReadinessRules rules_;
    std::shared_ptr<const FileAccess> files_;
    std::unique_ptr<FileReadinessChecker> readinessChecker_;
    UploadService* service_;
    std::function<AppSettings()> currentSettings_;
    bool isProcessing_ = false;
    bool held_ = true;
    QList<QString> released_; // queued by a retry while held, in order
    int uploadsAtOnce_ = 1;
    // Files whose readiness check runs (since when, on sinceCreated_), and those it
    // found ready (with the version that settled), waiting for a free upload.
    QHash<QByteArray, qint64> checking_;
    QHash<QByteArray, FileVersion> ready_;
    bool filling_ = false;
    // Checks that answer at once (a restored item seen long ago) end a few
    // milliseconds apart in any order: a ready file waits this long for an earlier
    // one in the queue whose check has only just begun, so such a batch goes in
    // queue order. A check that takes its full time holds nothing back.
    static constexpr qint64 kOrderGraceMs = 100;
    QElapsedTimer sinceCreated_;
    QTimer orderGrace_;
    // Uploads picked but not yet begun (their file is looked at first).
    int starting_ = 0;
    std::vector<std::coroutine_handle<>> drainWaiters_;
    enum class Since { unchanged, changed, gone };
    // The uploads in flight, by item id: whether a suspend cut their transfer.
    QHash<QString, bool> inFlight_;
    // Whole re-sends of a file because it changed while it was sent, by path; reset
    // when it is done or gone.
    QHash<QByteArray, int> changedResends_;
    std::optional<AppError> lastingFailure_;
    bool disposed_ = false;
    QPointer<ConnectivityMonitor> connectivity_;
};

} // namespace lumora
