#pragma once
// The journal file's tables: the columns of an item row, and the steps that bring a
// file of any earlier schema version up to the one this build writes.

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace lumora {

// The columns of one item row, in the order they are written.
enum class ItemColumn {
    id,
    ord,
    nativePath,
    watchedFolder,
    path,
    fileName,
    sizeBytes,
    modifiedMs,
    status,
    attempts,
    createdAtMs,
    updatedAtMs,
    nextRetryAtMs,
    lastError,
    contextFolder,
    contextFolderText,
    linkId,
    albumId,
    lastErrorKind,
    lastErrorPath,
    lastErrorCode,
};
inline constexpr int kItemColumnCount = int(ItemColumn::lastErrorCode) + 1;

// Each column's name in the file.
const std::array<const char*, kItemColumnCount>& itemColumnNames();
// All of them, comma-separated, for a SELECT or an INSERT.
QString itemColumnList();
// Those every schema from 1 on has: a file of version 1 or later without them is not ours.
QString firstItemColumnList();

// One step of the schema: the statements that make a file of version `version - 1`
// one of `version`. A file whose version number was set back (by hand, or by a copy of
// the app that crashed mid-way) may hold the step's change already: when the
// `presentIf` query runs, the statements are left out and only the number is set.
struct SchemaStep {
    int version;
    QStringList statements;
    QString presentIf;
};

// The steps in order; a file of version n runs those after n.
const std::vector<SchemaStep>& journalSchemaSteps();

} // namespace lumora
