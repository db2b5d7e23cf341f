#pragma once
// Starting a task without waiting for it. This is the one boundary where a failure
// can no longer reach anybody: it is caught and handed to `onFailure` (or dropped),
// never left to terminate the program.

#include "core/error.h"

#include <QCoroTask>

#include <exception>
#include <functional>

namespace lumora {

template <typename T>
QCoro::Task<void> runDetachedImpl(QCoro::Task<T> task, std::function<void(const QString&)> onFailure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        if (onFailure) {
            onFailure(errorText(std::current_exception()));
        }
    }
}

template <typename T>
void runDetached(QCoro::Task<T>&& task, std::function<void(const QString&)> onFailure = {})
{
    // The wrapper starts at once and owns the task until it ends.
    [[maybe_unused]] auto wrapper = runDetachedImpl(std::move(task), std::move(onFailure));
}

} // namespace lumora
