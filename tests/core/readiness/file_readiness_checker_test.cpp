// The readiness check on real files. Rules are shortened (pauses of 20 ms, limits of
// a fraction of a second); one test keeps the product's photo rule in real time.
//
// The checker reads its clock once at the call and once at the start of every cycle,
// right before it samples the file. The tests' clock is the real time with a hook on
// each read: it counts the samples and changes the file between two of them, so the
// cases do not depend on how the timers happen to fall.

#include "core/readiness/file_readiness_checker.h"
#include "core/error.h"
#include "platform/file_access.h"
#include "privileges.h"
#include "run_task.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace lumora {

namespace {

// Real time, with a hook that runs before each read. Read 0 is the start of the call,
// read n (n >= 1) the start of the n-th cycle, just before the n-th sample. The time
// it gives is the time the hook sees, so both agree to the millisecond.
class HookedClock final : public Clock {
public:
    std::function<void(int read, milliseconds sinceCall)> onRead;

    QDateTime now() const override
    {
        if (reads_ == 0) {
            start_ = QDateTime::currentDateTime();
            sinceCall_.start();
        }
        const qint64 sinceCall = sinceCall_.elapsed();
        if (onRead) {
            onRead(reads_, milliseconds(sinceCall));
        }
        ++reads_;
        return start_.addMSecs(sinceCall);
    }

    int reads() const { return reads_; }

private:
    mutable int reads_ = 0;
    mutable QDateTime start_;
    mutable QElapsedTimer sinceCall_;
};

struct Outcome {
    std::optional<bool> ready; // none: the call failed
    QString error;
    int samples = 0;
    qint64 elapsedMs = 0;
};

Outcome capture(QCoro::Task<bool>&& task)
{
    Outcome outcome;
    try {
        outcome.ready = test::runTask(std::move(task));
    } catch (const std::exception& error) {
        outcome.error = errorText(error);
    }
    return outcome;
}

ReadinessRules shortRules(milliseconds limit = 2s)
{
    ReadinessRules rules;
    rules.photo = ReadinessRule{limit, 3, 0ms, 20ms};
    rules.video = ReadinessRule{limit, 7, 0ms, 20ms};
    return rules;
}

// Runs one check to its end. Samples are the cycles that got to read the file.
Outcome check(const ReadinessRules& rules, const QString& path, MediaType mediaType,
              std::function<void(int read, milliseconds sinceCall)> onRead = {})
{
    auto clock = std::make_shared<HookedClock>();
    clock->onRead = std::move(onRead);
    const FileReadinessChecker checker(rules, clock);
    QElapsedTimer timer;
    timer.start();
    Outcome outcome = capture(checker.waitUntilReady(path, mediaType));
    outcome.elapsedMs = timer.elapsed();
    outcome.samples = clock->reads() - 1;
    return outcome;
}

void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size()) {
        qFatal("cannot append to %s", qPrintable(path));
    }
}

void setModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(time, QFileDevice::FileModificationTime)) {
        qFatal("cannot set the time of %s", qPrintable(path));
    }
}

const char* const kProbeVariable = "LUMORA_READINESS_PROBE";

// Run in a child process (as another user): checks one file and prints the outcome.
int runProbe(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Outcome outcome = check(shortRules(), qEnvironmentVariable(kProbeVariable), MediaType::photo);
    const QString text = outcome.ready ? (*outcome.ready ? QStringLiteral("ready") : QStringLiteral("not ready"))
                                       : QStringLiteral("error: ") + outcome.error;
    std::fputs(qPrintable(text), stdout);
    return 0;
}

} // namespace

class TestFileReadinessChecker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void steadyFileIsReadyAfterEnoughEqualSamples_data();
    void steadyFileIsReadyAfterEnoughEqualSamples();
    void changingFileIsReadyOnlyOnceItSettlesInTime_data();
    void changingFileIsReadyOnlyOnceItSettlesInTime();
    void newModifiedTimeAloneStartsANewRun();
    void missingFileIsNotReadyAtOnce_data();
    void missingFileIsNotReadyAtOnce();
    void deniedAccessIsAFailure();
    void steadyPhotoIsReadyAfterTwoRealPauses();
    void versionSeenLongEnoughAgoIsReadyAtOnce_data();
    void versionSeenLongEnoughAgoIsReadyAtOnce();
    void localWriterProbe_data();
    void localWriterProbe();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString file_;
};

