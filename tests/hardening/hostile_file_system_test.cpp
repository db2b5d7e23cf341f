// The scanner and the readiness checker on hostile real folders: odd names deep in
// odd folders, special files named like photos, links that leave the tree or loop,
// entries that vanish or change kind between the listing and the status read, and
// folders whose permissions change while they are watched.
//
// Everywhere: no crash, no hang (every wait is bounded), no pipe ever opened (a
// reader blocked in open() would show as a pipe with a reader), and every readable
// accepted file that appears after the baseline reported exactly once per version.

#include "app/app_controller.h"
#include "controller_fixture.h"
#include "core/readiness/file_readiness_checker.h"
#include "dev_service_process.h"
#include "platform/file_access.h"
#include "run_task.h"
#include "core/scanner/polling_scanner.h"
#include "hostile_tree.h"
#include "core/error.h"
#include "platform/system_error.h"
#include "privileges.h"
#include "task_runner.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <thread>

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::test;

namespace {

// What the readiness checker answers: true, false, or a FileSystemError.
enum class Readiness { ready, notReady, fails };

// A steady photo is ready after three samples 20 ms apart; a video never settles.
ReadinessRules quickRules()
{
    ReadinessRules rules;
    rules.photo = ReadinessRule{2000ms, 3, 0ms, 20ms};
    rules.video = ReadinessRule{3000ms, 1000, 0ms, 20ms};
    return rules;
}

struct Made {
    QString readinessPath;       // the entry the readiness checker is asked about
    QStringList reported;        // plain files that must be reported, once each
    QStringList pipes;           // pipes that must never be opened
    bool skipped = false;        // the entry cannot be made here (needs root)
};

QString decomposed(const QString& text)
{
    return text.normalized(QString::NormalizationForm_D);
}

// Where a row's entry is made: below the watched folder, in a hostile folder, beside
// a folder outside holding real.jpg and the pipe pipe.jpg. The maker fills `made`.
struct EntrySite {
    HostileTree& tree;
    QString inTree;     // the hostile folder below the watched one, with a slash (or nothing)
    QString base;       // the same, as a full path
    QByteArray nativeBase;
    QString outside;
    Made made;

    // A plain photo that must be reported; the readiness checker is asked about it.
    void photo(const QString& name)
    {
        made.reported.append(tree.place(inTree + name, 2222));
        made.readinessPath = made.reported.last();
    }
};

using MakeEntry = std::function<void(EntrySite&)>;

// Puts something else at the (native) path of a file that was just removed.
using SwapEntry = std::function<void(const QByteArray& native, HostileTree& tree)>;

Made makeEntry(const MakeEntry& make, HostileTree& tree, const QString& folder, const QString& outside)
{
    const QString inTree = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    const QString base = tree.watched + QLatin1Char('/') + inTree;
    QDir().mkpath(base);
    EntrySite site{tree, inTree, base, nativePath(base), outside, {}};
    make(site);
    return site.made;
}

// Folders with hostile names, and one path well over 1,000 characters.
QString hostileFolder(bool deep)
{
    QString folder = QStringLiteral("-x/line\nbreak/a|b \"c\" 'd'/\U0001F4F7 ") + decomposed(QStringLiteral("\u00e9"));
    if (deep) {
        // Components stay within the 255 bytes a name may have.
        for (int i = 0; i < 9; ++i) {
            folder += QLatin1Char('/') + QString(120, QChar(0x00e9 + i));
        }
    }
    return folder;
}

} // namespace

Q_DECLARE_METATYPE(MakeEntry)
Q_DECLARE_METATYPE(SwapEntry)
Q_DECLARE_METATYPE(Readiness)
Q_DECLARE_METATYPE(lumora::test::Watching)

class TestHostileFileSystem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entriesInHostileFolders_data();
    void entriesInHostileFolders();
    void readinessWhenTheEntryChangesKind_data();
    void readinessWhenTheEntryChangesKind();
    void entriesChangingBetweenListingAndStatus_data();
    void entriesChangingBetweenListingAndStatus();
    void permissionsChangingWhileWatched_data();
    void permissionsChangingWhileWatched();
    void namesInAnyBytesAreUploadedIntact_data();
    void namesInAnyBytesAreUploadedIntact();
    void openBeneathFollowsNoLink_data();
    void openBeneathFollowsNoLink();
};

