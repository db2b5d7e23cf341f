#pragma once
// The upload history's SQLite file as one connection sees it; used on one thread only
// (a Qt SQL connection belongs to the thread that made it).
//
// It is a file of its own beside the upload journal: the journal stays small and quick
// to open whatever the history holds, and a journal moved aside as unreadable keeps
// the history. Lines are kept for 90 days and at most 200,000 of them.

#include "core/history/history_entry.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace lumora {

class HistoryStore {
public:
    static constexpr int kKeepDays = 90;
    static constexpr int kKeepRows = 200000;

    explicit HistoryStore(QString connectionName);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Opens (or creates) the file. Returns the failure's words, if any; the history is
    // then not kept in this run.
    std::optional<QString> open(const QString& path);
    bool isOpen() const { return open_; }
    void close();

    // Writes the lines in one transaction: an uploaded line is added (and ends a failed
    // line of the same item), a failed line replaces the item's earlier failed line.
    std::optional<QString> add(const std::vector<HistoryEntry>& entries);
    // Failed lines of these items go (they are tried again).
    std::optional<QString> forgetFailed(const std::vector<QString>& itemIds);
    // Drops lines older than kKeepDays before `now` and all but the kKeepRows newest.
    std::optional<QString> trim(const QDateTime& now, int keepRows = kKeepRows);

    // Lines newest first whose file name holds `search` (any case; empty: all).
    std::vector<HistoryEntry> lines(const QString& search, int limit, int offset = 0) const;
    // The days of those lines, newest first, with their counts.
    std::vector<HistoryDay> days(const QString& search) const;
    int count() const;

private:
    // What a search looks at, one per line, oldest first (by time, then by the order
    // written): SQLite's LIKE would read every row of the file for a rare name, this
    // is a scan of memory (about 40 bytes a line).
    struct NameIndexEntry {
        std::int64_t atMs = 0;
        std::int64_t seq = 0;
        QString nameKey; // the file name, case-folded
        std::int64_t day = 0; // the local day's Julian day number
    };
    bool loadIndex();
    void indexLine(std::int64_t seq, const HistoryEntry& entry);
    void unindex(const std::vector<std::int64_t>& seqs);
    std::optional<QString> dropFailedLines(const QByteArray& itemId);
    // The matching lines' sequence numbers, newest first, `offset` and `limit` applied.
    std::vector<std::int64_t> matches(const QString& search, int limit, int offset) const;

    QString connectionName_;
    bool open_ = false;
    std::vector<NameIndexEntry> index_;
};

} // namespace lumora
