// The scanner on real folders with a short poll interval, in both ways of watching:
// every test runs once with polls that list the whole tree and once with change
// notifications naming what a poll looks at; the results must be the same.

#include "core/scanner/polling_scanner.h"
#include "scanner_fixture.h"
#include "platform/file_access.h"
#include "probe_run.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;
using lumora::PollingScanner;
using lumora::ScanCandidate;
using lumora::ScanConfig;

namespace {

using namespace lumora::test::scanner;

// A tree that the unprivileged user running the probe can read.
class SharedTree : public Tree {
public:
    SharedTree()
        : Tree(QStringLiteral("/tmp/lumora-scanner-XXXXXX"))
    {
        ::chmod(nativePath(root.path()).constData(), 0755);
    }
};

qint64 modifiedMsOf(const QString& path)
{
    struct stat status {};
    if (::lstat(nativePath(path).constData(), &status) != 0) {
        return -1;
    }
    return qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
}

// The real file system, with the entry reads of the scanner under the test's control:
// a status read of one name fails with `failure` (0: none), every listed kind can be
// made unknown, and the names whose status was read are kept.
class ScriptedEntries : public lumora::FileAccess {
public:
    std::atomic<int> failure{0};
    QByteArray failingName;
    bool kindsUnknown = false;

    unsigned char listedType(const dirent& entry) const override
    {
        return kindsUnknown ? static_cast<unsigned char>(DT_UNKNOWN) : entry.d_type;
    }

    int entryStatus(int folderFd, const char* name, struct stat* status) const override
    {
        {
            const std::lock_guard lock(mutex_);
            statted_.insert(QByteArray(name));
        }
        const int error = failure.load();
        if (error != 0 && failingName == name) {
            errno = error;
            return -1;
        }
        return FileAccess::entryStatus(folderFd, name, status);
    }

    QSet<QByteArray> statted() const
    {
        const std::lock_guard lock(mutex_);
        return statted_;
    }

private:
    mutable std::mutex mutex_;
    mutable QSet<QByteArray> statted_;
};

} // namespace

class TestPollingScanner : public QObject {
    Q_OBJECT
public:
    explicit TestPollingScanner(Mode mode = Mode::polling)
        : mode_(mode)
    {
    }

private Q_SLOTS:
    void initTestCase() { scannerMode = mode_; }
    void fingerprintText_data();
    void fingerprintText();
    void baselineReportsNothing();
    void newFileIsReportedOnce_data();
    void newFileIsReportedOnce();
    void touchedFileIsReportedAgain();
    void filters_data();
    void filters();
    void subfolders_data();
    void subfolders();
    void pathKeepsConfiguredFolderText_data();
    void pathKeepsConfiguredFolderText();
    void folderAppearingLaterGetsBaseline();
    void deletedAndRestoredFileIsReportedAgain();
    void removedFolderIsForgotten();
    void filesAddedWhileStoppedAreNotReported();
    void restartDuringPollTakesNothingFromOldPoll();
    void specialFilesAndLinksAreNeverTaken();
    void hostileNames_data();
    void hostileNames();
    void ticksDuringPollAreDropped();
    void disposeEndsDelivery();
    void movedFilesAreNotNew_data();
    void movedFilesAreNotNew();
    void hiddenFoldersAreNeverEntered_data();
    void hiddenFoldersAreNeverEntered();
    void unreadableSubfolderIsSkipped_data();
    void unreadableSubfolderIsSkipped();
    void entryStatusFailures_data();
    void entryStatusFailures();
    void unknownKindsCostNoStatusReadWhenFiltered();
    void nestingBeyondTheDepthLimitIsNotEntered();
    void folderMountedInsideItselfIsEnteredOnce();

private:
    Mode mode_;
};

// The same tests with change notifications.
class TestPollingScannerWithNotifications : public TestPollingScanner {
    Q_OBJECT
public:
    TestPollingScannerWithNotifications()
        : TestPollingScanner(Mode::events)
    {
    }
};

void TestPollingScanner::fingerprintText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("modified");
    QTest::addColumn<QString>("expected");
    QTest::addRow("plain") << "/p/IMG_1.JPG" << qint64(2048) << qint64(1700000000123) << "/p/IMG_1.JPG|2048|1700000000123";
    QTest::addRow("zeros") << "a" << qint64(0) << qint64(0) << "a|0|0";
    QTest::addRow("before epoch") << "/x|y.jpg" << qint64(5) << qint64(-1) << "/x|y.jpg|5|-1";
    QTest::addRow("extremes") << "" << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::min()
                              << "|9223372036854775807|-9223372036854775808";
}

void TestPollingScanner::fingerprintText()
{
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(qint64, modified);
    QFETCH(QString, expected);
    QCOMPARE(lumora::makeFingerprint(path, size, modified), expected);
}