void TestHostileFileSystem::namesInAnyBytesAreUploadedIntact_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("sentName"); // what the service is told
    QTest::addRow("byte 0xFF") << QByteArray("IMG_\xFF.jpg") << QStringLiteral("IMG_\uFFFD.jpg");
    QTest::addRow("Latin-1 e acute (0xE9)") << QByteArray("caf\xE9.jpg") << QStringLiteral("caf\uFFFD.jpg");
    QTest::addRow("overlong slash") << QByteArray("a\xC0\xAF.jpg") << QStringLiteral("a\uFFFD\uFFFD.jpg");
    QTest::addRow("valid UTF-8, for comparison") << QByteArray("caf\xC3\xA9.jpg") << QStringLiteral("caf\u00E9.jpg");
}

void TestHostileFileSystem::namesInAnyBytesAreUploadedIntact()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, sentName);
    DevServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.errorText()));
    ControllerFixture fixture;
    const QString watched = fixture.dir.filePath(QStringLiteral("watched"));
    QDir().mkpath(watched);
    fixture.saveCompleteSetup(watched, QStringLiteral("evt-summer-2024"), QStringLiteral("demo-key-123"));
    AppController controller(fixture.dependencies(service.baseUrl()));
    runTask(controller.initialize());
    QVERIFY(runTask(controller.startWatching()));
    QTRY_VERIFY(controller.findChild<PollingScanner*>()->isBaselineDone());

    // Two names that read the same once decoded, with the same size and time: two
    // files, two uploads (a decoded name would give them one fingerprint).
    const QByteArray folder = QFile::encodeName(watched) + '/';
    QByteArray twin = name;
    twin.prepend("b_");
    name.prepend("a_");
    // Qt cannot name these files to remove them with their folder.
    const auto removeFiles = qScopeGuard([folder, name, twin] {
        ::unlink((folder + name).constData());
        ::unlink((folder + twin).constData());
    });
    QHash<QString, QByteArray> expected;
    for (const QByteArray& file : {name, twin}) {
        const QByteArray content(4096, file.at(0));
        const QByteArray staged = QFile::encodeName(fixture.dir.path()) + "/staged";
        const int fd = ::open(staged.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(fd);
        const struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, staged.constData(), times, 0), 0);
        QCOMPARE(::rename(staged.constData(), (folder + file).constData()), 0);
        expected.insert(file.startsWith("a_") ? QStringLiteral("a_") + sentName : QStringLiteral("b_") + sentName,
                        QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    }
    QTRY_COMPARE_WITH_TIMEOUT(controller.counters().done, 2, 20000);
    QCOMPARE(controller.counters().failed, 0);

    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(service.baseUrl().resolved(QUrl("/_dev/uploads")))));
    QTRY_VERIFY(reply->isFinished());
    const QJsonArray uploads = QJsonDocument::fromJson(reply->readAll()).object().value("uploads").toArray();
    QCOMPARE(uploads.size(), 2);
    for (const QJsonValue& value : uploads) {
        const QJsonObject upload = value.toObject();
        const QString sent = upload.value("fileName").toString();
        QVERIFY2(expected.contains(sent), qPrintable(sent));
        QCOMPARE(upload.value("sha256").toString().toLatin1(), expected.value(sent));
        QVERIFY(upload.value("confirmed").toBool());
    }
}

void TestHostileFileSystem::openBeneathFollowsNoLink_data()
{
    QTest::addColumn<bool>("openat2");
    QTest::addColumn<QString>("change"); // made after the scan, before the open
    QTest::addColumn<bool>("opens");
    for (const bool openat2 : {true, false}) {
        const char* way = openat2 ? "openat2" : "walk";
        QTest::addRow("%s: nothing changed", way) << openat2 << QString() << true;
        QTest::addRow("%s: subfolder swapped for a link to a folder outside", way)
            << openat2 << QStringLiteral("folder-link") << false;
        QTest::addRow("%s: subfolder swapped for a link to a folder inside", way)
            << openat2 << QStringLiteral("inner-link") << false;
        QTest::addRow("%s: file swapped for a link", way) << openat2 << QStringLiteral("file-link") << false;
    }
}

