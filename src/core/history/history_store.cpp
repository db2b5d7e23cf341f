/*
 * Stores the upload history in an SQLite table and keeps a second, in-memory index of names, times
 * and days for searching. open() has to succeed before the other calls; it creates the table and
 * fills the index from it. Writing changes the table inside a transaction and the index alongside,
 * and a failure rolls back and reads the index anew so the two agree again. Without a search text,
 * pages and day counts come straight from SQL; with one, the index picks the lines. Calls that can
 * fail return the problem's text, or nullopt when all went well.
 */
#include "core/history/history_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <map>

namespace lumora {

namespace {

// AUTOINCREMENT never hands out a seq twice, so a larger seq is always a later insert and can
// settle the order of lines with the same time. Times are milliseconds since the epoch; `day`
// holds the local date as ISO text.
const char* const kCreateLines = R"(
CREATE TABLE IF NOT EXISTS lines (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  state INTEGER NOT NULL,
  item_id BLOB NOT NULL,
  watched_folder BLOB NOT NULL,
  relative_path BLOB NOT NULL,
  file_name TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  modified_ms INTEGER NOT NULL,
  link_id TEXT NOT NULL,
  album_id TEXT,
  confirmation_id TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  day TEXT NOT NULL,
  error_kind TEXT,
  error_detail TEXT,
  error_path TEXT,
  error_code INTEGER
))";

// The first serves the newest-first order of lines(), the second the counting in days(). The third
// holds failed lines only; SQLite can use it just for queries that also say state = 1, as those in
// dropFailedLines() do. open() runs these by position, so a fourth needs its own entry there.
const char* const kIndexes[] = {"CREATE INDEX IF NOT EXISTS lines_by_time ON lines (at_ms DESC, seq DESC)",
                                "CREATE INDEX IF NOT EXISTS lines_by_day ON lines (day)",
                                "CREATE INDEX IF NOT EXISTS failed_by_item ON lines (item_id) WHERE state = 1"};

// The columns entryFrom() reads. It finds them by name, so their order is free, but each one it
// asks for must be listed.
const char* const kColumns = "state, item_id, watched_folder, relative_path, file_name, size_bytes, modified_ms, "
                             "link_id, album_id, confirmation_id, at_ms, error_kind, error_detail, error_path, error_code";

// Both the stored names and the search text go through this, so "img" finds "IMG_1.JPG". Case
// folding covers letters beyond ASCII, which SQLite's own LIKE does not by default.
QString nameKey(const QString& name)
{
    return name.toCaseFolded();
}

QString errorOf(const QSqlQuery& query)
{
    return query.lastError().text();
}

// `record` is passed in so that it is fetched once per query, not once per line.
HistoryEntry entryFrom(const QSqlQuery& query, const QSqlRecord& record)
{
    const auto value = [&](const char* column) { return query.value(record.indexOf(QLatin1String(column))); };
    HistoryEntry entry;
    entry.state = value("state").toInt() == 1 ? HistoryEntry::State::failed : HistoryEntry::State::uploaded;
    entry.itemId = QString::fromUtf8(value("item_id").toByteArray());
    entry.watchedFolder = value("watched_folder").toByteArray();
    entry.relativePath = value("relative_path").toByteArray();
    entry.fileName = value("file_name").toString();
    entry.sizeBytes = value("size_bytes").toLongLong();
    entry.modifiedMs = value("modified_ms").toLongLong();
    entry.linkId = value("link_id").toString();
    // NULL means no album, which is kept apart from an album id that is empty.
    if (!value("album_id").isNull()) {
        entry.albumId = value("album_id").toString();
    }
    entry.confirmationId = value("confirmation_id").toString();
    entry.at = QDateTime::fromMSecsSinceEpoch(value("at_ms").toLongLong());
    // error_kind alone decides whether there was an error. A name this build does not know reads
    // as `other`, with detail, path and code kept. fromScanner has no column and comes back false.
    if (!value("error_kind").isNull()) {
        AppError error;
        error.kind = errorKindFromName(value("error_kind").toString()).value_or(ErrorKind::other);
        error.detail = value("error_detail").toString();
        error.path = value("error_path").toString();
        error.code = value("error_code").toInt();
        entry.lastError = error;
    }
    return entry;
}

} // namespace