void TestPollingScanner::baselineReportsNothing()
{
    Tree tree;
    for (int i = 0; i < 20; ++i) {
        tree.place(QStringLiteral("IMG_%1.jpg").arg(i), 4096);
    }
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    QVERIFY(run.waitPolls(3));
    QCOMPARE(run.candidates.size(), 0);
    QCOMPARE(run.failures, QStringList());
    QCOMPARE(run.scanner.knownFileCount(), 20);
}

void TestPollingScanner::newFileIsReportedOnce_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<long>("nanoseconds");
    QTest::addColumn<qint64>("expectedMs");
    QTest::addRow("ordinary time") << qint64(1700000000) << 123456789L << qint64(1700000000123);
    QTest::addRow("whole second") << qint64(1700000000) << 0L << qint64(1700000000000);
    QTest::addRow("1 us before the epoch") << qint64(-1) << 999999000L << qint64(-1);
    QTest::addRow("1.5 s before the epoch") << qint64(-2) << 500000000L << qint64(-1500);
}

void TestPollingScanner::newFileIsReportedOnce()
{
    QFETCH(qint64, seconds);
    QFETCH(long, nanoseconds);
    QFETCH(qint64, expectedMs);
    Tree tree;
    tree.place(QStringLiteral("old.jpg"), 4096);
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());

    const QString path = tree.place(QStringLiteral("IMG_1.JPG"), 3000, std::pair{seconds, nanoseconds});
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.candidates.size(), 1);
    const ScanCandidate& c = run.candidates.first();
    QCOMPARE(c.path, path);
    QCOMPARE(c.fileName, QStringLiteral("IMG_1.JPG"));
    QCOMPARE(c.sizeBytes, 3000);
    QCOMPARE(c.modifiedMs, expectedMs);
    QCOMPARE(c.fingerprint, path + QStringLiteral("|3000|") + QString::number(expectedMs));

    QVERIFY(run.waitPolls(3));
    QCOMPARE(run.candidates.size(), 1);
    QCOMPARE(run.failures, QStringList());
}

void TestPollingScanner::touchedFileIsReportedAgain()
{
    Tree tree;
    const QString path = tree.place(QStringLiteral("IMG_1.jpg"), 5000, std::pair{qint64(1700000000), 0L});
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    QVERIFY(run.waitPolls(1));
    QCOMPARE(run.candidates.size(), 0);

    QVERIFY(setModified(path, 1700000100, 250000000));
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.candidates.size(), 1);
    QCOMPARE(run.candidates.first().fingerprint, path + QStringLiteral("|5000|1700000100250"));
    QCOMPARE(run.candidates.first().modifiedMs, modifiedMsOf(path));
}

void TestPollingScanner::filters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("reported");
    QTest::addRow("hidden") << ".hidden.jpg" << qint64(4096) << false;
    QTest::addRow("temporary copy") << "x.jpg.tmp" << qint64(4096) << false;
    QTest::addRow("temporary") << "x.tmp" << qint64(4096) << false;
    QTest::addRow("upper-case TMP, extension not accepted") << "SHOT.TMP" << qint64(4096) << false;
    QTest::addRow("gif") << "photo.gif" << qint64(4096) << false;
    QTest::addRow("video while only photos") << "clip.mp4" << qint64(4096) << false;
    QTest::addRow("no extension") << "photo" << qint64(4096) << false;
    QTest::addRow("only a leading dot") << ".jpg" << qint64(4096) << false;
    QTest::addRow("trailing dot") << "photo.jpg." << qint64(4096) << false;
    QTest::addRow("upper-case JPG") << "photo.JPG" << qint64(4096) << true;
    QTest::addRow("mixed-case Jpeg") << "photo.Jpeg" << qint64(4096) << true;
    QTest::addRow("last dot counts") << "a.gif.PNG" << qint64(4096) << true;
    QTest::addRow("svg") << "drawing.svg" << qint64(4096) << true;
    QTest::addRow("exactly the minimum size") << "min.jpg" << qint64(1024) << true;
    QTest::addRow("one byte below the minimum") << "small.jpg" << qint64(1023) << false;
    QTest::addRow("empty") << "empty.jpg" << qint64(0) << false;
}

void TestPollingScanner::filters()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, reported);
    Tree tree;
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    tree.place(name, size);
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.fileNames(), reported ? QStringList{name} : QStringList{});
    QCOMPARE(run.failures, QStringList());
}

void TestPollingScanner::subfolders_data()
{
    QTest::addColumn<bool>("recursive");
    QTest::addRow("with subfolders") << true;
    QTest::addRow("without subfolders") << false;
}

