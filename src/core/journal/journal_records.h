#pragma once
// What the upload journal keeps beside each queue item, and how opening it can fail.

#include "core/error.h"
#include "core/queue/upload_queue_item.h"
#include "core/scanner/folder_poll.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace lumora {

// The watching an item was queued for: it comes back only when this folder and event
// are watched again.
struct JournalContext {
    QByteArray watchedFolder; // the folder's bytes as the system names it
    QString folderText; // for people
    QString linkId;
    std::optional<QString> albumId;

    bool sameWatching(const JournalContext& other) const
    {
        return watchedFolder == other.watchedFolder && linkId == other.linkId;
    }
    bool operator==(const JournalContext&) const = default;
};

// What a kept list of known files was taken for: where the watch looked, and the
// event it uploaded to. A start for anything else cannot tell from it what was added.
struct KnownFilesScope {
    ScanCoverage coverage;
    QString linkId;

    bool operator==(const KnownFilesScope&) const = default;
};

struct JournalEntry {
    UploadQueueItem item;
    JournalContext context;
    std::int64_t order = 0; // enqueue order across sessions

    bool operator==(const JournalEntry&) const = default;
};

struct JournalError {
    // One of the journal's kinds: journalCorrupt (moved aside, a fresh one started),
    // journalLocked (another program holds it, often a second copy of this app),
    // journalUnwritable, journalTooNew (left alone), journalWriteFailed (it opened, but
    // a later write failed).
    ErrorKind kind = ErrorKind::journalCorrupt;
    QString path;
    QString movedTo; // where an unreadable file was moved; empty if it stayed
    QString detail; // the database's own words

    // One readable sentence in English, for the console.
    QString text() const;
    // The value a screen puts into words: `path`, and in `detail` where an unreadable
    // file was moved, or the database's words for a failed write.
    AppError value() const;
    bool operator==(const JournalError&) const = default;
};

struct JournalContents {
    std::vector<JournalEntry> entries; // in order
    std::optional<JournalError> error;
    bool persistent = false; // false: this session keeps its queue in memory only
};

} // namespace lumora
