/*
 * Keeps track of upload items on its own thread and has a worker on a second thread write them to
 * the store. Changes to items gather in pending_ and go over as one batch when the event loop next
 * runs; known_ remembers the context and order of each live item. Calls to the worker pass through
 * its event queue, so they run in the order they were posted, and a read sees the writes posted
 * before it. Contents and failures come back as queued calls on this object's thread. open() has
 * to be called for the store to be opened, and opened() tells when its contents have arrived.
 */
#include "core/journal/upload_journal.h"

#include "core/journal/journal_store.h"
#include "platform/identifiers.h"
#include "platform/state_folder.h"

#include <QDataStream>
#include <QDir>
#include <QPromise>
#include <QUuid>

#include <memory>
#include <utility>
#include <vector>

namespace lumora {

namespace {

// Layout: version byte 1, the recursive flag, the extensions, the link id. scopeFrom() reads the
// same fields in the same order, so the two change together, with a new version number.
QByteArray scopeBytes(const KnownFilesScope& scope)
{
    QStringList extensions(scope.coverage.extensions.cbegin(), scope.coverage.extensions.cend());
    // A set has no fixed order. The store compares these bytes to see whether the scope changed,
    // so {jpg, png} must give the same bytes each time.
    extensions.sort();
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint8(1) << scope.coverage.recursive << extensions << scope.linkId;
    return bytes;
}

std::optional<KnownFilesScope> scopeFrom(const QByteArray& bytes)
{
    QDataStream in(bytes);
    quint8 version = 0;
    KnownFilesScope scope;
    QStringList extensions;
    in >> version >> scope.coverage.recursive >> extensions >> scope.linkId;
    // Bytes that end early or carry another version count as no scope at all, not as a partly
    // filled one.
    if (in.status() != QDataStream::Ok || version != 1) {
        return std::nullopt;
    }
    scope.coverage.extensions = QSet<QString>(extensions.cbegin(), extensions.cend());
    return scope;
}

} // namespace

// The journal thread's side: owns the store, and with it the connection.
class JournalWorker : public QObject {
    Q_OBJECT
public:
    // The random part gives each journal a connection name of its own; Qt replaces a connection
    // when another is added under the same name.
    JournalStore store{QStringLiteral("lumora-journal-") + QUuid::createUuid().toString(QUuid::WithoutBraces)};

Q_SIGNALS:
    // Emitted on the journal's thread.
    void writeFailed(const QString& detail);
};

// The worker gets no parent, because an object with a parent cannot be moved to another thread.
// The destructor deletes it.
UploadJournal::UploadJournal(QString path, QObject* parent)
    : QObject(parent)
    , path_(std::move(path))
    , worker_(new JournalWorker)
{
    thread_.setObjectName(QStringLiteral("upload journal"));
    worker_->moveToThread(&thread_);
    connect(worker_, &JournalWorker::writeFailed, this, &UploadJournal::onWriteFailed, Qt::QueuedConnection);
    thread_.start();
}

UploadJournal::~UploadJournal()
{
    // Puts the last changes in the queue ahead of the close below.
    postPending();
    JournalWorker* worker = worker_;
    // Blocking: the connection must be closed on its own thread, after the last write.
    QMetaObject::invokeMethod(worker, [worker] { worker->store.close(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    // Safe to delete from here only because the thread has ended and no call can still be running
    // on the worker.
    delete worker_;
}

QString UploadJournal::defaultPath()
{
    return applicationStateFolder() + QStringLiteral("/journal.sqlite");
}

void UploadJournal::open()
{
    // A second call does nothing, even while the first is still under way.
    if (openRequested_) {
        return;
    }
    openRequested_ = true;
    JournalWorker* worker = worker_;
    // `this` outlives the call on the journal's thread: the destructor waits for that
    // thread's queue to drain. A reply posted after the journal is gone is dropped.
    QMetaObject::invokeMethod(worker, [this, worker, path = path_] {
        const JournalContents contents = worker->store.open(path);
        // The contents are copied into the reply, so the two threads share no state of the worker.
        QMetaObject::invokeMethod(this, [this, contents] { onOpened(contents); }, Qt::QueuedConnection);
    });
}

void UploadJournal::onOpened(const JournalContents& contents)
{
    opened_ = true;
    persistent_ = contents.persistent;
    entriesAtOpen_ = contents.entries;
    // An open without an error leaves an earlier one standing.
    if (contents.error) {
        error_ = contents.error;
    }
    for (const JournalEntry& entry : contents.entries) {
        // New items must sort after the stored ones: with stored orders 3 and 7, the next is 8.
        // The maximum keeps a counter that is already higher.
        nextOrder_ = std::max(nextOrder_, entry.order + 1);
    }
    Q_EMIT opened();
}

// Applies to items recorded from now on; those already known keep their context. retarget() is the
// call that changes them too.
void UploadJournal::setContext(JournalContext context)
{
    context_ = std::move(context);
}

// Moves the known items of the same watched folder to the new context, in memory and in the file.
// Items of other folders are left as they are.
void UploadJournal::retarget(JournalContext context)
{
    context_ = context;
    std::vector<QString> ids;
    for (auto it = known_.begin(); it != known_.end(); ++it) {
        if (it->context.watchedFolder == context.watchedFolder && it->context != context) {
            it->context = context;
            ids.push_back(it.key());
        }
    }
    for (std::optional<JournalEntry>& entry : pending_) {
        // An empty entry is a deletion and has no context to change.
        if (entry && entry->context.watchedFolder == context.watchedFolder) {
            entry->context = context;
        }
    }
    if (ids.empty()) {
        return;
    }
    // Posted before the retarget, so items that were still waiting have their rows by the time the
    // ids are looked up.
    postPending();
    JournalWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, ids = std::move(ids), context = std::move(context)] {
        if (const std::optional<QString> failure = worker->store.retarget(ids, context)) {
            Q_EMIT worker->writeFailed(*failure);
        }
    });
}

void UploadJournal::recordItem(const UploadQueueItem& item, const QString& formerId)
{
    // Order 0 means that none has been given yet.
    Known known{context_, 0};
    if (!formerId.isEmpty() && formerId != item.id) {
        // The same item under a newer version: same place in the order, same watching.
        if (const auto former = known_.constFind(formerId); former != known_.cend()) {
            // Copied before remove() below, which takes the former id out of known_. If "a" had
            // order 5, "b" goes on with 5 and draws no new number.
            known = *former;
        }
        remove(formerId);
    }
    // A finished item needs no row. This comes after the former id was handled, so a finished item
    // under a new id leaves neither row behind.
    if (item.status == UploadStatus::done) {
        remove(item.id);
        return;
    }
    if (const auto existing = known_.constFind(item.id); existing != known_.cend()) {
        known = *existing;
    } else if (known.order == 0) {
        known.order = nextOrder_++;
    }
    known_.insert(item.id, known);
    // Each id is listed once, at the place of its first change. An item recorded three times
    // before the batch goes out is written once, in its latest state.
    if (!pending_.contains(item.id)) {
        pendingOrder_.append(item.id);
    }
    pending_.insert(item.id, JournalEntry{item, known.context, known.order});
    schedule();
}

// Takes over an entry with its own context and order, which a later recordItem() of the same id
// then keeps. Nothing is queued for writing.
void UploadJournal::adopt(const JournalEntry& entry)
{
    known_.insert(entry.item.id, Known{entry.context, entry.order});
    nextOrder_ = std::max(nextOrder_, entry.order + 1);
}

void UploadJournal::remove(const QString& id)
{
    known_.remove(id);
    if (!pending_.contains(id)) {
        pendingOrder_.append(id);
    }
    // An absent value stands for a deletion and replaces a write still waiting for this id. It is
    // queued for unknown ids too, which discard() relies on to delete rows nobody adopted.
    pending_.insert(id, std::nullopt);
    schedule();
}

void UploadJournal::discard(const std::vector<QString>& ids)
{
    for (const QString& id : ids) {
        // An id that was adopted or recorded in the meantime is in use again, and its row stays.
        if (!known_.contains(id)) {
            remove(id);
        }
    }
}

void UploadJournal::schedule()
{
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    // Queued, so that changes made in one go, such as 200 photos added in a loop, reach the store
    // as one transaction.
    QMetaObject::invokeMethod(this, &UploadJournal::postPending, Qt::QueuedConnection);
}

void UploadJournal::postPending()
{
    // Reset before the early return, so that the next change schedules a new batch. When flush(),
    // retarget() or the destructor got here first, the queued call finds nothing pending and
    // returns.
    scheduled_ = false;
    if (pendingOrder_.isEmpty()) {
        return;
    }
    std::vector<JournalChange> changes;
    changes.reserve(pendingOrder_.size());
    for (const QString& id : std::as_const(pendingOrder_)) {
        changes.push_back(JournalChange{id, pending_.value(id)});
    }
    pending_.clear();
    pendingOrder_.clear();
    JournalWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, changes = std::move(changes)] {
        if (const std::optional<QString> failure = worker->store.apply(changes)) {
            Q_EMIT worker->writeFailed(*failure);
        }
    });
}

