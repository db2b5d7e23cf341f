/*
 * Shared tools of the benchmarks: they measure CPU time, memory and wall time, print results as
 * `name: value` lines, create test files, and set up a local service, certificates and controller
 * dependencies. The measuring functions read counters of the kernel, so a caller takes a reading
 * before and after the work and subtracts. DevService must have started before its address is
 * used, since start() learns the port from a file the service writes. Failures in the set-up
 * helpers are thrown as std::runtime_error, while unreadable /proc files yield 0 or "unknown".
 */
#include "bench_support.h"

#include "loopback_proxy.h"

#include "core/settings/settings_repository.h"
#include "platform/identifiers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace lumora::bench {

namespace {

// User and system time together, in milliseconds: 1 s and 250000 µs give 1000 + 250 = 1250.
double rusageMs(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// `field` must include the colon, as lines are matched by their beginning. The result is in KiB,
// or 0 when the file or the field is not there.
std::int64_t statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray key(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            // From "VmRSS:   1234 kB" this cuts the key, trims to "1234 kB" and takes the part
            // before the space, 1234.
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

} // namespace

double processCpuMs()
{
    return rusageMs(RUSAGE_SELF);
}

// The kernel adds a child's time here only once the child has ended and been waited for, so a
// child still running counts for nothing yet.
double childrenCpuMs()
{
    return rusageMs(RUSAGE_CHILDREN);
}

// Covers the calling thread alone, so both readings of a difference must come from the same
// thread.
double threadCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

std::int64_t residentBytes()
{
    return statusKiB("VmRSS:") * 1024;
}

// The highest resident size since the process started or since the last successful resetPeakRss().
std::int64_t peakResidentBytes()
{
    return statusKiB("VmHWM:") * 1024;
}

void resetPeakRss()
{
    // "5" resets the peak resident size of the process (Linux 4.0 and later).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("unknown");
    }
    const QList<QByteArray> parts = file.readAll().split(' ');
    // The first arg() call fills %1 to %3 in one go, so text put in for one of them is not
    // searched for further markers.
    return QStringLiteral("%1 %2 %3 (%4 cores)")
        .arg(QString::fromLatin1(parts.value(0)), QString::fromLatin1(parts.value(1)),
             QString::fromLatin1(parts.value(2)))
        .arg(QThread::idealThreadCount());
}

// Takes a copy to sort, which leaves the caller's samples in the order they were measured. No
// samples give 0.
double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count has two middle values, which are averaged: 1, 2, 3, 4 has middle 2 and gives
    // (2 + 3) / 2 = 2.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double maximum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void figure(const QString& name, const QString& value)
{
    std::printf("%s: %s\n", qPrintable(name), qPrintable(value));
    // Output to a pipe or file is buffered in blocks; flushing gets each figure out even if the
    // benchmark dies later.
    std::fflush(stdout);
}

void figure(const QString& name, double value, int decimals, const QString& unit)
{
    figure(name, QString::number(value, 'f', decimals) + (unit.isEmpty() ? QString() : QLatin1Char(' ') + unit));
}

// With isCeiling the measured value must not exceed the budget, otherwise it must reach it.
void ratio(const QString& name, double measured, double budget, bool isCeiling)
{
    // A budget of 0 would divide by zero; the ratio is then 0, which passes as a ceiling and fails
    // as a floor.
    const double value = budget == 0 ? 0 : measured / budget;
    // Judged before rounding: 5.02 against a ceiling of 5 is 1.004, printed as 1.00 but NOT met.
    const bool met = isCeiling ? value <= 1.0 : value >= 1.0;
    figure(name + QStringLiteral(" ratio to budget"),
           QStringLiteral("%1 (%2 %3 %4, %5)")
               .arg(value, 0, 'f', 2)
               .arg(measured, 0, 'f', 2)
               .arg(isCeiling ? QStringLiteral("<=") : QStringLiteral(">="))
               .arg(budget, 0, 'f', 2)
               .arg(met ? QStringLiteral("met") : QStringLiteral("NOT met")));
}

// Writes real bytes, unlike writeSparseFile(). The fixed seed makes the content the same in each
// run for the same size.
void writeDataFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    qint64 left = bytes;
    while (left > 0) {
        // The last piece may be shorter: 2.5 MiB goes out as 1, 1 and 0.5 MiB. A size of 0 leaves
        // an empty file.
        const qint64 piece = std::min<qint64>(left, block.size());
        if (file.write(block.constData(), piece) != piece) {
            throw std::runtime_error("cannot write " + path.toStdString());
        }
        // Vary each block a little so no two pieces are equal.
        block[0] = char(block[0] + 1);
        left -= piece;
    }
}

