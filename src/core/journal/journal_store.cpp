/*
 * Keeps the upload queue in an SQLite file, so that a later session can take it up again. open()
 * makes the file private, lets tryOpen() and its Opening helper check, migrate and read it, and
 * turns the outcome into entries or an error; an unreadable file is moved aside and a new one
 * tried. Once open, apply() and retarget() write in transactions of their own, through the
 * connection registered under connectionName_. The helpers at the top convert between values and
 * columns in matching pairs, so a change to one side needs the same change to the other. While the
 * store is not open, writes do nothing and report no failure.
 */
#include "core/journal/journal_store.h"

#include "core/journal/journal_schema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace lumora {

namespace {

const QString kDriver = QStringLiteral("QSQLITE");

// SQLite's primary result codes, as the Qt driver reports them.
enum SqliteCode { sqlError = 1, perm = 3, busy = 5, locked = 6, readOnly = 8, ioError = 10, corrupt = 11, cantOpen = 14, notADb = 26 };

// Qt's driver binds a null QString or QByteArray as SQL NULL; an empty one is a value.
QVariant text(const QString& value)
{
    // Most text columns are NOT NULL, so binding a null QString as it is would make SQLite refuse
    // the whole row.
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

QVariant blob(const QByteArray& value)
{
    // Same reason as in text(): the path, folder and id columns are NOT NULL blobs.
    return value.isNull() ? QVariant(QByteArray("", 0)) : QVariant(value);
}

// An item's id as bytes: UTF-8, with a lone surrogate (how a name byte that is not
// UTF-8 is held) written as its own three bytes rather than dropped. SQLite alters such
// text when it is bound as text: the next unit is swallowed, and two names collide.
QByteArray idBytes(const QString& id)
{
    QByteArray bytes;
    bytes.reserve(id.size() + 8);
    // Writes one code point in one to four bytes, without refusing surrogates. U+00E9 takes two:
    // 0xC0 | 3 gives C3, and 0x80 | 0x29 gives A9.
    const auto put = [&bytes](char32_t c) {
        if (c < 0x80) {
            bytes.append(char(c));
        } else if (c < 0x800) {
            bytes.append(char(0xC0 | (c >> 6))).append(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            bytes.append(char(0xE0 | (c >> 12))).append(char(0x80 | ((c >> 6) & 0x3F))).append(char(0x80 | (c & 0x3F)));
        } else {
            bytes.append(char(0xF0 | (c >> 18)))
                .append(char(0x80 | ((c >> 12) & 0x3F)))
                .append(char(0x80 | ((c >> 6) & 0x3F)))
                .append(char(0x80 | (c & 0x3F)));
        }
    };
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char16_t unit = id.at(i).unicode();
        // A proper pair becomes one code point and uses up both units: D83D DE00 is U+1F600 and is
        // written as F0 9F 98 80.
        if (QChar::isHighSurrogate(unit) && i + 1 < id.size() && QChar::isLowSurrogate(id.at(i + 1).unicode())) {
            put(QChar::surrogateToUcs4(unit, id.at(i + 1).unicode()));
            ++i;
        } else {
            // A surrogate without its partner lands here and takes the three-byte form, so DC80
            // becomes ED B2 80 and stays distinct from every other unit.
            put(unit);
        }
    }
    return bytes;
}

// Reverses idBytes(), so an id read from the file equals the one that was written. It does not
// validate: it expects bytes in the form idBytes() makes.
QString idFrom(const QByteArray& bytes)
{
    QString id;
    id.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The lead byte alone gives the length, and the mask below keeps its payload bits. For C3
        // A9 the length is 2, the lead leaves 3, and 3 << 6 | 0x29 is E9 again.
        const qsizetype length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        // The second bound stops at the end of the array when the last sequence is cut short.
        for (qsizetype k = 1; k < length && i + k < bytes.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        }
        // Only code points above the 16-bit range are split into a pair. A surrogate stored on its
        // own is below it and comes back as the same single unit.
        if (c >= 0x10000) {
            id.append(QChar(QChar::highSurrogate(c))).append(QChar(QChar::lowSurrogate(c)));
        } else {
            id.append(QChar(char16_t(c)));
        }
        i += length;
    }
    return id;
}

QVariant optionalText(const std::optional<QString>& value)
{
    // An absent value becomes SQL NULL, while a present but null string is stored as empty, so the
    // two stay apart in the file.
    return value ? text(*value) : QVariant(QMetaType(QMetaType::QString));
}

QVariant optionalTime(const std::optional<QDateTime>& value)
{
    // Times are stored as whole milliseconds since the epoch; an absent one becomes a typed NULL.
    return value ? QVariant(qlonglong(value->toMSecsSinceEpoch())) : QVariant(QMetaType(QMetaType::LongLong));
}

QDateTime timeFrom(const QVariant& value)
{
    return QDateTime::fromMSecsSinceEpoch(value.toLongLong());
}

std::optional<QString> optionalTextFrom(const QVariant& value)
{
    if (value.isNull()) {
        return std::nullopt;
    }
    // A present value is never handed out as a null QString, so NULL in the column is the only
    // thing that reads as absent.
    return value.toString().isNull() ? QString(QLatin1String("")) : value.toString();
}

QVariant errorDetail(const std::optional<AppError>& error)
{
    // An error is spread over four columns, and all four are NULL when there is none. errorFrom()
    // relies on this to tell no error from an error with an empty detail.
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
    // Both must be NULL to mean no error: a row from before kinds existed has a detail but no
    // kind.
    if (detail.isNull() && kind.isNull()) {
        return std::nullopt;
    }
    // A kind name that errorKindFromName() does not know is treated like a missing one: the error
    // is rebuilt from its detail, and path and code are not read.
    const std::optional<ErrorKind> known = kind.isNull() ? std::nullopt : errorKindFromName(kind.toString());
    if (!known) {
        return errorFromText(detail.toString());
    }
    return AppError{*known, detail.toString(), path.toString(), code.toInt(), false};
}

// Owner only: the journal names every pending photo and the event it goes to.
void makePrivate(const QString& file)
{
    ::chmod(QFile::encodeName(file).constData(), S_IRUSR | S_IWUSR);
}

// The journal's folder and files readable by their owner alone. A missing file is made
// so: SQLite gives the log files beside it the mode of the file. A journal an earlier
// version left readable to all is closed up too.
void keepPrivate(const QString& path)
{
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), S_IRWXU);
    // O_EXCL makes the open succeed only when this call creates the file, with its private mode
    // set from the first moment. EEXIST then leads to a chmod by name; other failures are left for
    // SQLite to meet when it opens the path.
    const QByteArray name = QFile::encodeName(path);
    // Only a new file is opened here: closing a descriptor of a file would drop the
    // locks another connection of this process holds on it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno == EEXIST && QFileInfo(path).isFile()) {
        makePrivate(path);
    }
    // Log files left from an earlier run keep the mode they had, so they are closed up as well.
    for (const char* side : {"-wal", "-shm"}) {
        const QString file = path + QLatin1String(side);
        if (QFileInfo::exists(file)) {
            makePrivate(file);
        }
    }
}

