#pragma once
// One line of the upload history: a confirmed upload, or an item that ended failed
// (until it is tried again).

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "core/error.h"

#include <cstdint>
#include <optional>

namespace lumora {

struct HistoryEntry {
    enum class State { uploaded = 0, failed = 1 };

    State state = State::uploaded;
    // The queue item's id, kept for failed lines (one is replaced when the same item
    // goes on); empty on the lines of uploads read back.
    QString itemId;
    QByteArray watchedFolder; // the system's bytes
    QByteArray relativePath; // below the watched folder, the system's bytes
    QString fileName; // for people (invalid bytes read as replacement characters)
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedMs = 0;
    QString linkId;
    std::optional<QString> albumId;
    QString confirmationId; // empty when the service named none
    QDateTime at; // when it was confirmed, or when it failed
    std::optional<AppError> lastError; // failed lines: why

    // The file's full path in the system's bytes.
    QByteArray nativePath() const
    {
        return relativePath.isEmpty() ? watchedFolder : watchedFolder + '/' + relativePath;
    }
    bool operator==(const HistoryEntry&) const = default;
};

// One day of the history, newest first, with how many lines it holds in all.
struct HistoryDay {
    QDate day;
    int count = 0;
    bool operator==(const HistoryDay&) const = default;
};

} // namespace lumora
