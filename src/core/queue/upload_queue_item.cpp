#include "core/queue/upload_queue_item.h"

namespace lumora {

UploadQueueItem UploadQueueItem::copyWith(const Changes& changes) const
{
    UploadQueueItem next = *this;
    next.status = changes.status;
    next.updatedAt = changes.updatedAt;
    if (changes.attempts) {
        next.attempts = *changes.attempts;
    }
    // The flag is the only way to remove a value: an absent value keeps the old one.
    if (changes.clearNextRetryAt) {
        next.nextRetryAt.reset();
    } else if (changes.nextRetryAt) {
        next.nextRetryAt = changes.nextRetryAt;
    }
    if (changes.clearLastError) {
        next.lastError.reset();
    } else if (changes.lastError) {
        next.lastError = changes.lastError;
    }
    return next;
}

} // namespace lumora