int codeOf(const QSqlError& error)
{
    // The driver gives the code as a string. One that is not a number becomes 0, which record()
    // files under cannotWrite.
    return error.nativeErrorCode().toInt();
}

bool validStatus(int status)
{
    // The range test relies on the states being numbered without gaps from queued to failed. A
    // state added outside that range would make its rows count as unreadable.
    return status >= int(UploadStatus::queued) && status <= int(UploadStatus::failed);
}

// The item rows of a query, each column found by its name once per query.
class ItemRow {
public:
    // Needs a query that has already run, since the column positions come from its result. The
    // reference is kept, so the query must outlive this object and must not run another statement
    // while rows are being read.
    explicit ItemRow(const QSqlQuery& query)
        : query_(query)
    {
        const QSqlRecord record = query.record();
        for (int i = 0; i < kItemColumnCount; ++i) {
            positions_[std::size_t(i)] = record.indexOf(QLatin1String(itemColumnNames()[std::size_t(i)]));
        }
    }

    // The current row; absent when it holds no state this build knows.
    std::optional<JournalEntry> entry() const
    {
        // Checked before the cast below, so no number outside the enum becomes an UploadStatus.
        const int status = at(ItemColumn::status).toInt();
        if (!validStatus(status)) {
            return std::nullopt;
        }
        JournalEntry entry;
        UploadQueueItem& item = entry.item;
        item.id = idFrom(at(ItemColumn::id).toByteArray());
        entry.order = at(ItemColumn::ord).toLongLong();
        item.nativePath = at(ItemColumn::nativePath).toByteArray();
        item.watchedFolder = at(ItemColumn::watchedFolder).toByteArray();
        item.path = at(ItemColumn::path).toString();
        item.fileName = at(ItemColumn::fileName).toString();
        // The media type has no column; it is worked out again from the file name at each load.
        item.mediaType = mediaTypeForFileName(item.fileName);
        item.sizeBytes = at(ItemColumn::sizeBytes).toLongLong();
        item.modifiedMs = at(ItemColumn::modifiedMs).toLongLong();
        item.status = UploadStatus(status);
        item.attempts = at(ItemColumn::attempts).toLongLong();
        item.createdAt = timeFrom(at(ItemColumn::createdAtMs));
        item.updatedAt = timeFrom(at(ItemColumn::updatedAtMs));
        if (const QVariant retry = at(ItemColumn::nextRetryAtMs); !retry.isNull()) {
            item.nextRetryAt = timeFrom(retry);
        }
        item.lastError = errorFrom(at(ItemColumn::lastError), at(ItemColumn::lastErrorKind),
                                   at(ItemColumn::lastErrorPath), at(ItemColumn::lastErrorCode));
        entry.context.watchedFolder = at(ItemColumn::contextFolder).toByteArray();
        entry.context.folderText = at(ItemColumn::contextFolderText).toString();
        entry.context.linkId = at(ItemColumn::linkId).toString();
        entry.context.albumId = optionalTextFrom(at(ItemColumn::albumId));
        return entry;
    }

private:
    QVariant at(ItemColumn column) const { return query_.value(positions_[std::size_t(column)]); }

