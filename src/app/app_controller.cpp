/*
 * Coordinates one watch-and-upload session: it holds the settings, runs the folder scanner, and
 * joins the upload pipeline, journal, history and connectivity parts through Qt signals. Files the
 * scanner finds go to the pipeline, whose queue a timer works through while watching is on, and
 * state changes reach observers through one changed signal. Two pieces of state steer it:
 * isWatching_ says that uploads run, watchedConfig_ says what the scanner was started with, and a
 * pause is the second without the first. The long operations are coroutines, so the settings or
 * the controller itself may change at each suspension and are checked again afterwards.
 */
#include "app/app_controller.h"

#include "app/history_recorder.h"
#include "app/log_categories.h"
#include "app/connectivity_monitor.h"
#include "app/idle_inhibition.h"
#include "app/upload_pipeline.h"
#include "core/history/upload_history.h"
#include "core/journal/upload_journal.h"
#include "app/journal_session.h"
#include "core/media_types.h"
#include "core/queue/upload_queue_repository.h"
#include "core/scanner/polling_scanner.h"
#include "core/settings/settings_repository.h"
#include "core/task_utils.h"
#include "core/uploader/lumora_api_client.h"
#include "core/worker.h"
#include "core/error.h"
#include "platform/system_error.h"
#include "platform/logind_session.h"
#include "platform/network_reachability.h"
#include "platform/preferences.h"
#include "platform/service_probe.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace lumora {

namespace {

bool isBlank(const std::optional<QString>& text)
{
    // Trimmed, so a text of blanks counts as missing here, while isAbsentOrEmpty below accepts it
    // as present.
    return !text || text->trimmed().isEmpty();
}

bool isAbsentOrEmpty(const std::optional<QString>& text)
{
    return !text || text->isEmpty();
}

// What a Start with these settings hands the scanner.
ScanConfig scanConfigFor(const AppSettings& settings)
{
    // Two of these configurations are compared to decide whether a running watch still fits the
    // settings. The event, album and API key are not part of it, so changing just those does not
    // restart the scanner.
    return ScanConfig{settings.watchFolder.value_or(QString()), settings.includeSubfolders,
                      extensionsFor(settings.includePhotos, settings.includeVideos), kMinimumMediaBytes};
}

AppController::Dependencies withDefaults(AppController::Dependencies dependencies)
{
    // Filled in before the controller's parts are built, because the pipeline, client, scanner and
    // journal are all handed this same object.
    if (!dependencies.platform.fileAccess) {
        dependencies.platform.fileAccess = std::make_shared<FileAccess>();
    }
    return dependencies;
}

} // namespace

AppController::Dependencies AppController::Dependencies::production(std::optional<PlatformServices> platform)
{
    Dependencies dependencies;
    // A given set of services is moved in whole; the system's set is built only when none was
    // passed.
    dependencies.platform = platform ? std::move(*platform) : PlatformServices::system();
    dependencies.serviceBaseUrl = LumoraApiClient::defaultBaseUrl();
    dependencies.journalPath = UploadJournal::defaultPath();
    dependencies.historyPath = UploadHistory::defaultPath();
    dependencies.network = std::make_shared<SystemNetworkReachability>();
    dependencies.logind = std::make_shared<LogindSession>(QDBusConnection::systemBus());
    return dependencies;
}

AppController::AppController(QObject* parent)
    : AppController(Dependencies::production(), parent)
{
}