// Posted at once, not gathered like the items. The scope is turned into bytes here, on the
// caller's thread.
void UploadJournal::keepKnownFiles(const QByteArray& folder, const KnownFiles& files, const KnownFilesScope& scope)
{
    JournalWorker* worker = worker_;
    // The copy is shared, not made: the scanner replaces its table rather than changing it.
    QMetaObject::invokeMethod(worker, [worker, folder, files, scope = scopeBytes(scope)] {
        if (const std::optional<QString> failure = worker->store.saveKnownFiles(folder, files, scope)) {
            Q_EMIT worker->writeFailed(*failure);
        }
    });
}

// Runs in turn with keepKnownFiles(): a list posted earlier is removed, one posted later is kept.
void UploadJournal::forgetKnownFiles(const QByteArray& folder)
{
    JournalWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, folder] {
        if (const std::optional<QString> failure = worker->store.removeKnownFiles(folder)) {
            Q_EMIT worker->writeFailed(*failure);
        }
    });
}

QFuture<std::optional<KnownFiles>> UploadJournal::knownFiles(const QByteArray& folder)
{
    // A QPromise cannot be copied; the shared pointer lets the posted call hold it and be copied
    // freely.
    auto promise = std::make_shared<QPromise<std::optional<KnownFiles>>>();
    QFuture<std::optional<KnownFiles>> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(worker_, [worker = worker_, promise, folder] {
        // The result is set on the journal's thread, so a continuation attached without a context
        // object may run there too.
        promise->addResult(worker->store.knownFiles(folder));
        promise->finish();
    });
    return future;
}

QFuture<std::optional<KnownFilesScope>> UploadJournal::knownFilesScope(const QByteArray& folder)
{
    auto promise = std::make_shared<QPromise<std::optional<KnownFilesScope>>>();
    QFuture<std::optional<KnownFilesScope>> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(worker_, [worker = worker_, promise, folder] {
        const std::optional<QByteArray> bytes = worker->store.knownFilesScope(folder);
        // A scope that cannot be decoded gives the same answer as one that was not recorded.
        promise->addResult(bytes ? scopeFrom(*bytes) : std::nullopt);
        promise->finish();
    });
    return future;
}

// The future finishes once the calls posted before it have run. It does not say that they
// succeeded: a failed write is reported through failed().
QFuture<void> UploadJournal::flush()
{
    postPending();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // An otherwise empty call at the end of the queue; its turn comes after the writes ahead of
    // it.
    QMetaObject::invokeMethod(worker_, [promise] { promise->finish(); });
    return future;
}

void UploadJournal::onWriteFailed(const QString& detail)
{
    // Holds the latest failure only; each one replaces the error before it.
    error_ = JournalError{ErrorKind::journalWriteFailed, path_, {}, detail};
    Q_EMIT failed();
}

} // namespace lumora

#include "upload_journal.moc"