    const QSqlQuery& query_;
    std::array<int, kItemColumnCount> positions_{};
};

} // namespace

// Only two kinds carry words for the screen: the place a corrupt file was moved to, or the
// database's message for a failed write. For the others the detail is empty and the kind says
// enough.
AppError JournalError::value() const
{
    QString said;
    if (kind == ErrorKind::journalCorrupt) {
        said = movedTo;
    } else if (kind == ErrorKind::journalWriteFailed) {
        said = detail;
    }
    return AppError{kind, said, path, 0, false};
}

QString JournalError::text() const
{
    switch (kind) {
    case ErrorKind::journalCorrupt:
        // An empty movedTo means the file could not be renamed and still sits at its path, so no
        // new journal was started.
        if (movedTo.isEmpty()) {
            return QStringLiteral("The upload journal %1 could not be read. This session keeps its uploads in memory only.")
                .arg(path);
        }
        return QStringLiteral("The upload journal %1 could not be read. It was moved to %2 and a new one was started; "
                              "the uploads it held are not restored.")
            .arg(path, movedTo);
    case ErrorKind::journalLocked:
        return QStringLiteral("The upload journal %1 is in use by another program (is the app running twice?). This "
                              "session keeps its uploads in memory only.")
            .arg(path);
    case ErrorKind::journalUnwritable:
        return QStringLiteral("The upload journal %1 cannot be written. This session keeps its uploads in memory only.")
            .arg(path);
    case ErrorKind::journalTooNew:
        return QStringLiteral("The upload journal %1 was written by a newer version of the app. It was left as it is; "
                              "this session keeps its uploads in memory only.")
            .arg(path);
    // A failed write has no case of its own and gets the sentence after the switch, as would any
    // kind not listed above.
    default:
        break;
    }
    return QStringLiteral("Writing the upload journal %1 failed (%2). Uploads go on, but they may not survive a restart.")
        .arg(path, detail);
}