HistoryStore::HistoryStore(QString connectionName)
    : connectionName_(std::move(connectionName))
{
}

HistoryStore::~HistoryStore()
{
    close();
}

// Does nothing to the database when no connection of this name exists, so it can be called at any
// time, also twice.
void HistoryStore::close()
{
    if (QSqlDatabase::contains(connectionName_)) {
        {
            // The inner scope ends this handle before removeDatabase(), which warns about a
            // connection still in use. The `false`, here and in the other methods, keeps
            // database() from opening the connection by itself.
            QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName_);
    }
    open_ = false;
}

std::optional<QString> HistoryStore::open(const QString& path)
{
    // Lets open() be called again, for another path too.
    close();
    // The history names the user's photos: for the user alone.
    const QString folder = QFileInfo(path).path();
    // A folder that cannot be made shows up as the failed db.open() below.
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db.setDatabaseName(path);
    if (!db.open()) {
        return db.lastError().text();
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QSqlQuery query(db);
    // The table comes before its indexes. Every statement may run again on an existing file, so
    // each start goes through the same list.
    for (const QString& statement :
         {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL"),
          QString::fromLatin1(kCreateLines), QString::fromLatin1(kIndexes[0]), QString::fromLatin1(kIndexes[1]),
          QString::fromLatin1(kIndexes[2])}) {
        if (!query.exec(statement)) {
            const QString problem = errorOf(query);
            close();
            return problem;
        }
    }
    if (!loadIndex()) {
        const QString problem = errorOf(query);
        close();
        return problem;
    }
    open_ = true;
    return std::nullopt;
}

// All entries are written or none. An item's earlier failed lines go before its new line is added,
// within one batch as well: failed and then uploaded leaves just the upload.
std::optional<QString> HistoryStore::add(const std::vector<HistoryEntry>& entries)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    if (!db.transaction()) {
        return db.lastError().text();
    }
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO lines (state, item_id, watched_folder, relative_path, file_name, "
                                  "size_bytes, modified_ms, link_id, album_id, confirmation_id, at_ms, day, "
                                  "error_kind, error_detail, error_path, error_code) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const HistoryEntry& entry : entries) {
        // Ids are bytes: SQLite alters text that holds a lone surrogate.
        const QByteArray itemId = entry.itemId.toUtf8();
        if (const std::optional<QString> problem = dropFailedLines(itemId)) {
            db.rollback();
            // Earlier entries of this batch may have changed the index already; reading it again
            // brings it back to what the rollback left in the table.
            loadIndex();
            return problem;
        }
        const bool failed = entry.state == HistoryEntry::State::failed;
        // Values are bound by position: these sixteen calls have to follow the column order of the
        // INSERT. The statement is prepared once and bound anew for every entry.
        insert.addBindValue(int(entry.state));
        // Only a failed line needs its item's id (to end it); an upload's line keeps
        // the bytes.
        insert.addBindValue(failed ? itemId : QByteArray("", 0));
        // A null value would be bound as SQL NULL, which the NOT NULL columns refuse, so null
        // bytes and strings are swapped for non-null ones.
        insert.addBindValue(entry.watchedFolder.isNull() ? QByteArray("", 0) : entry.watchedFolder);
        insert.addBindValue(entry.relativePath.isNull() ? QByteArray("", 0) : entry.relativePath);
        insert.addBindValue(entry.fileName.isNull() ? QString(QLatin1String("")) : entry.fileName);
        insert.addBindValue(qlonglong(entry.sizeBytes));
        insert.addBindValue(qlonglong(entry.modifiedMs));
        insert.addBindValue(entry.linkId.isNull() ? QString(QLatin1String("")) : entry.linkId);
        // album_id may be NULL, and a typed null variant is how no album gets there.
        insert.addBindValue(entry.albumId ? QVariant(*entry.albumId) : QVariant(QMetaType(QMetaType::QString)));
        insert.addBindValue(entry.confirmationId.isNull() ? QString(QLatin1String("")) : entry.confirmationId);
        insert.addBindValue(qlonglong(entry.at.toMSecsSinceEpoch()));
        // Stored as the local date, since days are counted the way the user sees them.
        insert.addBindValue(entry.at.toLocalTime().date().toString(Qt::ISODate));
        const QVariant noText(QMetaType(QMetaType::QString));
        const std::optional<AppError>& error = entry.lastError;
        insert.addBindValue(error ? QVariant(errorKindName(error->kind)) : noText);
        insert.addBindValue(error ? QVariant(error->detail) : noText);
        insert.addBindValue(error ? QVariant(error->path) : noText);
        insert.addBindValue(error ? QVariant(error->code) : QVariant(QMetaType(QMetaType::Int)));
        if (!insert.exec()) {
            db.rollback();
            loadIndex();
            return errorOf(insert);
        }
        // The new seq is what unindex() and matches() later know the line by.
        indexLine(insert.lastInsertId().toLongLong(), entry);
    }
    if (!db.commit()) {
        loadIndex();
        return db.lastError().text();
    }
    return std::nullopt;
}

