#pragma once
// The scanner's known files of each watched folder, in the journal's SQLite file: one
// row per file, so that a poll that found one new photo writes one row, not the list.
// Uses the journal's connection (by name) on the journal's thread.
//
// What it last wrote of each folder is kept in memory (shared with the scanner's own
// tables, so it costs no copy); a save writes only what differs from it. The first
// save of a folder in a session whose list was not read first writes it whole.

#include "core/scanner/folder_poll.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace lumora {

class KnownFilesStore {
public:
    explicit KnownFilesStore(QString connectionName);

    // The statements that make its table (a step of the journal's schema).
    static const char* createStatement();

    // Replaces what is kept for `folder` (its bytes) with `files`, taken for `scope`
    // (bytes the journal made of it). Returns the failure's words, if any.
    std::optional<QString> save(const QByteArray& folder, const KnownFiles& files, const QByteArray& scope);
    // What is kept for `folder`; absent when nothing is (or what is cannot be read).
    std::optional<KnownFiles> load(const QByteArray& folder);
    // What the kept files were taken for; absent when nothing is kept or it was not recorded.
    std::optional<QByteArray> scope(const QByteArray& folder);
    std::optional<QString> remove(const QByteArray& folder);

    // The connection closed: what was written is no longer known for sure.
    void forget() { written_.clear(); }

private:
    struct Written {
        KnownFiles files;
        QByteArray scope;
    };
    std::optional<qint64> listOf(const QByteArray& folder, QByteArray* oldFiles = nullptr);

    QString connectionName_;
    QHash<QByteArray, Written> written_;
};

} // namespace lumora
