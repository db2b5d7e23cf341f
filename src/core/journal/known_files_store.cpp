/*
 * Saves, loads and removes the list of known files of a watched folder, held in two tables. A row
 * of scan_snapshots carries the folder, its scope and possibly the older one-value list; its rowid
 * is the list number that the rows of scan_files refer to. save() finds or makes that row and lets
 * ListWriter write the differences from written_, all in one transaction. load() reads either
 * form, and after reading rows it fills written_ so that the next save can be a small one.
 * written_ has to match the file, so it is set after a commit or a complete read and dropped when
 * a save fails.
 */
#include "core/journal/known_files_store.h"

#include <QDataStream>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <utility>

namespace lumora {

namespace {

// A null QByteArray would be bound as SQL NULL, which the NOT NULL columns refuse and which "="
// never matches. An empty value is therefore bound as a blob of length zero.
QVariant blob(const QByteArray& value)
{
    return value.isNull() ? QVariant(QByteArray("", 0)) : QVariant(value);
}

// Prefers SQLite's own message; the error's general text stands in when the database gave none.
QString wordsOf(const QSqlError& error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// Folder keys below the watched folder are kept relative to it.
QByteArray rootOf(const QByteArray& folder)
{
    // The closing slash keeps siblings apart: with "/photos" the root is "/photos/", which
    // "/photos2/a" does not start with. A folder that already ends in a slash, such as "/", stays
    // as it is.
    return folder.endsWith('/') ? folder : folder + '/';
}

// An earlier version kept the list as one value: folder by folder, its key, its number
// of files, then name, size and time of each.
std::optional<KnownFiles> fromOneValue(const QByteArray& bytes)
{
    // Keys are taken here as they stand, while load() puts the root before the keys of the rows.
    QDataStream in(bytes);
    KnownFiles files;
    quint32 folders = 0;
    in >> folders;
    // The status is checked on each turn because the counts come from the data: a damaged count
    // could otherwise keep the loop running long after the bytes ran out.
    for (quint32 i = 0; i < folders && in.status() == QDataStream::Ok; ++i) {
        QByteArray key;
        quint32 count = 0;
        in >> key >> count;
        // Makes the folder's table even when its count is 0. The reference stays good through the
        // inner loop, which does not touch `files` itself.
        FolderFiles& folder = files[key];
        for (quint32 j = 0; j < count && in.status() == QDataStream::Ok; ++j) {
            QByteArray name;
            qint64 size = 0;
            qint64 modified = 0;
            in >> name >> size >> modified;
            // Only size and time are kept in the file; the other two fields of the stamp start at
            // 0, as they do for rows read by load().
            folder.insert(name, FileStamp{size, modified, 0, 0});
        }
    }
    // A damaged list is no list: the start then takes a baseline as without one.
    if (in.status() != QDataStream::Ok) {
        return std::nullopt;
    }
    return files;
}

// The rows of one list, written in one transaction.
class ListWriter {
public:
    ListWriter(const QSqlDatabase& db, qint64 list, QByteArray root)
        : upsert_(db)
        , erase_(db)
        , eraseFolder_(db)
        , list_(list)
        , root_(std::move(root))
    {
        // Prepared once and run again with new values for each file, so a long list does not parse
        // the same SQL each time. REPLACE covers both a new file and one whose size or time
        // changed.
        upsert_.prepare(QStringLiteral("INSERT OR REPLACE INTO scan_files (list, dir, name, size_bytes, modified_ms) "
                                       "VALUES (?, ?, ?, ?, ?)"));
        erase_.prepare(QStringLiteral("DELETE FROM scan_files WHERE list = ? AND dir = ? AND name = ?"));
        eraseFolder_.prepare(QStringLiteral("DELETE FROM scan_files WHERE list = ? AND dir = ?"));
    }

    // Adds or overwrites one file's row. Like the two methods below it returns false when the
    // statement fails, with the words left in failure_.
    bool put(const QByteArray& folder, const QByteArray& name, const FileStamp& stamp)
    {
        upsert_.bindValue(0, list_);
        upsert_.bindValue(1, blob(relative(folder)));
        upsert_.bindValue(2, blob(name));
        upsert_.bindValue(3, qint64(stamp.sizeBytes));
        upsert_.bindValue(4, qint64(stamp.modifiedMs));
        return run(upsert_);
    }

    bool drop(const QByteArray& folder, const QByteArray& name)
    {
        erase_.bindValue(0, list_);
        erase_.bindValue(1, blob(relative(folder)));
        erase_.bindValue(2, blob(name));
        return run(erase_);
    }

    // Removes the rows of exactly this folder key; folders below it have keys of their own and
    // stay.
    bool dropFolder(const QByteArray& folder)
    {
        eraseFolder_.bindValue(0, list_);
        eraseFolder_.bindValue(1, blob(relative(folder)));
        return run(eraseFolder_);
    }

    // Writes what differs between `before` and `now`. Folders whose table the
    // scanner did not replace are the same and cost nothing.
    bool changes(const KnownFiles& before, const KnownFiles& now)
    {
        for (auto folder = now.cbegin(); folder != now.cend(); ++folder) {
            const auto old = before.constFind(folder.key());
            // Two tables that share their data are equal without looking inside. With 500 folders
            // of which one was replaced, 499 are passed over here and one is compared file by
            // file.
            if (old != before.cend() && old->isSharedWith(*folder)) {
                continue;
            }
            for (auto file = folder->cbegin(); file != folder->cend(); ++file) {
                // A file missing from the old table is compared as size -1, which no real file
                // has, so it counts as changed and is written.
                if (old == before.cend() || old->value(file.key(), FileStamp{-1, 0, 0, 0}) != *file) {
                    if (!put(folder.key(), file.key(), *file)) {
                        return false;
                    }
                }
            }
            // A folder that is new in the list has no older rows to clear away.
            if (old == before.cend()) {
                continue;
            }
            // The second pass looks the other way: files that were in the old table and are gone
            // from the new one. Had the folder gone from {a, b} to {b, c}, the first pass writes c
            // and this one drops a.
            for (auto file = old->cbegin(); file != old->cend(); ++file) {
                if (!folder->contains(file.key()) && !drop(folder.key(), file.key())) {
                    return false;
                }
            }
        }
        // A folder gone as a whole takes one statement, not one for each of its files.
        for (auto folder = before.cbegin(); folder != before.cend(); ++folder) {
            if (!now.contains(folder.key()) && !dropFolder(folder.key())) {
                return false;
            }
        }
        return true;
    }

    // Compared with an empty list, each file is new and gets written. It removes nothing, so the
    // caller has to clear the list's old rows first.
    bool all(const KnownFiles& now)
    {
        return changes({}, now);
    }

    std::optional<QString> failure() const { return failure_; }

private:
    // With the root "/photos/", the key "/photos/2024/" is stored as "2024/" and the root itself
    // as an empty key. load() puts the root back in front, so both must get it from rootOf() with
    // the same folder.
    QByteArray relative(const QByteArray& folder) const
    {
        return folder.startsWith(root_) ? folder.sliced(root_.size()) : folder;
    }

    bool run(QSqlQuery& query)
    {
        if (query.exec()) {
            return true;
        }
        // Copied at once, because the query's error is replaced when the query runs again.
        failure_ = wordsOf(query.lastError());
        return false;
    }

    QSqlQuery upsert_;
    QSqlQuery erase_;
    QSqlQuery eraseFolder_;
    qint64 list_;
    QByteArray root_;
    // Stays absent until a statement of this writer fails; save() uses that to tell whose error to
    // report.
    std::optional<QString> failure_;
};

} // namespace

KnownFilesStore::KnownFilesStore(QString connectionName)
    : connectionName_(std::move(connectionName))
{
}

const char* KnownFilesStore::createStatement()
{
    // The primary key starts with list and then dir, so deleting a whole list or one folder of it
    // is a lookup by the front of the key. WITHOUT ROWID stores the rows in that key itself, with
    // no second index to keep up.
    return R"(CREATE TABLE scan_files (
  list INTEGER NOT NULL,
  dir BLOB NOT NULL,
  name BLOB NOT NULL,
  size_bytes INTEGER NOT NULL,
  modified_ms INTEGER NOT NULL,
  PRIMARY KEY (list, dir, name)
) WITHOUT ROWID)";
}

