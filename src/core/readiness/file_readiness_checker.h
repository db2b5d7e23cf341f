#pragma once
// Waits until a file has stopped changing before it is uploaded: samples the file's
// size and modified time after every pause and answers true once the same sample has
// been seen often enough in a row (and, for videos, for long enough), false when the
// file is gone or did not settle within the time limit. A sample taken while a local
// process holds the file open for writing never counts towards the run, where the
// platform can tell (FileAccess::localWriter); elsewhere the samples decide alone.
// It only reads the file's status, never its content, and does so on a worker thread
// so that a stalled mount cannot freeze the window.
//
// Calls are independent and keep no state in the checker; a call in progress does
// not need the checker to outlive it.

#include "core/media_types.h"
#include "core/readiness/readiness_rules.h"
#include "platform/clock.h"
#include "platform/file_access.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace lumora {

class FileReadinessChecker {
public:
    // Without a clock, elapsed time is measured on a monotonic clock, so a change of
    // the system time neither ends a wait early nor stretches it. Without file
    // access, the real file system.
    explicit FileReadinessChecker(ReadinessRules rules = {}, std::shared_ptr<const Clock> clock = nullptr,
                                  std::shared_ptr<const FileAccess> files = nullptr);

    // True when the file is ready, false when it is missing or did not settle in time.
    // Fails with FileSystemError when its status cannot be checked for another reason
    // than the file being absent (for instance a folder on the way that denies access).
    QCoro::Task<bool> waitUntilReady(QString path, MediaType mediaType) const;

    // The same for a path in the system's own bytes; the version that settled (the
    // one an upload must send), or none when the file is missing or did not settle.
    QCoro::Task<std::optional<FileVersion>> waitForReadyVersion(QByteArray path, MediaType mediaType) const;

    // A version seen `seenAgo` before this call. When the file still has it, no local
    // writer holds it open and that is longer ago than the rule's run of samples would
    // span, the file has settled: the first sample answers, without the pauses. Twenty
    // photos waiting out an outage then go as soon as the service is back instead of
    // 0.8 s apart.
    struct EarlierSighting {
        FileVersion version;
        std::chrono::milliseconds seenAgo{0};
    };
    // The outcome with its reason: a file that is gone is no file to wait for again.
    struct Outcome {
        enum class Kind { ready, gone, notSettled };
        Kind kind = Kind::notSettled;
        std::optional<FileVersion> version; // set when ready
    };
    // `quietTime`: how long the samples must stay equal at least, when longer than
    // the rule's own least run time (a file that kept changing while it was sent);
    // the time limit grows by as much. `earlier`: see EarlierSighting.
    QCoro::Task<Outcome> waitForReadiness(QByteArray path, MediaType mediaType,
                                          std::chrono::milliseconds quietTime = {},
                                          std::optional<EarlierSighting> earlier = std::nullopt) const;

    const ReadinessRules& rules() const { return rules_; }

private:
    ReadinessRules rules_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<const FileAccess> files_;
};

} // namespace lumora
