// The scanner following real change notifications on real folders, where they are
// known to go wrong: entries moved in from outside, folders replaced under the same
// name, changes faster than any poll, lost notifications, the watch limit, file
// systems that do not report, and times set back. Where the kernel cannot be made to
// misbehave on demand (a full queue, the watch limit, a network file system), the
// real notifier is wrapped so that it does, behind the notifier seam.

#include "core/scanner/polling_scanner.h"
#include "fake_clock.h"
#include "scanner_fixture.h"

#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

using namespace lumora::test::scanner;
using lumora::ChangeNotifier;

namespace {

// The real notifier, passed through.
class WrappedNotifier : public ChangeNotifier {
public:
    WrappedNotifier()
        : inner_(lumora::makeSystemChangeNotifier())
    {
    }
    int descriptor() const override { return inner_->descriptor(); }
    WatchResult watch(int folderFd, const QByteArray& folder) override { return inner_->watch(folderFd, folder); }
    std::optional<FolderId> watchedFolder(const QByteArray& folder) const override
    {
        return inner_->watchedFolder(folder);
    }
    void unwatchBelow(const QByteArray& folder) override { inner_->unwatchBelow(folder); }
    Batch takeChanges() override { return inner_->takeChanges(); }
    bool reportsAllChanges(int folderFd) const override { return inner_->reportsAllChanges(folderFd); }

protected:
    std::shared_ptr<ChangeNotifier> inner_;
};

// A kernel queue that holds only `capacity` changes: more are lost, and the loss is reported.
class TinyQueue final : public WrappedNotifier {
public:
    TinyQueue(std::size_t capacity, std::atomic<int>* overflows)
        : capacity_(capacity)
        , overflows_(overflows)
    {
    }
    Batch takeChanges() override
    {
        Batch batch = inner_->takeChanges();
        if (batch.changes.size() > capacity_) {
            batch.changes.resize(capacity_);
            batch.overflowed = true;
            ++*overflows_;
        }
        return batch;
    }

private:
    std::size_t capacity_;
    std::atomic<int>* overflows_;
};

// A user whose watch limit allows `limit` watches.
class WatchLimit final : public WrappedNotifier {
public:
    explicit WatchLimit(int limit)
        : left_(limit)
    {
    }
    WatchResult watch(int folderFd, const QByteArray& folder) override
    {
        if (inner_->watchedFolder(folder)) {
            return inner_->watch(folderFd, folder);
        }
        if (left_ <= 0) {
            return WatchResult::limitReached;
        }
        const WatchResult result = inner_->watch(folderFd, folder);
        left_ -= result == WatchResult::watching ? 1 : 0;
        return result;
    }

private:
    std::atomic<int> left_;
};

// Notifications that never mention entries whose name contains `hidden`: changes
// made where this kernel does not see them.
class Blind final : public WrappedNotifier {
public:
    explicit Blind(QByteArray hidden)
        : hidden_(std::move(hidden))
    {
    }
    Batch takeChanges() override
    {
        Batch batch = inner_->takeChanges();
        std::erase_if(batch.changes, [this](const Change& change) { return change.name.contains(hidden_); });
        return batch;
    }

private:
    QByteArray hidden_;
};

// Folders whose path ends in `suffix` are on a file system that does not report
// others' changes (as NFS, SMB or FUSE).
class NotReporting final : public WrappedNotifier {
public:
    explicit NotReporting(QByteArray suffix)
        : suffix_(std::move(suffix))
    {
    }
    bool reportsAllChanges(int folderFd) const override
    {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
        char target[4096];
        const ssize_t length = ::readlink(link, target, sizeof target);
        const QByteArray path(target, length > 0 ? qsizetype(length) : 0);
        return !path.endsWith(suffix_) && inner_->reportsAllChanges(folderFd);
    }

private:
    QByteArray suffix_;
};

template <typename Notifier, typename... Args>
lumora::ChangeNotifierFactory factoryOf(Args... args)
{
    return [args...]() -> std::shared_ptr<ChangeNotifier> { return std::make_shared<Notifier>(args...); };
}

QStringList sortedPaths(const Run& run)
{
    QStringList paths;
    for (const ScanCandidate& candidate : run.candidates) {
        paths.append(candidate.path);
    }
    paths.sort();
    return paths;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

constexpr auto noTick = std::chrono::hours(1);

} // namespace

class TestChangeNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { scannerMode = Mode::events; }
    void settledChangesAreSeenWithoutATick_data();
    void settledChangesAreSeenWithoutATick();
    void fileStillBeingWrittenWaitsForItsClose();
    void folderDeletedAndMadeAgain_data();
    void folderDeletedAndMadeAgain();
    void folderMovedWithinTheTree();
    void rapidCreateAndDelete();
    void lostNotificationsLeadToAFullPoll();
    void watchLimitLeavesSubtreesToThePoll();
    void timesSetBack_data();
    void timesSetBack();
    void safetyNetFindsWhatNotificationsMissed();
    void fileSystemsThatDoNotReport_data();
    void fileSystemsThatDoNotReport();
    void linkedFolderIsNeverWatched();
};

