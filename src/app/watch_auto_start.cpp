#include "app/watch_auto_start.h"

#include "app/app_controller.h"
#include "core/task_utils.h"
#include "core/worker.h"
#include "platform/file_access.h"

#include <QFileInfo>

#include <algorithm>

namespace lumora {

namespace {

// The refusals that time may mend without the user: anything else (no file types
// chosen, no event) needs the user and ends the waiting.
std::optional<WatchAutoStart::Waiting> waitingFor(const AppController& controller)
{
    const std::optional<AppError>& error = controller.errorCode();
    if (!error) {
        return std::nullopt;
    }
    switch (error->kind) {
    case ErrorKind::watchFolderMissing:
    case ErrorKind::watchFolderNoAccess:
        return WatchAutoStart::Waiting::folder;
    case ErrorKind::missingSetup: {
        // Folder and event are saved: only the key is missing, which a keyring that is
        // still locked after login keeps to itself.
        const AppSettings& settings = controller.settings();
        const bool onlyKey = settings.watchFolder.value_or(QString()).size() > 0
            && settings.linkId.value_or(QString()).size() > 0 && !settings.apiKey.value_or(QString()).size();
        return onlyKey ? std::optional(WatchAutoStart::Waiting::apiKey) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

WatchAutoStart::WatchAutoStart(AppController* controller, Timing timing, QObject* parent)
    : QObject(parent)
    , controller_(controller)
    , timing_(timing)
    , pause_(timing.firstPause)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { runDetached(attempt()); });
    folderLook_.setInterval(timing_.folderLook);
    connect(&folderLook_, &QTimer::timeout, this, [this] { runDetached(lookForFolder()); });
    // Started by hand meanwhile: nothing left to wait for.
    connect(controller_, &AppController::changed, this, [this] {
        if (controller_ && controller_->isWatching() && waiting_) {
            stop();
        }
    });
}

void WatchAutoStart::begin()
{
    runDetached(attempt());
}

void WatchAutoStart::stop()
{
    stopped_ = true;
    retry_.stop();
    folderLook_.stop();
    waitFor(std::nullopt);
}

QString WatchAutoStart::folder() const
{
    return controller_ ? controller_->settings().watchFolder.value_or(QString()) : QString();
}

QCoro::Task<void> WatchAutoStart::attempt()
{
    if (trying_ || stopped_ || !controller_) {
        co_return;
    }
    trying_ = true;
    QPointer<WatchAutoStart> self(this);
    QPointer<AppController> controller = controller_;
    if (waiting_ == Waiting::apiKey) {
        // The keyring may answer now: read the settings again.
        try {
            co_await controller->initialize();
        } catch (...) {
        }
    }
    bool started = false;
    if (self && controller) {
        try {
            started = co_await controller->startWatching();
        } catch (...) {
        }
    }
    if (!self) {
        co_return;
    }
    trying_ = false;
    if (started || !controller_ || stopped_) {
        stop();
        co_return;
    }
    const std::optional<Waiting> reason = waitingFor(*controller_);
    waitFor(reason);
    if (reason) {
        scheduleNext();
    } else {
        stop(); // the user must act; the status screen says why
    }
}

QCoro::Task<void> WatchAutoStart::lookForFolder()
{
    const QString path = folder();
    QPointer<WatchAutoStart> self(this);
    auto look = [path] { return !path.isEmpty() && QFileInfo(path).isDir(); };
    const bool there = co_await onWorker(std::move(look));
    if (self && there && waiting_ == Waiting::folder && !trying_) {
        retry_.stop();
        co_await attempt();
    }
}

void WatchAutoStart::scheduleNext()
{
    retry_.start(pause_);
    pause_ = std::min(pause_ * 2, timing_.longestPause);
    if (waiting_ == Waiting::folder) {
        if (!folderLook_.isActive()) {
            folderLook_.start();
        }
    } else {
        folderLook_.stop();
    }
}

void WatchAutoStart::waitFor(std::optional<Waiting> reason)
{
    if (reason == waiting_) {
        return;
    }
    waiting_ = reason;
    Q_EMIT changed();
}

} // namespace lumora