// The name is copied here and then moved into knownFiles_, so both work through the same
// registered connection.
JournalStore::JournalStore(QString connectionName)
    : connectionName_(connectionName)
    , knownFiles_(std::move(connectionName))
{
}

JournalStore::~JournalStore()
{
    close();
}

void JournalStore::close()
{
    // The check lets close() run on a store that was never opened or is already closed; open() and
    // the destructor both call it without asking.
    if (QSqlDatabase::contains(connectionName_)) {
        {
            // The handle lives in its own scope because Qt wants no QSqlDatabase copy or query
            // left when a connection is removed. The `false` keeps the lookup from opening the
            // connection again.
            QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName_);
    }
    knownFiles_.forget();
    open_ = false;
}

JournalContents JournalStore::open(const QString& path)
{
    // Opening again starts from nothing: tryOpen() registers the same connection name, which must
    // be free by then.
    close();
    JournalContents contents;
    auto failure = [&](ErrorKind kind, QString detail, QString movedTo = {}) {
        contents.error = JournalError{kind, path, std::move(movedTo), std::move(detail)};
    };
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        failure(ErrorKind::journalUnwritable, QStringLiteral("its folder cannot be made"));
        return contents;
    }
    keepPrivate(path);
    Attempt attempt = tryOpen(path);
    // Only this outcome moves the file. A journal that is locked, not writable or too new stays
    // where it is.
    if (attempt.outcome == Outcome::notADatabase) {
        const QString movedTo = moveAside(path);
        failure(ErrorKind::journalCorrupt, attempt.detail, movedTo);
        // With the unreadable file still in place a second attempt would meet it again, so the
        // error is returned at once.
        if (movedTo.isEmpty()) {
            return contents;
        }
        // Nothing of the unreadable file is lost (it sits beside), and this session's
        // uploads are kept from now on.
        keepPrivate(path);
        attempt = tryOpen(path);
        if (attempt.outcome != Outcome::ok) {
            return contents;
        }
    }
    switch (attempt.outcome) {
    case Outcome::ok:
        // After a successful second attempt the journalCorrupt error set above stays in the
        // result. A caller can therefore get an error together with persistent = true, and has to
        // look at both.
        contents.entries = std::move(attempt.entries);
        contents.persistent = true;
        open_ = true;
        break;
    case Outcome::busy:
        failure(ErrorKind::journalLocked, attempt.detail);
        break;
    case Outcome::cannotWrite:
        failure(ErrorKind::journalUnwritable, attempt.detail);
        break;
    case Outcome::tooNew:
        failure(ErrorKind::journalTooNew, attempt.detail);
        break;
    // Not reached in practice: the block above has either returned or replaced the outcome with
    // ok.
    case Outcome::notADatabase:
        break;
    }
    return contents;
}

// Opening one connection's file, step by step: read the schema version, check that the
// file is ours, take the write lock, migrate, read the rows. The first thing that goes
// wrong becomes the attempt's outcome.
class JournalStore::Opening {
public:
    Opening(const QSqlDatabase& db, Attempt& attempt);
    // Runs every step; the rows land in the attempt when all went well.
    void readFile();
    // What a database error means for the attempt.
    static void record(Attempt& attempt, const QSqlError& error);

private:
    bool ok() const;
    bool run(const QString& statement);
    std::optional<int> schemaVersion();
    bool isOurs(int version);
    bool begin(int version);
    bool migrate(int from);
    void readRows();

    // Copies of a QSqlDatabase share one connection, so this one and the query count as users of
    // it. The object must be gone before the connection is removed.
    QSqlDatabase db_;
    QSqlQuery query_;
    Attempt& attempt_;
};