void TestChangeNotifications::settledChangesAreSeenWithoutATick_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("expected"); // relative paths
    QTest::addRow("file moved in from outside") << "move file" << QStringList{"IMG_1.jpg"};
    QTest::addRow("file written in place and closed") << "write file" << QStringList{"IMG_1.jpg"};
    QTest::addRow("folder moved in with files inside")
        << "move folder" << QStringList{"card/IMG_1.jpg", "card/IMG_2.png", "card/deeper/IMG_3.jpg"};
    QTest::addRow("folder made, then filled") << "make folder" << QStringList{"card/IMG_1.jpg", "card/deeper/IMG_3.jpg"};
}

void TestChangeNotifications::settledChangesAreSeenWithoutATick()
{
    QFETCH(QString, how);
    QFETCH(QStringList, expected);
    Tree tree;
    tree.place(QStringLiteral("old.jpg"), 4096);
    Run run(photoConfig(tree.watched), noTick); // no tick comes: only notifications can tell
    QVERIFY(run.waitBaseline());
    QVERIFY(run.scanner.isFollowingChanges());
    const std::uint64_t fullPolls = run.scanner.fullPollCount();

    const QString outside = tree.root.path() + QStringLiteral("/outside");
    if (how == QLatin1String("move file")) {
        lumora::test::writeFile(outside + QStringLiteral("/IMG_1.jpg"), 3000);
        QVERIFY(QFile::rename(outside + QStringLiteral("/IMG_1.jpg"), tree.watched + QStringLiteral("/IMG_1.jpg")));
    } else if (how == QLatin1String("write file")) {
        lumora::test::writeFile(tree.watched + QStringLiteral("/IMG_1.jpg"), 3000);
    } else if (how == QLatin1String("move folder")) {
        lumora::test::writeFile(outside + QStringLiteral("/card/IMG_1.jpg"), 3000);
        lumora::test::writeFile(outside + QStringLiteral("/card/IMG_2.png"), 3000);
        lumora::test::writeFile(outside + QStringLiteral("/card/deeper/IMG_3.jpg"), 3000);
        QVERIFY(QDir().rename(outside + QStringLiteral("/card"), tree.watched + QStringLiteral("/card")));
    } else {
        QVERIFY(QDir().mkdir(tree.watched + QStringLiteral("/card")));
        lumora::test::writeFile(tree.watched + QStringLiteral("/card/IMG_1.jpg"), 3000);
        lumora::test::writeFile(tree.watched + QStringLiteral("/card/deeper/IMG_3.jpg"), 3000);
    }
    QStringList paths;
    for (const QString& relative : expected) {
        paths.append(tree.watched + QLatin1Char('/') + relative);
    }
    QTRY_COMPARE_WITH_TIMEOUT(sortedPaths(run), sorted(paths), waitLimitMs);
    for (const ScanCandidate& candidate : std::as_const(run.candidates)) {
        QCOMPARE(candidate.sizeBytes, 3000); // the settled file, not a half-written one
    }
    QCOMPARE(run.scanner.fullPollCount(), fullPolls); // the baseline, nothing else
    QCOMPARE(run.failures, QStringList());
    QTest::qWait(200);
    QCOMPARE(run.candidates.size(), expected.size());
}

