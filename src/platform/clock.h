#pragma once
// The clock seam: every time the application records or compares is read here, so
// tests can move time (a retry due in 30 minutes) without waiting for it.

#include <QDateTime>

namespace lumora {

class Clock {
public:
    virtual ~Clock() = default;
    // The current local wall-clock time.
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace lumora
