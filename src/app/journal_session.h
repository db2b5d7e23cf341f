#pragma once
// The upload journal as watching uses it: every change of the queue is recorded, and
// when watching starts for a folder and event, what an earlier session had accepted for
// them comes back into the queue before anything new. Without a journal file every
// call does nothing.
//
// changed() fires when what it tells changed: the journal opened (and with it the
// earlier session's uploads), a write failed, a restore put items back, or uploads of
// the earlier session were given up.

#include "core/journal/journal_records.h"
#include "core/scanner/folder_poll.h"
#include "core/scanner/scan_candidate.h"
#include "core/settings/app_settings.h"
#include "core/uploader/lumora_models.h"
#include "platform/clock.h"
#include "platform/file_access.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace lumora {

class UploadJournal;
class UploadQueueRepository;

class JournalSession : public QObject {
    Q_OBJECT
public:
    // Items journaled in an earlier session for a folder and event not watched since.
    struct WaitingUploads {
        QString folder;
        QString linkId;
        int count = 0;
        QString eventTitle; // from the catalogue; the id while none is loaded that has it
    };
    // What the last start of watching brought back from the journal.
    struct RestoreSummary {
        int restored = 0; // unchanged files, with their attempts and schedule
        int requeued = 0; // changed files, queued afresh
        int dropped = 0; // files that are gone
    };
    // How the last start caught up with files added while watching was off.
    enum class CatchUp {
        none,        // it did not try (switched off, or no list was kept)
        complete,    // against the list the last watch kept, everywhere it looks now
        partial,     // where the last watch looked; the rest of what is there counts as there before
        notPossible, // the list was kept for another event (or by an older version): a plain baseline
    };
    // What the journal kept of a folder's files for a start, and where it looked.
    struct MissedFiles {
        std::optional<KnownFiles> files;
        std::optional<ScanCoverage> coverage;
        CatchUp catchUp = CatchUp::none;
    };

    // `path` empty: no journal. The queue's changes are recorded from now on.
    JournalSession(const QString& path, UploadQueueRepository* queue, std::shared_ptr<const FileAccess> files,
                   std::shared_ptr<const Clock> clock, QObject* parent = nullptr);

    bool hasJournal() const { return journal_ != nullptr; }
    // Reads the file on the journal's thread (changed() fires when it has).
    void open();
    // No more work after this (the owner is going away).
    void stop() { stopped_ = true; }

    // Puts back into the queue what an earlier session accepted for the folder and
    // event of `settings`: unchanged files with their attempts, changed ones afresh,
    // gone ones dropped. Items this session queued for the folder take its settings.
    QCoro::Task<void> restore(AppSettings settings);
    RestoreSummary lastRestore() const { return lastRestore_; }
    // The known files kept for a start with `settings`.
    QCoro::Task<MissedFiles> missedFilesSince(AppSettings settings);
    // The scanner's known files of the watch `watched`, kept for the next start (or
    // forgotten, when missed files are not to be uploaded).
    void keepKnownFiles(const ScanConfig& watched, const KnownFiles& files, const AppSettings& settings);
    // Saved while watching `folder`: its items go out with the event and album saved now.
    void retarget(const QString& folder, const AppSettings& settings);

    QList<WaitingUploads> uploadsFromEarlierSession(const QList<LumoraEvent>& catalogue) const;
    int clearUploadsFromEarlierSession(const QString& folder, const QString& linkId);
    bool keepsUploadsForNextStart() const;
    std::optional<JournalError> error() const;

Q_SIGNALS:
    void changed();

private:
    // Back into the queue: `mine` and what each of their files looks like now.
    struct FileNow {
        bool gone = false;
        std::optional<FileVersion> version;
    };
    void putBack(std::vector<JournalEntry> mine, const std::vector<QByteArray>& paths,
                 const std::vector<FileNow>& now);

    UploadQueueRepository* queue_;
    std::shared_ptr<const FileAccess> files_;
    std::shared_ptr<const Clock> clock_;
    UploadJournal* journal_ = nullptr; // child; null: no journal
    std::vector<JournalEntry> earlierSession_; // journaled, not yet back in the queue
    RestoreSummary lastRestore_;
    bool stopped_ = false;
};

} // namespace lumora