// Runs inside the transaction of add() or forgetFailed(), which rolls back if it reports a
// problem. The seqs are read before the delete because the index knows lines by seq, not by item.
// An item without failed lines is no problem.
std::optional<QString> HistoryStore::dropFailedLines(const QByteArray& itemId)
{
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.prepare(QStringLiteral("SELECT seq FROM lines WHERE state = 1 AND item_id = ?"));
    query.addBindValue(itemId);
    if (!query.exec()) {
        return errorOf(query);
    }
    std::vector<std::int64_t> seqs;
    while (query.next()) {
        seqs.push_back(query.value(0).toLongLong());
    }
    if (seqs.empty()) {
        return std::nullopt;
    }
    query.prepare(QStringLiteral("DELETE FROM lines WHERE state = 1 AND item_id = ?"));
    query.addBindValue(itemId);
    if (!query.exec()) {
        return errorOf(query);
    }
    unindex(seqs);
    return std::nullopt;
}

// Reads the whole table, oldest first, the order that indexLine() and matches() rely on. When the
// query fails the index is left empty and the result is false.
bool HistoryStore::loadIndex()
{
    index_.clear();
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT at_ms, seq, file_name FROM lines ORDER BY at_ms, seq"))) {
        return false;
    }
    while (query.next()) {
        const std::int64_t atMs = query.value(0).toLongLong();
        index_.push_back(NameIndexEntry{atMs, query.value(1).toLongLong(), nameKey(query.value(2).toString()),
                                        QDateTime::fromMSecsSinceEpoch(atMs).date().toJulianDay()});
    }
    return true;
}

void HistoryStore::indexLine(std::int64_t seq, const HistoryEntry& entry)
{
    const std::int64_t atMs = entry.at.toMSecsSinceEpoch();
    NameIndexEntry line{atMs, seq, nameKey(entry.fileName), entry.at.toLocalTime().date().toJulianDay()};
    // Nearly always the newest; a clock set back lands it in its place.
    const auto place = std::upper_bound(index_.begin(), index_.end(), line, [](const auto& a, const auto& b) {
        return a.atMs != b.atMs ? a.atMs < b.atMs : a.seq < b.seq;
    });
    index_.insert(place, std::move(line));
}

void HistoryStore::unindex(const std::vector<std::int64_t>& seqs)
{
    std::erase_if(index_, [&seqs](const NameIndexEntry& line) {
        return std::find(seqs.begin(), seqs.end(), line.seq) != seqs.end();
    });
}

// Walks the index from its end, so hits come newest first, and stops once the page is full. With
// offset 2 and limit 3 the two newest hits are passed over and the next three returned.
std::vector<std::int64_t> HistoryStore::matches(const QString& search, int limit, int offset) const
{
    const QString key = nameKey(search);
    std::vector<std::int64_t> seqs;
    int skipped = 0;
    for (auto line = index_.rbegin(); line != index_.rend() && int(seqs.size()) < limit; ++line) {
        if (line->nameKey.contains(key)) {
            if (skipped < offset) {
                ++skipped;
            } else {
                seqs.push_back(line->seq);
            }
        }
    }
    return seqs;
}

// Drops the failed lines of all these items or of none. The ids become UTF-8 bytes just as in
// add(), or they would not match what is stored.
std::optional<QString> HistoryStore::forgetFailed(const std::vector<QString>& itemIds)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    if (!db.transaction()) {
        return db.lastError().text();
    }
    for (const QString& id : itemIds) {
        if (const std::optional<QString> problem = dropFailedLines(id.toUtf8())) {
            db.rollback();
            loadIndex();
            return problem;
        }
    }
    if (!db.commit()) {
        loadIndex();
        return db.lastError().text();
    }
    return std::nullopt;
}