void TestFileReadinessChecker::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    file_ = dir_->filePath(QStringLiteral("IMG_0001.JPG"));
    test::writeFile(file_, 4096);
}

void TestFileReadinessChecker::steadyFileIsReadyAfterEnoughEqualSamples_data()
{
    QTest::addColumn<MediaType>("mediaType");
    QTest::addColumn<int>("leastRunMs");
    QTest::addColumn<int>("expectedSamples"); // -1: more than the count, held back by the least run time

    QTest::addRow("photo: third sample") << MediaType::photo << 0 << 3;
    QTest::addRow("video: seventh sample") << MediaType::video << 100 << 7;
    QTest::addRow("video: least run time holds it back") << MediaType::video << 400 << -1;
}

void TestFileReadinessChecker::steadyFileIsReadyAfterEnoughEqualSamples()
{
    QFETCH(MediaType, mediaType);
    QFETCH(int, leastRunMs);
    QFETCH(int, expectedSamples);

    ReadinessRules rules = shortRules();
    rules.video.leastRunTime = milliseconds(leastRunMs);
    const ReadinessRule& rule = mediaType == MediaType::video ? rules.video : rules.photo;

    const Outcome outcome = check(rules, file_, mediaType);
    QCOMPARE(outcome.ready, std::optional<bool>(true));
    if (expectedSamples > 0) {
        QCOMPARE(outcome.samples, expectedSamples);
    } else {
        QVERIFY2(outcome.samples > rule.equalSamplesNeeded, qPrintable(QString::number(outcome.samples)));
    }
    // The pauses between the samples and the least run time have passed.
    const qint64 leastMs = std::max<qint64>((rule.equalSamplesNeeded - 1) * rule.pause.count(), leastRunMs);
    QVERIFY2(outcome.elapsedMs >= leastMs, qPrintable(QString::number(outcome.elapsedMs)));
}

void TestFileReadinessChecker::changingFileIsReadyOnlyOnceItSettlesInTime_data()
{
    QTest::addColumn<MediaType>("mediaType");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("growsForMs"); // the file grows at every sample taken before this
    QTest::addColumn<int>("leastRunMs");
    QTest::addColumn<bool>("expectedReady");

    QTest::addRow("photo growing until the limit") << MediaType::photo << 400 << 1'000'000 << 0 << false;
    QTest::addRow("photo that stops growing") << MediaType::photo << 2000 << 200 << 0 << true;
    QTest::addRow("video that stops growing") << MediaType::video << 2000 << 200 << 0 << true;
    QTest::addRow("video: least run time counts from the final size") << MediaType::video << 2000 << 200 << 300
                                                                       << true;
    // Seven equal samples need six pauses (120 ms): too few are left before the limit.
    QTest::addRow("video that stops growing just before the limit") << MediaType::video << 500 << 440 << 0 << false;
}

void TestFileReadinessChecker::changingFileIsReadyOnlyOnceItSettlesInTime()
{
    QFETCH(MediaType, mediaType);
    QFETCH(int, limitMs);
    QFETCH(int, growsForMs);
    QFETCH(int, leastRunMs);
    QFETCH(bool, expectedReady);

    ReadinessRules rules = shortRules(milliseconds(limitMs));
    rules.video.leastRunTime = milliseconds(leastRunMs);
    const int needed = mediaType == MediaType::video ? rules.video.equalSamplesNeeded : rules.photo.equalSamplesNeeded;
    int lastGrowth = 0;
    milliseconds lastGrowthAt{0};
    milliseconds lastReadAt{0};
    const Outcome outcome = check(rules, file_, mediaType, [&](int read, milliseconds sinceCall) {
        lastReadAt = sinceCall;
        if (read > 0 && sinceCall.count() < growsForMs) {
            append(file_, "x");
            lastGrowth = read;
            lastGrowthAt = sinceCall;
        }
    });

    QCOMPARE(outcome.ready, std::optional<bool>(expectedReady));
    if (expectedReady) {
        QVERIFY(outcome.elapsedMs < limitMs);
        if (leastRunMs == 0) {
            // Ready at the needed-th sample that sees the final size.
            QCOMPARE(outcome.samples, lastGrowth + needed - 1);
        } else {
            QVERIFY2(outcome.samples > lastGrowth + needed - 1, qPrintable(QString::number(outcome.samples)));
            QVERIFY((lastReadAt - lastGrowthAt).count() >= leastRunMs);
        }
    } else {
        QVERIFY2(outcome.elapsedMs >= limitMs, qPrintable(QString::number(outcome.elapsedMs)));
        QVERIFY(outcome.samples > needed); // it was sampled, the samples never settled
    }
}

