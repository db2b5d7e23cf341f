#include "core/readiness/file_readiness_checker.h"

#include "platform/file_system_error.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QtGlobal>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#else
#include <QFileInfo>
#endif

namespace lumora {

namespace {

using std::chrono::milliseconds;

struct Sample {
    std::int64_t sizeBytes = -1;
    std::int64_t modifiedMs = 0;

    bool operator==(const Sample&) const = default;
};

// Reads the file's status in one call. None when no file is there; a failure other
// than absence (a folder on the way that denies access, a broken medium) is thrown.
std::optional<Sample> readSample(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        const int errorNumber = errno;
        if (errorNumber == ENOENT || errorNumber == ENOTDIR) {
            return std::nullopt;
        }
        throw FileSystemError::fromErrno(QStringLiteral("stat"), path, errorNumber);
    }
    if (S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
#ifdef Q_OS_DARWIN
    const timespec modified = status.st_mtimespec;
#else
    const timespec modified = status.st_mtim;
#endif
    // tv_nsec is never negative, so the division rounds towards negative infinity
    // also for times before 1970.
    const std::int64_t modifiedMs =
        static_cast<std::int64_t>(modified.tv_sec) * 1000 + static_cast<std::int64_t>(modified.tv_nsec) / 1'000'000;
    return Sample{static_cast<std::int64_t>(status.st_size), modifiedMs};
#else
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        return std::nullopt;
    }
    const QDateTime modified = info.lastModified(QTimeZone::UTC);
    return Sample{info.size(), modified.isValid() ? modified.toMSecsSinceEpoch() : 0};
#endif
}

// Time since the start of one call, on the injected clock or a monotonic one.
class Stopwatch {
public:
    explicit Stopwatch(std::shared_ptr<const Clock> clock)
        : clock_(std::move(clock))
    {
        if (clock_) {
            start_ = clock_->now();
        } else {
            timer_.start();
        }
    }

    milliseconds elapsed() const
    {
        return milliseconds(clock_ ? start_.msecsTo(clock_->now()) : timer_.elapsed());
    }

private:
    std::shared_ptr<const Clock> clock_;
    QDateTime start_;
    QElapsedTimer timer_;
};

// QCoro's sleepFor uses a coarse timer that may fire early; the pauses are part of
// the rule, so they use a precise one.
QCoro::Task<void> pause(milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace

FileReadinessChecker::FileReadinessChecker(ReadinessRules rules, std::shared_ptr<const Clock> clock)
    : rules_(rules)
    , clock_(std::move(clock))
{
}

QCoro::Task<bool> FileReadinessChecker::waitUntilReady(QString path, MediaType mediaType) const
{
    // Copies: nothing of the checker is used after the first pause.
    const ReadinessRule rule = mediaType == MediaType::video ? rules_.video : rules_.photo;
    const Stopwatch stopwatch(clock_);

    std::optional<Sample> previous;
    int runCount = 0;
    milliseconds runStart{0};
    while (true) {
        // The clock is read once per sample: for the limit, the run start and the
        // least run time alike.
        const milliseconds elapsed = stopwatch.elapsed();
        if (elapsed >= rule.timeLimit) {
            co_return false;
        }
        const std::optional<Sample> sample = readSample(path);
        if (!sample) {
            co_return false;
        }
        if (previous && *previous == *sample) {
            ++runCount;
        } else {
            runStart = elapsed;
            runCount = 1;
        }
        if (runCount >= rule.equalSamplesNeeded && elapsed - runStart >= rule.leastRunTime) {
            co_return true;
        }
        co_await pause(rule.pause);
        previous = sample;
    }
}

} // namespace lumora
