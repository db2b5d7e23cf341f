#include "core/journal/journal_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <utility>

namespace lumora {

namespace {

const QString kDriver = QStringLiteral("QSQLITE");

// SQLite's primary result codes, as the Qt driver reports them.
enum SqliteCode { sqlError = 1, perm = 3, busy = 5, locked = 6, readOnly = 8, ioError = 10, corrupt = 11, cantOpen = 14, notADb = 26 };

const char* const kCreateItems = R"(
CREATE TABLE items (
  id TEXT PRIMARY KEY NOT NULL,
  ord INTEGER NOT NULL,
  native_path BLOB NOT NULL,
  watched_folder BLOB NOT NULL,
  path TEXT NOT NULL,
  file_name TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  modified_ms INTEGER NOT NULL,
  status INTEGER NOT NULL,
  attempts INTEGER NOT NULL,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  next_retry_at_ms INTEGER,
  last_error TEXT,
  context_folder BLOB NOT NULL,
  context_folder_text TEXT NOT NULL,
  link_id TEXT NOT NULL,
  album_id TEXT
))";

const char* const kCreateSnapshots = R"(
CREATE TABLE scan_snapshots (
  folder BLOB PRIMARY KEY NOT NULL,
  files BLOB NOT NULL
))";

// An item's last error as a value (schema 3); last_error keeps its detail, and a row
// from before (no kind) reads back from its text.
const char* const kAddErrorColumns[] = {"ALTER TABLE items ADD COLUMN last_error_kind TEXT",
                                        "ALTER TABLE items ADD COLUMN last_error_path TEXT",
                                        "ALTER TABLE items ADD COLUMN last_error_code INTEGER"};

// The columns every schema from 1 on has; then those of the error value.
const char* const kColumns = "id, ord, native_path, watched_folder, path, file_name, size_bytes, modified_ms, status, "
                             "attempts, created_at_ms, updated_at_ms, next_retry_at_ms, last_error, context_folder, "
                             "context_folder_text, link_id, album_id";

// Qt's driver binds a null QString or QByteArray as SQL NULL; an empty one is a value.
QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

QVariant blob(const QByteArray& value)
{
    return value.isNull() ? QVariant(QByteArray("", 0)) : QVariant(value);
}

QVariant optionalText(const std::optional<QString>& value)
{
    return value ? text(*value) : QVariant(QMetaType(QMetaType::QString));
}

QVariant optionalTime(const std::optional<QDateTime>& value)
{
    return value ? QVariant(qlonglong(value->toMSecsSinceEpoch())) : QVariant(QMetaType(QMetaType::LongLong));
}

const char* const kAllColumns = "id, ord, native_path, watched_folder, path, file_name, size_bytes, modified_ms, "
                                "status, attempts, created_at_ms, updated_at_ms, next_retry_at_ms, last_error, "
                                "context_folder, context_folder_text, link_id, album_id, last_error_kind, "
                                "last_error_path, last_error_code";

QDateTime timeFrom(const QVariant& value)
{
    return QDateTime::fromMSecsSinceEpoch(value.toLongLong());
}

std::optional<QString> optionalTextFrom(const QVariant& value)
{
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.toString().isNull() ? QString(QLatin1String("")) : value.toString();
}

QVariant errorDetail(const std::optional<AppError>& error)
{
    return error ? text(error->detail) : QVariant(QMetaType(QMetaType::QString));
}

QVariant errorKind(const std::optional<AppError>& error)
{
    return error ? text(errorKindName(error->kind)) : QVariant(QMetaType(QMetaType::QString));
}

QVariant errorPath(const std::optional<AppError>& error)
{
    return error ? text(error->path) : QVariant(QMetaType(QMetaType::QString));
}

QVariant errorCode(const std::optional<AppError>& error)
{
    return error ? QVariant(error->code) : QVariant(QMetaType(QMetaType::Int));
}

// A row written before errors had a kind holds the text alone: the two texts the
// pipeline records are known again, anything else stays the text it was.
AppError errorFromText(const QString& text)
{
    if (text == QLatin1String("File not ready (timeout).")) {
        return AppError{ErrorKind::fileNotReady, {}, {}, 0, false};
    }
    if (text == QLatin1String("confirmUpload returned false.")) {
        return AppError{ErrorKind::notConfirmed, {}, {}, 0, false};
    }
    return AppError{ErrorKind::other, text, {}, 0, false};
}