// Gives the rowid of the folder's row, the number its files are stored under. `oldFiles`, when
// asked for, receives the one-value list, which is empty once the list is kept as rows.
std::optional<qint64> KnownFilesStore::listOf(const QByteArray& folder, QByteArray* oldFiles)
{
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.prepare(QStringLiteral("SELECT rowid, files FROM scan_snapshots WHERE folder = ?"));
    query.bindValue(0, blob(folder));
    if (!query.exec() || !query.next()) {
        return std::nullopt;
    }
    if (oldFiles != nullptr) {
        *oldFiles = query.value(1).toByteArray();
    }
    return query.value(0).toLongLong();
}

std::optional<QString> KnownFilesStore::save(const QByteArray& folder, const KnownFiles& files, const QByteArray& scope)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    // The words come in as an argument, taken before ROLLBACK runs on the same query and replaces
    // its error. Forgetting the folder makes the next save write the list whole instead of
    // building on a state that was not committed.
    auto failure = [&](const QString& words) -> std::optional<QString> {
        query.exec(QStringLiteral("ROLLBACK"));
        written_.remove(folder);
        return words;
    };
    // IMMEDIATE takes the write lock now, so a file locked by another writer fails here, before
    // any row is changed.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return failure(wordsOf(query.lastError()));
    }
    const auto written = written_.constFind(folder);
    // Known means this session has already read or written the rows, so their content can be
    // worked out from memory.
    const bool known = written != written_.cend();
    QByteArray oldFiles;
    std::optional<qint64> list = listOf(folder, &oldFiles);
    if (!list) {
        query.prepare(QStringLiteral("INSERT INTO scan_snapshots (folder, files, scope) VALUES (?, ?, ?)"));
        query.bindValue(0, blob(folder));
        // An empty value marks the list as kept in rows; load() takes anything else for the
        // one-value form.
        query.bindValue(1, QByteArray("", 0));
        query.bindValue(2, blob(scope));
        if (!query.exec()) {
            return failure(wordsOf(query.lastError()));
        }
        list = query.lastInsertId().toLongLong();
    } else if (!known || written->scope != scope || !oldFiles.isEmpty()) {
        // The rowid stays: it names the rows.
        query.prepare(QStringLiteral("UPDATE scan_snapshots SET files = ?, scope = ? WHERE rowid = ?"));
        // Clears the one-value list in the same transaction that writes its rows, so a reader
        // finds one form or the other. When the folder is known, the scope is the same and no old
        // value is left, this update is skipped.
        query.bindValue(0, QByteArray("", 0));
        query.bindValue(1, blob(scope));
        query.bindValue(2, *list);
        if (!query.exec()) {
            return failure(wordsOf(query.lastError()));
        }
    }
    ListWriter writer(db, *list, rootOf(folder));
    bool ok = true;
    if (known) {
        ok = writer.changes(written->files, files);
    } else {
        // What the rows hold is not known here, so they are cleared before the full list goes in;
        // otherwise files that have since disappeared would stay.
        query.prepare(QStringLiteral("DELETE FROM scan_files WHERE list = ?"));
        query.bindValue(0, *list);
        ok = query.exec() && writer.all(files);
        // With no failure in the writer, it was the DELETE that failed, and its words are in
        // `query`.
        if (!ok && !writer.failure()) {
            return failure(wordsOf(query.lastError()));
        }
    }
    if (!ok) {
        return failure(writer.failure().value_or(QString()));
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        return failure(wordsOf(query.lastError()));
    }
    // Set only after the commit, since the next save takes this as the content of the file.
    written_.insert(folder, Written{files, scope});
    return std::nullopt;
}

