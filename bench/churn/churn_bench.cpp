// A camera's half hour compressed into a minute, watched twice: a scanner that
// follows change notifications and one that lists the whole tree at every poll, side
// by side on the same tree with production intervals. The camera writes photos under
// a temporary name and renames them into place, writes some in place in a few steps,
// records videos slowly, rotates to a new folder every 300 shots, moves old folders
// out of the tree and within it, deletes old shots and sets times back. Both must
// report the same candidates: the same paths, the same last version of each, the
// same version set for every file that appeared whole, and the same known files at
// the end. The camera leaves each state it makes for longer than a poll interval, so
// that the scanner listing every 2 s can see it too (a shorter one is seen by
// notifications alone). Prints the comparison; exits with 1 on any difference.
//
// Usage: lumora_bench_churn [seconds=60] [photos=1800]

#include "bench_support.h"

#include "core/scanner/polling_scanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

using namespace lumora;
using namespace lumora::bench;
using namespace std::chrono_literals;

namespace {

struct Reported {
    std::vector<ScanCandidate> candidates;
    std::map<QString, QStringList> versions; // path → fingerprints in order
};

void connectTo(PollingScanner& scanner, Reported& reported)
{
    QObject::connect(&scanner, &PollingScanner::candidateFound, [&reported](const ScanCandidate& candidate) {
        reported.candidates.push_back(candidate);
        reported.versions[candidate.path].append(candidate.fingerprint);
    });
    QObject::connect(&scanner, &PollingScanner::scanFailed,
                     [](const lumora::AppError& error) {
                         std::fprintf(stderr, "scan failed: %s\n", qPrintable(error.describe()));
                     });
}

bool setTimes(const QString& path, qint64 seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Grows a file in place in `steps` writes `pause` apart while it stays open.
void writeInPlace(const QString& path, qint64 bytes, int steps, std::chrono::milliseconds pause)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    for (int step = 1; step <= steps; ++step) {
        [[maybe_unused]] const int grown = ::ftruncate(fd, bytes * step / steps);
        ::fsync(fd); // leaves the size visible to a poll between steps
        std::this_thread::sleep_for(pause);
    }
    ::close(fd);
}

struct Camera {
    QString dcim;
    QString outside;
    int photos = 1800;
    std::chrono::milliseconds span{60000};
    std::set<QString> inPlace; // paths written in place (seen at any size on the way)
    int moves = 0;
    int deletions = 0;
    int timesSetBack = 0;

