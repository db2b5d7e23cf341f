// What the upload journal costs.
//
// 1. One item's life as the queue reports it (queued, uploading, done), N times, each
//    change in an event-loop turn of its own, so every change is a transaction of its
//    own (the worst case: in the app several changes of a turn share one). Processor
//    time of the whole process (window thread and journal thread) per item, less the
//    same turns without a journal; and the window thread's own time in it, which is
//    all an upload can wait for (the writes happen on the journal's thread).
// 2. The upload path: a real AppController uploads bursts of 3 MB photos to the bundled
//    service, with and without a journal, alternately, three times each; the time from
//    an item's "uploading" to its "done" (URL, PUT, confirmation), median per run, and
//    the median of the runs.
// 3. The catch-up snapshot: a generated tree of F files (sparse, 100 per folder, four
//    levels), one poll of it with every file known (median of 3) next to writing the
//    scanner's known files into the journal (median of 3, until written); the journal
//    file's size per file once closed, against the files' full paths.
// 4. The catch-up list's writes: bytes written (log and file) per new photo when one
//    photo at a time arrives in a list of 100,000 known files.
//
// Usage: lumora_bench_journal [items=2000] [files=300000] [photos=30]

#include "bench_support.h"
#include "run_task.h"
#include "core/journal/upload_journal.h"
#include "core/queue/upload_queue_repository.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>

using namespace lumora;
using namespace lumora::bench;
using namespace std::chrono_literals;

namespace {

void waitFor(const QFuture<void>& future, const char* what)
{
    if (!waitUntil([&] { return future.isFinished(); }, 300s)) {
        throw std::runtime_error(what);
    }
}

UploadQueueItem itemNumber(int i, const QString& folder)
{
    UploadQueueItem item;
    item.fileName = QStringLiteral("IMG_%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
    item.path = folder + QStringLiteral("/2024-07-13/card1/") + item.fileName;
    item.nativePath = QFile::encodeName(item.path);
    item.watchedFolder = QFile::encodeName(folder);
    item.sizeBytes = 3'000'000 + i;
    item.modifiedMs = 1'720'000'000'000 + i;
    item.id = QStringLiteral("%1|%2|%3").arg(item.path).arg(item.sizeBytes).arg(item.modifiedMs);
    item.createdAt = QDateTime::currentDateTimeUtc();
    item.updatedAt = item.createdAt;
    return item;
}

struct LifeCost {
    double processCpuMs = 0;
    double windowCpuMs = 0;
    double windowWallMs = 0;
};

// N item lives, each change in a turn of its own; `journal` null: the same turns alone.
LifeCost itemLives(UploadJournal* journal, int items, const QString& folder)
{
    const double processBefore = processCpuMs();
    const double windowBefore = threadCpuNs();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < items; ++i) {
        UploadQueueItem item = itemNumber(i, folder);
        const UploadQueueItem uploading
            = item.copyWith({.status = UploadStatus::uploading, .updatedAt = item.createdAt, .attempts = 1});
        const UploadQueueItem done = uploading.copyWith({.status = UploadStatus::done, .updatedAt = item.createdAt});
        for (const UploadQueueItem* state : std::initializer_list<const UploadQueueItem*>{&item, &uploading, &done}) {
            if (journal) {
                journal->recordItem(*state);
            }
            QCoreApplication::processEvents(); // the batch leaves for the journal's thread
        }
    }
    LifeCost cost;
    cost.windowWallMs = double(clock.nsecsElapsed()) / 1e6;
    cost.windowCpuMs = (threadCpuNs() - windowBefore) / 1e6;
    if (journal) {
        waitFor(journal->flush(), "the journal did not finish writing");
    }
    cost.processCpuMs = processCpuMs() - processBefore;
    return cost;
}

// 3 MB photos renamed into the folder at once; per item the time from "uploading" to
// "done" as the queue reports it.
double uploadPathMedianMs(const DevService& service, const QString& scratch, int photos, int run, bool withJournal)
{
    const QString watched = QStringLiteral("%1/watched%2").arg(scratch).arg(run);
    const QString staging = QStringLiteral("%1/staging%2").arg(scratch).arg(run);
    QDir().mkpath(watched);
    QDir().mkpath(staging);
    for (int i = 0; i < photos; ++i) {
        writeDataFile(QStringLiteral("%1/IMG_%2_%3.jpg").arg(staging).arg(run).arg(i, 4, 10, QLatin1Char('0')),
                      3'000'000);
    }
    ControllerSetup setup;
    setup.saveSetup(watched);
    AppController::Dependencies deps = setup.dependencies(service.baseUrl());
    if (withJournal) {
        deps.journalPath = setup.dir.filePath(QStringLiteral("state/journal.sqlite"));
    }
    AppController controller(deps);
    lumora::test::runTask(controller.initialize());
    QHash<QString, QElapsedTimer> started;
    std::vector<double> paths;
    auto* queue = controller.findChild<UploadQueueRepository*>();
    if (!queue) {
        throw std::runtime_error("the controller has no queue");
    }
    QObject::connect(queue, &UploadQueueRepository::itemChanged, [&](const UploadQueueItem& item, const QString&) {
        if (item.status == UploadStatus::uploading) {
            started[item.id].start();
        } else if (item.status == UploadStatus::done && started.contains(item.id)) {
            paths.push_back(double(started.value(item.id).nsecsElapsed()) / 1e6);
        }
    });
    if (!lumora::test::runTask(controller.startWatching())) {
        throw std::runtime_error("watching did not start");
    }
    runFor(2500ms); // the baseline of the empty folder
    if (!QDir().rename(staging, watched + QStringLiteral("/burst"))) {
        throw std::runtime_error("cannot move the photos into the watched folder");
    }
    if (!waitUntil([&] { return int(paths.size()) >= photos; }, 300s)) {
        throw std::runtime_error("the photos were not all uploaded");
    }
    lumora::test::runTask(controller.pauseWatching());
    controller.dispose();
    return median(paths);
}

// Sparse accepted photos, 100 per folder, four levels; returns the UTF-8 bytes of all
// their full paths.
qint64 generateTree(const QString& root, int files)
{
    qint64 pathBytes = 0;
    QString dir;
    for (int i = 0; i < files; ++i) {
        if (i % 100 == 0) {
            const int folder = i / 100;
            dir = QStringLiteral("%1/%2/day%3/card%4/DCIM%5")
                      .arg(root)
                      .arg(folder / 1000)
                      .arg(folder / 100 % 10)
                      .arg(folder / 10 % 10)
                      .arg(folder % 10);
            QDir().mkpath(dir);
        }
        const QString path = QStringLiteral("%1/IMG_%2.jpg").arg(dir).arg(i, 7, 10, QLatin1Char('0'));
        writeSparseFile(path, 2048 + i % 4096);
        pathBytes += path.toUtf8().size();
    }
    return pathBytes;
}

// A field of /proc/self/io (wchar: bytes this process handed the system to write).
qint64 ioCounter(const char* name)
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("/proc/self/io cannot be read");
    }
    const QByteArray prefix = QByteArray(name) + ": ";
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.sliced(prefix.size()).trimmed().toLongLong();
        }
    }
    throw std::runtime_error("/proc/self/io lacks a counter");
}

