#pragma once
// The road of a file from the scanner's report to the service: every candidate goes
// into the queue at once, and one processing pass at a time takes the due items in
// turn, waits until each file has settled, uploads it and records the outcome in the
// queue. Uploads are strictly one at a time.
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
#include "platform/error.h"
#include "platform/file_access.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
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
    // Starts a processing pass unless one is running (a trigger meanwhile is dropped,
    // not remembered: the running pass or the next tick takes the item). Completes
    // when the pass it started has ended, or at once.
    QCoro::Task<void> processDueItems();
    // Queues every failed item (one out of attempts starts its attempts again), then
    // processes. While held, only the items queued by this call go up: the user asked
    // for them, not for what waits behind the pause.
    QCoro::Task<void> retryFailedNow();

    // Held: the upload in progress completes, no new one starts, and new candidates
    // are still queued. A new pipeline is held until watching starts.
    void setHeld(bool held);
    bool isHeld() const { return held_; }

    // How many times a file may be sent whole again because it changed while it was
    // sent, before it must stay unchanged for ReadinessRules::unstableQuiet first.
    static constexpr int kChangedResendLimit = 3;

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
    QCoro::Task<void> _processPendingUploads();
    QCoro::Task<void> _uploadItem(UploadQueueItem item);
    // The next item the pass may take: the queue's choice, or while held the next of
    // the items released by hand.
    std::optional<UploadQueueItem> nextItem();
    bool holdsBack(const QString& id) const;
    // Takes the file's item out of the queue when the file is gone (but not its folder).
    QCoro::Task<void> dropIfGone(QByteArray nativePath, QByteArray watchedFolder);
    QCoro::Task<void> sendItem(QByteArray nativePath, FileVersion ready);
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