void TestPollingScanner::subfolders()
{
    QFETCH(bool, recursive);
    Tree tree;
    tree.place(QStringLiteral("sub/old.jpg"), 4096);
    Run run(photoConfig(tree.watched, recursive));
    QVERIFY(run.waitBaseline());
    const QString deep = tree.place(QStringLiteral("sub/deeper/IMG_2.jpg"), 4096);
    const QString top = tree.place(QStringLiteral("IMG_1.jpg"), 4096);
    QVERIFY(run.waitPolls(2));
    QStringList paths;
    for (const ScanCandidate& c : run.candidates) {
        paths.append(c.path);
    }
    paths.sort();
    QStringList expected = recursive ? QStringList{top, deep} : QStringList{top};
    expected.sort();
    QCOMPARE(paths, expected);
    QCOMPARE(run.scanner.knownFileCount(), recursive ? 3 : 1);
}

void TestPollingScanner::pathKeepsConfiguredFolderText_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addRow("without separator") << "";
    QTest::addRow("with separator") << "/";
    QTest::addRow("with dot component") << "/./";
}

void TestPollingScanner::pathKeepsConfiguredFolderText()
{
    QFETCH(QString, suffix);
    Tree tree;
    const QString folder = tree.watched + suffix;
    Run run(photoConfig(folder));
    QVERIFY(run.waitBaseline());
    tree.place(QStringLiteral("sub/IMG.jpg"), 4096);
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.candidates.size(), 1);
    const QString separator = folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    QCOMPARE(run.candidates.first().path, folder + separator + QStringLiteral("sub/IMG.jpg"));
}

void TestPollingScanner::folderAppearingLaterGetsBaseline()
{
    Tree tree;
    const QString later = tree.root.path() + QStringLiteral("/later");
    Run run(photoConfig(later));
    QVERIFY(run.waitPolls(3));
    QVERIFY(!run.scanner.isBaselineDone());
    QCOMPARE(run.failures, QStringList());

    // The folder arrives whole, with files in it.
    const QString prepared = tree.root.path() + QStringLiteral("/prepared");
    lumora::test::writeFile(prepared + QStringLiteral("/a.jpg"), 4096);
    lumora::test::writeFile(prepared + QStringLiteral("/b.png"), 4096);
    QVERIFY(QDir().rename(prepared, later));
    QVERIFY(run.waitBaseline());
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.candidates.size(), 0);

    lumora::test::writeFile(tree.root.path() + QStringLiteral("/c.jpg"), 4096);
    QVERIFY(QDir().rename(tree.root.path() + QStringLiteral("/c.jpg"), later + QStringLiteral("/c.jpg")));
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.fileNames(), QStringList{QStringLiteral("c.jpg")});
    QCOMPARE(run.failures, QStringList());
}

void TestPollingScanner::deletedAndRestoredFileIsReportedAgain()
{
    Tree tree;
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    const QString path = tree.place(QStringLiteral("IMG.jpg"), 4096, std::pair{qint64(1700000000), 5000000L});
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.candidates.size(), 1);
    const QString fingerprint = run.candidates.first().fingerprint;

    const QString aside = tree.root.path() + QStringLiteral("/aside.jpg");
    QVERIFY(QFile::rename(path, aside));
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.scanner.knownFileCount(), 0);
    QVERIFY(QFile::rename(aside, path)); // same bytes, same time
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.candidates.size(), 2);
    QCOMPARE(run.candidates.last().fingerprint, fingerprint);
}

void TestPollingScanner::removedFolderIsForgotten()
{
    Tree tree;
    tree.place(QStringLiteral("keep.jpg"), 4096);
    tree.place(QStringLiteral("sub/a.jpg"), 4096);
    tree.place(QStringLiteral("sub/inner/b.jpg"), 4096);
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    QCOMPARE(run.scanner.knownFileCount(), 3);

    const QString aside = tree.root.path() + QStringLiteral("/aside");
    QVERIFY(QDir().rename(tree.watched + QStringLiteral("/sub"), aside));
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.scanner.knownFileCount(), 1);
    QVERIFY(QDir().rename(aside, tree.watched + QStringLiteral("/sub")));
    QVERIFY(run.waitPolls(2));
    QStringList names = run.fileNames();
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    QCOMPARE(run.scanner.knownFileCount(), 3);
}

void TestPollingScanner::filesAddedWhileStoppedAreNotReported()
{
    Tree tree;
    tree.place(QStringLiteral("old.jpg"), 4096);
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    run.scanner.stop();
    QVERIFY(!run.scanner.isStarted());
    QVERIFY(!run.scanner.isBaselineDone());
    QCOMPARE(run.scanner.knownFileCount(), 1); // stop keeps what is known

    tree.place(QStringLiteral("while_stopped.jpg"), 4096);
    tree.place(QStringLiteral("old.jpg"), 8192); // changed while stopped
    QTest::qWait(3 * int(pollInterval.count()));
    run.scanner.start(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.candidates.size(), 0);

    tree.place(QStringLiteral("after_start.jpg"), 4096);
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.fileNames(), QStringList{QStringLiteral("after_start.jpg")});
}

