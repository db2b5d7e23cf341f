#include "core/readiness/file_readiness_checker.h"

#include "core/error.h"
#include "platform/system_error.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QtConcurrent>

#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace lumora {

namespace {

using std::chrono::milliseconds;

// One look at the file, taken on a worker thread: its version (none when absent) and
// whether a local writer holds it open; a failure travels back as it was thrown.
struct Sample {
    std::optional<FileVersion> version;
    LocalWriter writer = LocalWriter::unknown;
    std::exception_ptr failure;
};

QCoro::Task<Sample> takeSample(std::shared_ptr<const FileAccess> files, QByteArray path)
{
    // Named, not a temporary of the co_await expression: g++ 12 mishandles those.
    QFuture<Sample> future = QtConcurrent::run([files, path] {
        Sample sample;
        try {
            sample.version = files->status(path);
            if (sample.version) {
                sample.writer = files->localWriter(path);
            }
        } catch (...) {
            sample.failure = std::current_exception();
        }
        return sample;
    });
    Sample sample = co_await future;
    co_return sample;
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

FileReadinessChecker::FileReadinessChecker(ReadinessRules rules, std::shared_ptr<const Clock> clock,
                                           std::shared_ptr<const FileAccess> files)
    : rules_(rules)
    , clock_(std::move(clock))
    , files_(files ? std::move(files) : std::make_shared<FileAccess>())
{
}

QCoro::Task<bool> FileReadinessChecker::waitUntilReady(QString path, MediaType mediaType) const
{
    const QByteArray nativePath = QFile::encodeName(path);
    const std::optional<FileVersion> version = co_await waitForReadyVersion(nativePath, mediaType);
    co_return version.has_value();
}

QCoro::Task<std::optional<FileVersion>> FileReadinessChecker::waitForReadyVersion(QByteArray path,
                                                                                   MediaType mediaType) const
{
    const Outcome outcome = co_await waitForReadiness(std::move(path), mediaType);
    co_return outcome.version;
}

QCoro::Task<FileReadinessChecker::Outcome> FileReadinessChecker::waitForReadiness(QByteArray path, MediaType mediaType,
                                                                                  milliseconds quietTime,
                                                                                  std::optional<EarlierSighting> earlier) const
{
    // Copies: nothing of the checker is used after the first pause.
    ReadinessRule rule = mediaType == MediaType::video ? rules_.video : rules_.photo;
    if (quietTime > rule.leastRunTime) {
        rule.timeLimit += quietTime - rule.leastRunTime;
        rule.leastRunTime = quietTime;
    }
    const Stopwatch stopwatch(clock_);
    const std::shared_ptr<const FileAccess> files = files_;

    std::optional<FileVersion> previous;
    int runCount = 0;
    milliseconds runStart{0};
    while (true) {
        // The clock is read once per sample: for the limit, the run start and the
        // least run time alike.
        const milliseconds elapsed = stopwatch.elapsed();
        if (elapsed >= rule.timeLimit) {
            co_return Outcome{Outcome::Kind::notSettled, std::nullopt};
        }
        const Sample sample = co_await takeSample(files, path);
        if (sample.failure) {
            std::rethrow_exception(sample.failure);
        }
        if (!sample.version) {
            co_return Outcome{Outcome::Kind::gone, std::nullopt};
        }
        if (sample.writer == LocalWriter::open) {
            // Still being written, however long the writer pauses: no run counts
            // until it lets go, and the next sample starts a run afresh.
            previous.reset();
            runCount = 0;
            co_await pause(rule.pause);
            continue;
        }
        if (runCount == 0 && earlier && earlier->version == *sample.version &&
            sample.writer != LocalWriter::open &&
            earlier->seenAgo >= std::max(rule.leastRunTime, rule.pause * (rule.equalSamplesNeeded - 1))) {
            co_return Outcome{Outcome::Kind::ready, sample.version};
        }
        if (previous && *previous == *sample.version) {
            ++runCount;
        } else {
            runStart = elapsed;
            runCount = 1;
        }
        if (runCount >= rule.equalSamplesNeeded && elapsed - runStart >= rule.leastRunTime) {
            co_return Outcome{Outcome::Kind::ready, sample.version};
        }
        co_await pause(rule.pause);
        previous = sample.version;
    }
}

} // namespace lumora
