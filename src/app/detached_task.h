#pragma once
// Starting an asynchronous operation from a button without awaiting it. The wrapper
// keeps `keepAlive` (normally the controller) alive until the operation has ended,
// so closing the window mid-operation never leaves it running on a deleted object,
// and it is the one place where the operation's failure is caught: its value goes to
// `onError` (which should guard its own widgets, e.g. with a QPointer, and put the
// value into words when it draws).

#include "core/error.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace lumora {

namespace detail {

template <typename T>
QCoro::Task<void> awaitKeepingAlive(std::shared_ptr<void> keepAlive, QCoro::Task<T> task,
                                std::function<void(AppError)> onError)
{
    try {
        co_await task;
    } catch (...) {
        AppError error = errorValue(std::current_exception());
        if (onError) {
            onError(std::move(error));
        }
    }
    keepAlive.reset();
}

} // namespace detail

template <typename T>
void runDetachedKeepingAlive(std::shared_ptr<void> keepAlive, QCoro::Task<T> task, std::function<void(AppError)> onError = {})
{
    // The returned task is dropped on purpose: the coroutine finishes on its own.
    detail::awaitKeepingAlive<T>(std::move(keepAlive), std::move(task), std::move(onError));
}

} // namespace lumora