void TestPollingScanner::restartDuringPollTakesNothingFromOldPoll()
{
    // A poll of the old folder still running when the scanner is restarted on
    // another folder must neither end the new baseline nor leave its files behind.
    Tree oldTree;
    Tree newTree;
    for (int i = 0; i < 300; ++i) {
        oldTree.place(QStringLiteral("old_%1.jpg").arg(i), 2048);
    }
    for (int i = 0; i < 5; ++i) {
        newTree.place(QStringLiteral("new_%1.jpg").arg(i), 2048);
    }
    Run run(photoConfig(oldTree.watched));
    // A worker may finish before the first poll even awaits it; restart until
    // the old poll is caught running.
    for (int attempt = 0; attempt < 50 && !run.scanner.isPolling(); ++attempt) {
        run.scanner.start(photoConfig(oldTree.watched));
    }
    QVERIFY(run.scanner.isPolling());
    run.scanner.start(photoConfig(newTree.watched));
    QVERIFY(run.waitBaseline());
    QVERIFY(run.waitPolls(3));
    QCOMPARE(run.candidates.size(), 0);
    QCOMPARE(run.scanner.knownFileCount(), 5);
}

void TestPollingScanner::specialFilesAndLinksAreNeverTaken()
{
    Tree tree;
    QTemporaryDir outside;
    lumora::test::writeFile(outside.path() + QStringLiteral("/real.jpg"), 4096);
    lumora::test::writeFile(outside.path() + QStringLiteral("/folder/inner.jpg"), 4096);
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());

    const QByteArray watched = nativePath(tree.watched);
    QCOMPARE(::mkfifo((watched + "/pipe.jpg").constData(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    const auto closeSocket = qScopeGuard([sock] { ::close(sock); });
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = watched + "/socket.jpg";
    QVERIFY(socketPath.size() < qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    QCOMPARE(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Only root may make device nodes; where it can, one named like a photo joins in.
    const bool haveDevice = ::mknod((watched + "/device.jpg").constData(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    QCOMPARE(::symlink("..", (watched + "/loop").constData()), 0);
    QCOMPARE(::symlink(".", (watched + "/self").constData()), 0);
    QCOMPARE(::symlink(nativePath(outside.path() + QStringLiteral("/real.jpg")).constData(), (watched + "/link.jpg").constData()), 0);
    QCOMPARE(::symlink(nativePath(outside.path() + QStringLiteral("/folder")).constData(), (watched + "/linked_folder").constData()), 0);
    tree.place(QStringLiteral("plain.jpg"), 4096);

    QVERIFY(run.waitPolls(3));
    QCOMPARE(run.fileNames(), QStringList{QStringLiteral("plain.jpg")});
    QCOMPARE(run.failures, QStringList());
    QCOMPARE(run.scanner.knownFileCount(), 1);
    if (!haveDevice) {
        qInfo("device node not made (needs root); pipes, sockets and links were checked");
    }
}

void TestPollingScanner::hostileNames_data()
{
    QTest::addColumn<QStringList>("components");
    QTest::addRow("newline") << QStringList{QStringLiteral("line\nbreak.jpg")};
    QTest::addRow("pipe") << QStringList{QStringLiteral("a|b|c.jpg")};
    QTest::addRow("quotes") << QStringList{QStringLiteral("it's \"quoted\".jpg")};
    QTest::addRow("emoji") << QStringList{QStringLiteral("camera \U0001F4F7.jpg")};
    QTest::addRow("combining and precomposed")
        << QStringList{QStringLiteral("caf") + QChar(0x0065) + QChar(0x0301) + QStringLiteral(".jpg")};
    QTest::addRow("precomposed") << QStringList{QStringLiteral("caf") + QChar(0x00e9) + QStringLiteral(".jpg")};
    QTest::addRow("leading dash") << QStringList{QStringLiteral("-rf.jpg")};
    QTest::addRow("percent and backslash") << QStringList{QStringLiteral("100% \\ done.jpg")};
    QTest::addRow("255-byte name") << QStringList{QString(251, QLatin1Char('n')) + QStringLiteral(".jpg")};
    QTest::addRow("255 bytes of two-byte letters")
        << QStringList{QString(125, QChar(0x00e9)) + QStringLiteral("x.jpg")};
    QStringList deep;
    for (int i = 0; i < 5; ++i) {
        deep.append(QString(230, QLatin1Char('a' + i)));
    }
    deep.append(QStringLiteral("deep.jpg"));
    QTest::addRow("path over 1000 characters") << deep;
}

void TestPollingScanner::hostileNames()
{
    QFETCH(QStringList, components);
    Tree tree;
    // The combining and the precomposed spelling are different names side by side.
    tree.place(QStringLiteral("caf") + QChar(0x00e9) + QStringLiteral("_other.jpg"), 4096);
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    const QString relative = components.join(QLatin1Char('/'));
    const QString path = tree.place(relative, 2222);
    QVERIFY(QFile::exists(path));
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.failures, QStringList());
    QCOMPARE(run.candidates.size(), 1);
    QCOMPARE(run.candidates.first().path, path);
    QCOMPARE(run.candidates.first().fileName, components.last());
    QCOMPARE(run.candidates.first().fingerprint, lumora::makeFingerprint(path, 2222, modifiedMsOf(path)));
}

void TestPollingScanner::ticksDuringPollAreDropped()
{
    // With a 1 ms interval nearly every tick arrives while a poll is running; polls
    // that overlapped would each report the new files.
    Tree tree;
    for (int i = 0; i < 2000; ++i) {
        tree.place(QStringLiteral("sub%1/old_%2.jpg").arg(i % 20).arg(i), 1024);
    }
    Run run(photoConfig(tree.watched), 1ms);
    QVERIFY(run.waitBaseline());
    QStringList placed;
    for (int i = 0; i < 10; ++i) {
        placed.append(QStringLiteral("new_%1.jpg").arg(i));
        tree.place(placed.last(), 2048);
    }
    QVERIFY(run.waitPolls(10));
    QStringList names = run.fileNames();
    names.sort();
    placed.sort();
    QCOMPARE(names, placed);
}

void TestPollingScanner::disposeEndsDelivery()
{
    Tree tree;
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    bool disposed = false;
    QObject::connect(&run.scanner, &PollingScanner::candidateFound, &run.scanner, [&] {
        if (!disposed) {
            disposed = true;
            // Like the application, which lets go of the scanner without waiting.
            [[maybe_unused]] QCoro::Task<void> closing = run.scanner.dispose();
        }
    });
    // Three files that appear at once: one poll emits all three.
    const QString prepared = tree.root.path() + QStringLiteral("/prepared");
    for (int i = 0; i < 3; ++i) {
        lumora::test::writeFile(prepared + QStringLiteral("/IMG_%1.jpg").arg(i), 4096);
    }
    QVERIFY(QDir().rename(prepared, tree.watched + QStringLiteral("/batch")));
    QVERIFY(QTest::qWaitFor([&] { return disposed; }, waitLimitMs));
    QVERIFY(!run.scanner.isStarted());
    QCOMPARE(run.candidates.size(), 1); // the other two were emitted but are never delivered

    run.scanner.start(photoConfig(tree.watched)); // a disposed scanner stays disposed
    QVERIFY(!run.scanner.isStarted());
    tree.place(QStringLiteral("later.jpg"), 4096);
    QTest::qWait(5 * int(pollInterval.count()));
    QCOMPARE(run.candidates.size(), 1);
    QCOMPARE(run.failures, QStringList());
}

void TestPollingScanner::movedFilesAreNotNew_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("how"); // rename, folder (the folder of `from` renamed), copy
    QTest::addRow("renamed") << "IMG_1.jpg" << "Wedding_001.jpg" << "rename";
    QTest::addRow("sorted into a subfolder") << "IMG_1.jpg" << "ceremony/IMG_1.jpg" << "rename";
    QTest::addRow("out of a subfolder") << "card/IMG_1.jpg" << "IMG_1.jpg" << "rename";
    QTest::addRow("its folder renamed") << "card/IMG_1.jpg" << "reception/IMG_1.jpg" << "folder";
    // Same name, size and time, another file: a copy is a new photo.
    QTest::addRow("copied, then the original deleted") << "IMG_1.jpg" << "copy.jpg" << "copy";
}

void TestPollingScanner::movedFilesAreNotNew()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, how);
    Tree tree;
    const std::pair<qint64, long> time{1700000000, 0};
    const QString source = tree.place(from, 4096, time);
    tree.place(QStringLiteral("card/other.jpg"), 4096, time);
    const QString target = tree.watched + QLatin1Char('/') + to;
    if (how == QLatin1String("rename")) {
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    }
    Run run(photoConfig(tree.watched));
    QList<std::pair<QByteArray, QString>> moves;
    QObject::connect(&run.scanner, &PollingScanner::fileMoved, [&moves](const QByteArray& was, const ScanCandidate& now) {
        moves.append({was, now.path});
    });
    QVERIFY(run.waitBaseline());

    if (how == QLatin1String("folder")) {
        QVERIFY(QDir().rename(tree.watched + QStringLiteral("/card"), tree.watched + QStringLiteral("/reception")));
    } else if (how == QLatin1String("copy")) {
        tree.place(to, 4096, time);
        QVERIFY(QFile::remove(source));
    } else {
        QVERIFY(QDir().rename(source, target));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!moves.isEmpty() || !run.candidates.isEmpty(), waitLimitMs);
    QVERIFY(run.waitPolls(3));
    if (how == QLatin1String("copy")) {
        QCOMPARE(run.fileNames(), QStringList{QStringLiteral("copy.jpg")});
        QCOMPARE(moves.size(), 0);
    } else {
        QCOMPARE(run.fileNames(), QStringList());
        QCOMPARE(moves.size(), how == QLatin1String("folder") ? 2 : 1); // other.jpg went along
        QVERIFY(moves.contains(std::pair(nativePath(source), target)));
    }
    QCOMPARE(run.scanner.knownFileCount(), 2);
    QCOMPARE(run.failures, QStringList());
}

void TestPollingScanner::hiddenFoldersAreNeverEntered_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("madeWhileWatching"); // else it is there at the start
    for (const bool later : {false, true}) {
        const char* when = later ? "made while watching" : "there at the start";
        QTest::addRow("trash of a drive, %s", when) << ".Trash-1000/files" << later;
        QTest::addRow("trash of a camera card, %s", when) << ".Trashes/501" << later;
        QTest::addRow("thumbnails, %s", when) << ".thumbnails/normal" << later;
        QTest::addRow("index in a subfolder, %s", when) << "ceremony/.Spotlight-V100" << later;
        QTest::addRow("hidden folder alone, %s", when) << ".fseventsd" << later;
    }
}

void TestPollingScanner::hiddenFoldersAreNeverEntered()
{
    // Culling in a file manager moves a reject into the drive's trash inside the
    // watched tree: it must never go up.
    QFETCH(QString, folder);
    QFETCH(bool, madeWhileWatching);
    Tree tree;
    tree.place(QStringLiteral("keeper.jpg"), 4096);
    tree.place(QStringLiteral("ceremony/old.jpg"), 4096);
    if (!madeWhileWatching) {
        tree.place(folder + QStringLiteral("/before.jpg"), 4096);
    }
    Run run(photoConfig(tree.watched));
    QVERIFY(run.waitBaseline());
    QCOMPARE(run.scanner.knownFileCount(), 2);

    // Deleted in a file manager: moved into the hidden folder.
    QVERIFY(QDir().mkpath(tree.watched + QLatin1Char('/') + folder));
    QVERIFY(QFile::rename(tree.watched + QStringLiteral("/keeper.jpg"),
                          tree.watched + QLatin1Char('/') + folder + QStringLiteral("/keeper.jpg")));
    tree.place(folder + QStringLiteral("/reject.jpg"), 4096);
    const QString control = tree.place(QStringLiteral("ceremony/new.jpg"), 4096);
    QTRY_COMPARE_WITH_TIMEOUT(run.fileNames(), QStringList{QStringLiteral("new.jpg")}, waitLimitMs);
    QVERIFY(run.waitPolls(3));
    QCOMPARE(run.candidates.size(), 1);
    QCOMPARE(run.candidates.first().path, control);
    QCOMPARE(run.scanner.knownFileCount(), 2);
    QCOMPARE(run.failures, QStringList());
}

void TestPollingScanner::unreadableSubfolderIsSkipped_data()
{
    QTest::addColumn<bool>("closedAtStart"); // else closed after the baseline
    QTest::addRow("closed at the start") << true;
    QTest::addRow("closed while watching") << false;
}

void TestPollingScanner::unreadableSubfolderIsSkipped()
{
    // A drive's lost+found (root's, mode 0700) must not stop the watch: the folder is
    // skipped and named, everything else is watched, and what the folder holds when it
    // can be read again was there before.
    QFETCH(bool, closedAtStart);
    SharedTree tree;
    tree.place(QStringLiteral("old.jpg"), 2048);
    tree.place(QStringLiteral("lost+found/inner.jpg"), 2048);
    const QString lockedPath = tree.watched + QStringLiteral("/lost+found");
    const QByteArray locked = nativePath(lockedPath);
    if (closedAtStart) {
        QCOMPARE(::chmod(locked.constData(), 0), 0);
    }
    const auto unlock = qScopeGuard([locked] { ::chmod(locked.constData(), 0755); });

    ProbeRun probe;
    probe.pollOnly = mode_ == Mode::polling;
    QVERIFY(probe.start(tree.watched, 50, 100000));
    QVERIFY2(probe.waitFor([](const ProbeLine& line) { return line.kind == "end" && line.poll >= 1; }),
             qPrintable(probe.log()));
    const auto firstEnd = std::find_if(probe.lines.cbegin(), probe.lines.cend(),
                                       [](const ProbeLine& line) { return line.kind == "end"; });
    QCOMPARE(firstEnd->text, QStringLiteral("1")); // the baseline completes all the same
    if (!closedAtStart) {
        QCOMPARE(::chmod(locked.constData(), 0), 0);
    }

    QStringList added;
    for (int i = 0; i < 10; ++i) {
        added.append(QStringLiteral("new_%1.jpg").arg(i));
        tree.place(added.last(), 2048);
    }
    tree.place(QStringLiteral("lost+found/while_closed.jpg"), 2048); // root can write there
    QVERIFY2(probe.waitFor([&probe](const ProbeLine&) {
        return std::count_if(probe.lines.cbegin(), probe.lines.cend(),
                             [](const ProbeLine& line) { return line.kind == "candidate"; })
            >= 10;
    }),
             qPrintable(probe.log()));
    const std::uint64_t closedUntil = probe.mark();
    QVERIFY2(probe.waitFor([closedUntil](const ProbeLine& line) { return line.kind == "end" && line.poll >= closedUntil + 2; }),
             qPrintable(probe.log()));

    // Readable again: what it holds is recorded, and only what comes later is reported.
    QCOMPARE(::chmod(locked.constData(), 0755), 0);
    QVERIFY2(probe.waitFor([](const ProbeLine& line) { return line.kind == "end"; }), qPrintable(probe.log()));
    std::uint64_t lastEnded = 0;
    for (const ProbeLine& line : std::as_const(probe.lines)) {
        lastEnded = line.kind == "end" ? line.poll : lastEnded;
    }
    // The poll in flight may still have seen it closed; two later ones began after.
    QVERIFY2(probe.waitFor([lastEnded](const ProbeLine& line) { return line.kind == "end" && line.poll >= lastEnded + 3; }),
             qPrintable(probe.log()));
    tree.place(QStringLiteral("lost+found/after.jpg"), 2048);
    added.append(QStringLiteral("after.jpg"));
    QVERIFY2(probe.waitFor([](const ProbeLine& line) { return line.kind == "candidate" && line.text == QLatin1String("after.jpg"); }),
             qPrintable(probe.log()));
    QVERIFY2(probe.waitFor([lastEnded](const ProbeLine& line) { return line.kind == "end" && line.poll >= lastEnded + 6; }),
             qPrintable(probe.log()));
    probe.quit();

    QStringList reported;
    int skippedNotices = 0;
    for (const ProbeLine& line : probe.lines) {
        if (line.kind == "candidate") {
            QVERIFY2(!reported.contains(line.text), qPrintable(line.text));
            reported.append(line.text);
        }
        if (line.kind == "failed") {
            QVERIFY2(line.text.startsWith(QLatin1String("err_folder_skipped ") + lockedPath + QLatin1String(" [1]")),
                     qPrintable(line.text));
            ++skippedNotices;
        }
        if (line.kind == "end") {
            QCOMPARE(line.text, QStringLiteral("1"));
        }
    }
    QVERIFY2(skippedNotices > 0, "the skipped folder was never named");
    reported.sort();
    added.sort();
    QCOMPARE(reported, added);
}
void TestPollingScanner::entryStatusFailures_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("failsPoll");
    // A flaky network mount: this entry is skipped, everything else goes on.
    QTest::addRow("EIO") << EIO << false;
    QTest::addRow("ESTALE") << ESTALE << false;
    QTest::addRow("ENOTCONN") << ENOTCONN << false;
    // Denied access still fails the poll: the status screen shows it as a permission problem.
    QTest::addRow("EACCES") << EACCES << true;
}