// Makes one attempt at the file. On success the connection stays registered under connectionName_
// for the writing methods; on any other outcome it is closed and removed, so the caller may rename
// the file and try again.
JournalStore::Attempt JournalStore::tryOpen(const QString& path)
{
    Attempt attempt;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, connectionName_);
        db.setDatabaseName(path);
        // Long enough to ride out a checkpoint of another connection, short enough
        // that a second running copy of the app is reported at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=300"));
        if (!db.open()) {
            Opening::record(attempt, db.lastError());
        } else {
            // A temporary, destroyed at the end of this statement together with its query and its
            // handle, before the connection is closed below.
            Opening(db, attempt).readFile();
        }
        if (attempt.outcome != Outcome::ok) {
            db.close();
        }
    }
    if (attempt.outcome != Outcome::ok) {
        QSqlDatabase::removeDatabase(connectionName_);
        // Rows read before the failure are dropped: if the fifth row has an unknown state, the
        // first four do not reach the caller either.
        attempt.entries.clear();
    }
    return attempt;
}

void JournalStore::Opening::record(Attempt& attempt, const QSqlError& error)
{
    // SQLite's own message is preferred; the general text stands in when there is none, as when
    // the driver itself fails.
    attempt.detail = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    // The mapping decides what happens to the file, since open() moves it aside for notADatabase
    // alone. Codes not listed fall to cannotWrite, which leaves it untouched.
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
}

JournalStore::Opening::Opening(const QSqlDatabase& db, Attempt& attempt)
    : db_(db)
    , query_(db)
    , attempt_(attempt)
{
}

void JournalStore::Opening::readFile()
{
    const std::optional<int> version = schemaVersion();
    if (!version) {
        return;
    }
    // Tested before the first write, so a newer file is not even switched to another journal mode.
    if (*version > kSchemaVersion) {
        attempt_.outcome = Outcome::tooNew;
        attempt_.detail =
            QStringLiteral("schema version %1, this version reads up to %2").arg(*version).arg(kSchemaVersion);
        return;
    }
    if (!isOurs(*version) || !begin(*version)) {
        return;
    }
    // Read again, now that no other writer can migrate meanwhile.
    const int current = schemaVersion().value_or(-1);
    if (ok() && migrate(current)) {
        // Another program may have migrated the file between the two reads. migrate() then found
        // no step to run, and the file is given up as too new.
        if (current > kSchemaVersion) {
            attempt_.outcome = Outcome::tooNew;
        } else {
            readRows();
        }
    }
    // Steps, version numbers and rows belong to one transaction: either the whole migration is
    // kept or the file stays at its old version. ROLLBACK goes through exec() and not run(), so it
    // cannot replace the outcome or detail of the first failure.
    if (ok()) {
        if (!run(QStringLiteral("COMMIT"))) {
            query_.exec(QStringLiteral("ROLLBACK"));
        }
    } else {
        query_.exec(QStringLiteral("ROLLBACK"));
    }
}

bool JournalStore::Opening::ok() const
{
    return attempt_.outcome == Outcome::ok;
}

bool JournalStore::Opening::run(const QString& statement)
{
    // The result stays in query_ for the caller to step through, and the next run() replaces it.
    if (query_.exec(statement)) {
        return true;
    }
    record(attempt_, query_.lastError());
    return false;
}

std::optional<int> JournalStore::Opening::schemaVersion()
{
    if (!run(QStringLiteral("PRAGMA user_version")) || !query_.next()) {
        // A statement that ran but gave no row has recorded no error, so the outcome is set here.
        if (ok()) {
            attempt_.outcome = Outcome::notADatabase;
        }
        return std::nullopt;
    }
    return query_.value(0).toInt();
}

// Looked at before anything is written: a file that is not ours is moved aside exactly
// as it was.
bool JournalStore::Opening::isOurs(int version)
{
    // SQLite reports version 0 for a file that never had one set. It is accepted only when it
    // holds no tables or other objects at all, which is the case for a new file; anything else
    // belongs to some other program.
    if (version < 1) {
        if (run(QStringLiteral("SELECT count(*) FROM sqlite_master")) && query_.next()
            && query_.value(0).toInt() == 0) {
            return true;
        }
    } else if (run(QStringLiteral("SELECT %1 FROM items LIMIT 0").arg(firstItemColumnList()))
               && run(QStringLiteral("PRAGMA quick_check")) && query_.next()
               && query_.value(0).toString() == QLatin1String("ok")) {
        return true;
    }
    // An outcome set by run() is kept. Otherwise a query still on a row supplies the detail, such
    // as the first complaint of quick_check, and the fixed words are used when there is no row.
    if (ok()) {
        attempt_.outcome = Outcome::notADatabase;
        attempt_.detail = query_.isValid() ? query_.value(0).toString() : QStringLiteral("not an upload journal");
    }
    return false;
}

