#pragma once
// The one object that holds the application's state and drives its work: it owns the
// settings store, the folder scanner, the service client and the upload pipeline (with
// the queue and the readiness checker); loads and saves settings; starts and pauses
// watching, feeding what the scanner finds to the pipeline.
//
// changed() fires after every change of the controller's state and once for every
// change of the queue. uploadProgress() reports bytes of the item being uploaded,
// a few times a second at most. settingsSaved() fires after every save that reached
// the store.
//
// A save that changes what is watched (folder, subfolders, file types) while watching
// restarts watching with a new baseline, as a fresh Start would.

#include "app/journal_session.h"
#include "core/journal/journal_records.h"
#include "core/queue/upload_queue_item.h"
#include "core/readiness/readiness_rules.h"
#include "core/scanner/folder_poll.h"
#include "core/scanner/scan_candidate.h"
#include "core/settings/app_settings.h"
#include "core/uploader/lumora_models.h"
#include "core/error.h"
#include "platform/platform_services.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace lumora {

class SettingsRepository;
class PollingScanner;
class UploadQueueRepository;
class UploadPipeline;
class LumoraApiClient;
class UploadHistory;
class HistoryRecorder;
class ConnectivityMonitor;
class IdleInhibition;
class LogindSession;
class NetworkReachability;

enum class PollOutcome;

class AppController : public QObject {
    Q_OBJECT
public:
    // Everything the controller needs from outside. The defaults are production's.
    struct Dependencies {
        PlatformServices platform;
        QUrl serviceBaseUrl;
        // Extra trust for the service and storage hosts (tests with their own CA).
        std::optional<QSslConfiguration> tlsConfiguration;
        // How long a request may move no bytes before it is given up.
        std::chrono::milliseconds inactivityLimit = std::chrono::seconds(60);
        ReadinessRules readinessRules;
        std::chrono::milliseconds pollInterval = std::chrono::seconds(2);
        std::chrono::milliseconds processingInterval = std::chrono::seconds(2);
        // The upload journal's file; empty: the queue lives in memory only.
        QString journalPath;
        // The upload history's file; empty: no history is kept.
        QString historyPath;
        // News of the network and of suspends, and the idle inhibitor; absent: none.
        std::shared_ptr<NetworkReachability> network;
        std::shared_ptr<LogindSession> logind;
        // The probe of the service's host while offline: first wait, longest wait.
        std::chrono::milliseconds firstProbe = std::chrono::seconds(5);
        std::chrono::milliseconds longestProbe = std::chrono::seconds(60);

        // The system's services (made here unless given) and the base URL fixed at build time.
        static Dependencies production(std::optional<PlatformServices> platform = std::nullopt);
    };

    // Production wiring.
    explicit AppController(QObject* parent = nullptr);
    explicit AppController(Dependencies dependencies, QObject* parent = nullptr);
    ~AppController() override;

    const AppSettings& settings() const { return settings_; }
    // The preferences store, for the choices kept beside the settings (start-up).
    const std::shared_ptr<Preferences>& preferences() const { return dependencies_.platform.preferences; }
    bool isInitialized() const { return isInitialized_; }
    // Whether uploads are on (Start). While paused after a Start, the scanner still
    // queues new files; waitingCount() says how many wait for the next Start.
    bool isWatching() const { return isWatching_; }
    int waitingCount() const;
    // The current error: why watching did not start (missingSetup, watchFolderMissing,
    // watchFolderNoAccess, noFileTypesSelected), the last failed poll (fromScanner), or
    // the last upload that failed with an error. The screens put it into words.
    const std::optional<AppError>& errorCode() const { return errorCode_; }
    // Where the service client connects.
    QUrl serviceBaseUrl() const { return dependencies_.serviceBaseUrl; }
    bool isSetupComplete() const;
    // False after a save whose API key the protected secret store refused: the key
    // then lives in memory for this run only, and the user should be told so.
    bool apiKeyStoredSecurely() const;

    QCoro::Task<void> initialize();
    QCoro::Task<void> saveSettings(AppSettings settings);
    QCoro::Task<bool> startWatching();
    QCoro::Task<void> pauseWatching();
    void dispose();

    // The folder the scanner watches now (absent while not watching).
    std::optional<QString> watchedFolder() const;
    // Whether the last poll found nothing at the watched folder (it was renamed or
    // deleted). Watching stays on and picks up again when the folder is back.
    bool isWatchFolderMissing() const { return watchFolderMissing_; }
    // Whether the running watch was restarted by a save that changed what is watched
    // (until the next Start or Pause).
    bool restartedForNewSettings() const { return restartedForNewSettings_; }

    // The event catalogue last loaded for the account, for showing titles in place of
    // ids; empty until one was loaded in this run.
    void rememberCatalogue(QList<LumoraEvent> events);
    // The account's events and albums for `apiKey` (which need not be the saved key),
    // asked through the controller's own service client, so with its TLS and proxy
    // configuration.
    QCoro::Task<QList<LumoraEvent>> fetchCatalogue(QString apiKey);
    const QList<LumoraEvent>& catalogue() const { return catalogue_; }