void TestPollingScanner::entryStatusFailures()
{
    QFETCH(int, error);
    QFETCH(bool, failsPoll);
    Tree tree;
    tree.place(QStringLiteral("flaky.jpg"), 2048);
    auto files = std::make_shared<ScriptedEntries>();
    files->failingName = "flaky.jpg";
    Run run(photoConfig(tree.watched), pollInterval, files);
    QVERIFY(run.waitBaseline());

    // The failure starts after the baseline and lasts a few polls. What makes a status
    // read fail for real (search permission taken from the folder) changes the
    // folder's attributes, which notifications report.
    files->failure = error;
    QCOMPARE(::chmod(nativePath(tree.watched).constData(), 0755), 0);
    tree.place(QStringLiteral("later.jpg"), 2048);
    QVERIFY(run.waitPolls(3));
    files->failure = 0;
    QVERIFY(run.waitPolls(3));

    if (failsPoll) {
        QVERIFY(!run.failures.isEmpty());
        QVERIFY2(run.failures.first().startsWith(QLatin1String("err_access_denied")), qPrintable(run.failures.first()));
    } else {
        QCOMPARE(run.failures, QStringList());
    }
    // The unreadable file kept what was known of it: it is not reported as new once
    // it can be read again; the new file beside it is reported once either way.
    QCOMPARE(run.fileNames(), QStringList{QStringLiteral("later.jpg")});

    // During the baseline too: it completes, and files added later are reported.
    Tree second;
    second.place(QStringLiteral("flaky.jpg"), 2048);
    files->failure = error;
    Run baseline(photoConfig(second.watched), pollInterval, files);
    if (failsPoll) {
        QVERIFY(baseline.waitPolls(2));
        QVERIFY(!baseline.scanner.isBaselineDone());
    } else {
        QVERIFY(baseline.waitBaseline());
        second.place(QStringLiteral("new.jpg"), 2048);
        QVERIFY(baseline.waitPolls(2));
        QCOMPARE(baseline.fileNames(), QStringList{QStringLiteral("new.jpg")});
        QCOMPARE(baseline.failures, QStringList());
    }
}