void TestFileReadinessChecker::newModifiedTimeAloneStartsANewRun()
{
    const QDateTime touched = QFileInfo(file_).lastModified().addSecs(5);
    const Outcome outcome = check(shortRules(), file_, MediaType::photo, [&](int read, milliseconds) {
        if (read == 2) {
            setModified(file_, touched);
        }
    });
    QCOMPARE(outcome.ready, std::optional<bool>(true));
    // Sample 2 differs from sample 1 by its time only; samples 2, 3 and 4 are the run.
    QCOMPARE(outcome.samples, 4);
    QCOMPARE(QFileInfo(file_).size(), 4096);
}

void TestFileReadinessChecker::missingFileIsNotReadyAtOnce_data()
{
    QTest::addColumn<QString>("name");        // below the test's folder, beside IMG_0001.JPG (4096 bytes)
    QTest::addColumn<bool>("folder");         // a folder is made at that name
    QTest::addColumn<int>("deleteAtSample");  // IMG_0001.JPG goes away at this sample (0: never)
    QTest::addColumn<int>("expectedSamples"); // the sample that found nothing

    QTest::addRow("never there") << "nothing.jpg" << false << 0 << 1;
    QTest::addRow("deleted while waiting") << "IMG_0001.JPG" << false << 3 << 3;
    QTest::addRow("a folder below a missing one") << "gone/nothing.jpg" << false << 0 << 1;
    QTest::addRow("a folder, not a file") << "folder.jpg" << true << 0 << 1;
    QTest::addRow("below a file instead of a folder") << "IMG_0001.JPG/nothing.jpg" << false << 0 << 1;
}

void TestFileReadinessChecker::missingFileIsNotReadyAtOnce()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(int, deleteAtSample);
    QFETCH(int, expectedSamples);

    const QString path = dir_->filePath(name);
    if (folder) {
        QVERIFY(QDir(dir_->path()).mkdir(name));
    }

    // A long limit and many equal samples needed: only the missing file ends the wait.
    ReadinessRules rules = shortRules(60s);
    rules.photo.equalSamplesNeeded = 1000;
    const Outcome outcome = check(rules, path, MediaType::photo, [&](int read, milliseconds) {
        if (read == deleteAtSample) {
            QVERIFY(QFile::remove(file_));
        }
    });
    QCOMPARE(outcome.ready, std::optional<bool>(false));
    QCOMPARE(outcome.samples, expectedSamples);
}

void TestFileReadinessChecker::deniedAccessIsAFailure()
{
    // The file lies in a folder that the checking user may not enter.
    QVERIFY(QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                    | QFile::ExeOther));
    const QString locked = dir_->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(locked));
    const QString path = locked + QStringLiteral("/IMG_0002.JPG");
    test::writeFile(path, 4096);
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QString result;
    if (::geteuid() != 0) {
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        const Outcome outcome = check(shortRules(), path, MediaType::photo);
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        result = outcome.ready ? QStringLiteral("no failure") : QStringLiteral("error: ") + outcome.error;
    } else {
        // Permission bits deny root nothing: the check runs as an unprivileged user.
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kProbeVariable), path);
        probe.setProcessEnvironment(environment);
        test::dropPrivilegesOf(probe);
        probe.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(probe.waitForFinished(30'000));
        QVERIFY2(probe.exitCode() == 0, probe.readAllStandardError().constData());
        result = QString::fromLocal8Bit(probe.readAllStandardOutput());
    }
    QVERIFY2(result.startsWith(QLatin1String("error: ")), qPrintable(result));
    QVERIFY2(result.contains(QLatin1String("No access to")), qPrintable(result));
    QVERIFY2(result.contains(path), qPrintable(result));
}

void TestFileReadinessChecker::versionSeenLongEnoughAgoIsReadyAtOnce_data()
{
    QTest::addColumn<MediaType>("mediaType");
    QTest::addColumn<bool>("sameVersion");
    QTest::addColumn<int>("seenAgoMs");
    QTest::addColumn<int>("expectedSamples");

    // The short rules span 40 ms (photo: 3 samples, 20 ms apart) and 120 ms (video: 7).
    QTest::addRow("photo unchanged since long ago") << MediaType::photo << true << 90000 << 1;
    QTest::addRow("photo unchanged since just now") << MediaType::photo << true << 10 << 3;
    QTest::addRow("photo changed since") << MediaType::photo << false << 90000 << 3;
    QTest::addRow("video unchanged since long ago") << MediaType::video << true << 90000 << 1;
    QTest::addRow("video unchanged for less than its run") << MediaType::video << true << 100 << 7;
}