    // Whether the service could not be reached at the last try: the queued items wait
    // for the connection, and when that try was.
    bool isOffline() const;
    std::optional<QDateTime> lastOfflineTry() const;
    // "Keep the computer awake while uploads are waiting" (on by default).
    bool keepAwake() const;
    void setKeepAwake(bool on);
    // "Uploads at the same time": how many files are sent at once, kept as the
    // preference uploads_at_once; a change applies to the next upload that starts.
    static constexpr int kFewestUploadsAtOnce = 1;
    static constexpr int kMostUploadsAtOnce = 6;
    static constexpr int kDefaultUploadsAtOnce = 3;
    static inline const QString kUploadsAtOnceKey = QStringLiteral("uploads_at_once");
    int uploadsAtOnce() const;
    void setUploadsAtOnce(int count);

    // Upload pipeline, read and retry access for the status screen.
    QCoro::Task<void> retryFailedNow();
    bool hasFailedUploads() const;
    QList<UploadQueueItem> recentItems() const;
    UploadCounters counters() const;
    // The pipeline itself, for its other reads (lastingFailure(), the queue).
    const UploadPipeline& pipeline() const { return *pipeline_; }
    // Failed items that used every attempt ("Retry failed" starts them again).
    int outOfAttemptsCount() const;
    // Queued files that were gone when their turn came, taken out of the queue.
    int removedCount() const;

    // Upload journal (see JournalSession).
    using WaitingUploads = JournalSession::WaitingUploads;
    using RestoreSummary = JournalSession::RestoreSummary;
    using CatchUp = JournalSession::CatchUp;
    // Items journaled in an earlier session for a folder and event not watched since.
    QList<WaitingUploads> uploadsFromEarlierSession() const;
    // Gives up the uploads an earlier session left for `folder` and `linkId` (as
    // uploadsFromEarlierSession() names them): they leave the journal and the list.
    // Returns how many there were.
    int clearUploadsFromEarlierSession(const QString& folder, const QString& linkId);
    // What the last start of watching brought back from the journal.
    RestoreSummary lastRestore() const { return journal_->lastRestore(); }
    // How the last start caught up with files added while watching was off.
    CatchUp lastCatchUp() const { return lastCatchUp_; }
    // Why the journal cannot keep the queue (or a write failed); absent while it works.
    std::optional<JournalError> journalError() const;
    // Whether what is not uploaded when the app quits comes back at the next start of
    // watching: the journal is on a file and works.
    bool keepsUploadsForNextStart() const;

    // Every confirmed upload, and the items that ended failed.
    UploadHistory* history() const { return history_; }

    // How the folder is watched now, in a line for the diagnostics report (English).
    QString watchModeDescription() const;

Q_SIGNALS:
    void changed();
    void uploadProgress(const QString& itemId, qint64 bytesSent, qint64 bytesTotal);
    void settingsSaved();

private:
    void notify();
    void startConnectivity();
    // The file system as the platform services give it (the real one by default).
    std::shared_ptr<const FileAccess> fileAccess() const;
    // Scanner stopped, timer and subscriptions gone; for a restart and dispose.
    void stopWatchingParts();
    void stopProcessingTimer();
    // Uploads go (again): the processing timer runs and the pipeline takes items.
    void resumeUploads();
    void onScannerError(const AppError& error);
    void onPollFinished(PollOutcome outcome);
    void onUploadFailed(const AppError& error);
    // Sets the error to one of the reasons a start was refused, and notifies.
    void refuseStart(ErrorKind reason);
    QCoro::Task<void> restartWatching();
    // The two hooks of watching into the upload pipeline.
    QCoro::Task<void> _onCandidateFound(ScanCandidate candidate);
    QCoro::Task<void> _triggerProcessing();
    void startJournal();
    // The checks of a Start that look at the folder, on a worker; the reason it cannot
    // be watched, if any.
    QCoro::Task<std::optional<ErrorKind>> checkFolder(QString folder);

    Dependencies dependencies_;
    std::unique_ptr<SettingsRepository> settingsRepository_;
    PollingScanner* scanner_ = nullptr; // child
    std::optional<QMetaObject::Connection> candidateSubscription_;
    std::optional<QMetaObject::Connection> moveSubscription_;
    std::optional<QMetaObject::Connection> errorSubscription_;
    std::optional<QMetaObject::Connection> pollSubscription_;
    // What the scanner was started with, while watching.
    std::optional<ScanConfig> watchedConfig_;
    bool watchFolderMissing_ = false;
    bool restartedForNewSettings_ = false;
    QList<LumoraEvent> catalogue_;
    QTimer* processingTimer_ = nullptr; // child while watching

    LumoraApiClient* apiClient_ = nullptr; // child
    UploadPipeline* pipeline_ = nullptr; // child
    UploadQueueRepository* queue_ = nullptr; // the pipeline's

    ConnectivityMonitor* connectivity_ = nullptr; // child
    IdleInhibition* idleInhibition_ = nullptr; // child

    JournalSession* journal_ = nullptr; // child
    UploadHistory* history_ = nullptr; // child
    HistoryRecorder* historyRecorder_ = nullptr; // child
    CatchUp lastCatchUp_ = CatchUp::none;

    bool isInitialized_ = false;
    AppSettings settings_;
    bool isWatching_ = false;
    std::optional<AppError> errorCode_;
    bool disposed_ = false;
};

} // namespace lumora