    void run()
    {
        QRandomGenerator random(2024);
        std::vector<std::thread> videos;
        QElapsedTimer clock;
        clock.start();
        QString folder;
        for (int i = 0; i < photos; ++i) {
            const qint64 due = span.count() * i / photos;
            if (clock.elapsed() < due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(due - clock.elapsed()));
            }
            if (i % 300 == 0) { // the folder rotates
                folder = QStringLiteral("%1/%2CANON").arg(dcim).arg(100 + i / 300);
                QDir().mkpath(folder);
            }
            const QString name = QStringLiteral("%1/IMG_%2.JPG").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
            const qint64 size = 3'000'000 + qint64(random.bounded(3'000'000));
            if (i % 10 == 3) {
                inPlace.insert(name);
                writeInPlace(name, size, 4, 5ms);
            } else {
                const QString temporary = i % 2 == 0 ? name + QStringLiteral(".tmp")
                                                     : folder + QStringLiteral("/.IMG_%1.JPG").arg(i);
                writeSparseFile(temporary, size);
                ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(name).constData());
            }
            if (i % 300 == 150) { // a video, recorded over a few seconds
                const QString video = QStringLiteral("%1/MVI_%2.MP4").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
                inPlace.insert(video);
                videos.emplace_back([video] { writeInPlace(video, 40'000'000, 30, 100ms); });
            }
            if (i % 25 == 0 && i >= 150) { // a shot from a while ago is deleted
                const QString old = QStringLiteral("%1/%2CANON/IMG_%3.JPG")
                                        .arg(dcim)
                                        .arg(100 + (i - 150) / 300)
                                        .arg(i - 150, 4, 10, QLatin1Char('0'));
                deletions += QFile::remove(old) ? 1 : 0;
            }
            if (i % 100 == 60 && i >= 200) { // an older time is set on an earlier shot
                const QString old = QStringLiteral("%1/%2CANON/IMG_%3.JPG")
                                        .arg(dcim)
                                        .arg(100 + (i - 200) / 300)
                                        .arg(i - 199, 4, 10, QLatin1Char('0'));
                timesSetBack += setTimes(old, 1'600'000'000 + i) ? 1 : 0;
            }
            if (i % 300 == 0 && i >= 600) {
                // The folder of two rotations back (last written 300 shots ago) is
                // offloaded out of the tree or archived within it, by turns.
                const int old = 100 + (i - 600) / 300;
                const QString from = QStringLiteral("%1/%2CANON").arg(dcim).arg(old);
                QDir().mkpath(dcim + QStringLiteral("/archive"));
                const QString to = (i / 300) % 2 == 0 ? QStringLiteral("%1/%2CANON").arg(outside).arg(old)
                                                      : QStringLiteral("%1/archive/%2CANON").arg(dcim).arg(old);
                moves += QDir().rename(from, to) ? 1 : 0;
            }
        }
        for (std::thread& video : videos) {
            video.join();
        }
    }
};