void TestHostileFileSystem::openBeneathFollowsNoLink()
{
    QFETCH(bool, openat2);
    QFETCH(QString, change);
    QFETCH(bool, opens);
    QTemporaryDir root;
    const QByteArray watched = QFile::encodeName(root.path()) + "/watched";
    const QByteArray outside = QFile::encodeName(root.path()) + "/outside";
    QVERIFY(QDir().mkpath(QFile::decodeName(watched + "/sub")));
    QVERIFY(QDir().mkpath(QFile::decodeName(outside)));
    QVERIFY(QDir().mkpath(QFile::decodeName(watched + "/other")));
    writeFile(QFile::decodeName(watched + "/sub/a.jpg"), 2048, 'i');
    writeFile(QFile::decodeName(outside + "/a.jpg"), 2048, 'o');
    writeFile(QFile::decodeName(watched + "/other/a.jpg"), 2048, 'x');
    if (change == QLatin1String("folder-link") || change == QLatin1String("inner-link")) {
        QVERIFY(QDir(QFile::decodeName(watched + "/sub")).removeRecursively());
        const QByteArray target = change == QLatin1String("folder-link") ? outside : QByteArray("other");
        QCOMPARE(::symlink(target.constData(), (watched + "/sub").constData()), 0);
    } else if (change == QLatin1String("file-link")) {
        QCOMPARE(::unlink((watched + "/sub/a.jpg").constData()), 0);
        QCOMPARE(::symlink((outside + "/a.jpg").constData(), (watched + "/sub/a.jpg").constData()), 0);
    }

    const FileAccess files(openat2);
    try {
        const int fd = files.openBeneath(watched, "sub/a.jpg", QStringLiteral("sub/a.jpg"));
        char first = 0;
        QCOMPARE(::read(fd, &first, 1), ssize_t(1));
        ::close(fd);
        QVERIFY2(opens, "a link was followed");
        QCOMPARE(first, 'i');
    } catch (const FileSystemError& error) {
        QVERIFY2(!opens, qPrintable(error.text()));
        QVERIFY2(error.text().contains(QLatin1String("sub/a.jpg")), qPrintable(error.text()));
    }
}

