#pragma once
// Small helpers shared by the benchmarks: processor time and resident memory of this
// process, figures printed as `name: value` lines, generated files and folders, the
// bundled local service on a free loopback port, certificates made at run time, and
// a secret store that keeps its entries in memory.

#include "app/app_controller.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"

#include <QHash>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lumora::bench {

// Processor time (user + system) in milliseconds of this process or of its waited-for children.
double processCpuMs();
double childrenCpuMs();
// Processor time of the calling thread, in nanoseconds.
double threadCpuNs();

// Resident memory of this process, and its peak since the last resetPeakRss().
std::int64_t residentBytes();
std::int64_t peakResidentBytes();
void resetPeakRss();

// The load averages of the machine ("8.09 4.58 4.32").
QString loadAverage();

double median(std::vector<double> values);
double maximum(const std::vector<double>& values);

// `name: value` on standard output, flushed at once.
void figure(const QString& name, const QString& value);
void figure(const QString& name, double value, int decimals = 1, const QString& unit = QString());
// The budget line that every benchmark prints last for each budget: the measured
// value, the budget and their ratio (≤ 1 meets a ceiling, ≥ 1 meets a floor).
void ratio(const QString& name, double measured, double budget, bool isCeiling = true);

// A file of `bytes` bytes with varied content (not sparse).
void writeDataFile(const QString& path, qint64 bytes);
// A file of `bytes` bytes without disk blocks (the scanner reads only its status).
void writeSparseFile(const QString& path, qint64 bytes);

// An unchanged camera archive: `files` photos and videos (one in ten), 100 to a card
// folder, ten cards to a day folder.
void generateCameraTree(const QString& root, int files);

// Runs `find DIR -type f -printf '%s %T@ %p\n' >/dev/null`; returns the wall time in
// ms and adds its processor time to `cpuMs`.
double runFind(const QString& root, double* cpuMs = nullptr);

// The built lumora-dev-service on a free loopback port with its own data folder.
class DevService {
public:
    DevService() = default;
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Throws std::runtime_error when the service does not come up. `extraArgs` go
    // to the service's command line as they are.
    void start(const QString& certPath = QString(), const QString& keyPath = QString(),
               const QStringList& extraArgs = {});
    void stop();
    // Sends `signal` to the service (SIGUSR1: refuse connections, SIGUSR2: accept again).
    void signal(int signal);
    QUrl baseUrl() const;
    QString dataDir() const { return dir_.filePath(QStringLiteral("data")); }
    QString requestLogPath() const { return dir_.filePath(QStringLiteral("requests.log")); }
    int port() const { return port_; }

private:
    QTemporaryDir dir_{QStringLiteral("/tmp/lumora-bench-service-XXXXXX")};
    QProcess process_;
    int port_ = 0;
    bool tls_ = false;
};

// A certificate authority and a server certificate for 127.0.0.1 and 127.0.0.2 (a
// relay in front of the service) signed by it, made
// with the openssl tool in a temporary folder.
class Certificates {
public:
    Certificates();
    QString caPath() const { return dir_.filePath(QStringLiteral("ca.pem")); }
    QString certPath() const { return dir_.filePath(QStringLiteral("server.pem")); }
    QString keyPath() const { return dir_.filePath(QStringLiteral("server.key")); }
    QSslConfiguration trustingConfiguration() const;

private:
    void openssl(const QStringList& arguments) const;
    QTemporaryDir dir_{QStringLiteral("/tmp/lumora-bench-certs-XXXXXX")};
};

class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> readEntry(QString name) override;
    QCoro::Task<void> writeEntry(QString name, QString value) override;
    QCoro::Task<void> deleteEntry(QString name) override;

    QHash<QString, QString> entries;
};

// Runs the event loop until `done` answers true or `limit` has passed; false on time-out.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Runs the event loop for `duration`, waking for nothing of its own.
void runFor(std::chrono::milliseconds duration);

// A real AppController's dependencies as production has them (readiness rules,
// 2-second intervals, the system clock), except that preferences live in an INI
// file in a temporary folder and secrets in memory.
struct ControllerSetup {
    QTemporaryDir dir{QStringLiteral("/tmp/lumora-bench-prefs-XXXXXX")};
    std::shared_ptr<QSettingsPreferences> preferences;
    std::shared_ptr<MemorySecretStore> secrets;

    ControllerSetup();
    AppController::Dependencies dependencies(QUrl serviceBaseUrl,
                                             std::optional<QSslConfiguration> tls = std::nullopt) const;
    // Saved settings that make setup complete: `folder` with its subfolders, the demo
    // key and event (read by the controller's initialize()).
    void saveSetup(const QString& folder) const;
};

// The service's demo account and event.
inline const QString kDemoKey = QStringLiteral("demo-key-123");
inline const QString kDemoEvent = QStringLiteral("evt-summer-2024");

} // namespace lumora::bench