// 4. A list of `files` known files (100 per folder) kept once; then `photos` polls that
// each found one new photo, as the scanner hands them over (only that folder's table
// is new), each written before the next; then the journal closed, which folds its log
// into the file. Bytes written (log and file) per photo.
double bytesPerNewPhoto(const QString& path, int files, int photos)
{
    const QByteArray folder("/bench/tree");
    KnownFiles known;
    const int folders = std::max(1, files / 100);
    for (int i = 0; i < files; ++i) {
        known[folder + '/' + QByteArray::number(i / 100) + "/DCIM/"].insert(
            QByteArray("IMG_") + QByteArray::number(i).rightJustified(7, '0') + ".jpg",
            FileStamp{2'000'000 + i, 1'720'000'000'000 + i, 64769, std::uint64_t(i + 1)});
    }
    const KnownFilesScope scope{ScanCoverage{true, {QStringLiteral(".jpg")}}, QStringLiteral("evt")};
    qint64 before = 0;
    {
        UploadJournal journal(path);
        journal.open();
        if (!waitUntil([&] { return journal.isOpened(); }, 30s) || !journal.isPersistent()) {
            throw std::runtime_error("the known-files journal did not open");
        }
        journal.keepKnownFiles(folder, known, scope);
        waitFor(journal.flush(), "the whole list was not written");
        before = ioCounter("wchar");
        for (int photo = 0; photo < photos; ++photo) {
            const QByteArray key = folder + '/' + QByteArray::number(photo * 7 % folders) + "/DCIM/";
            known[key].insert(QByteArray("NEW_") + QByteArray::number(photo) + ".jpg",
                              FileStamp{3'000'000 + photo, 1'760'000'000'000 + photo, 64769,
                                        std::uint64_t(files + photo + 1)});
            journal.keepKnownFiles(folder, known, scope);
            waitFor(journal.flush(), "a new photo was not written");
        }
    }
    return double(ioCounter("wchar") - before) / photos;
}