void TestChangeNotifications::fileStillBeingWrittenWaitsForItsClose()
{
    // Between ticks, a file that is still open for writing is not looked at, even when
    // another file settles beside it: it would be reported at every size on the way.
    Tree tree;
    Run run(photoConfig(tree.watched), noTick);
    QVERIFY(run.waitBaseline());
    const QString growing = tree.watched + QStringLiteral("/growing.jpg");
    QFile file(growing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(QByteArray(3000, 'x')), 3000);
    QVERIFY(file.flush());
    const QString beside = tree.place(QStringLiteral("beside.jpg"), 2048);
    QTRY_COMPARE_WITH_TIMEOUT(sortedPaths(run), QStringList{beside}, waitLimitMs);
    QTest::qWait(200);
    QCOMPARE(sortedPaths(run), QStringList{beside});

    QCOMPARE(file.write(QByteArray(2000, 'y')), 2000);
    file.close();
    QTRY_COMPARE_WITH_TIMEOUT(sortedPaths(run), sorted({beside, growing}), waitLimitMs);
    QCOMPARE(run.candidates.last().sizeBytes, 5000);
}

void TestChangeNotifications::folderDeletedAndMadeAgain_data()
{
    QTest::addColumn<bool>("pollBetween");
    QTest::addRow("a poll between") << true;
    QTest::addRow("made again at once") << false;
}

void TestChangeNotifications::folderDeletedAndMadeAgain()
{
    QFETCH(bool, pollBetween);
    Tree tree;
    const std::pair<qint64, long> time{1700000000, 0};
    tree.place(QStringLiteral("keep.jpg"), 4096);
    const QString a = tree.place(QStringLiteral("sub/a.jpg"), 4096, time);
    tree.place(QStringLiteral("sub/inner/b.jpg"), 4096, time);
    // Without ticks, only the new folder's notification can start a poll, and no poll
    // can come between the deletion and the new folder.
    Run run(photoConfig(tree.watched), pollBetween ? pollInterval : std::chrono::milliseconds(noTick));
    QVERIFY(run.waitBaseline());
    QCOMPARE(run.scanner.knownFileCount(), 3);

    QVERIFY(QDir(tree.watched + QStringLiteral("/sub")).removeRecursively());
    if (pollBetween) {
        QVERIFY(run.waitPolls(2));
        QCOMPARE(run.scanner.knownFileCount(), 1);
    }
    // The same name again, with the same file in it, and one that differs.
    tree.place(QStringLiteral("sub/a.jpg"), 4096, time);
    const QString c = tree.place(QStringLiteral("sub/inner/c.jpg"), 5000);
    // A poll that saw the folder gone forgot its files: the same file is new again.
    // Without one, the new folder holds the same version as far as any poll can tell.
    const QStringList expected = pollBetween ? sorted({a, c}) : QStringList{c};
    QTRY_COMPARE_WITH_TIMEOUT(sortedPaths(run), expected, waitLimitMs);
    QTest::qWait(200);
    QCOMPARE(sortedPaths(run), expected);
    QCOMPARE(run.scanner.knownFileCount(), 3);

    // The new folders are watched, not the deleted ones.
    const QString later = tree.place(QStringLiteral("sub/inner/later.jpg"), 4096);
    QTRY_VERIFY_WITH_TIMEOUT(sortedPaths(run).contains(later), waitLimitMs);
    QCOMPARE(run.failures, QStringList());
    QVERIFY(run.scanner.isFollowingChanges());
}

