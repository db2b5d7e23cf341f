#pragma once
// Runs a QCoro task from plain test code until it ends or a time limit passes, and
// hands back an outcome record (value or failure, and whether it finished) instead of
// rethrowing: tables of cases compare the failure's type and fields, and a task that
// never ends fails the test instead of hanging it. (run_task.h's runTask is the
// simpler form that rethrows.) The event loop keeps running while the task is
// pending, so servers, timers and signals work.
//
//     const auto outcome = runToOutcome(client.fetchEventsAndAlbums("k"));
//     QVERIFY(outcome.finished);
//     QVERIFY(!outcome.error);
//     QCOMPARE(outcome.value->size(), 2);
//     auto* failure = outcome.errorAs<ServiceError>();

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace lumora::test {

template <typename T>
struct TaskOutcome {
    bool finished = false; // false: the time limit passed first
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;

    // The failure as E (copied), or nullopt when there is none or it is of another type.
    template <typename E>
    std::optional<E> errorAs() const
    {
        if (!error) {
            return std::nullopt;
        }
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
};

namespace detail {

template <typename T>
QCoro::Task<> captureOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}

} // namespace detail

// Starts `task` and returns its outcome, filled in when it ends; the event loop must
// run (waitUntilFinished, QTest::qWait) for it to move on.
template <typename T>
std::shared_ptr<TaskOutcome<T>> startTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    // Shared state: a task still running after its awaiter is gone writes into it harmlessly.
    [[maybe_unused]] auto runner = detail::captureOutcome(std::move(task), outcome);
    return outcome;
}

// Runs the event loop until `outcome` is finished or `limit` has passed; returns whether it finished.
template <typename T>
bool waitUntilFinished(const std::shared_ptr<TaskOutcome<T>>& outcome,
                       std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    if (!outcome->finished) {
        const QDeadlineTimer deadline(limit);
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (outcome->finished || deadline.hasExpired()) {
                loop.quit();
            }
        });
        poll.start();
        loop.exec();
    }
    return outcome->finished;
}

template <typename T>
TaskOutcome<T> runToOutcome(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto outcome = startTask(std::move(task));
    waitUntilFinished(outcome, limit);
    return *outcome;
}

} // namespace lumora::test
