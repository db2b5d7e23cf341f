/*
 * Gathers upload lines on the window thread and hands them to a worker thread that owns the SQLite
 * store, so recording does not wait for the disk. Recorded lines and forgotten items collect in
 * two pending lists, which postPending() moves into one call queued to the worker. Pages and
 * flushes post those lists first and queue up behind them, so they see what was recorded before.
 * Results come back through futures, and through signals queued to this object's thread.
 */
#include "core/history/upload_history.h"

#include "core/history/history_store.h"
#include "platform/clock.h"
#include "platform/identifiers.h"
#include "platform/state_folder.h"

#include <QDateTime>
#include <QDir>
#include <QPromise>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace lumora {

// The history thread's side: owns the store, and with it the connection.
class HistoryWorker : public QObject {
    Q_OBJECT
public:
    HistoryStore store{QStringLiteral("lumora-history-") + QUuid::createUuid().toString(QUuid::WithoutBraces)};

Q_SIGNALS:
    void written();
    void failed(const QString& problem);
};

UploadHistory::UploadHistory(QString path, std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent)
    , worker_(new HistoryWorker)
{
    thread_.setObjectName(QStringLiteral("upload history"));
    worker_->moveToThread(&thread_);
    connect(worker_, &HistoryWorker::written, this, &UploadHistory::changed, Qt::QueuedConnection);
    connect(
        worker_, &HistoryWorker::failed, this, [this](const QString& problem) { problem_ = problem; },
        Qt::QueuedConnection);
    thread_.start();
    // Without a path the thread still runs but the store stays closed, so batches are dropped and
    // pages come back empty.
    if (path.isEmpty()) {
        return;
    }
    HistoryWorker* worker = worker_;
    const QDateTime now = clock ? clock->now() : QDateTime::currentDateTime();
    QMetaObject::invokeMethod(worker, [worker, path, now] {
        if (std::optional<QString> problem = worker->store.open(path)) {
            Q_EMIT worker->failed(*problem);
            return;
        }
        worker->store.trim(now);
    });
}

UploadHistory::~UploadHistory()
{
    postPending();
    HistoryWorker* worker = worker_;
    // Waits until the worker has run everything queued earlier, the last batch included, then
    // closes the connection on the thread that made it. The thread must still be running here, or
    // the wait would not end.
    QMetaObject::invokeMethod(worker, [worker] { worker->store.close(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete worker_;
}

QString UploadHistory::defaultPath()
{
    return applicationStateFolder() + QStringLiteral("/history.sqlite");
}

void UploadHistory::record(HistoryEntry entry)
{
    pendingLines_.push_back(std::move(entry));
    schedule();
}

void UploadHistory::forgetFailed(const QString& itemId)
{
    // A line recorded in this turn is written first, then forgotten: order is kept.
    postPending();
    pendingForget_.push_back(itemId);
    schedule();
}

void UploadHistory::schedule()
{
    // The flag allows one timer per turn: ten record() calls in a row become one batch.
    if (!scheduled_) {
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] { postPending(); });
    }
}

void UploadHistory::postPending()
{
    // After a direct call the timer may still be due; it then finds both lists empty and returns.
    scheduled_ = false;
    if (pendingLines_.empty() && pendingForget_.empty()) {
        return;
    }
    HistoryWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, lines = std::move(pendingLines_), forget = std::move(pendingForget_)] {
        if (!worker->store.isOpen()) {
            return;
        }
        std::optional<QString> problem = lines.empty() ? std::nullopt : worker->store.add(lines);
        if (!problem && !forget.empty()) {
            problem = worker->store.forgetFailed(forget);
        }
        if (problem) {
            Q_EMIT worker->failed(*problem);
        } else {
            Q_EMIT worker->written();
        }
    });
    pendingLines_.clear();
    pendingForget_.clear();
}

QFuture<HistorySlice> UploadHistory::page(QString search, int limit, int offset)
{
    postPending();
    auto promise = std::make_shared<QPromise<HistorySlice>>();
    QFuture<HistorySlice> future = promise->future();
    promise->start();
    HistoryWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, promise, search, limit, offset] {
        HistorySlice page;
        if (worker->store.isOpen()) {
            page.lines = worker->store.lines(search, limit, offset);
            page.days = worker->store.days(search);
            // The days cover every match while the lines stop at `limit`: days of 30 and 40 give a
            // total of 70 even with a limit of 50.
            for (const HistoryDay& day : page.days) {
                page.total += day.count;
            }
        }
        promise->addResult(std::move(page));
        promise->finish();
    });
    return future;
}

QFuture<void> UploadHistory::flush()
{
    postPending();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // Calls queued to the worker run in order, so the promise finishes after the batch posted
    // above.
    QMetaObject::invokeMethod(worker_, [promise] { promise->finish(); });
    return future;
}

} // namespace lumora

#include "upload_history.moc"