void TestPollingScanner::unknownKindsCostNoStatusReadWhenFiltered()
{
    Tree tree;
    tree.place(QStringLiteral("notes.txt"), 2048);
    tree.place(QStringLiteral(".hidden.jpg"), 2048);
    tree.place(QStringLiteral("x.jpg.tmp"), 2048);
    tree.place(QStringLiteral("sub/inner.txt"), 2048);
    auto files = std::make_shared<ScriptedEntries>();
    files->kindsUnknown = true;
    Run run(photoConfig(tree.watched), pollInterval, files);
    QVERIFY(run.waitBaseline());
    tree.place(QStringLiteral("sub/deeper/new.jpg"), 2048);
    QVERIFY(run.waitPolls(2));

    // Folders are still found (and entered) without a status read.
    QCOMPARE(run.fileNames(), QStringList{QStringLiteral("new.jpg")});
    const QSet<QByteArray> statted = files->statted();
    for (const QByteArray& dropped : {QByteArray("notes.txt"), QByteArray(".hidden.jpg"), QByteArray("x.jpg.tmp"),
                                      QByteArray("inner.txt"), QByteArray("sub"), QByteArray("deeper")}) {
        QVERIFY2(!statted.contains(dropped), dropped.constData());
    }
    QVERIFY(statted.contains("new.jpg"));
}