std::optional<AppError> errorFrom(const QVariant& detail, const QVariant& kind, const QVariant& path,
                                  const QVariant& code)
{
    if (detail.isNull() && kind.isNull()) {
        return std::nullopt;
    }
    const std::optional<ErrorKind> known = kind.isNull() ? std::nullopt : errorKindFromName(kind.toString());
    if (!known) {
        return errorFromText(detail.toString());
    }
    return AppError{*known, detail.toString(), path.toString(), code.toInt(), false};
}

int codeOf(const QSqlError& error)
{
    return error.nativeErrorCode().toInt();
}

bool validStatus(int status)
{
    return status >= int(UploadStatus::queued) && status <= int(UploadStatus::failed);
}

} // namespace

QString JournalError::text() const
{
    switch (kind) {
    case Kind::corrupt:
        if (movedTo.isEmpty()) {
            return QStringLiteral("The upload journal %1 could not be read. This session keeps its uploads in memory only.")
                .arg(path);
        }
        return QStringLiteral("The upload journal %1 could not be read. It was moved to %2 and a new one was started; "
                              "the uploads it held are not restored.")
            .arg(path, movedTo);
    case Kind::locked:
        return QStringLiteral("The upload journal %1 is in use by another program (is the app running twice?). This "
                              "session keeps its uploads in memory only.")
            .arg(path);
    case Kind::unwritable:
        return QStringLiteral("The upload journal %1 cannot be written. This session keeps its uploads in memory only.")
            .arg(path);
    case Kind::tooNew:
        return QStringLiteral("The upload journal %1 was written by a newer version of the app. It was left as it is; "
                              "this session keeps its uploads in memory only.")
            .arg(path);
    case Kind::writeFailed:
        break;
    }
    return QStringLiteral("Writing the upload journal %1 failed (%2). Uploads go on, but they may not survive a restart.")
        .arg(path, detail);
}

JournalStore::JournalStore(QString connectionName)
    : connectionName_(std::move(connectionName))
{
}

JournalStore::~JournalStore()
{
    close();
}

void JournalStore::close()
{
    if (QSqlDatabase::contains(connectionName_)) {
        {
            QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName_);
    }
    open_ = false;
}

JournalContents JournalStore::open(const QString& path)
{
    close();
    JournalContents contents;
    auto failure = [&](JournalError::Kind kind, QString detail, QString movedTo = {}) {
        contents.error = JournalError{kind, path, std::move(movedTo), std::move(detail)};
    };
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        failure(JournalError::Kind::unwritable, QStringLiteral("its folder cannot be made"));
        return contents;
    }
    Attempt attempt = tryOpen(path);
    if (attempt.outcome == Outcome::notADatabase) {
        const QString movedTo = moveAside(path);
        failure(JournalError::Kind::corrupt, attempt.detail, movedTo);
        if (movedTo.isEmpty()) {
            return contents;
        }
        // Nothing of the unreadable file is lost (it sits beside), and this session's
        // uploads are kept from now on.
        attempt = tryOpen(path);
        if (attempt.outcome != Outcome::ok) {
            return contents;
        }
    }
    switch (attempt.outcome) {
    case Outcome::ok:
        contents.entries = std::move(attempt.entries);
        contents.persistent = true;
        open_ = true;
        break;
    case Outcome::busy:
        failure(JournalError::Kind::locked, attempt.detail);
        break;
    case Outcome::cannotWrite:
        failure(JournalError::Kind::unwritable, attempt.detail);
        break;
    case Outcome::tooNew:
        failure(JournalError::Kind::tooNew, attempt.detail);
        break;
    case Outcome::notADatabase:
        break;
    }
    return contents;
}

