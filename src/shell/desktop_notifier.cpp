#include "shell/desktop_notifier.h"

#include "app/app_controller.h"
#include "app/upload_pipeline.h"
#include "features/status/error_texts.h"

#include "ui/l10n/app_localizations.h"
#include "platform/clock.h"
#include "platform/desktop_notifications.h"

#include <QWidget>

namespace lumora {

namespace {

// The same refusal met by every upload is one piece of news, whichever file met it.
QString lastingKeyOf(const AppError& error)
{
    return errorKindName(error.kind) + QLatin1Char(' ') + QString::number(error.code);
}

bool usedLastAttempt(const UploadQueueItem& item)
{
    return item.status == UploadStatus::failed && !hasAttemptsLeft(item.attempts);
}

} // namespace

DesktopNotifier::DesktopNotifier(std::shared_ptr<AppController> controller, std::shared_ptr<NotificationSink> sink,
                                 std::shared_ptr<const Clock> clock, QWidget* window, QObject* parent)
    : QObject(parent)
    , controller_(std::move(controller))
    , sink_(std::move(sink))
    , clock_(std::move(clock))
    , window_(window)
{
    connect(controller_.get(), &AppController::changed, this, &DesktopNotifier::check);
    heldBack_.setSingleShot(true);
    heldBack_.setInterval(std::chrono::seconds(1));
    connect(&heldBack_, &QTimer::timeout, this, &DesktopNotifier::check);
}

void DesktopNotifier::check()
{
    if (!controller_->isInitialized()) {
        return;
    }
    const News news = gatherNews();
    if (window_ && window_->isActiveWindow()) {
        markTold(news); // the window shows all of it
        return;
    }
    tell(news);
}

DesktopNotifier::News DesktopNotifier::gatherNews()
{
    News news;
    news.finals = newFinals();
    const std::optional<AppError>& error = controller_->errorCode();
    // Told once per distinct error, in whatever language the window has then.
    news.errorKey = error ? error->describe() : QString();
    if (error && error->fromScanner && !toldErrors_.contains(news.errorKey)) {
        news.scanError = *error;
    }

    // A failure that fails every upload is told once when it comes, and again only
    // after an upload went through in between.
    news.lasting = controller_->pipeline().lastingFailure();
    news.lastingKey = news.lasting ? lastingKeyOf(*news.lasting) : QString();
    if (!news.lasting) {
        toldLasting_.clear();
    }
    news.lastingNews = news.lasting && toldLasting_ != news.lastingKey;
    news.finishedBurst = finishedBurst();
    return news;
}

QList<UploadQueueItem> DesktopNotifier::newFinals()
{
    QList<UploadQueueItem> finals;
    for (const UploadQueueItem& item : controller_->recentItems()) {
        if (usedLastAttempt(item) && !toldFinal_.contains(item.id)) {
            finals.append(item);
        }
    }
    if (!seeded_) {
        // What had failed for good before this run was told then, or is on the window.
        seeded_ = true;
        for (const UploadQueueItem& item : finals) {
            toldFinal_.insert(item.id);
        }
        finals.clear();
    }
    return finals;
}

std::optional<int> DesktopNotifier::finishedBurst()
{
    const UploadCounters counters = controller_->counters();
    const bool busy = counters.queued + counters.uploading > 0;
    if (busy && !burstStartDone_) {
        burstStartDone_ = counters.done;
    } else if (!busy && burstStartDone_) {
        const int finished = counters.done - *burstStartDone_;
        burstStartDone_.reset();
        return finished;
    }
    return std::nullopt;
}

void DesktopNotifier::markTold(const News& news)
{
    for (const UploadQueueItem& item : news.finals) {
        toldFinal_.insert(item.id);
    }
    if (news.scanError) {
        toldErrors_.insert(news.errorKey);
    }
    if (news.lastingNews) {
        toldLasting_ = news.lastingKey;
    }
}

void DesktopNotifier::tell(const News& news)
{
    // The most pressing first; what the gap holds back is told once the gap is over,
    // except the summary, which is news only when the burst ends.
    if (news.lastingNews) {
        if (send(Message{tr("Uploads are failing"), localizedError(*news.lasting)})) {
            toldLasting_ = news.lastingKey;
        } else {
            heldBack_.start();
        }
        return;
    }
    if (!news.finals.isEmpty()) {
        if (send(*lastAttemptMessage(news.finals))) {
            for (const UploadQueueItem& item : news.finals) {
                toldFinal_.insert(item.id);
            }
        } else {
            heldBack_.start();
        }
        return;
    }
    if (news.scanError) {
        if (send(Message{tr("The watch folder cannot be read"), localizedError(*news.scanError)})) {
            toldErrors_.insert(news.errorKey);
        } else {
            heldBack_.start();
        }
        return;
    }
    if (news.finishedBurst && *news.finishedBurst > 0) {
        send(Message{tr("%n files uploaded", nullptr, *news.finishedBurst), QString()});
    }
}

std::optional<DesktopNotifier::Message> DesktopNotifier::lastAttemptMessage(const QList<UploadQueueItem>& finals) const
{
    if (finals.size() == 1) {
        const UploadQueueItem& item = finals.first();
        return Message{tr("%1 could not be uploaded")
                           .arg(item.fileName),
                       item.lastError ? localizedError(*item.lastError) : QString()};
    }
    QStringList names;
    for (const UploadQueueItem& item : finals) {
        names.append(item.fileName);
    }
    return Message{tr("%1 files could not be uploaded")
                       .arg(finals.size()),
                   names.join(QStringLiteral(", "))};
}

bool DesktopNotifier::send(const Message& message)
{
    const QDateTime now = clock_->now();
    // A clock set back counts as the gap being over rather than as silence until it
    // catches up.
    const qint64 gap = lastSent_ ? lastSent_->msecsTo(now) : -1;
    if (gap >= 0 && gap < std::chrono::milliseconds(kMinimumGap).count()) {
        return false;
    }
    lastSent_ = now;
    sink_->notify(message.summary, message.body);
    return true;
}

} // namespace lumora