void TestPollingScanner::nestingBeyondTheDepthLimitIsNotEntered()
{
    Tree tree;
    QString deep;
    for (int level = 1; level <= 70; ++level) {
        deep += QStringLiteral("d/");
        if (level == 60) {
            tree.place(deep + QStringLiteral("shallow-old.jpg"), 2048);
        }
    }
    tree.place(deep + QStringLiteral("deep-old.jpg"), 2048);
    Run run(photoConfig(tree.watched), pollInterval);
    QVERIFY(run.waitBaseline()); // the poll completes
    tree.place(deep.left(60 * 2) + QStringLiteral("shallow-new.jpg"), 2048);
    tree.place(deep + QStringLiteral("deep-new.jpg"), 2048);
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.fileNames(), QStringList{QStringLiteral("shallow-new.jpg")});
    QVERIFY(!run.failures.isEmpty());
    QVERIFY2(run.failures.first().startsWith(QLatin1String("err_folders_too_deep")), qPrintable(run.failures.first()));
    QVERIFY2(run.failures.first().contains(QLatin1String("[64]")), qPrintable(run.failures.first()));
}

void TestPollingScanner::folderMountedInsideItselfIsEnteredOnce()
{
    Tree tree;
    tree.place(QStringLiteral("a.jpg"), 2048);
    QDir().mkpath(tree.watched + QStringLiteral("/loop"));
    const QByteArray target = nativePath(tree.watched + QStringLiteral("/loop"));
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("--bind"), tree.watched, tree.watched + QStringLiteral("/loop")});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
        QSKIP("bind mounts cannot be made here");
    }
    const auto unmount = qScopeGuard([target] { QProcess::execute(QStringLiteral("umount"), {QString::fromLocal8Bit(target)}); });
    Run run(photoConfig(tree.watched), pollInterval);
    QVERIFY(run.waitBaseline());
    tree.place(QStringLiteral("b.jpg"), 2048);
    QVERIFY(run.waitPolls(2));
    // b.jpg is seen at the top only: the mount shows the same folder (device and inode)
    // again, and it is not entered.
    QCOMPARE(run.fileNames(), QStringList{QStringLiteral("b.jpg")});
    QCOMPARE(run.failures, QStringList());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // CTest runs each class as an entry of its own (LUMORA_SCANNER_MODE); by hand, both run.
    const QByteArray mode = qgetenv("LUMORA_SCANNER_MODE");
    int failures = 0;
    if (mode != "notifications") {
        TestPollingScanner polling;
        failures += QTest::qExec(&polling, argc, argv);
    }
    if (mode != "polling") {
        TestPollingScannerWithNotifications notifications;
        failures += QTest::qExec(&notifications, argc, argv);
    }
    return failures;
}

#include "polling_scanner_test.moc"