// Prepares the connection and takes the write lock; the first statement that fails ends the chain.
// The order matters: the page size can no longer change once the file is in WAL mode, and neither
// the journal mode nor the synchronous level can be changed inside a transaction. BEGIN IMMEDIATE
// asks for the lock at once, so another writer shows up here as busy and not midway through a
// migration.
bool JournalStore::Opening::begin(int version)
{
    // A new file gets small pages: a poll that found one photo writes one (and the same
    // once more when the log is folded into the file).
    return (version > 0 || run(QStringLiteral("PRAGMA page_size=1024")))
        && run(QStringLiteral("PRAGMA journal_mode=WAL")) && run(QStringLiteral("PRAGMA synchronous=NORMAL"))
        && run(QStringLiteral("BEGIN IMMEDIATE"));
}

// Runs the steps above `from` in order: a file of version 3 gets 4, 5 and 6, a new one gets them
// all, and a current one gets none. It must run inside the transaction that begin() opened.
bool JournalStore::Opening::migrate(int from)
{
    const std::vector<SchemaStep>& steps = journalSchemaSteps();
    Q_ASSERT(steps.back().version == kSchemaVersion);
    for (const SchemaStep& step : steps) {
        if (step.version <= from) {
            continue;
        }
        // The probe has a query of its own and its error is not recorded, since failing is the
        // normal answer for a file that lacks the change.
        const bool present = !step.presentIf.isEmpty() && QSqlQuery(db_).exec(step.presentIf);
        for (const QString& statement : step.statements) {
            if (!present && !run(statement)) {
                return false;
            }
        }
        // Written even when the statements were left out, so a number that was set back catches up
        // with the tables.
        if (!run(QStringLiteral("PRAGMA user_version=%1").arg(step.version))) {
            return false;
        }
    }
    return true;
}

void JournalStore::Opening::readRows()
{
    if (!run(QStringLiteral("SELECT %1 FROM items ORDER BY ord").arg(itemColumnList()))) {
        return;
    }
    // Built after the SELECT has run, because only then are the column positions known.
    const ItemRow row(query_);
    while (query_.next()) {
        std::optional<JournalEntry> entry = row.entry();
        // One row with an unknown state gives up the whole file: it is moved aside with all its
        // rows, and none is skipped silently.
        if (!entry) {
            attempt_.outcome = Outcome::notADatabase;
            attempt_.detail = QStringLiteral("an item with an unknown state");
            return;
        }
        attempt_.entries.push_back(std::move(*entry));
    }
    // next() returns false both at the end of the rows and on a read error; without this check a
    // damaged file would look like a shorter queue.
    if (query_.lastError().isValid()) {
        record(attempt_, query_.lastError());
    }
}

// Renames the file and its logs and returns the new path, or an empty string when the file could
// not be renamed. It expects the connection to be closed, as tryOpen() leaves it after a failure.
QString JournalStore::moveAside(const QString& path) const
{
    const QString suffix = QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + suffix;
    // Two moves within the same second would get the same name, so the later ones end in -2, -3
    // and so on.
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = path + suffix + QStringLiteral("-%1").arg(n);
    }
    if (!QFile::rename(path, target)) {
        return {};
    }
    makePrivate(target);
    // The write-ahead log belongs to the file it was written for.
    for (const char* side : {"-wal", "-shm"}) {
        // SQLite finds a log by the database's name plus the ending, so the logs take the target's
        // name. Left behind, they would lie beside the new journal under its own name.
        const QString from = path + QLatin1String(side);
        if (QFileInfo::exists(from)) {
            QFile::rename(from, target + QLatin1String(side));
            makePrivate(target + QLatin1String(side));
        }
    }
    return target;
}