// Sets the length without writing data, so large trees cost little time and disk space; the
// content reads as zeros.
void writeSparseFile(const QString& path, qint64 bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, bytes) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    ::close(fd);
}

// Returns the wall time of one `find` over the tree in milliseconds. Size and time are printed for
// each file so that find has to look up its metadata, not just list names.
double runFind(const QString& root, double* cpuMs)
{
    const double cpuBefore = childrenCpuMs();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                                        QStringLiteral("%s %T@ %p\\n")});
    // Waits without a limit. The CPU time below is complete only after this, once the child has
    // been collected.
    find.waitForFinished(-1);
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    // Added to, not assigned, so a caller can sum several runs and must set the variable
    // beforehand.
    if (cpuMs) {
        *cpuMs += childrenCpuMs() - cpuBefore;
    }
    // The nanosecond part may be negative and still comes out right: from 1.9 s to 2.1 s is 1000 -
    // 800 = 200 ms.
    return double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6;
}

DevService::~DevService()
{
    stop();
}

// Blocks until the service has reported its port. An empty certPath means plain HTTP; otherwise
// both paths are passed on and baseUrl() answers with https.
void DevService::start(const QString& certPath, const QString& keyPath, const QStringList& extraArgs)
{
    tls_ = !certPath.isEmpty();
    const QString portFile = dir_.filePath(QStringLiteral("port"));
    // Port 0 lets the system pick a free port, so runs side by side do not collide; the port file
    // tells which one it was.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--bind"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("--data"), dataDir(),
                     QStringLiteral("--print-port-file"), portFile, QStringLiteral("--quiet"),
                     QStringLiteral("--request-log"), requestLogPath(),
                     // The name the transfer benchmark's loopback proxy serves this machine by.
                     QStringLiteral("--host-name"), QString::fromLatin1(lumora::test::proxiedStorageHost)};
    if (tls_) {
        args << QStringLiteral("--tls-cert") << certPath << QStringLiteral("--tls-key") << keyPath;
    }
    args += extraArgs;
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QStringLiteral(LUMORA_DEV_SERVICE_PATH), args);
    if (!process_.waitForStarted(10000)) {
        throw std::runtime_error("cannot start lumora-dev-service");
    }
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly)) {
            // A file that exists but is still empty parses as 0 and is read again after the pause.
            port_ = file.readAll().trimmed().toInt();
            if (port_ > 0) {
                return;
            }
        }
        if (process_.state() == QProcess::NotRunning) {
            throw std::runtime_error("lumora-dev-service exited at start");
        }
        QThread::msleep(20);
    }
    throw std::runtime_error("lumora-dev-service did not report its port");
}

void DevService::signal(int signal)
{
    // processId() is 0 when nothing runs, and kill() with 0 would signal the whole process group,
    // this benchmark included.
    if (process_.state() == QProcess::Running) {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
    }
}

void DevService::stop()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        // Asks politely first and kills only after 10 s without an exit.
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

QUrl DevService::baseUrl() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port_));
}

// Makes a CA, then a server key with its signing request, then the server certificate signed by
// the CA. The order matters, as each openssl call reads files written before it. The keys are left
// unencrypted (-nodes), so no passphrase is asked for.
Certificates::Certificates()
{
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const QString caKey = dir_.filePath(QStringLiteral("ca.key"));
    const QString csr = dir_.filePath(QStringLiteral("server.csr"));
    const QString ext = dir_.filePath(QStringLiteral("server.ext"));
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
            + QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), caPath(), QStringLiteral("-days"),
                          QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=Lumora Bench CA"),
                          QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                          QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    openssl(QStringList{QStringLiteral("req")} + ecKey
            + QStringList{QStringLiteral("-keyout"), keyPath(), QStringLiteral("-out"), csr, QStringLiteral("-subj"),
                          QStringLiteral("/CN=127.0.0.1")});
    QFile extensions(ext);
    if (!extensions.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write the certificate extension file");
    }
    // Clients compare the host they connect to with these alternative names, so an address or name
    // used in a benchmark URL over TLS must be listed here.
    extensions.write("subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:storage.lumora.test\nbasicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    // Closing flushes the buffered text to disk before the next openssl process reads it.
    extensions.close();
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"),
             caPath(), QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
             certPath(), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-extfile"), ext});
}

