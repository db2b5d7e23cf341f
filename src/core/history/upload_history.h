#pragma once
// The upload history, kept on a thread of its own: the window thread records lines and
// asks for pages; writes go in one batch per event-loop turn, so an upload never waits
// for the disk. Opening trims what is older than 90 days or beyond 200,000 lines.
//
// changed() fires on the window thread after a batch was written.

#include "core/history/history_entry.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <optional>
#include <vector>

namespace lumora {

class Clock;
class HistoryWorker;

// What the history page shows for one search: the newest lines, and the days of all
// the matching lines with their counts.
struct HistorySlice {
    std::vector<HistoryEntry> lines;
    std::vector<HistoryDay> days;
    int total = 0; // matching lines in all
};

class UploadHistory : public QObject {
    Q_OBJECT
public:
    // `path` empty: nothing is kept (every page is empty). `clock` (null: the system's)
    // dates the trimming at open.
    explicit UploadHistory(QString path, std::shared_ptr<const Clock> clock = nullptr, QObject* parent = nullptr);
    ~UploadHistory() override;

    // $XDG_STATE_HOME/lumora-folder-uploader/history.sqlite (~/.local/state by default).
    static QString defaultPath();

    void record(HistoryEntry entry);
    // The item's failed line goes: it is being tried again.
    void forgetFailed(const QString& itemId);

    // Lines newest first whose file name holds `search` (any case), from `offset` on.
    QFuture<HistorySlice> page(QString search, int limit, int offset = 0);
    // Completes once everything recorded so far is written.
    QFuture<void> flush();
    // Why the file cannot be kept (absent while it works).
    std::optional<QString> problem() const { return problem_; }

Q_SIGNALS:
    void changed();

private:
    void schedule();
    void postPending();

    QThread thread_;
    HistoryWorker* worker_ = nullptr; // lives on thread_, deleted after it ends
    std::vector<HistoryEntry> pendingLines_;
    std::vector<QString> pendingForget_;
    bool scheduled_ = false;
    std::optional<QString> problem_;
};

} // namespace lumora
