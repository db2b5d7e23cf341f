#pragma once
// Starting an asynchronous operation from a button without awaiting it. The wrapper
// keeps `keepAlive` (normally the controller) alive until the operation has ended,
// so closing the window mid-operation never leaves it running on a deleted object,
// and it is the one place where the operation's failure is caught: the readable
// text goes to `onError` (which should guard its own widgets, e.g. with a QPointer).

#include "platform/error.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace lumora {

namespace detail {

template <typename T>
QCoro::Task<void> awaitKeepingAlive(std::shared_ptr<void> keepAlive, QCoro::Task<T> task,
                                std::function<void(QString)> onError)
{
    try {
        co_await task;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (onError) {
            onError(text);
        }
    }
    keepAlive.reset();
}

} // namespace detail

template <typename T>
void runDetachedKeepingAlive(std::shared_ptr<void> keepAlive, QCoro::Task<T> task, std::function<void(QString)> onError = {})
{
    // The returned task is dropped on purpose: the coroutine finishes on its own.
    detail::awaitKeepingAlive<T>(std::move(keepAlive), std::move(task), std::move(onError));
}

} // namespace lumora
