#pragma once
// The upload journal: every queue item that is not done, kept in a SQLite file so that
// what was accepted for upload survives a quit, a crash or a reboot.
//
// The window thread only records changes in memory; once per event-loop turn they go
// as one batch to the journal's own thread, which owns the database connection and
// writes each batch in one transaction. An upload never waits for the disk. The file
// is in WAL mode with synchronous=NORMAL: a killed process loses nothing committed,
// and a crash at any instant leaves a file that opens.
//
// opened() fires once open() has read the file (or given up on it: error() says why).
// failed() fires (on the window thread) when a later write fails; error() says why.

#include "core/journal/journal_records.h"
#include "core/scanner/folder_poll.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>

#include <cstdint>
#include <optional>
#include <vector>

namespace lumora {

class JournalWorker;

class UploadJournal : public QObject {
    Q_OBJECT
public:
    explicit UploadJournal(QString path, QObject* parent = nullptr);
    // Writes what is still pending, then ends the journal's thread.
    ~UploadJournal() override;

    // $XDG_STATE_HOME/lumora-folder-uploader/journal.sqlite (~/.local/state by default).
    static QString defaultPath();
    const QString& path() const { return path_; }

    // Opens the file on the journal's thread; opened() fires when it has. Changes
    // recorded before that are written after it, in order. Later calls do nothing.
    void open();
    bool isOpened() const { return opened_; }
    // The rows the file held when it opened, in order.
    const std::vector<JournalEntry>& entriesAtOpen() const { return entriesAtOpen_; }

    // The watching that new items are recorded for.
    void setContext(JournalContext context);
    // The same, and every item recorded for the same folder follows: queued items go out
    // with the settings current at their upload, so after a restart they go there too.
    void retarget(JournalContext context);
    // Records the item's current state; a done item leaves the journal. `formerId`: the
    // id the same item had before (a newer version took it over).
    void recordItem(const UploadQueueItem& item, const QString& formerId = {});
    // Rows read at open that the queue now holds again keep their context and order.
    void adopt(const JournalEntry& entry);
    void remove(const QString& id);
    // Drops rows an earlier session left (the user gave them up). A row this session's
    // queue has taken over since is its own now and stays.
    void discard(const std::vector<QString>& ids);

    // The scanner's known files of `folder` (its bytes): made into bytes and written on
    // the journal's thread. knownFiles() reads back the last ones kept; absent when
    // none were (or the journal is not persistent).
    void keepKnownFiles(const QByteArray& folder, const KnownFiles& files, const KnownFilesScope& scope = {});
    QFuture<std::optional<KnownFiles>> knownFiles(const QByteArray& folder);
    // What the kept files of `folder` were taken for; absent when none are kept, or
    // they were kept by a version that did not record it.
    QFuture<std::optional<KnownFilesScope>> knownFilesScope(const QByteArray& folder);
    void forgetKnownFiles(const QByteArray& folder);

    // Completes once everything recorded so far is written.
    QFuture<void> flush();

    bool isPersistent() const { return persistent_; }
    const std::optional<JournalError>& error() const { return error_; }

Q_SIGNALS:
    void opened();
    void failed();

private:
    struct Known {
        JournalContext context;
        std::int64_t order = 0;
    };
    void schedule();
    void postPending();
    void onOpened(const JournalContents& contents);
    void onWriteFailed(const QString& detail);

    QString path_;
    QThread thread_;
    JournalWorker* worker_ = nullptr; // lives on thread_, deleted after it ends
    JournalContext context_;
    QHash<QString, Known> known_;
    // Latest change per id since the last batch (absent entry: delete), in first-change order.
    QHash<QString, std::optional<JournalEntry>> pending_;
    QList<QString> pendingOrder_;
    bool scheduled_ = false;
    std::int64_t nextOrder_ = 1;
    bool persistent_ = false;
    bool openRequested_ = false;
    bool opened_ = false;
    std::vector<JournalEntry> entriesAtOpen_;
    std::optional<JournalError> error_;
};

} // namespace lumora