void TestChangeNotifications::folderMovedWithinTheTree()
{
    Tree tree;
    tree.place(QStringLiteral("sub/a.jpg"), 4096);
    tree.place(QStringLiteral("sub/inner/b.jpg"), 4096);
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());

    QStringList moves;
    QObject::connect(&run.scanner, &PollingScanner::fileMoved,
                     [&moves](const QByteArray&, const ScanCandidate& to) { moves.append(to.path); });
    QVERIFY(QDir().rename(tree.watched + QStringLiteral("/sub"), tree.watched + QStringLiteral("/moved")));
    QVERIFY(run.waitPolls(2));
    // The same files under new paths are moves, not new files; the old paths are forgotten.
    QTRY_COMPARE_WITH_TIMEOUT(moves.size(), 2, waitLimitMs);
    moves.sort();
    QCOMPARE(moves, sorted({tree.watched + QStringLiteral("/moved/a.jpg"),
                            tree.watched + QStringLiteral("/moved/inner/b.jpg")}));
    QCOMPARE(sortedPaths(run), QStringList());
    QCOMPARE(run.scanner.knownFileCount(), 2);

    // Changes are reported under the folder's new name, and a folder of the old name is new.
    const QString inMoved = tree.place(QStringLiteral("moved/inner/new.jpg"), 4096);
    const QString inOld = tree.place(QStringLiteral("sub/again.jpg"), 4096);
    QVERIFY(run.waitPolls(2));
    QTRY_COMPARE_WITH_TIMEOUT(sortedPaths(run), sorted({inMoved, inOld}), waitLimitMs);
    QCOMPARE(run.scanner.knownFileCount(), 4);
    QCOMPARE(run.failures, QStringList());
}

void TestChangeNotifications::rapidCreateAndDelete()
{
    Tree tree;
    tree.place(QStringLiteral("old.jpg"), 4096);
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());

    QStringList kept;
    for (int i = 0; i < 300; ++i) {
        const QString path = tree.watched + QStringLiteral("/burst_%1.jpg").arg(i);
        lumora::test::writeFile(path, 2048);
        if (i % 50 == 7) {
            kept.append(path);
        } else {
            QVERIFY(QFile::remove(path));
        }
    }
    // Deleted, then made again with another size before anyone looked.
    const QString again = tree.watched + QStringLiteral("/again.jpg");
    lumora::test::writeFile(again, 2048);
    QVERIFY(QFile::remove(again));
    lumora::test::writeFile(again, 3072);
    kept.append(again);

    QVERIFY(run.waitPolls(3));
    QCOMPARE(sortedPaths(run), sorted(kept)); // each once, the deleted ones never
    QCOMPARE(run.candidates.last().sizeBytes >= 2048, true);
    for (const ScanCandidate& candidate : std::as_const(run.candidates)) {
        QCOMPARE(candidate.sizeBytes, candidate.path == again ? 3072 : 2048);
    }
    QCOMPARE(run.scanner.knownFileCount(), kept.size() + 1);
    QCOMPARE(run.failures, QStringList());
}

void TestChangeNotifications::lostNotificationsLeadToAFullPoll()
{
    Tree tree;
    for (int i = 0; i < 3; ++i) {
        tree.place(QStringLiteral("sub%1/old.jpg").arg(i), 4096);
    }
    std::atomic<int> overflows = 0;
    Run run(photoConfig(tree.watched));
    run.scanner.setChangeNotifierFactory(factoryOf<TinyQueue>(std::size_t(4), &overflows));
    run.scanner.start(photoConfig(tree.watched)); // with the tiny queue from its start
    QVERIFY(run.waitBaseline());
    const std::uint64_t fullBefore = run.scanner.fullPollCount();

    QStringList placed;
    for (int i = 0; i < 30; ++i) {
        placed.append(tree.place(QStringLiteral("sub%1/IMG_%2.jpg").arg(i % 3).arg(i), 2048));
    }
    QVERIFY(run.waitPolls(3));
    QVERIFY(overflows > 0);
    QVERIFY(run.scanner.fullPollCount() > fullBefore); // the loss was made good by a full poll
    QCOMPARE(sortedPaths(run), sorted(placed));        // nothing missed, nothing twice
    QCOMPARE(run.scanner.knownFileCount(), 33);
    QVERIFY(run.scanner.isFollowingChanges()); // and notifications are followed again

    const QString after = tree.place(QStringLiteral("after.jpg"), 2048);
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.candidates.last().path, after);
    QCOMPARE(run.failures, QStringList());
}

