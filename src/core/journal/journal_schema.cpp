#include "core/journal/journal_schema.h"

#include "core/journal/known_files_store.h"

namespace lumora {

namespace {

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

// Ids as bytes (schema 4): the table is made again with a BLOB key; the text of an
// earlier row is its UTF-8, which reads back as it was stored.
const char* const kCreateItemsWithBlobIds = R"(CREATE TABLE items_v4 (
  id BLOB PRIMARY KEY NOT NULL,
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
  album_id TEXT,
  last_error_kind TEXT,
  last_error_path TEXT,
  last_error_code INTEGER
))";

const char* const kCopyItemsWithBlobIds =
    "INSERT INTO items_v4 SELECT CAST(id AS BLOB), ord, native_path, watched_folder, path, file_name, size_bytes, "
    "modified_ms, status, attempts, created_at_ms, updated_at_ms, next_retry_at_ms, last_error, context_folder, "
    "context_folder_text, link_id, album_id, last_error_kind, last_error_path, last_error_code FROM items";

QString joined(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names.append(QLatin1String(itemColumnNames()[std::size_t(i)]));
    }
    return names.join(QLatin1String(", "));
}

} // namespace

const std::array<const char*, kItemColumnCount>& itemColumnNames()
{
    static const std::array<const char*, kItemColumnCount> names{
        "id",
        "ord",
        "native_path",
        "watched_folder",
        "path",
        "file_name",
        "size_bytes",
        "modified_ms",
        "status",
        "attempts",
        "created_at_ms",
        "updated_at_ms",
        "next_retry_at_ms",
        "last_error",
        "context_folder",
        "context_folder_text",
        "link_id",
        "album_id",
        "last_error_kind",
        "last_error_path",
        "last_error_code",
    };
    return names;
}

QString itemColumnList()
{
    return joined(kItemColumnCount);
}

QString firstItemColumnList()
{
    return joined(int(ItemColumn::albumId) + 1);
}

const std::vector<SchemaStep>& journalSchemaSteps()
{
    static const std::vector<SchemaStep> steps{
        {1, {QString::fromLatin1(kCreateItems)}, {}},
        {2, {QString::fromLatin1(kCreateSnapshots)}, {}},
        // An item's last error as a value; last_error keeps its detail, and a row from
        // before (no kind) reads back from its text.
        {3,
         {QStringLiteral("ALTER TABLE items ADD COLUMN last_error_kind TEXT"),
          QStringLiteral("ALTER TABLE items ADD COLUMN last_error_path TEXT"),
          QStringLiteral("ALTER TABLE items ADD COLUMN last_error_code INTEGER")},
         {}},
        {4,
         {QString::fromLatin1(kCreateItemsWithBlobIds), QString::fromLatin1(kCopyItemsWithBlobIds),
          QStringLiteral("DROP TABLE items"), QStringLiteral("ALTER TABLE items_v4 RENAME TO items")},
         {}},
        // What each snapshot was taken for; older ones have none.
        {5,
         {QStringLiteral("ALTER TABLE scan_snapshots ADD COLUMN scope BLOB")},
         QStringLiteral("SELECT scope FROM scan_snapshots LIMIT 0")},
        // Known files one row each: a poll writes what changed. A list kept whole before
        // is read as it is and written as rows at its next save.
        {6,
         {QString::fromLatin1(KnownFilesStore::createStatement())},
         QStringLiteral("SELECT list FROM scan_files LIMIT 0")},
    };
    return steps;
}

} // namespace lumora
