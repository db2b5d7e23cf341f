#pragma once
// What the upload journal keeps beside each queue item, and how opening it can fail.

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
    enum class Kind {
        corrupt, // not a journal we can read; moved aside, a fresh one started
        locked, // another program holds it (often a second copy of this app)
        unwritable, // its folder or file cannot be written
        tooNew, // written by a newer version of the app; left alone
        writeFailed, // it opened, but a later write failed
    };
    Kind kind = Kind::corrupt;
    QString path;
    QString movedTo; // where an unreadable file was moved; empty if it stayed
    QString detail; // the database's own words

    // One readable sentence in English (the status screen shows its own translation).
    QString text() const;
    bool operator==(const JournalError&) const = default;
};

struct JournalContents {
    std::vector<JournalEntry> entries; // in order
    std::optional<JournalError> error;
    bool persistent = false; // false: this session keeps its queue in memory only
};

} // namespace lumora
