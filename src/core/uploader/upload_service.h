#pragma once
// What the upload pipeline needs of the photo service: one file sent to one event
// (and album), with its progress, ending in an outcome. The service client is the
// real one; tests drive the pipeline through a fake with scripted outcomes.
//
// Several uploads may run at once; each reports its progress to its own callback,
// on the thread that started it.

#include "core/uploader/upload_source.h"
#include "core/error.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace lumora {

// Where an upload goes, as the settings say at the moment it starts.
struct UploadTarget {
    QString apiKey;
    QString linkId;
    std::optional<QString> albumId;
};

// How one upload ended. Never both confirmed and failed.
struct UploadOutcome {
    bool confirmed = false;          // the service confirmed it
    QString confirmationId;          // the service's id of the upload, once confirmed
    std::optional<AppError> failure; // the upload failed with this error

    static UploadOutcome confirmedAs(QString id) { return UploadOutcome{true, std::move(id), std::nullopt}; }
    static UploadOutcome notConfirmed() { return UploadOutcome{}; }
    static UploadOutcome failedWith(AppError error) { return UploadOutcome{false, {}, std::move(error)}; }
};

// Bytes of the file handed on so far, and its length; the last report is (length, length).
using UploadProgressFunction = std::function<void(qint64 bytesSent, qint64 bytesTotal)>;

class UploadService {
public:
    virtual ~UploadService() = default;

    // Sends `source` to `target` with `takenAt` (milliseconds since the epoch) as the
    // photo's time. Never fails: every failure is in the outcome.
    virtual QCoro::Task<UploadOutcome> upload(UploadSource source, UploadTarget target, qint64 takenAt,
                                              UploadProgressFunction progress) = 0;
    // Ends every upload in flight now (the computer is about to sleep); each completes
    // soon after, failed and never confirmed.
    virtual void abortUploads() = 0;

protected:
    UploadService() = default;
    UploadService(const UploadService&) = default;
    UploadService& operator=(const UploadService&) = default;
};

} // namespace lumora
