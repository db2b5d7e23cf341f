#pragma once
// The queue's side of one upload: beginUpload() hands out a ticket for the file's live
// item, finishUpload() takes it back with how the upload ended.

#include "core/error.h"
#include "platform/file_access.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace lumora {

struct UploadTicket {
    QString id; // the item's id while it uploads (the fingerprint of `version`)
    QByteArray nativePath;
    QByteArray watchedFolder;
    FileVersion version; // what is sent
    std::int64_t modifiedMs = 0; // the photo's time the service is told
    std::int64_t attempts = 0; // counting this one
};

struct UploadResult {
    enum class Kind {
        confirmed,
        failed, // `error` says why; uses up the attempt
        waitsForConnection, // no fault of the file: the attempt does not count
    };
    Kind kind = Kind::failed;
    std::optional<AppError> error;
};

// What finishUpload() made of the item.
enum class UploadFinish {
    done,
    failed,
    replaced, // a newer version of the file arrived meanwhile and is queued instead
    waiting,  // queued again in its place, uncounted
};

} // namespace lumora