void TestHostileFileSystem::entriesInHostileFolders_data()
{
    QTest::addColumn<Watching>("watching");
    QTest::addColumn<MakeEntry>("make");
    QTest::addColumn<Readiness>("readiness");
    QTest::addColumn<bool>("deep"); // in a folder whose path is over 1000 characters long
    const struct {
        const char* name;
        MakeEntry make;
        Readiness readiness;
    } entries[] = {
        {"combining accents",
         [](EntrySite& e) {
             e.photo(decomposed(QStringLiteral("caf\u00e9 d\u00e9j\u00e0.jpg")));
         },
         Readiness::ready},
        {"precomposed beside combining",
         [](EntrySite& e) {
             e.photo(decomposed(QStringLiteral("\u00e9t\u00e9.jpg")));
             e.photo(QStringLiteral("\u00e9t\u00e9.jpg"));
         },
         Readiness::ready},
        {"emoji with joiners",
         [](EntrySite& e) {
             e.photo(QStringLiteral("\U0001F4F7 \U0001F468\u200D\U0001F469\u200D\U0001F467.JPG"));
         },
         Readiness::ready},
        {"blanks, tab and quotes",
         [](EntrySite& e) {
             e.photo(QStringLiteral("  it's \"quoted\" \t .jpeg"));
         },
         Readiness::ready},
        {"pipes and a newline", [](EntrySite& e) { e.photo(QStringLiteral("a|2222|0\nb|x.png")); }, Readiness::ready},
        {"leading dashes and a star", [](EntrySite& e) { e.photo(QStringLiteral("--rf -- *.svg")); }, Readiness::ready},
        {"255-byte name",
         [](EntrySite& e) {
             // 83 three-byte letters and "xy.jpg" fill exactly 249 + 6 = 255 bytes.
             e.photo(QString(83, QChar(0x20AC)) + QStringLiteral("xy.jpg"));
             if (nativePath(e.made.reported.last().section(QLatin1Char('/'), -1)).size() != 255) {
                 qFatal("the long name is not 255 bytes");
             }
         },
         Readiness::ready},
        // Special files have a status like any file: the checker answers from it
        // without opening them.
        {"pipe named like a photo",
         [](EntrySite& e) {
             e.made.readinessPath = e.base + QStringLiteral("pipe.jpg");
             e.made.pipes.append(e.made.readinessPath);
             if (::mkfifo(nativePath(e.made.readinessPath).constData(), 0644) != 0) {
                 qFatal("mkfifo failed");
             }
         },
         Readiness::ready},
        {"socket named like a photo",
         [](EntrySite& e) {
             e.made.readinessPath = e.base + QStringLiteral("socket.jpg");
             if (bindSocketAt(e.made.readinessPath, e.tree.root.path()) < 0) {
                 qFatal("cannot bind a socket");
             }
         },
         Readiness::ready},
        {"device named like a photo",
         [](EntrySite& e) {
             e.made.readinessPath = e.base + QStringLiteral("device.jpg");
             // Only root may make device nodes.
             e.made.skipped =
                 ::mknod(nativePath(e.made.readinessPath).constData(), S_IFCHR | 0644, makedev(1, 3)) != 0;
         },
         Readiness::ready},
        {"link to a file outside",
         [](EntrySite& e) {
             e.made.readinessPath = e.base + QStringLiteral("outside.jpg");
             ::symlink(nativePath(e.outside + QStringLiteral("/real.jpg")).constData(),
                       nativePath(e.made.readinessPath).constData());
         },
         Readiness::ready},
        {"link to a pipe outside",
         [](EntrySite& e) {
             e.made.readinessPath = e.base + QStringLiteral("pipe-link.jpg");
             e.made.pipes.append(e.outside + QStringLiteral("/pipe.jpg"));
             ::symlink(nativePath(e.made.pipes.last()).constData(), nativePath(e.made.readinessPath).constData());
         },
         Readiness::ready},
        {"links in a loop",
         [](EntrySite& e) {
             e.made.readinessPath = e.base + QStringLiteral("a.jpg");
             ::symlink("b.jpg", (e.nativeBase + "a.jpg").constData());
             ::symlink("a.jpg", (e.nativeBase + "b.jpg").constData());
         },
         Readiness::fails},
        {"dangling link",
         [](EntrySite& e) {
             e.made.readinessPath = e.base + QStringLiteral("gone.jpg");
             ::symlink("nowhere/gone.jpg", nativePath(e.made.readinessPath).constData());
         },
         Readiness::notReady},
        {"folder links up and to itself",
         [](EntrySite& e) {
             e.made.readinessPath = e.base + QStringLiteral("up.jpg");
             ::symlink("..", nativePath(e.made.readinessPath).constData());
             ::symlink(".", (e.nativeBase + "self").constData());
         },
         Readiness::notReady},
        {"folder named like a photo",
         [](EntrySite& e) {
             e.made.readinessPath = e.base + QStringLiteral("album.jpg");
             e.made.reported.append(e.tree.place(e.inTree + QStringLiteral("album.jpg/inner.jpg"), 4096));
         },
         Readiness::notReady},
    };
    for (const Watching watching : {Watching::polling, Watching::notifications}) {
        for (const auto& row : entries) {
            QTest::addRow("%s: %s", nameOf(watching), row.name) << watching << row.make << row.readiness << false;
            QTest::addRow("%s: %s, path over 1000 characters", nameOf(watching), row.name)
                << watching << row.make << row.readiness << true;
        }
    }
}