JournalStore::Attempt JournalStore::tryOpen(const QString& path)
{
    Attempt attempt;
    auto fail = [&](const QSqlError& error) {
        attempt.detail = error.databaseText().isEmpty() ? error.text() : error.databaseText();
        switch (codeOf(error)) {
        case busy:
        case locked:
            attempt.outcome = Outcome::busy;
            break;
        case corrupt:
        case notADb:
        case sqlError: // a schema that is not ours: a missing table or column
            attempt.outcome = Outcome::notADatabase;
            break;
        case perm:
        case readOnly:
        case ioError:
        case cantOpen:
        default:
            attempt.outcome = Outcome::cannotWrite;
            break;
        }
    };
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, connectionName_);
        db.setDatabaseName(path);
        // Long enough to ride out a checkpoint of another connection, short enough
        // that a second running copy of the app is reported at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=300"));
        if (!db.open()) {
            fail(db.lastError());
        } else {
            QSqlQuery query(db);
            auto run = [&](const QString& statement) {
                if (query.exec(statement)) {
                    return true;
                }
                fail(query.lastError());
                return false;
            };
            auto readVersion = [&]() -> std::optional<int> {
                if (!run(QStringLiteral("PRAGMA user_version")) || !query.next()) {
                    if (attempt.outcome == Outcome::ok) {
                        attempt.outcome = Outcome::notADatabase;
                    }
                    return std::nullopt;
                }
                return query.value(0).toInt();
            };
            const std::optional<int> version = readVersion();
            // Looked at before anything is written: a file that is not ours is moved
            // aside exactly as it was.
            auto isOurs = [&](int fileVersion) {
                if (fileVersion < 1) {
                    if (run(QStringLiteral("SELECT count(*) FROM sqlite_master")) && query.next()
                        && query.value(0).toInt() == 0) {
                        return true;
                    }
                } else if (run(QStringLiteral("SELECT %1 FROM items LIMIT 0").arg(QLatin1String(kColumns)))
                           && run(QStringLiteral("PRAGMA quick_check")) && query.next()
                           && query.value(0).toString() == QLatin1String("ok")) {
                    return true;
                }
                if (attempt.outcome == Outcome::ok) {
                    attempt.outcome = Outcome::notADatabase;
                    attempt.detail = query.isValid() ? query.value(0).toString() : QStringLiteral("not an upload journal");
                }
                return false;
            };
            if (version && *version > kSchemaVersion) {
                attempt.outcome = Outcome::tooNew;
                attempt.detail = QStringLiteral("schema version %1, this version reads up to %2")
                                     .arg(*version)
                                     .arg(kSchemaVersion);
            } else if (version && isOurs(*version) && run(QStringLiteral("PRAGMA journal_mode=WAL"))
                       && run(QStringLiteral("PRAGMA synchronous=NORMAL"))
                       && run(QStringLiteral("BEGIN IMMEDIATE"))) {
                readVersion(); // again, now that no other writer can migrate meanwhile
                const int current = query.isValid() ? query.value(0).toInt() : -1;
                bool ok = attempt.outcome == Outcome::ok;
                // One step per schema version; a file of version n runs the steps after n.
                if (ok && current < 1) {
                    ok = run(QString::fromLatin1(kCreateItems)) && run(QStringLiteral("PRAGMA user_version=1"));
                }
                if (ok && current < 2) {
                    ok = run(QString::fromLatin1(kCreateSnapshots)) && run(QStringLiteral("PRAGMA user_version=2"));
                }
                for (const char* statement : kAddErrorColumns) {
                    ok = ok && (current >= 3 || run(QString::fromLatin1(statement)));
                }
                if (ok && current < 3) {
                    ok = run(QStringLiteral("PRAGMA user_version=3"));
                }
                if (ok && current > kSchemaVersion) {
                    attempt.outcome = Outcome::tooNew;
                    ok = false;
                }
                if (ok && run(QStringLiteral("SELECT %1 FROM items ORDER BY ord").arg(QLatin1String(kAllColumns)))) {
                    while (query.next()) {
                        JournalEntry entry;
                        UploadQueueItem& item = entry.item;
                        item.id = query.value(0).toString();
                        entry.order = query.value(1).toLongLong();
                        item.nativePath = query.value(2).toByteArray();
                        item.watchedFolder = query.value(3).toByteArray();
                        item.path = query.value(4).toString();
                        item.fileName = query.value(5).toString();
                        item.mediaType = mediaTypeForFileName(item.fileName);
                        item.sizeBytes = query.value(6).toLongLong();
                        item.modifiedMs = query.value(7).toLongLong();
                        const int status = query.value(8).toInt();
                        if (!validStatus(status)) {
                            attempt.outcome = Outcome::notADatabase;
                            attempt.detail = QStringLiteral("an item with an unknown state");
                            break;
                        }
                        item.status = UploadStatus(status);
                        item.attempts = query.value(9).toLongLong();
                        item.createdAt = timeFrom(query.value(10));
                        item.updatedAt = timeFrom(query.value(11));
                        if (!query.value(12).isNull()) {
                            item.nextRetryAt = timeFrom(query.value(12));
                        }
                        item.lastError = errorFrom(query.value(13), query.value(18), query.value(19),
                                                   query.value(20));
                        entry.context.watchedFolder = query.value(14).toByteArray();
                        entry.context.folderText = query.value(15).toString();
                        entry.context.linkId = query.value(16).toString();
                        entry.context.albumId = optionalTextFrom(query.value(17));
                        attempt.entries.push_back(std::move(entry));
                    }
                    ok = attempt.outcome == Outcome::ok && !query.lastError().isValid();
                    if (!ok && attempt.outcome == Outcome::ok) {
                        fail(query.lastError());
                    }
                } else if (ok && attempt.outcome == Outcome::ok) {
                    attempt.outcome = Outcome::notADatabase;
                }
                if (attempt.outcome == Outcome::ok) {
                    if (!run(QStringLiteral("COMMIT"))) {
                        query.exec(QStringLiteral("ROLLBACK"));
                    }
                } else {
                    query.exec(QStringLiteral("ROLLBACK"));
                }
            }
        }
        if (attempt.outcome != Outcome::ok) {
            db.close();
        }
    }
    if (attempt.outcome != Outcome::ok) {
        QSqlDatabase::removeDatabase(connectionName_);
        attempt.entries.clear();
    }
    return attempt;
}

