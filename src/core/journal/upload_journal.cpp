#include "core/journal/upload_journal.h"

#include "core/journal/journal_store.h"
#include "platform/identifiers.h"

#include <QDataStream>
#include <QDir>
#include <QPromise>
#include <QUuid>

#include <memory>
#include <utility>
#include <vector>

namespace lumora {

namespace {

// Folder by folder: its key, its number of files, then name, size and time of each.
QByteArray snapshotBytes(const KnownFiles& files)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint32(files.size());
    for (auto folder = files.cbegin(); folder != files.cend(); ++folder) {
        out << folder.key() << quint32(folder->size());
        for (auto file = folder->cbegin(); file != folder->cend(); ++file) {
            out << file.key() << qint64(file->sizeBytes) << qint64(file->modifiedMs);
        }
    }
    return bytes;
}

std::optional<KnownFiles> knownFilesFrom(const QByteArray& bytes)
{
    QDataStream in(bytes);
    KnownFiles files;
    quint32 folders = 0;
    in >> folders;
    for (quint32 i = 0; i < folders && in.status() == QDataStream::Ok; ++i) {
        QByteArray key;
        quint32 count = 0;
        in >> key >> count;
        FolderFiles& folder = files[key];
        for (quint32 j = 0; j < count && in.status() == QDataStream::Ok; ++j) {
            QByteArray name;
            qint64 size = 0;
            qint64 modified = 0;
            in >> name >> size >> modified;
            folder.insert(name, FileStamp{size, modified});
        }
    }
    // A damaged snapshot is no snapshot: the start then takes a baseline as without one.
    if (in.status() != QDataStream::Ok) {
        return std::nullopt;
    }
    return files;
}

} // namespace

// The journal thread's side: owns the store, and with it the connection.
class JournalWorker : public QObject {
    Q_OBJECT
public:
    JournalStore store{QStringLiteral("lumora-journal-") + QUuid::createUuid().toString(QUuid::WithoutBraces)};

Q_SIGNALS:
    void writeFailed(const QString& detail);
};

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
    postPending();
    JournalWorker* worker = worker_;
    // Blocking: the connection must be closed on its own thread, after the last write.
    QMetaObject::invokeMethod(worker, [worker] { worker->store.close(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete worker_;
}

QString UploadJournal::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories must be absolute; a relative value is ignored.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return base + QLatin1Char('/') + ids::kApplicationName + QStringLiteral("/journal.sqlite");
}

void UploadJournal::open()
{
    if (openRequested_) {
        return;
    }
    openRequested_ = true;
    JournalWorker* worker = worker_;
    // `this` outlives the call on the journal's thread: the destructor waits for that
    // thread's queue to drain. A reply posted after the journal is gone is dropped.
    QMetaObject::invokeMethod(worker, [this, worker, path = path_] {
        const JournalContents contents = worker->store.open(path);
        QMetaObject::invokeMethod(this, [this, contents] { onOpened(contents); }, Qt::QueuedConnection);
    });
}

void UploadJournal::onOpened(const JournalContents& contents)
{
    opened_ = true;
    persistent_ = contents.persistent;
    entriesAtOpen_ = contents.entries;
    if (contents.error) {
        error_ = contents.error;
    }
    for (const JournalEntry& entry : contents.entries) {
        nextOrder_ = std::max(nextOrder_, entry.order + 1);
    }
    Q_EMIT opened();
}

void UploadJournal::setContext(JournalContext context)
{
    context_ = std::move(context);
}

void UploadJournal::recordItem(const UploadQueueItem& item, const QString& formerId)
{
    Known known{context_, 0};
    if (!formerId.isEmpty() && formerId != item.id) {
        // The same item under a newer version: same place in the order, same watching.
        if (const auto former = known_.constFind(formerId); former != known_.cend()) {
            known = *former;
        }
        remove(formerId);
    }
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
    if (!pending_.contains(item.id)) {
        pendingOrder_.append(item.id);
    }
    pending_.insert(item.id, JournalEntry{item, known.context, known.order});
    schedule();
}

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
    pending_.insert(id, std::nullopt);
    schedule();
}

void UploadJournal::discard(const std::vector<QString>& ids)
{
    for (const QString& id : ids) {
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
    QMetaObject::invokeMethod(this, &UploadJournal::postPending, Qt::QueuedConnection);
}

void UploadJournal::postPending()
{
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

void UploadJournal::keepKnownFiles(const QByteArray& folder, const KnownFiles& files)
{
    JournalWorker* worker = worker_;
    // The copy is shared, not made: the scanner replaces its table rather than changing it.
    QMetaObject::invokeMethod(worker, [worker, folder, files] {
        if (const std::optional<QString> failure = worker->store.saveSnapshot(folder, snapshotBytes(files))) {
            Q_EMIT worker->writeFailed(*failure);
        }
    });
}

void UploadJournal::forgetKnownFiles(const QByteArray& folder)
{
    JournalWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, folder] {
        if (const std::optional<QString> failure = worker->store.removeSnapshot(folder)) {
            Q_EMIT worker->writeFailed(*failure);
        }
    });
}

QFuture<std::optional<KnownFiles>> UploadJournal::knownFiles(const QByteArray& folder)
{
    auto promise = std::make_shared<QPromise<std::optional<KnownFiles>>>();
    QFuture<std::optional<KnownFiles>> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(worker_, [worker = worker_, promise, folder] {
        const std::optional<QByteArray> bytes = worker->store.snapshot(folder);
        promise->addResult(bytes ? knownFilesFrom(*bytes) : std::nullopt);
        promise->finish();
    });
    return future;
}

QFuture<void> UploadJournal::flush()
{
    postPending();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(worker_, [promise] { promise->finish(); });
    return future;
}

void UploadJournal::onWriteFailed(const QString& detail)
{
    error_ = JournalError{JournalError::Kind::writeFailed, path_, {}, detail};
    Q_EMIT failed();
}

} // namespace lumora

#include "upload_journal.moc"