void TestHostileFileSystem::entriesInHostileFolders()
{
    QFETCH(Watching, watching);
    QFETCH(MakeEntry, make);
    QFETCH(Readiness, readiness);
    QFETCH(bool, deep);

    HostileTree tree;
    QTemporaryDir outside;
    writeFile(outside.path() + QStringLiteral("/real.jpg"), 4096);
    QCOMPARE(::mkfifo(nativePath(outside.path() + QStringLiteral("/pipe.jpg")).constData(), 0644), 0);
    const QString folder = hostileFolder(deep);
    if (deep) {
        QVERIFY(tree.watched.size() + folder.size() > 1000);
    }
    // Something already there, in the same hostile folder, that must stay unreported.
    tree.place(folder + QStringLiteral("/old.jpg"), 4096);

    ScannerRun run(photoConfig(tree.watched), watching);
    QVERIFY(run.waitBaseline());
    const Made made = makeEntry(make, tree, folder, outside.path());
    if (made.skipped) {
        QSKIP("device nodes can only be made by root");
    }
    const QString control = tree.place(folder + QStringLiteral("/control.jpg"), 3333);
    QVERIFY(run.waitPolls(3));

    QStringList expected = made.reported;
    expected.append(control);
    QStringList reported = run.paths();
    expected.sort();
    reported.sort();
    QCOMPARE(reported, expected);
    for (const ScanCandidate& candidate : std::as_const(run.candidates)) {
        QCOMPARE(candidate.fingerprint, currentFingerprint(candidate.path));
        QCOMPARE(candidate.fileName, candidate.path.section(QLatin1Char('/'), -1));
    }
    QCOMPARE(run.failures, QStringList());

    const FileReadinessChecker checker(quickRules());
    const auto outcome = runToOutcome(checker.waitUntilReady(made.readinessPath, MediaType::photo), 10s);
    QVERIFY2(outcome.finished, "the readiness check did not end");
    switch (readiness) {
    case Readiness::ready:
    case Readiness::notReady:
        QVERIFY2(!outcome.error, outcome.error ? qPrintable(errorText(outcome.error)) : "");
        QCOMPARE(*outcome.value, readiness == Readiness::ready);
        break;
    case Readiness::fails:
        QVERIFY(outcome.errorAs<FileSystemError>().has_value());
        QVERIFY(errorText(outcome.error).contains(made.readinessPath));
        break;
    }
    for (const QString& pipe : made.pipes) {
        QVERIFY2(!pipeHasReader(pipe), "a pipe was opened");
    }
}

void TestHostileFileSystem::readinessWhenTheEntryChangesKind_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<SwapEntry>("swap"); // what takes the file's place
    QTest::addColumn<Readiness>("readiness");
    const QString plain = QStringLiteral("IMG_1.jpg");
    const SwapEntry folder = [](const QByteArray& native, HostileTree&) { ::mkdir(native.constData(), 0755); };
    QTest::addRow("a folder") << plain << folder << Readiness::notReady;
    QTest::addRow("nothing") << plain << SwapEntry([](const QByteArray&, HostileTree&) {}) << Readiness::notReady;
    QTest::addRow("a pipe") << plain
                            << SwapEntry([](const QByteArray& native, HostileTree&) { ::mkfifo(native.constData(), 0644); })
                            << Readiness::ready;
    QTest::addRow("a socket") << plain << SwapEntry([](const QByteArray& native, HostileTree& tree) {
        bindSocketAt(QFile::decodeName(native), tree.root.path());
    }) << Readiness::ready;
    QTest::addRow("a link loop") << plain << SwapEntry([](const QByteArray& native, HostileTree&) {
        ::symlink(native.constData(), native.constData());
    }) << Readiness::fails;
    QTest::addRow("a folder with an odd name") << QStringLiteral("-\n|\U0001F4F7.jpg") << folder << Readiness::notReady;
}