std::optional<KnownFiles> KnownFilesStore::load(const QByteArray& folder)
{
    QByteArray oldFiles;
    const std::optional<qint64> list = listOf(folder, &oldFiles);
    if (!list) {
        return std::nullopt;
    }
    // written_ is left alone on this path, so the folder does not count as known and the next save
    // goes the full way.
    if (!oldFiles.isEmpty()) {
        return fromOneValue(oldFiles); // written whole as rows at the next save
    }
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT dir, name, size_bytes, modified_ms FROM scan_files WHERE list = ?"));
    query.bindValue(0, *list);
    if (!query.exec()) {
        return std::nullopt;
    }
    const QByteArray root = rootOf(folder);
    KnownFiles files;
    while (query.next()) {
        files[root + query.value(0).toByteArray()].insert(
            query.value(1).toByteArray(), FileStamp{query.value(2).toLongLong(), query.value(3).toLongLong(), 0, 0});
    }
    // next() returns false both at the end and on an error. Without this check a list cut short
    // would pass for the whole one, and the next save would compare against it.
    if (query.lastError().isValid()) {
        return std::nullopt;
    }
    // A scope that was not recorded is remembered as empty; a save with a real scope then differs
    // from it and records it.
    const std::optional<QByteArray> kept = scope(folder);
    written_.insert(folder, Written{files, kept.value_or(QByteArray())});
    return files;
}

std::optional<QByteArray> KnownFilesStore::scope(const QByteArray& folder)
{
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.prepare(QStringLiteral("SELECT scope FROM scan_snapshots WHERE folder = ?"));
    query.bindValue(0, blob(folder));
    // NULL and empty both count as not recorded.
    if (!query.exec() || !query.next() || query.value(0).isNull() || query.value(0).toByteArray().isEmpty()) {
        return std::nullopt;
    }
    return query.value(0).toByteArray();
}

std::optional<QString> KnownFilesStore::remove(const QByteArray& folder)
{
    // Forgotten first, whatever happens below: a later save must not write differences against
    // rows that may be gone.
    written_.remove(folder);
    const std::optional<qint64> list = listOf(folder);
    if (!list) {
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    auto failure = [&]() -> std::optional<QString> {
        const QString words = wordsOf(query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
        return words;
    };
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return failure();
    }
    // Both deletes share one transaction; if only the snapshot row went, its file rows would stay
    // behind with no list leading to them.
    query.prepare(QStringLiteral("DELETE FROM scan_files WHERE list = ?"));
    query.bindValue(0, *list);
    if (!query.exec()) {
        return failure();
    }
    query.prepare(QStringLiteral("DELETE FROM scan_snapshots WHERE rowid = ?"));
    query.bindValue(0, *list);
    // A failed COMMIT also ends in the rollback, so the connection is not left inside a
    // transaction.
    if (!query.exec() || !query.exec(QStringLiteral("COMMIT"))) {
        return failure();
    }
    return std::nullopt;
}

} // namespace lumora
