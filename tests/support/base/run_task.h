#pragma once
// Runs a task to its end in a nested event loop and hands back its value or
// rethrows its failure. QCoro::waitFor (0.8) never returns when the task fails:
// use this in tests instead.

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace lumora::test {

template <typename T>
T runTask(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto wrapper = [](QCoro::Task<T> inner, auto& value, std::exception_ptr& error, bool& finished,
                      QEventLoop& eventLoop) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
            } else {
                value = co_await std::move(inner);
            }
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
        eventLoop.quit();
    }(std::move(task), result, failure, done, loop);
    if (!done) {
        loop.exec();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

} // namespace lumora::test
