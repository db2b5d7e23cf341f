#pragma once
// The journal's SQLite file as one connection sees it. Used only on the journal's own
// thread (a Qt SQL connection belongs to the thread that made it).

#include "core/journal/journal_records.h"
#include "core/journal/known_files_store.h"

#include <QString>

#include <optional>
#include <vector>

namespace lumora {

// One row to write (entry set) or to delete (entry absent).
struct JournalChange {
    QString id;
    std::optional<JournalEntry> entry;
};

class JournalStore {
public:
    // The schema this build writes; a file with a higher user_version is left alone.
    static constexpr int kSchemaVersion = 6;

    explicit JournalStore(QString connectionName);
    ~JournalStore();
    JournalStore(const JournalStore&) = delete;
    JournalStore& operator=(const JournalStore&) = delete;

    // Opens (or creates) the file and reads every row. A corrupt file is moved aside
    // and a fresh one started; a locked, unwritable or too-new one is not touched and
    // the contents say the journal is not persistent.
    JournalContents open(const QString& path);
    bool isOpen() const { return open_; }

    // Writes the changes in one transaction. Returns the failure's words, if any.
    std::optional<QString> apply(const std::vector<JournalChange>& changes);
    // Records the items `ids` for `context`, in one transaction.
    std::optional<QString> retarget(const std::vector<QString>& ids, const JournalContext& context);

    // The scanner's known files of one watched folder (its bytes), and what they were
    // taken for (bytes the journal made of it); a save writes what changed since the
    // last one (see KnownFilesStore).
    std::optional<QString> saveKnownFiles(const QByteArray& folder, const KnownFiles& files, const QByteArray& scope);
    std::optional<KnownFiles> knownFiles(const QByteArray& folder);
    std::optional<QByteArray> knownFilesScope(const QByteArray& folder);
    std::optional<QString> removeKnownFiles(const QByteArray& folder);

    void close();

private:
    enum class Outcome { ok, busy, notADatabase, cannotWrite, tooNew };
    struct Attempt {
        Outcome outcome = Outcome::ok;
        QString detail;
        std::vector<JournalEntry> entries;
    };
    // One opening of the file, in named steps (see the .cpp).
    class Opening;
    Attempt tryOpen(const QString& path);
    QString moveAside(const QString& path) const;

    QString connectionName_;
    KnownFilesStore knownFiles_;
    bool open_ = false;
};

} // namespace lumora