void TestHostileFileSystem::readinessWhenTheEntryChangesKind()
{
    QFETCH(QString, name);
    QFETCH(SwapEntry, swap);
    QFETCH(Readiness, readiness);
    HostileTree tree;
    const QString path = tree.watched + QLatin1Char('/') + name;
    const QByteArray native = nativePath(path);
    writeFile(path, 2048);

    // The file grows until it is swapped, so it never settles before that.
    QTimer grow;
    grow.setInterval(5);
    QObject::connect(&grow, &QTimer::timeout, [&] {
        QFile file(path);
        if (file.open(QIODevice::Append)) {
            file.write("x");
        }
    });
    grow.start();
    bool swapped = false;
    QTimer::singleShot(100ms, [&] {
        grow.stop();
        ::unlink(native.constData());
        swap(native, tree);
        swapped = true;
    });

    ReadinessRules rules = quickRules();
    rules.photo = ReadinessRule{3000ms, 5, 0ms, 15ms};
    const FileReadinessChecker checker(rules);
    QElapsedTimer elapsed;
    elapsed.start();
    const auto outcome = runToOutcome(checker.waitUntilReady(path, MediaType::photo), 10s);
    QVERIFY2(outcome.finished, "the readiness check did not end");
    QVERIFY(swapped);
    // Decided by the swap, not by the time limit.
    QVERIFY2(elapsed.elapsed() < 2500, qPrintable(QString::number(elapsed.elapsed())));
    if (readiness == Readiness::fails) {
        QVERIFY(outcome.errorAs<FileSystemError>().has_value());
    } else {
        QVERIFY2(!outcome.error, outcome.error ? qPrintable(errorText(outcome.error)) : "");
        QCOMPARE(*outcome.value, readiness == Readiness::ready);
    }
    struct stat status {};
    if (::lstat(native.constData(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        QVERIFY2(!pipeHasReader(path), "the pipe was opened");
    }
}

void TestHostileFileSystem::entriesChangingBetweenListingAndStatus_data()
{
    QTest::addColumn<Watching>("watching");
    for (const Watching watching : {Watching::polling, Watching::notifications}) {
        QTest::addRow("%s", nameOf(watching)) << watching;
    }
}

void TestHostileFileSystem::entriesChangingBetweenListingAndStatus()
{
    QFETCH(Watching, watching);
    // A thread keeps renaming, deleting, truncating and swapping files, folders,
    // pipes and links while polls run back to back; meanwhile it adds "steady"
    // files (each appears whole, once, and stays). Afterwards every steady file must
    // have been reported exactly once, every file's last report must be its final
    // version, and no poll may have failed or opened a pipe.
    HostileTree tree;
    QTemporaryDir outside;
    writeFile(outside.path() + QStringLiteral("/real.jpg"), 4096);
    constexpr int churnFolders = 4;
    constexpr int churnFiles = 12;
    auto churnPath = [&](int folder, int file) {
        return tree.watched + QStringLiteral("/churn%1/f|%2 \u00e9.jpg").arg(folder).arg(file);
    };
    for (int folder = 0; folder < churnFolders; ++folder) {
        for (int file = 0; file < churnFiles; ++file) {
            tree.place(churnPath(folder, file).mid(tree.watched.size() + 1), 2048);
        }
    }
    QDir().mkpath(tree.watched + QStringLiteral("/steady"));
    QHash<QString, QString> baseline; // path → fingerprint at the baseline
    for (int folder = 0; folder < churnFolders; ++folder) {
        for (int file = 0; file < churnFiles; ++file) {
            baseline.insert(churnPath(folder, file), currentFingerprint(churnPath(folder, file)));
        }
    }

    ScannerRun run(photoConfig(tree.watched), watching, 1ms);
    QVERIFY(run.waitBaseline());
    const std::uint64_t pollsBefore = run.scanner.finishedPollCount();

    std::atomic<bool> stop = false;
    std::atomic<int> pipeOpened = 0;
    QStringList steady; // written by the thread, read after join
    std::thread churn([&] {
        std::mt19937 random(20240917);
        int steadyCount = 0;
        const QByteArray outsideFile = nativePath(outside.path() + QStringLiteral("/real.jpg"));
        while (!stop) {
            // Fast enough to hit polls mid-listing, slow enough to leave them time.
            std::this_thread::sleep_for(200us);
            const int folder = int(random() % churnFolders);
            const int file = int(random() % churnFiles);
            const QString path = churnPath(folder, file);
            const QByteArray native = nativePath(path);
            // Whatever is there goes first.
            if (::unlink(native.constData()) != 0) {
                ::rmdir(native.constData());
            }
            switch (random() % 7) {
            case 0: // a new version of the file
            case 1:
                writeFile(path, 1024 + qint64(random() % 4096));
                break;
            case 2: // too small to count
                writeFile(path, 100);
                break;
            case 3:
                ::mkdir(native.constData(), 0755);
                break;
            case 4:
                if (::mkfifo(native.constData(), 0644) == 0) {
                    std::this_thread::sleep_for(200us);
                    pipeOpened += pipeHasReader(path) ? 1 : 0;
                }
                break;
            case 5:
                ::symlink(outsideFile.constData(), native.constData());
                break;
            case 6: { // the whole folder away and back
                const QByteArray folderPath = nativePath(tree.watched + QStringLiteral("/churn%1").arg(folder));
                if (::rename(folderPath.constData(), (folderPath + ".away").constData()) == 0) {
                    std::this_thread::sleep_for(100us);
                    ::rename((folderPath + ".away").constData(), folderPath.constData());
                }
                break;
            }
            }
            if (random() % 8 == 0 && steady.size() < 300) {
                steady.append(tree.place(QStringLiteral("steady/s%1 \U0001F4F7|%2.jpg")
                                             .arg(steadyCount++)
                                             .arg(random() % 10),
                                         1024 + qint64(random() % 2048)));
            }
        }
    });

    // Readiness checks on churning paths run at the same time and must each end.
    const FileReadinessChecker checker(quickRules());
    int readinessEnded = 0;
    for (int round = 0; round < 6; ++round) {
        const auto outcome = runToOutcome(checker.waitUntilReady(churnPath(round % churnFolders, round), MediaType::photo), 10s);
        QVERIFY2(outcome.finished, "a readiness check did not end");
        // Folders, pipes, links and absence are answers, not failures.
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        ++readinessEnded;
    }
    QTest::qWait(1500);
    stop = true;
    churn.join();
    QCOMPARE(readinessEnded, 6);

    // Settle: every churned path ends as a plain file of its final version.
    for (int folder = 0; folder < churnFolders; ++folder) {
        for (int file = 0; file < churnFiles; ++file) {
            const QByteArray native = nativePath(churnPath(folder, file));
            if (::unlink(native.constData()) != 0) {
                ::rmdir(native.constData());
            }
            tree.place(churnPath(folder, file).mid(tree.watched.size() + 1), 3000 + file);
        }
    }
    QVERIFY(run.waitPolls(3));
    QVERIFY2(run.scanner.finishedPollCount() - pollsBefore > 20, "polls stalled while the tree changed");

    QCOMPARE(run.failures, QStringList());
    QCOMPARE(pipeOpened.load(), 0);
    QVERIFY(steady.size() > 10);
    for (const QString& path : std::as_const(steady)) {
        QCOMPARE(run.timesReported(currentFingerprint(path)), 1);
    }
    QHash<QString, QString> lastReported;
    for (const ScanCandidate& candidate : std::as_const(run.candidates)) {
        QVERIFY(candidate.sizeBytes >= 1024);
        lastReported.insert(candidate.path, candidate.fingerprint);
    }
    for (int folder = 0; folder < churnFolders; ++folder) {
        for (int file = 0; file < churnFiles; ++file) {
            const QString path = churnPath(folder, file);
            QCOMPARE(lastReported.value(path), currentFingerprint(path));
        }
    }
}

void TestHostileFileSystem::permissionsChangingWhileWatched_data()
{
    QTest::addColumn<Watching>("watching");
    QTest::addColumn<QString>("closed");
    QTest::addColumn<int>("mode");
    for (const Watching watching : {Watching::polling, Watching::notifications}) {
        const char* way = nameOf(watching);
        QTest::addRow("%s: watched folder closed", way) << watching << "" << 0000;
        QTest::addRow("%s: subfolder closed", way) << watching << "sub \U0001F4F7" << 0000;
        QTest::addRow("%s: subfolder listable but not searchable", way) << watching << "sub \U0001F4F7" << 0444;
        QTest::addRow("%s: subfolder searchable but not listable", way) << watching << "sub \U0001F4F7" << 0111;
        QTest::addRow("%s: deeper folder closed", way) << watching << "sub \U0001F4F7/-deeper|" << 0000;
        // Holds files only: nothing in it can be entered, only their status is denied.
        QTest::addRow("%s: deeper folder listable but not searchable", way)
            << watching << "sub \U0001F4F7/-deeper|" << 0444;
    }
}

void TestHostileFileSystem::permissionsChangingWhileWatched()
{
    QFETCH(Watching, watching);
    QFETCH(QString, closed);
    QFETCH(int, mode);
    if (!UnprivilegedScope::possible()) {
        QSKIP("changing permissions that apply needs root to drop to an unprivileged user");
    }
    HostileTree tree;
    const QString deeper = QStringLiteral("sub \U0001F4F7/-deeper|");
    const QStringList old{tree.place(QStringLiteral("old.jpg"), 4096),
                          tree.place(QStringLiteral("sub \U0001F4F7/old.jpg"), 4096),
                          tree.place(deeper + QStringLiteral("/old.jpg"), 4096)};
    QVERIFY(tree.giveToNobody());
    const QString closedPath = closed.isEmpty() ? tree.watched : tree.watched + QLatin1Char('/') + closed;
    const QByteArray closedNative = nativePath(closedPath);

    std::optional<UnprivilegedScope> unprivileged;
    unprivileged.emplace();
    QVERIFY(unprivileged->active());
    ScannerRun run(photoConfig(tree.watched), watching);
    QVERIFY(run.waitBaseline());

    QCOMPARE(::chmod(closedNative.constData(), mode_t(mode)), 0);
    QVERIFY(run.waitPolls(3));
    // Files that appear while the folder is closed: placed by root, readable by all.
    // This process stays unprivileged meanwhile: a poll running as root would list
    // the closed folder.
    QStringList added = tree.placeAsRoot({QStringLiteral("new.jpg"), QStringLiteral("sub \U0001F4F7/new.jpg"),
                                          deeper + QStringLiteral("/new.jpg")},
                                         2048);
    QVERIFY(run.waitPolls(3));
    const QStringList whileClosed = run.failures;
    const QStringList reportedWhileClosed = run.paths();

    QCOMPARE(::chmod(closedNative.constData(), 0755), 0);
    QVERIFY(run.waitPolls(3));
    const qsizetype failuresAfterReopening = run.failures.size() - whileClosed.size();
    // Polls may still have been running when the folder reopened: allow one.
    QVERIFY2(failuresAfterReopening <= 1, qPrintable(run.failures.join(QLatin1Char('\n'))));
    QVERIFY(run.waitPolls(2));
    QCOMPARE(run.failures.size() - whileClosed.size(), failuresAfterReopening);
    unprivileged.reset();

    // Nothing that was there at the start is reported; what appeared meanwhile is,
    // exactly once, except inside a closed subfolder: what it holds when it opens
    // again counts as there before, since no poll could tell when it came.
    if (!closed.isEmpty()) {
        added.removeIf([&closedPath](const QString& path) { return path.startsWith(closedPath + QLatin1Char('/')); });
    }
    QStringList reported = run.paths();
    reported.sort();
    added.sort();
    QCOMPARE(reported, added);
    for (const QString& path : std::as_const(added)) {
        QCOMPARE(run.timesReported(currentFingerprint(path)), 1);
    }
    // While it was closed the user was told why: the watched folder as the kind the
    // status screen offers another folder for, a subfolder as skipped (by name).
    QVERIFY2(!whileClosed.isEmpty(), "a folder that cannot be read went unnoticed");
    for (const QString& failure : whileClosed) {
        QVERIFY2(failure.startsWith(QLatin1String(closed.isEmpty() ? "err_access_denied" : "err_folder_skipped")),
                 qPrintable(failure));
        QVERIFY2(failure.contains(closedPath), qPrintable(failure));
    }
    // Entries outside the closed folder may well be reported while it is closed
    // (the listing order decides); none from inside it can be.
    for (const QString& path : reportedWhileClosed) {
        QVERIFY2(closed.isEmpty() || !path.startsWith(closedPath + QLatin1Char('/')), qPrintable(path));
    }
}

QTEST_GUILESS_MAIN(TestHostileFileSystem)
#include "hostile_file_system_test.moc"