// Cuts by age first and by number second. A line exactly at the age limit stays.
std::optional<QString> HistoryStore::trim(const QDateTime& now, int keepRows)
{
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.prepare(QStringLiteral("DELETE FROM lines WHERE at_ms < ?"));
    query.addBindValue(qlonglong(now.addDays(-kKeepDays).toMSecsSinceEpoch()));
    if (!query.exec()) {
        return errorOf(query);
    }
    // SQLite takes OFFSET only after a LIMIT, and -1 means no limit. The inner query passes over
    // the newest keepRows lines and yields the rest: with 1200 lines and keepRows 1000, the 200
    // oldest are deleted.
    query.prepare(QStringLiteral("DELETE FROM lines WHERE seq IN (SELECT seq FROM lines ORDER BY at_ms DESC, seq DESC "
                                 "LIMIT -1 OFFSET ?)"));
    query.addBindValue(keepRows);
    if (!query.exec()) {
        return errorOf(query);
    }
    // The deletes do not tell which lines went, so the index is read afresh.
    loadIndex();
    return std::nullopt;
}

// Returns one page, newest first. A failed query gives an empty list, the same as no lines.
std::vector<HistoryEntry> HistoryStore::lines(const QString& search, int limit, int offset) const
{
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    query.setForwardOnly(true);
    if (search.isEmpty()) {
        query.prepare(QStringLiteral("SELECT %1 FROM lines ORDER BY at_ms DESC, seq DESC LIMIT ? OFFSET ?")
                          .arg(QLatin1String(kColumns)));
        query.addBindValue(limit);
        query.addBindValue(offset);
    } else {
        // Limit and offset are used up here, so the query below fetches exactly these lines. It
        // has to sort again, because IN does not keep the order of its list.
        const std::vector<std::int64_t> seqs = matches(search, limit, offset);
        if (seqs.empty()) {
            return {};
        }
        QStringList numbers;
        for (const std::int64_t seq : seqs) {
            numbers << QString::number(seq);
        }
        // Numbers of our own index, never text from outside.
        query.prepare(QStringLiteral("SELECT %1 FROM lines WHERE seq IN (%2) ORDER BY at_ms DESC, seq DESC")
                          .arg(QLatin1String(kColumns), numbers.join(QLatin1Char(','))));
    }
    std::vector<HistoryEntry> result;
    if (!query.exec()) {
        return result;
    }
    const QSqlRecord record = query.record();
    while (query.next()) {
        result.push_back(entryFrom(query, record));
    }
    return result;
}

// Days without lines are left out. With a search text only the lines whose name matches are
// counted.
std::vector<HistoryDay> HistoryStore::days(const QString& search) const
{
    std::vector<HistoryDay> result;
    if (search.isEmpty()) {
        QSqlQuery query(QSqlDatabase::database(connectionName_, false));
        query.setForwardOnly(true);
        // ISO dates sort as text in the order of the calendar, so DESC puts the newest day first.
        if (!query.exec(QStringLiteral("SELECT day, COUNT(*) FROM lines GROUP BY day ORDER BY day DESC"))) {
            return result;
        }
        while (query.next()) {
            result.push_back(HistoryDay{QDate::fromString(query.value(0).toString(), Qt::ISODate), query.value(1).toInt()});
        }
        return result;
    }
    const QString key = nameKey(search);
    // Keyed by Julian day with the largest first, which gives the same newest-first order as the
    // SQL above. Three hits on one day and one on the day before give two entries, 3 and then 1.
    std::map<std::int64_t, int, std::greater<>> counts;
    for (const NameIndexEntry& line : index_) {
        if (line.nameKey.contains(key)) {
            ++counts[line.day];
        }
    }
    for (const auto& [day, count] : counts) {
        result.push_back(HistoryDay{QDate::fromJulianDay(day), count});
    }
    return result;
}

// Gives 0 when the query fails, just as for an empty history.
int HistoryStore::count() const
{
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM lines")) && query.next() ? query.value(0).toInt() : 0;
}

} // namespace lumora
