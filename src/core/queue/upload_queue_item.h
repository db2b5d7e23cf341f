#pragma once
// The value types of the upload queue. Items are immutable: a change of state makes
// a new item (copyWith) that takes the old one's place in the queue.

#include "core/media_types.h"
#include "core/error.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

namespace lumora {

// The order is used for counting and display.
enum class UploadStatus { queued = 0, uploading = 1, done = 2, failed = 3 };

// The one limit of upload attempts per item: retry schedule, due selection,
// manual retry and the status screen all use this number.
inline constexpr std::int64_t kMaxUploadAttempts = 10;

// Whether an item with this many attempts may still be tried again (automatically or
// by hand); from the limit on it stays failed.
inline constexpr bool hasAttemptsLeft(std::int64_t attempts)
{
    return attempts < kMaxUploadAttempts;
}

struct UploadQueueItem {
    QString id; // the fingerprint of the file version
    QString path; // for people: the name's bytes read as UTF-8
    QString fileName;
    MediaType mediaType = MediaType::photo; // by the file name's ending
    // The path in the system's own bytes (names need not be valid UTF-8): what is
    // opened, and what makes two items the same file.
    QByteArray nativePath;
    // The watched folder the scanner found the file in, in the system's bytes; the
    // upload opens the file beneath it. Empty: the path is opened as it is.
    QByteArray watchedFolder;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedMs = 0;
    UploadStatus status = UploadStatus::queued;
    std::int64_t attempts = 0;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> nextRetryAt;
    std::optional<AppError> lastError;

    struct Changes {
        UploadStatus status;
        QDateTime updatedAt;
        std::optional<std::int64_t> attempts = std::nullopt;
        std::optional<QDateTime> nextRetryAt = std::nullopt;
        bool clearNextRetryAt = false;
        std::optional<AppError> lastError = std::nullopt;
        bool clearLastError = false;
    };

    // id, path, fileName, mediaType, nativePath, watchedFolder, sizeBytes, modifiedMs
    // and createdAt never change; a clear
    // flag wins over a value given in the same call; an absent value keeps the field.
    UploadQueueItem copyWith(const Changes& changes) const;

    bool operator==(const UploadQueueItem&) const = default;
};

struct UploadCounters {
    int queued = 0;
    int uploading = 0;
    int done = 0;
    int failed = 0;

    bool operator==(const UploadCounters&) const = default;
};

} // namespace lumora

Q_DECLARE_METATYPE(lumora::UploadQueueItem)
