#pragma once
// A clock that stands still until the test moves it.

#include "platform/clock.h"

#include <chrono>

namespace lumora::test {

class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 6, 1), QTime(9, 5, 0)))
        : now_(std::move(start))
    {
    }

    QDateTime now() const override { return now_; }
    void set(QDateTime time) { now_ = std::move(time); }
    void advance(std::chrono::milliseconds by) { now_ = now_.addMSecs(by.count()); }

private:
    QDateTime now_;
};

} // namespace lumora::test
