#pragma once
// Runs a call that may block (the file system on a stalled mount) on a worker thread
// and awaits it, so the window's thread keeps handling events. The call must touch
// nothing but its own captures; its result, or the exception it threw (with its own
// type, not wrapped), arrives back on the awaiting thread.

#include <QCoroFuture>
#include <QtConcurrent>

#include <exception>
#include <optional>
#include <type_traits>

namespace lumora {

template <typename Call>
QCoro::Task<std::invoke_result_t<Call>> onWorker(Call call)
{
    using Result = std::invoke_result_t<Call>;
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr failure;
    };
    // Named, not a temporary of the co_await expression: g++ 12 mishandles those.
    QFuture<Outcome> future = QtConcurrent::run([call = std::move(call)]() mutable {
        Outcome result;
        try {
            result.value.emplace(call());
        } catch (...) {
            result.failure = std::current_exception();
        }
        return result;
    });
    Outcome outcome = co_await future;
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    co_return std::move(*outcome.value);
}

} // namespace lumora