QString JournalStore::moveAside(const QString& path) const
{
    const QString suffix = QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + suffix;
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = path + suffix + QStringLiteral("-%1").arg(n);
    }
    if (!QFile::rename(path, target)) {
        return {};
    }
    // The write-ahead log belongs to the file it was written for.
    for (const char* side : {"-wal", "-shm"}) {
        const QString from = path + QLatin1String(side);
        if (QFileInfo::exists(from)) {
            QFile::rename(from, target + QLatin1String(side));
        }
    }
    return target;
}

std::optional<QString> JournalStore::apply(const std::vector<JournalChange>& changes)
{
    if (!open_ || changes.empty()) {
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    auto failure = [&](const QSqlError& error) -> std::optional<QString> {
        query.exec(QStringLiteral("ROLLBACK"));
        return error.databaseText().isEmpty() ? error.text() : error.databaseText();
    };
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return failure(query.lastError());
    }
    QSqlQuery upsert(db);
    upsert.prepare(QStringLiteral("INSERT OR REPLACE INTO items (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                  "?, ?, ?, ?, ?, ?, ?)")
                       .arg(QLatin1String(kAllColumns)));
    QSqlQuery erase(db);
    erase.prepare(QStringLiteral("DELETE FROM items WHERE id = ?"));
    for (const JournalChange& change : changes) {
        if (!change.entry) {
            erase.bindValue(0, change.id);
            if (!erase.exec()) {
                return failure(erase.lastError());
            }
            continue;
        }
        const UploadQueueItem& item = change.entry->item;
        const JournalContext& context = change.entry->context;
        const QVariantList values{text(item.id),
                                  qlonglong(change.entry->order),
                                  blob(item.nativePath),
                                  blob(item.watchedFolder),
                                  text(item.path),
                                  text(item.fileName),
                                  qlonglong(item.sizeBytes),
                                  qlonglong(item.modifiedMs),
                                  int(item.status),
                                  qlonglong(item.attempts),
                                  qlonglong(item.createdAt.toMSecsSinceEpoch()),
                                  qlonglong(item.updatedAt.toMSecsSinceEpoch()),
                                  optionalTime(item.nextRetryAt),
                                  errorDetail(item.lastError),
                                  blob(context.watchedFolder),
                                  text(context.folderText),
                                  text(context.linkId),
                                  optionalText(context.albumId),
                                  errorKind(item.lastError),
                                  errorPath(item.lastError),
                                  errorCode(item.lastError)};
        for (int i = 0; i < values.size(); ++i) {
            upsert.bindValue(i, values[i]);
        }
        if (!upsert.exec()) {
            return failure(upsert.lastError());
        }
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        return failure(query.lastError());
    }
    return std::nullopt;
}

std::optional<QString> JournalStore::saveSnapshot(const QByteArray& folder, const QByteArray& files)
{
    if (!open_) {
        return std::nullopt;
    }
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO scan_snapshots (folder, files) VALUES (?, ?)"));
    query.bindValue(0, blob(folder));
    query.bindValue(1, blob(files));
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        return error.databaseText().isEmpty() ? error.text() : error.databaseText();
    }
    return std::nullopt;
}

std::optional<QByteArray> JournalStore::snapshot(const QByteArray& folder)
{
    if (!open_) {
        return std::nullopt;
    }
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.prepare(QStringLiteral("SELECT files FROM scan_snapshots WHERE folder = ?"));
    query.bindValue(0, blob(folder));
    if (!query.exec() || !query.next()) {
        return std::nullopt;
    }
    return query.value(0).toByteArray();
}

std::optional<QString> JournalStore::removeSnapshot(const QByteArray& folder)
{
    if (!open_) {
        return std::nullopt;
    }
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.prepare(QStringLiteral("DELETE FROM scan_snapshots WHERE folder = ?"));
    query.bindValue(0, blob(folder));
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        return error.databaseText().isEmpty() ? error.text() : error.databaseText();
    }
    return std::nullopt;
}

} // namespace lumora