void TestFileReadinessChecker::versionSeenLongEnoughAgoIsReadyAtOnce()
{
    QFETCH(MediaType, mediaType);
    QFETCH(bool, sameVersion);
    QFETCH(int, seenAgoMs);
    QFETCH(int, expectedSamples);

    const QByteArray path = QFile::encodeName(file_);
    std::optional<FileVersion> current = FileAccess().status(path);
    QVERIFY(current);
    FileVersion seen = *current;
    if (!sameVersion) {
        seen.sizeBytes -= 100; // the scanner saw it while it was still growing
    }
    auto clock = std::make_shared<HookedClock>();
    const FileReadinessChecker checker(shortRules(), clock);
    const FileReadinessChecker::EarlierSighting earlier{seen, milliseconds(seenAgoMs)};
    const std::optional<FileVersion> ready =
        test::runTask(checker.waitForReadiness(path, mediaType, {}, std::optional(earlier))).version;
    QCOMPARE(ready, current);
    QCOMPARE(clock->reads() - 1, expectedSamples);
}

void TestFileReadinessChecker::steadyPhotoIsReadyAfterTwoRealPauses()
{
    // The product's rule on the real clock: three samples, two pauses of 400 ms.
    const FileReadinessChecker checker;
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = capture(checker.waitUntilReady(file_, MediaType::photo));
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(outcome.ready, std::optional<bool>(true));
    QVERIFY2(elapsed >= 795, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 1600, qPrintable(QString::number(elapsed)));
}

} // namespace lumora

namespace lumora {

void TestFileReadinessChecker::localWriterProbe_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("writer");      // what the probe answers
    QTest::addColumn<bool>("readyInTime"); // a check with a short limit while the situation lasts
    const auto none = int(LocalWriter::none);
    const auto open = int(LocalWriter::open);
    const auto unknown = int(LocalWriter::unknown);
    QTest::addRow("nobody has it open") << "closed" << none << true;
    QTest::addRow("open for reading elsewhere") << "reader" << none << true;
    // Equal samples all along, yet not ready while the writer holds it.
    QTest::addRow("held open for writing") << "writer" << open << false;
    QTest::addRow("written, then closed") << "closed after writing" << none << true;
    // The kernel grants a lease only to the owner (or CAP_LEASE): the samples decide alone.
    QTest::addRow("another user's file, held open for writing") << "foreign writer" << unknown << true;
    QTest::addRow("a pipe (never opened)") << "pipe" << unknown << true;
}

void TestFileReadinessChecker::localWriterProbe()
{
    QFETCH(QString, situation);
    QFETCH(int, writer);
    QFETCH(bool, readyInTime);
    QString path = file_;
    QFile held(file_);
    if (situation == QLatin1String("reader")) {
        QVERIFY(held.open(QIODevice::ReadOnly));
    } else if (situation.contains(QLatin1String("writer"))) {
        QVERIFY(held.open(QIODevice::Append));
    } else if (situation == QLatin1String("closed after writing")) {
        QVERIFY(held.open(QIODevice::Append));
        QCOMPARE(held.write("more"), 4);
        held.close();
    } else if (situation == QLatin1String("pipe")) {
        path = dir_->filePath(QStringLiteral("pipe.jpg"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    }
    std::optional<test::UnprivilegedScope> unprivileged;
    if (situation == QLatin1String("foreign writer")) {
        if (!test::UnprivilegedScope::possible()) {
            QSKIP("needs root to act as another user");
        }
        QVERIFY(QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                        | QFile::ReadOther | QFile::ExeOther));
        unprivileged.emplace();
        QVERIFY(unprivileged->active());
    }
    const FileAccess files;
    QCOMPARE(int(files.localWriter(QFile::encodeName(path))), writer);
    const Outcome outcome = check(shortRules(300ms), path, MediaType::photo);
    QCOMPARE(outcome.ready, std::optional<bool>(readyInTime));
}

} // namespace lumora

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(lumora::kProbeVariable)) {
        return lumora::runProbe(argc, argv);
    }
    QCoreApplication app(argc, argv);
    lumora::TestFileReadinessChecker test;
    return QTest::qExec(&test, argc, argv);
}

#include "file_readiness_checker_test.moc"