// Writes all the changes in one transaction, in the order given, so a later change to the same
// item wins. The first failure undoes them all and its words are returned.
std::optional<QString> JournalStore::apply(const std::vector<JournalChange>& changes)
{
    if (!open_ || changes.empty()) {
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery query(db);
    // The error passed in is a copy taken before ROLLBACK runs, so the words returned are those of
    // the statement that failed.
    auto failure = [&](const QSqlError& error) -> std::optional<QString> {
        query.exec(QStringLiteral("ROLLBACK"));
        return error.databaseText().isEmpty() ? error.text() : error.databaseText();
    };
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        return failure(query.lastError());
    }
    // The 21 placeholders match kItemColumnCount. A new column needs one more here and a value in
    // the list below. A row with the same id is replaced whole.
    QSqlQuery upsert(db);
    upsert.prepare(QStringLiteral("INSERT OR REPLACE INTO items (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                  "?, ?, ?, ?, ?, ?, ?)")
                       .arg(itemColumnList()));
    QSqlQuery erase(db);
    erase.prepare(QStringLiteral("DELETE FROM items WHERE id = ?"));
    for (const JournalChange& change : changes) {
        // A change without an entry is a deletion, keyed by the change's own id. Deleting an id
        // that has no row is not a failure.
        if (!change.entry) {
            erase.bindValue(0, blob(idBytes(change.id)));
            if (!erase.exec()) {
                return failure(erase.lastError());
            }
            continue;
        }
        const UploadQueueItem& item = change.entry->item;
        const JournalContext& context = change.entry->context;
        // Values are bound by position, so their order must be that of ItemColumn, which also
        // orders the names in the INSERT.
        const QVariantList values{blob(idBytes(item.id)),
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

// Points kept items at another watching by rewriting the four context columns; state, attempts,
// order and times stay as they are. As in apply(), it is all of the ids or none, and an id without
// a row is passed over.
std::optional<QString> JournalStore::retarget(const std::vector<QString>& ids, const JournalContext& context)
{
    if (!open_ || ids.empty()) {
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
    QSqlQuery update(db);
    update.prepare(QStringLiteral(
        "UPDATE items SET context_folder = ?, context_folder_text = ?, link_id = ?, album_id = ? WHERE id = ?"));
    for (const QString& id : ids) {
        update.bindValue(0, blob(context.watchedFolder));
        update.bindValue(1, text(context.folderText));
        update.bindValue(2, text(context.linkId));
        update.bindValue(3, optionalText(context.albumId));
        // The id goes through the same byte form as in apply(); bound as text it would not equal
        // the stored blob, and no row would change.
        update.bindValue(4, blob(idBytes(id)));
        if (!update.exec()) {
            return failure(update.lastError());
        }
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        return failure(query.lastError());
    }
    return std::nullopt;
}

std::optional<QString> JournalStore::saveKnownFiles(const QByteArray& folder, const KnownFiles& files,
                                                   const QByteArray& scope)
{
    // The four methods from here on pass the call to knownFiles_ only while the journal is open.
    // In a session kept in memory, saving and removing report no failure.
    return open_ ? knownFiles_.save(folder, files, scope) : std::nullopt;
}

std::optional<KnownFiles> JournalStore::knownFiles(const QByteArray& folder)
{
    // A closed store gives an absent list, not an empty one, so a caller does not take it for a
    // folder without known files.
    return open_ ? knownFiles_.load(folder) : std::nullopt;
}

std::optional<QByteArray> JournalStore::knownFilesScope(const QByteArray& folder)
{
    return open_ ? knownFiles_.scope(folder) : std::nullopt;
}

std::optional<QString> JournalStore::removeKnownFiles(const QByteArray& folder)
{
    return open_ ? knownFiles_.remove(folder) : std::nullopt;
}

} // namespace lumora
