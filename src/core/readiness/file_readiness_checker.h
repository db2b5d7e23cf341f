#pragma once
// Waits until a file has stopped changing before it is uploaded: samples the file's
// size and modified time after every pause and answers true once the same sample has
// been seen often enough in a row (and, for videos, for long enough), false when the
// file is gone or did not settle within the time limit. It only reads the file's
// status, never its content.
//
// Calls are independent and keep no state in the checker; a call in progress does
// not need the checker to outlive it.

#include "core/queue/upload_queue_item.h"
#include "core/readiness/readiness_rules.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace lumora {

class FileReadinessChecker {
public:
    // Without a clock, elapsed time is measured on a monotonic clock, so a change of
    // the system time neither ends a wait early nor stretches it.
    explicit FileReadinessChecker(ReadinessRules rules = {}, std::shared_ptr<const Clock> clock = nullptr);

    // True when the file is ready, false when it is missing or did not settle in time.
    // Fails with FileSystemError when its status cannot be checked for another reason
    // than the file being absent (for instance a folder on the way that denies access).
    QCoro::Task<bool> waitUntilReady(QString path, MediaType mediaType) const;

    const ReadinessRules& rules() const { return rules_; }

private:
    ReadinessRules rules_;
    std::shared_ptr<const Clock> clock_;
};

} // namespace lumora