void TestChangeNotifications::watchLimitLeavesSubtreesToThePoll()
{
    Tree tree;
    tree.place(QStringLiteral("a/old.jpg"), 4096);
    tree.place(QStringLiteral("b/c/old.jpg"), 4096);
    Run run(photoConfig(tree.watched));
    run.scanner.setChangeNotifierFactory(factoryOf<WatchLimit>(1)); // the watched folder only
    run.scanner.start(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    const std::uint64_t fullPolls = run.scanner.fullPollCount();
    QVERIFY(run.scanner.isFollowingChanges()); // the folder itself still is
    const QByteArray root = nativePath(tree.watched) + '/';
    QList<QByteArray> unwatched(run.scanner.unwatchedFolders().begin(), run.scanner.unwatchedFolders().end());
    std::sort(unwatched.begin(), unwatched.end());
    QCOMPARE(unwatched, (QList<QByteArray>{root + "a/", root + "b/"}));

    QStringList placed{tree.place(QStringLiteral("top.jpg"), 2048), tree.place(QStringLiteral("a/new.jpg"), 2048),
                       tree.place(QStringLiteral("b/c/new.jpg"), 2048), tree.place(QStringLiteral("d/new.jpg"), 2048)};
    QVERIFY(run.waitPolls(3));
    QCOMPARE(sortedPaths(run), sorted(placed));
    QVERIFY(run.scanner.unwatchedFolders().size() == 3); // d could not be watched either
    QVERIFY(run.waitPolls(5));
    // Said once, not at every poll.
    QCOMPARE(run.failures.size(), 1);
    QCOMPARE(run.errors.first().kind, lumora::ErrorKind::watchLimitReached);
    QVERIFY2(run.errors.first().path.startsWith(tree.watched + QStringLiteral("/")), qPrintable(run.failures.first()));
    QCOMPARE(run.scanner.fullPollCount(), fullPolls);
}

void TestChangeNotifications::timesSetBack_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("reported");
    QTest::addRow("modification time set a day back (touch -d)") << "older" << true;
    QTest::addRow("modification time set forward") << "newer" << true;
    QTest::addRow("the same time set again") << "same" << false;
    QTest::addRow("mode changed") << "mode" << false;
}

void TestChangeNotifications::timesSetBack()
{
    QFETCH(QString, change);
    QFETCH(bool, reported);
    Tree tree;
    const qint64 start = 1700000000;
    const QString path = tree.place(QStringLiteral("IMG.jpg"), 4096, std::pair{start, 0L});
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());

    const qint64 seconds = change == QLatin1String("older") ? start - 86400 : change == QLatin1String("newer") ? start + 60 : start;
    if (change == QLatin1String("mode")) {
        QCOMPARE(::chmod(nativePath(path).constData(), 0600), 0);
    } else {
        QVERIFY(setModified(path, seconds, 0));
    }
    QVERIFY(run.waitPolls(2));
    if (reported) {
        QCOMPARE(run.candidates.size(), 1);
        QCOMPARE(run.candidates.first().fingerprint, path + QStringLiteral("|4096|%1").arg(seconds * 1000));
    } else {
        QCOMPARE(run.candidates.size(), 0);
    }
    QCOMPARE(run.failures, QStringList());
}