QStringList differences(const std::set<QString>& a, const std::set<QString>& b)
{
    QStringList missing;
    for (const QString& item : a) {
        if (!b.contains(item)) {
            missing.append(item);
        }
    }
    return missing;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args.at(1).toInt() : 60;
    const int photos = args.size() > 2 ? args.at(2).toInt() : 1800;
    QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-churn-XXXXXX"));
    const QString dcim = scratch.filePath(QStringLiteral("DCIM"));
    const QString outside = scratch.filePath(QStringLiteral("offloaded"));
    QDir().mkpath(dcim + QStringLiteral("/099CANON"));
    QDir().mkpath(outside);
    for (int i = 0; i < 200; ++i) { // already there: the baseline
        writeSparseFile(QStringLiteral("%1/099CANON/OLD_%2.JPG").arg(dcim).arg(i), 3'000'000);
    }
    figure(QStringLiteral("machine load at start"), loadAverage());
    figure(QStringLiteral("simulated"), QStringLiteral("30 min of camera output in %1 s: %2 photos").arg(seconds).arg(photos));

    ScanConfig config;
    config.folder = dcim;
    config.recursive = true;
    config.extensions = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                         QStringLiteral(".svg"), QStringLiteral(".mp4"), QStringLiteral(".mov")};
    config.minSizeBytes = 1024;

    PollingScanner polling;
    polling.setChangeNotifierFactory({});
    PollingScanner following;
    Reported byPolling;
    Reported byNotifications;
    connectTo(polling, byPolling);
    connectTo(following, byNotifications);
    polling.start(config);
    following.start(config);
    if (!waitUntil([&] { return polling.isBaselineDone() && following.isBaselineDone(); }, 60s)) {
        std::fprintf(stderr, "no baseline within 60 s\n");
        return 1;
    }
    if (!following.isFollowingChanges()) {
        std::fprintf(stderr, "this system gives no change notifications for %s\n", qPrintable(dcim));
        return 1;
    }

    Camera camera;
    camera.dcim = dcim;
    camera.outside = outside;
    camera.photos = photos;
    camera.span = std::chrono::milliseconds(seconds * 1000);
    std::atomic<bool> done = false;
    const double cpuBefore = processCpuMs();
    std::thread shooting([&] {
        camera.run();
        done = true;
    });
    waitUntil([&] { return done.load(); }, std::chrono::seconds(seconds * 3 + 60));
    shooting.join();
    // Three ticks of both, and everything delivered.
    runFor(6500ms);
    waitUntil([&] { return !polling.isPolling() && !following.isPolling() && !polling.hasUndeliveredEvents()
                           && !following.hasUndeliveredEvents(); },
              30s);
    const double cpuMs = processCpuMs() - cpuBefore;

    // The comparison.
    std::set<QString> pathsPolling;
    std::set<QString> pathsNotifications;
    std::set<QString> lastPolling;
    std::set<QString> lastNotifications;
    std::set<QString> wholePolling;
    std::set<QString> wholeNotifications;
    int intermediatePolling = 0;
    int intermediateNotifications = 0;
    for (auto [reported, paths, last, whole, intermediate] :
         {std::tuple{&byPolling, &pathsPolling, &lastPolling, &wholePolling, &intermediatePolling},
          std::tuple{&byNotifications, &pathsNotifications, &lastNotifications, &wholeNotifications,
                     &intermediateNotifications}}) {
        for (const auto& [path, versions] : reported->versions) {
            paths->insert(path);
            last->insert(versions.last());
            if (camera.inPlace.contains(path)) {
                *intermediate += int(versions.size()) - 1;
            } else {
                for (const QString& version : versions) {
                    whole->insert(version);
                }
            }
        }
    }
    const bool sameKnown = polling.knownFiles() == following.knownFiles();
    const QStringList onlyPolling = differences(lastPolling, lastNotifications) + differences(wholePolling, wholeNotifications)
        + differences(pathsPolling, pathsNotifications);
    const QStringList onlyNotifications = differences(lastNotifications, lastPolling)
        + differences(wholeNotifications, wholePolling) + differences(pathsNotifications, pathsPolling);

    figure(QStringLiteral("folders moved out of or within the tree"), QString::number(camera.moves));
    figure(QStringLiteral("shots deleted / times set back"),
           QStringLiteral("%1 / %2").arg(camera.deletions).arg(camera.timesSetBack));
    figure(QStringLiteral("candidates, poll-only / notifications"),
           QStringLiteral("%1 / %2").arg(byPolling.candidates.size()).arg(byNotifications.candidates.size()));
    figure(QStringLiteral("paths reported, poll-only / notifications"),
           QStringLiteral("%1 / %2").arg(pathsPolling.size()).arg(pathsNotifications.size()));
    figure(QStringLiteral("versions of files written in place seen on the way, poll-only / notifications"),
           QStringLiteral("%1 / %2").arg(intermediatePolling).arg(intermediateNotifications));
    figure(QStringLiteral("known files at the end, poll-only / notifications"),
           QStringLiteral("%1 / %2").arg(polling.knownFileCount()).arg(following.knownFileCount()));
    figure(QStringLiteral("full polls of the notification scanner"), QString::number(following.fullPollCount()));
    figure(QStringLiteral("processor time of both scanners together"), cpuMs, 0, QStringLiteral("ms"));
    figure(QStringLiteral("machine load at end"), loadAverage());
    for (const QString& item : onlyPolling.mid(0, 10)) {
        std::printf("  only poll-only: %s\n", qPrintable(item));
    }
    for (const QString& item : onlyNotifications.mid(0, 10)) {
        std::printf("  only notifications: %s\n", qPrintable(item));
    }
    const bool same = onlyPolling.isEmpty() && onlyNotifications.isEmpty() && sameKnown;
    figure(QStringLiteral("same paths, last versions, whole-file versions and known files"),
           same ? QStringLiteral("yes") : QStringLiteral("NO (%1 only poll-only, %2 only notifications, known %3)")
                                              .arg(onlyPolling.size())
                                              .arg(onlyNotifications.size())
                                              .arg(sameKnown ? QStringLiteral("same") : QStringLiteral("differs")));
    return same ? 0 : 1;
}
