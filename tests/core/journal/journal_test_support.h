#pragma once
// Small helpers shared by the journal tests: items with every field set, opening a
// journal and waiting for it, reading a journal file back.

#include "core/journal/journal_store.h"
#include "core/journal/upload_journal.h"

#include <QSignalSpy>
#include <QUuid>

#include <vector>

namespace lumora::test {

inline UploadQueueItem journalItem(const QByteArray& nativePath, std::int64_t size, UploadStatus status,
                                   const QDateTime& createdAt)
{
    UploadQueueItem item;
    item.nativePath = nativePath;
    item.path = QString::fromUtf8(nativePath);
    item.fileName = item.path.section(QLatin1Char('/'), -1);
    item.watchedFolder = nativePath.left(nativePath.lastIndexOf('/'));
    item.sizeBytes = size;
    item.modifiedMs = 1'750'000'000'123 + size;
    item.id = item.path + QStringLiteral("|%1|%2").arg(item.sizeBytes).arg(item.modifiedMs);
    item.status = status;
    item.createdAt = createdAt;
    item.updatedAt = createdAt.addMSecs(250);
    return item;
}

// Opens `journal` and waits until it has.
inline bool openJournal(UploadJournal& journal)
{
    QSignalSpy opened(&journal, &UploadJournal::opened);
    journal.open();
    return opened.count() > 0 || opened.wait(10000);
}

// What a fresh connection reads from the file at `path`.
inline JournalContents readJournal(const QString& path)
{
    JournalStore store(QStringLiteral("reader-") + QUuid::createUuid().toString());
    return store.open(path);
}

} // namespace lumora::test