void TestChangeNotifications::safetyNetFindsWhatNotificationsMissed()
{
    Tree tree;
    tree.place(QStringLiteral("old.jpg"), 4096);
    auto clock = std::make_shared<lumora::test::FakeClock>();
    Run run(photoConfig(tree.watched));
    run.scanner.setClock(clock);
    run.scanner.setChangeNotifierFactory(factoryOf<Blind>(QByteArray("unseen")));
    run.scanner.start(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    const std::uint64_t fullPolls = run.scanner.fullPollCount();
    const auto interval = run.scanner.fullPollInterval();
    QVERIFY2(interval >= 30s && interval <= 5min, qPrintable(QString::number(interval.count())));

    const QString unseen = tree.place(QStringLiteral("unseen.jpg"), 2048);
    const QString seen = tree.place(QStringLiteral("seen.jpg"), 2048);
    QVERIFY(run.waitPolls(4));
    QCOMPARE(sortedPaths(run), QStringList{seen});
    clock->advance(interval - 1ms);
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.scanner.fullPollCount(), fullPolls); // not yet due

    clock->advance(1ms);
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.scanner.fullPollCount(), fullPolls + 1);
    QCOMPARE(sortedPaths(run), sorted({seen, unseen}));
    QVERIFY(run.scanner.isFollowingChanges());
    QCOMPARE(run.failures, QStringList());
}

void TestChangeNotifications::fileSystemsThatDoNotReport_data()
{
    QTest::addColumn<QString>("where"); // the folder on such a file system, relative
    QTest::addRow("the watched folder") << "";
    QTest::addRow("a subfolder") << "share";
}

void TestChangeNotifications::fileSystemsThatDoNotReport()
{
    QFETCH(QString, where);
    Tree tree;
    tree.place(QStringLiteral("share/old.jpg"), 4096);
    const QByteArray suffix = where.isEmpty() ? QByteArray("/watched") : QByteArray("/share");
    Run run(photoConfig(tree.watched));
    run.scanner.setChangeNotifierFactory(factoryOf<NotReporting>(suffix));
    run.scanner.start(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    const std::uint64_t fullBefore = run.scanner.fullPollCount();

    const QStringList placed{tree.place(QStringLiteral("share/new.jpg"), 2048),
                             tree.place(QStringLiteral("share/deeper/new.jpg"), 2048),
                             tree.place(QStringLiteral("top.jpg"), 2048)};
    QVERIFY(run.waitPolls(3));
    QCOMPARE(sortedPaths(run), sorted(placed));
    if (where.isEmpty()) {
        // Exactly as without notifications: every poll lists the whole tree.
        QVERIFY(!run.scanner.isFollowingChanges());
        QVERIFY(run.scanner.fullPollCount() >= fullBefore + 3);
    } else {
        QVERIFY(run.scanner.isFollowingChanges());
        QCOMPARE(run.scanner.unwatchedFolders(), std::vector<QByteArray>{nativePath(tree.watched) + "/share/"});
        QCOMPARE(run.scanner.fullPollCount(), fullBefore);
    }
    QCOMPARE(run.failures, QStringList()); // nothing to tell: the results are the same
}

void TestChangeNotifications::linkedFolderIsNeverWatched()
{
    Tree tree;
    QTemporaryDir outside;
    QVERIFY(QDir().mkpath(outside.path() + QStringLiteral("/folder")));
    Run run(photoConfig(tree.watched), noTick);
    QVERIFY(run.waitBaseline());
    QCOMPARE(::symlink(nativePath(outside.path() + QStringLiteral("/folder")).constData(),
                       nativePath(tree.watched + QStringLiteral("/linked")).constData()),
             0);
    const QString control = tree.watched + QStringLiteral("/control.jpg");
    lumora::test::writeFile(control, 2048);
    QTRY_COMPARE_WITH_TIMEOUT(sortedPaths(run), QStringList{control}, waitLimitMs);
    lumora::test::writeFile(outside.path() + QStringLiteral("/folder/behind_the_link.jpg"), 2048);
    const QString second = tree.watched + QStringLiteral("/second.jpg");
    lumora::test::writeFile(second, 2048);
    QTRY_COMPARE_WITH_TIMEOUT(sortedPaths(run), sorted({control, second}), waitLimitMs);
    QCOMPARE(run.failures, QStringList());
}

QTEST_GUILESS_MAIN(TestChangeNotifications)
#include "change_notifications_test.moc"