void Certificates::openssl(const QStringList& arguments) const
{
    QProcess process;
    // Error messages of openssl go to stderr; merging the channels puts them into the exception
    // text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("openssl failed: " + process.readAll().toStdString());
    }
}

// Adds the CA to the default ones for this configuration only; the application-wide default stays
// as it was.
QSslConfiguration Certificates::trustingConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(caPath()));
    return configuration;
}

// A missing entry gives nullopt, which keeps it apart from a stored empty string.
QCoro::Task<std::optional<QString>> MemorySecretStore::readEntry(QString name)
{
    co_return entries.contains(name) ? std::optional<QString>(entries.value(name)) : std::nullopt;
}

QCoro::Task<void> MemorySecretStore::writeEntry(QString name, QString value)
{
    entries.insert(name, value);
    co_return;
}

QCoro::Task<void> MemorySecretStore::deleteEntry(QString name)
{
    entries.remove(name);
    co_return;
}

// Runs the event loop while waiting, so timers and slots fire inside this call. `done` is asked
// before the deadline is checked, so a condition already true succeeds even with a limit of 0.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // Wakes the loop so `done` is asked at least every 5 ms, also when nothing happens.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void runFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    // Qt's default coarse timers may be off by about 5 %, so a precise one is asked for.
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

ControllerSetup::ControllerSetup()
    : preferences(std::make_shared<QSettingsPreferences>(dir.filePath(QStringLiteral("preferences.ini"))))
    , secrets(std::make_shared<MemorySecretStore>())
{
}

// The controller gets the same preferences and secrets objects that saveSetup() fills, so what is
// saved there is what it reads.
AppController::Dependencies ControllerSetup::dependencies(QUrl serviceBaseUrl,
                                                          std::optional<QSslConfiguration> tls) const
{
    AppController::Dependencies deps;
    deps.platform.preferences = preferences;
    deps.platform.secretStore = secrets;
    deps.platform.clock = std::make_shared<SystemClock>();
    deps.serviceBaseUrl = std::move(serviceBaseUrl);
    deps.tlsConfiguration = std::move(tls);
    return deps;
}

// Stores folder, link and key as a finished set-up would have them; call it before the controller
// is initialized.
void ControllerSetup::saveSetup(const QString& folder) const
{
    preferences->setText(SettingsRepository::kWatchFolder, folder);
    preferences->setText(SettingsRepository::kLinkId, kDemoEvent);
    secrets->entries.insert(ids::kApiKeyEntry, kDemoKey);
}

// Builds day folders of 1000 files, each with card0 to card9 of 100 files. File 1234 is
// day1/card2/MVI_001234.MOV.
void generateCameraTree(const QString& root, int files)
{
    QString dir;
    for (int i = 0; i < files; ++i) {
        // Holds at 0 as well, so `dir` is set before the first file is written.
        if (i % 100 == 0) {
            dir = QStringLiteral("%1/day%2/card%3").arg(root).arg(i / 1000).arg(i / 100 % 10);
            QDir().mkpath(dir);
        }
        // One file in ten is a video, of 8 MiB; photos range from 2048 to 6143 bytes, so
        // neighbours differ in size.
        const bool video = i % 10 == 4;
        writeSparseFile(QStringLiteral("%1/%2_%3.%4")
                            .arg(dir, video ? QStringLiteral("MVI") : QStringLiteral("IMG"))
                            .arg(i, 6, 10, QLatin1Char('0'))
                            .arg(video ? QStringLiteral("MOV") : QStringLiteral("jpg")),
                        video ? 8 << 20 : 2048 + i % 4096);
    }
}

} // namespace lumora::bench