// The pipeline receives the client and a function that reads settings_ at the time of the call, so
// saved settings reach it without being passed on. The queue belongs to the pipeline and queue_ is
// a shortcut to it, which is why startJournal and the history recorder can be set up only once the
// pipeline exists.
AppController::AppController(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , dependencies_(withDefaults(std::move(dependencies)))
    , settingsRepository_(std::make_unique<SettingsRepository>(dependencies_.platform.preferences,
                                                               dependencies_.platform.secretStore))
    , scanner_(new PollingScanner(dependencies_.pollInterval, this))
    , apiClient_(new LumoraApiClient(dependencies_.serviceBaseUrl, dependencies_.tlsConfiguration, this))
    , pipeline_(new UploadPipeline(dependencies_.platform.clock, dependencies_.readinessRules, fileAccess(), apiClient_,
                                   [this] { return settings_; }, this))
    , queue_(&pipeline_->queue())
{
    // Every change of the queue is one change of the controller.
    connect(queue_, &UploadQueueRepository::changed, this, &AppController::notify);
    connect(pipeline_, &UploadPipeline::uploadFailed, this, &AppController::onUploadFailed);
    connect(pipeline_, &UploadPipeline::uploadProgress, this, &AppController::uploadProgress);
    startConnectivity();
    apiClient_->setInactivityLimit(dependencies_.inactivityLimit);
    apiClient_->setFileAccess(fileAccess());
    scanner_->setFileAccess(fileAccess());
    scanner_->setClock(dependencies_.platform.clock);
    startJournal();
    history_ = new UploadHistory(dependencies_.historyPath, dependencies_.platform.clock, this);
    historyRecorder_ = new HistoryRecorder(
        queue_, history_, [this] { return HistoryRecorder::Target{settings_.linkId.value_or(QString()), settings_.albumId}; },
        dependencies_.platform.clock, this);
    // Noted before the item turns done, which is when its history line is written.
    connect(pipeline_, &UploadPipeline::uploadConfirmed, historyRecorder_, &HistoryRecorder::noteConfirmation);
    // Passes on the stored number directly; setUploadsAtOnce would also write it back to the
    // preferences and signal a change.
    pipeline_->setUploadsAtOnce(uploadsAtOnce());
}

AppController::~AppController()
{
    // Does nothing more if the owner has already called dispose.
    dispose();
}

void AppController::startJournal()
{
    // The session object is created even when there is no journal behind it, so the methods that
    // forward to journal_ need no null check. Only the two connections below depend on a journal.
    journal_ = new JournalSession(dependencies_.journalPath, queue_, fileAccess(), dependencies_.platform.clock, this);
    connect(journal_, &JournalSession::changed, this, &AppController::notify);
    if (!journal_->hasJournal()) {
        return;
    }
    // The snapshot is stored under watchedConfig_, which the scanner is really working on;
    // settings_ may already name another folder while a save is in progress. While paused,
    // isWatching_ is false and nothing is stored.
    connect(scanner_, &PollingScanner::knownFilesChanged, this, [this] {
        if (isWatching_ && watchedConfig_) {
            journal_->keepKnownFiles(*watchedConfig_, scanner_->knownFiles(), settings_);
        }
    });
    // Saved while watching: what is queued goes out with the event and album saved now,
    // and would after a restart too.
    connect(this, &AppController::settingsSaved, this, [this] {
        // saveSettings emits this signal before it restarts the scanner, so watchedConfig_ still
        // names the old folder here. With a change from folder A to B, the uploads queued from A
        // are the ones retargeted.
        if (isWatching_ && watchedConfig_) {
            journal_->retarget(watchedConfig_->folder, settings_);
        }
    });
}

QList<AppController::WaitingUploads> AppController::uploadsFromEarlierSession() const
{
    return journal_->uploadsFromEarlierSession(catalogue_);
}

int AppController::clearUploadsFromEarlierSession(const QString& folder, const QString& linkId)
{
    return journal_->clearUploadsFromEarlierSession(folder, linkId);
}

bool AppController::keepsUploadsForNextStart() const
{
    return journal_->keepsUploadsForNextStart();
}

std::optional<JournalError> AppController::journalError() const
{
    return journal_->error();
}

void AppController::startConnectivity()
{
    // Copied so that the probe holds its own address and does not reach into the controller when
    // it runs.
    const QUrl service = dependencies_.serviceBaseUrl;
    connectivity_ = new ConnectivityMonitor([service] { return canConnect(service, std::chrono::seconds(5)); },
                                            {dependencies_.firstProbe, dependencies_.longestProbe}, this);
    connectivity_->watchNetwork(dependencies_.network.get());
    connectivity_->watchSleep(dependencies_.logind.get());
    pipeline_->setConnectivity(connectivity_);
    connect(connectivity_, &ConnectivityMonitor::offlineChanged, this, &AppController::notify);
    idleInhibition_ = new IdleInhibition(dependencies_.logind, dependencies_.platform.preferences, this);
    // Hangs on the controller's own changed signal, so whatever calls notify also brings the idle
    // inhibition up to date. An upload in progress counts as work: 0 queued and 1 uploading gives
    // true, 0 and 0 gives false. The inhibition object is the connection's context, so the
    // connection ends with it.
    connect(this, &AppController::changed, idleInhibition_, [this] {
        const UploadCounters now = counters();
        idleInhibition_->update(isWatching_, now.queued + now.uploading > 0);
    });
}

bool AppController::isOffline() const
{
    return connectivity_->isOffline();
}

std::optional<QDateTime> AppController::lastOfflineTry() const
{
    return connectivity_->lastTry();
}

bool AppController::keepAwake() const
{
    return idleInhibition_->keepAwake();
}

void AppController::setKeepAwake(bool on)
{
    idleInhibition_->setKeepAwake(on);
    notify();
}

// A missing or non-numeric entry gives the default, while a number outside the range is pulled to
// the nearest limit. If reading throws, isNumber is still false and the default applies as well.
int AppController::uploadsAtOnce() const
{
    const std::shared_ptr<Preferences>& preferences = dependencies_.platform.preferences;
    bool isNumber = false;
    int stored = 0;
    try {
        stored = preferences ? preferences->text(kUploadsAtOnceKey).value_or(QString()).toInt(&isNumber) : 0;
    } catch (...) {
        // An unreadable store is reported where the settings are loaded; uploads go on.
    }
    return isNumber ? std::clamp(stored, kFewestUploadsAtOnce, kMostUploadsAtOnce) : kDefaultUploadsAtOnce;
}

void AppController::setUploadsAtOnce(int count)
{
    // Limited before both uses, so the stored number and the one the pipeline works with are the
    // same.
    count = std::clamp(count, kFewestUploadsAtOnce, kMostUploadsAtOnce);
    if (dependencies_.platform.preferences) {
        dependencies_.platform.preferences->setText(kUploadsAtOnceKey, QString::number(count));
    }
    pipeline_->setUploadsAtOnce(count);
    notify();
}

std::shared_ptr<const FileAccess> AppController::fileAccess() const
{
    return dependencies_.platform.fileAccess;
}

void AppController::notify()
{
    // The one place that emits changed; after dispose a late callback can still update fields, but
    // observers no longer hear of it.
    if (!disposed_) {
        Q_EMIT changed();
    }
}

bool AppController::isSetupComplete() const
{
    return !isBlank(settings_.watchFolder) && !isBlank(settings_.apiKey) && !isBlank(settings_.linkId);
}

bool AppController::apiKeyStoredSecurely() const
{
    return settingsRepository_->lastKeyWriteSucceeded();
}

QCoro::Task<void> AppController::initialize()
{
    journal_->open();
    // A coroutine's frame can outlive the object it was called on. The guarded pointer turns null
    // when the controller is destroyed during the load, and no member may be touched after that.
    QPointer<AppController> self(this);
    AppSettings loaded = co_await settingsRepository_->load();
    if (!self) {
        co_return;
    }
    settings_ = std::move(loaded);
    isInitialized_ = true;
    notify();
}

QCoro::Task<void> AppController::saveSettings(AppSettings settings)
{
    QPointer<AppController> self(this);
    // Replaced before the write is awaited, so the pipeline and the history recorder, which read
    // settings_ on demand, work with the new values while the store is still busy.
    settings_ = settings;
    co_await settingsRepository_->save(std::move(settings));
    if (!self) {
        co_return;
    }
    errorCode_.reset();
    notify();
    // The slots of changed run inside notify and may have disposed of the controller.
    if (disposed_) {
        co_return;
    }
    Q_EMIT settingsSaved();
    // self is tested once more because a slot of settingsSaved may have deleted the controller.
    // While paused nothing restarts here; the next startWatching notices the different
    // configuration itself.
    if (self && isWatching_ && watchedConfig_ && *watchedConfig_ != scanConfigFor(settings_)) {
        // Files in the old folder must stop going out, and the new one must be watched
        // now: the user was just told "Settings saved".
        co_await restartWatching();
    }
}

QCoro::Task<void> AppController::restartWatching()
{
    QPointer<AppController> self(this);
    bool started = false;
    // Say B is saved while A is watched, and C while the start for B checks its folder. That start
    // works on its own copy and ends with watchedConfig_ at B, which differs from settings_ at C,
    // so a second round starts C. A refused start ends the loop with the pipeline still held,
    // since only resumeUploads releases it.
    do {
        // Not through pauseWatching: the card must not flash "Paused" meanwhile.
        pipeline_->setHeld(true);
        // Also clears watchedConfig_, so startWatching takes the full path and not its shortcut
        // for a paused watch.
        stopWatchingParts();
        isWatching_ = false;
        // A save while this start checks the folder finds watching off and leaves the
        // restart to this loop, which then sees settings that differ again.
        started = co_await startWatching();
        if (!self || disposed_) {
            co_return;
        }
    } while (started && watchedConfig_ && *watchedConfig_ != scanConfigFor(settings_));
    // Set after the loop because a full start resets this flag.
    restartedForNewSettings_ = started;
    qCInfo(logApp) << (started ? "Watching restarted with the new settings" : "Watching stopped: the new settings do not start");
    notify();
}

std::optional<QString> AppController::watchedFolder() const
{
    // Still gives the folder while paused, because a pause keeps watchedConfig_.
    if (!watchedConfig_) {
        return std::nullopt;
    }
    return watchedConfig_->folder;
}

QCoro::Task<QList<LumoraEvent>> AppController::fetchCatalogue(QString apiKey)
{
    // The client is a child: it lives as long as this controller, which the caller holds.
    co_return co_await apiClient_->fetchEventsAndAlbums(std::move(apiKey));
}

void AppController::rememberCatalogue(QList<LumoraEvent> events)
{
    catalogue_ = std::move(events);
    notify();
}

// Returns true when watching is on at the end, also if another call got there first, and false
// when the start was refused or the controller is gone. Because two starts can overlap,
// isWatching_ is tested again after the suspensions, before anything is connected or started;
// otherwise the scanner's signals would be connected twice.
QCoro::Task<bool> AppController::startWatching()
{
    if (isWatching_) {
        co_return true;
    }
    QPointer<AppController> self(this);
    // A copy, so the folder that was checked, the journal entries restored and the configuration
    // watched all come from the same settings, even if a save replaces settings_ in between.
    const AppSettings settings = settings_;
    if (isAbsentOrEmpty(settings.watchFolder) || isAbsentOrEmpty(settings.apiKey)
        || isAbsentOrEmpty(settings.linkId)) {
        refuseStart(ErrorKind::missingSetup);
        co_return false;
    }

    const std::optional<ErrorKind> folderProblem = co_await checkFolder(*settings.watchFolder);
    if (!self) {
        co_return false;
    }
    if (folderProblem) {
        refuseStart(*folderProblem);
        co_return false;
    }
    if (extensionsFor(settings.includePhotos, settings.includeVideos).isEmpty()) {
        refuseStart(ErrorKind::noFileTypesSelected);
        co_return false;
    }
    if (isWatching_) {
        co_return true; // another start completed while this one checked the folder
    }
    // What an earlier session accepted for this folder and event goes first.
    co_await journal_->restore(settings);
    if (!self) {
        co_return false;
    }
    if (isWatching_) {
        co_return true;
    }
    // Reached with watching off, so a configuration that is still set means a pause. Its
    // subscriptions are in place, and only the uploads need to be released.
    if (watchedConfig_ && *watchedConfig_ == scanConfigFor(settings)) {
        // Paused: the scanner kept noticing files, and they are queued already.
        resumeUploads();
        co_return true;
    }
    if (watchedConfig_) {
        stopWatchingParts(); // paused on what the settings no longer name
    }
    // Compared with what the last poll before the stop knew, files added meanwhile are
    // new; without such a snapshot the first poll is a baseline.
    JournalSession::MissedFiles missed = co_await journal_->missedFilesSince(settings);
    if (!self) {
        co_return false;
    }
    if (isWatching_) {
        co_return true;
    }

    watchFolderMissing_ = false;
    restartedForNewSettings_ = false;
    // Connected before the scanner starts, so that nothing its first poll reports is lost. The
    // connections are kept for stopWatchingParts to undo.
    candidateSubscription_ = connect(scanner_, &PollingScanner::candidateFound, this,
                                     [this](const ScanCandidate& candidate) {
                                         runDetached(_onCandidateFound(candidate));
                                     });
    // A moved or renamed photo is no new one; a queued item goes with it.
    moveSubscription_ = connect(scanner_, &PollingScanner::fileMoved, this,
                                [this](const QByteArray& from, const ScanCandidate& to) { queue_->follow(from, to); });
    errorSubscription_ = connect(scanner_, &PollingScanner::scanFailed, this, &AppController::onScannerError);
    pollSubscription_ = connect(scanner_, &PollingScanner::pollFinished, this, &AppController::onPollFinished);
    watchedConfig_ = scanConfigFor(settings);
    lastCatchUp_ = missed.catchUp;
    scanner_->start(*watchedConfig_, std::move(missed.files), std::move(missed.coverage));

    qCInfo(logApp).noquote() << "Watching started:" << watchedConfig_->folder << "for the event"
                             << settings.linkId.value_or(QString()) << (watchedConfig_->recursive ? "with subfolders" : "");
    resumeUploads();
    co_return true;
}

QCoro::Task<std::optional<ErrorKind>> AppController::checkFolder(QString folder)
{
    // A folder on a slow or stalled network share must not freeze the window: every
    // look at it happens on a worker.
    auto look = [files = fileAccess(), folder]() -> std::optional<ErrorKind> {
        if (!files->isDirectory(folder)) {
            return ErrorKind::watchFolderMissing;
        }
        if (files->listError(folder) != 0) {
            return ErrorKind::watchFolderNoAccess;
        }
        return std::nullopt;
    };
    co_return co_await onWorker(std::move(look));
}

// Shared end of a fresh start and of a start after a pause. It expects that no processing timer
// exists, which holds because pauseWatching and stopWatchingParts both delete it; a second timer
// would leave the first one running without a pointer to it.
void AppController::resumeUploads()
{
    errorCode_.reset();
    processingTimer_ = new QTimer(this);
    processingTimer_->setTimerType(Qt::CoarseTimer);
    processingTimer_->setInterval(dependencies_.processingInterval);
    connect(processingTimer_, &QTimer::timeout, this, [this] { runDetached(_triggerProcessing()); });
    processingTimer_->start();
    pipeline_->setHeld(false);

    isWatching_ = true;
    notify();
}

QCoro::Task<void> AppController::pauseWatching()
{
    if (!isWatching_) {
        co_return;
    }
    // The scanner goes on (with change notifications it costs next to nothing): what
    // arrives meanwhile is queued and goes up after Start. Only uploads stop, after
    // the one in progress.
    pipeline_->setHeld(true);
    stopProcessingTimer();
    // watchedConfig_ is left set on purpose of the next start: together with isWatching_ being
    // false it marks the pause that startWatching resumes from.
    isWatching_ = false;
    restartedForNewSettings_ = false;
    qCInfo(logApp) << "Watching paused;" << queue_->counters().queued << "waiting";
    notify();
}

void AppController::stopProcessingTimer()
{
    // Deleting the timer also ends its connection, and deleting a null pointer does nothing, so
    // this may be called when no timer runs.
    delete processingTimer_;
    processingTimer_ = nullptr;
}

// Ends the scan completely, unlike a pause. It leaves isWatching_ and the pipeline's hold alone;
// restartWatching sets both itself.
void AppController::stopWatchingParts()
{
    scanner_->stop();
    stopProcessingTimer();
    watchedConfig_.reset();
    watchFolderMissing_ = false;
    // The scanner object is reused for the next start, so connections left behind would deliver
    // each candidate twice after one restart. Empty entries are skipped, which makes a repeated
    // call harmless.
    for (std::optional<QMetaObject::Connection>* subscription :
         {&candidateSubscription_, &moveSubscription_, &errorSubscription_, &pollSubscription_}) {
        if (*subscription) {
            disconnect(**subscription);
            subscription->reset();
        }
    }
}

void AppController::refuseStart(ErrorKind reason)
{
    qCInfo(logApp).noquote() << "Watching did not start:" << errorKindName(reason);
    errorCode_ = AppError{reason, {}, {}, 0, false};
    notify();
}

void AppController::onScannerError(const AppError& error)
{
    qCWarning(logApp).noquote() << "Scanner:" << error.describe();
    errorCode_ = error;
    // The mark lets onPollFinished tell this error from others and clear it after a later poll.
    errorCode_->fromScanner = true;
    notify();
}

// Signals only on a change: the first poll that finds the folder missing sets the flag and
// notifies, and further ones with the same outcome stay quiet. A missing folder is not a failed
// poll, so it too clears an earlier scanner error.
void AppController::onPollFinished(PollOutcome outcome)
{
    bool changedState = false;
    const bool missing = outcome == PollOutcome::folderMissing;
    if (missing != watchFolderMissing_) {
        watchFolderMissing_ = missing;
        changedState = true;
    }
    // A scanner error describes the last poll only: once a poll gets through, the
    // condition is gone and so is the error.
    if (outcome != PollOutcome::failed && errorCode_ && errorCode_->fromScanner) {
        errorCode_.reset();
        changedState = true;
    }
    if (changedState) {
        notify();
    }
}

// Takes the candidate by value, because the coroutine may still need it after the signal that
// delivered it has returned.
QCoro::Task<void> AppController::_onCandidateFound(ScanCandidate candidate)
{
    if (!disposed_) {
        co_await pipeline_->takeCandidate(std::move(candidate));
    }
}

QCoro::Task<void> AppController::_triggerProcessing()
{
    if (!disposed_) {
        co_await pipeline_->processDueItems();
    }
}

void AppController::onUploadFailed(const AppError& error)
{
    errorCode_ = error;
    notify();
}

QCoro::Task<void> AppController::retryFailedNow()
{
    co_await pipeline_->retryFailedNow();
}

bool AppController::hasFailedUploads() const
{
    return pipeline_->hasFailedUploads();
}

QList<UploadQueueItem> AppController::recentItems() const
{
    return pipeline_->recentItems();
}

UploadCounters AppController::counters() const
{
    return pipeline_->counters();
}

int AppController::waitingCount() const
{
    return pipeline_->counters().queued;
}

int AppController::outOfAttemptsCount() const
{
    return queue_->outOfAttemptsCount();
}

int AppController::removedCount() const
{
    return queue_->removedCount();
}

// May be called repeatedly. The queue is disconnected first, so changes made while the pipeline
// shuts down do not reach observers. The pipeline stops before the journal, and disposed_ is set
// before the scanner is taken down, so late candidates and timer ticks are dropped.
void AppController::dispose()
{
    if (disposed_) {
        return;
    }
    disconnect(queue_, nullptr, this, nullptr);
    pipeline_->dispose();
    journal_->stop();
    idleInhibition_->release();
    disposed_ = true;
    stopWatchingParts();
    // Detached because dispose also runs from the destructor, which cannot await a coroutine.
    runDetached(scanner_->dispose());
    disconnect(this, nullptr, nullptr, nullptr);
}

QString AppController::watchModeDescription() const
{
    // A paused watch is described this way too, although its scanner goes on.
    if (!isWatching_ || scanner_ == nullptr) {
        return QStringLiteral("not watching");
    }
    // The cast to seconds drops fractions: an interval of 90.9 s is shown as 90. Plain polling is
    // given in milliseconds, so 2 s reads "polling every 2000 ms".
    QString mode = scanner_->isFollowingChanges()
                       ? QStringLiteral("change notifications, full listing every %1 s")
                             .arg(std::chrono::duration_cast<std::chrono::seconds>(scanner_->fullPollInterval()).count())
                       : QStringLiteral("polling every %1 ms").arg(dependencies_.pollInterval.count());
    if (!scanner_->unwatchedFolders().empty()) {
        mode += QStringLiteral("; %1 folders beyond the watch limit, listed at every poll")
                    .arg(scanner_->unwatchedFolders().size());
    }
    return mode;
}

} // namespace lumora