qint64 journalBytesOnDisk(const QString& path)
{
    qint64 total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QFileInfo info(path + QLatin1String(suffix));
        total += info.exists() ? info.size() : 0;
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int items = args.size() > 1 ? args.at(1).toInt() : 2000;
    const int files = args.size() > 2 ? args.at(2).toInt() : 300000;
    const int photos = args.size() > 3 ? args.at(3).toInt() : 30;
    try {
        figure(QStringLiteral("machine load at start"), loadAverage());
        QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-journal-XXXXXX"));
        const QString folder = scratch.filePath(QStringLiteral("watched"));

        // 1. Item lives.
        const QString lifePath = scratch.filePath(QStringLiteral("life/journal.sqlite"));
        LifeCost with;
        {
            UploadJournal journal(lifePath);
            journal.open();
            if (!waitUntil([&] { return journal.isOpened(); }, 30s) || !journal.isPersistent()) {
                throw std::runtime_error("the journal did not open");
            }
            journal.setContext(JournalContext{QFile::encodeName(folder), folder, kDemoEvent, std::nullopt});
            itemLives(&journal, items / 10, folder); // warm up: file grown, statements prepared
            with = itemLives(&journal, items, folder);
        }
        const LifeCost without = itemLives(nullptr, items, folder);
        const double cpuPerItem = (with.processCpuMs - without.processCpuMs) / items;
        const double windowCpuPerItem = (with.windowCpuMs - without.windowCpuMs) / items;
        const double windowWallPerItem = (with.windowWallMs - without.windowWallMs) / items;
        figure(QStringLiteral("item lives (queued, uploading, done; one transaction per change)"),
               QString::number(items));
        figure(QStringLiteral("processor time per item life, whole process"), cpuPerItem, 3, QStringLiteral("ms"));
        figure(QStringLiteral("window thread's processor time per item life"), windowCpuPerItem * 1000, 1,
               QStringLiteral("us"));
        figure(QStringLiteral("window thread's wall time per item life"), windowWallPerItem * 1000, 1,
               QStringLiteral("us"));

        // 4 (first: it needs no tree on disk). The catch-up list's writes per new photo.
        constexpr int listFiles = 100'000;
        constexpr int newPhotos = 200;
        const double perPhoto = bytesPerNewPhoto(scratch.filePath(QStringLiteral("known/journal.sqlite")), listFiles,
                                                 newPhotos);
        figure(QStringLiteral("bytes written per new photo, list of %1 files (%2 polls with one each, then closed)")
                   .arg(listFiles)
                   .arg(newPhotos),
               perPhoto, 0, QStringLiteral("bytes"));

        // 2. The upload path with and without a journal, alternately.
        DevService service;
        service.start();
        std::vector<double> withMs;
        std::vector<double> withoutMs;
        for (int round = 0; round < 6; ++round) {
            const bool journaled = round % 2 == 1;
            const double ms = uploadPathMedianMs(service, scratch.path(), photos, round, journaled);
            (journaled ? withMs : withoutMs).push_back(ms);
            figure(QStringLiteral("upload path (uploading to done), median of %1, %2")
                       .arg(photos)
                       .arg(journaled ? QStringLiteral("with journal") : QStringLiteral("without")),
                   ms, 2, QStringLiteral("ms"));
        }
        service.stop();
        figure(QStringLiteral("upload path, median of the runs without a journal"), median(withoutMs), 2,
               QStringLiteral("ms"));
        figure(QStringLiteral("upload path, median of the runs with a journal"), median(withMs), 2, QStringLiteral("ms"));

        // 3. The catch-up snapshot.
        const QString tree = scratch.filePath(QStringLiteral("tree"));
        QElapsedTimer generated;
        generated.start();
        const qint64 pathBytes = generateTree(tree, files);
        figure(QStringLiteral("files in tree"), QString::number(files));
        figure(QStringLiteral("tree generated in"), double(generated.elapsed()) / 1000, 1, QStringLiteral("s"));
        ScanConfig config;
        config.folder = tree;
        config.recursive = true;
        config.extensions = {QStringLiteral(".jpg")};
        config.minSizeBytes = 1024;
        const std::shared_ptr<FolderPollResult> baseline = runFolderPoll(config, {}, false);
        if (!baseline->known || baseline->knownCount != files) {
            throw std::runtime_error("the baseline poll did not see every file");
        }
        const KnownFiles known = *baseline->known;
        std::vector<double> pollMs;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer clock;
            clock.start();
            const std::shared_ptr<FolderPollResult> poll = runFolderPoll(config, known, true);
            pollMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (!poll->changed.empty()) {
                throw std::runtime_error("an unchanged tree reported changes");
            }
        }
        const QString snapshotPath = scratch.filePath(QStringLiteral("snapshot/journal.sqlite"));
        std::vector<double> writeMs;
        qint64 emptyBytes = 0;
        qint64 firstBytes = 0;
        qint64 afterBytes = 0;
        const QByteArray folderBytes = QFile::encodeName(tree);
        {
            UploadJournal journal(snapshotPath);
            journal.open();
            if (!waitUntil([&] { return journal.isOpened(); }, 30s) || !journal.isPersistent()) {
                throw std::runtime_error("the snapshot journal did not open");
            }
            emptyBytes = journalBytesOnDisk(snapshotPath);
            for (int round = 0; round < 3; ++round) {
                QElapsedTimer clock;
                clock.start();
                journal.keepKnownFiles(folderBytes, known);
                waitFor(journal.flush(), "the snapshot was not written");
                writeMs.push_back(double(clock.nsecsElapsed()) / 1e6);
                if (round == 0) {
                    firstBytes = journalBytesOnDisk(snapshotPath);
                }
            }
            const QFuture<std::optional<KnownFiles>> readBack = journal.knownFiles(folderBytes);
            if (!waitUntil([&] { return readBack.isFinished(); }, 300s) || !readBack.result()
                || *readBack.result() != known) {
                throw std::runtime_error("the snapshot read back differs");
            }
        }
        afterBytes = journalBytesOnDisk(snapshotPath); // closed: the log is folded into the file
        const double meanPath = double(pathBytes) / files;
        const double perFile = double(afterBytes - emptyBytes) / files;
        figure(QStringLiteral("poll with every file known, median of 3"), median(pollMs), 1, QStringLiteral("ms"));
        figure(QStringLiteral("snapshot written (made into bytes and committed), median of 3"), median(writeMs), 1,
               QStringLiteral("ms"));
        figure(QStringLiteral("snapshot write rounds, ms"), [&] {
            QStringList parts;
            for (const double ms : writeMs) {
                parts << QString::number(ms, 'f', 1);
            }
            return parts.join(QStringLiteral(", "));
        }());
        figure(QStringLiteral("journal on disk, empty"), double(emptyBytes) / 1024, 1, QStringLiteral("KiB"));
        figure(QStringLiteral("journal on disk after the first snapshot (file and log, open)"),
               double(firstBytes) / (1 << 20), 2, QStringLiteral("MiB"));
        figure(QStringLiteral("journal on disk after 3 snapshots, closed"), double(afterBytes) / (1 << 20), 2,
               QStringLiteral("MiB"));
        figure(QStringLiteral("mean full path of a file (UTF-8)"), meanPath, 0, QStringLiteral("bytes"));
        figure(QStringLiteral("journal bytes per file, closed"), perFile, 1, QStringLiteral("bytes"));
        figure(QStringLiteral("journal bytes per file on top of its full path"), perFile - meanPath, 1,
               QStringLiteral("bytes"));
        figure(QStringLiteral("machine load at end"), loadAverage());

        ratio(QStringLiteral("journal processor time per upload (budget 2 ms)"), cpuPerItem, 2);
        ratio(QStringLiteral("window thread's time in the journal per upload (budget 0.1 ms)"), windowWallPerItem, 0.1);
        ratio(QStringLiteral("upload path with journal vs without (budget 1.00, 5 % allowed for noise)"),
              median(withMs) / median(withoutMs), 1.05);
        ratio(QStringLiteral("snapshot of %1 files vs one poll of them (budget 1.0)").arg(files),
              median(writeMs) / median(pollMs), 1.0);
        ratio(QStringLiteral("snapshot bytes per file on disk (budget 120 bytes plus the path)"), perFile,
              120 + meanPath);
        ratio(QStringLiteral("bytes written per new photo at %1 known files (budget 4 KiB)").arg(listFiles), perPhoto,
              4096);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "journal benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
