// One large upload through LumoraApiClient::uploadLocalFile to the bundled service,
// next to `curl -T` of the same file to a presigned URL of the same service, over
// HTTP and over HTTPS (a certificate made at run time, trusted through the client's
// QSslConfiguration and curl's --cacert). Also the peak growth of resident memory
// during our upload.
//
// Usage: lumora_bench_transfer [MiB=1024] [rounds=3]

#include "bench_support.h"
#include "run_task.h"
#include "core/uploader/lumora_api_client.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <stdexcept>

using namespace lumora;
using namespace lumora::bench;

namespace {

// Uploads that arrived are not needed: keep the disk free for the next round.
void removeUploads(const QString& dataDir)
{
    QDirIterator it(dataDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile::remove(it.next());
    }
}

double curlSeconds(LumoraApiClient& client, const QString& file, const QString& caPath, double* cpuMs)
{
    const UploadUrlResponse target = lumora::test::runTask(
        client.getUploadUrl(kDemoKey, kDemoEvent, QStringLiteral("bench.mp4"), 1700000000000, std::nullopt));
    QStringList args{QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                     QStringLiteral("-H"), QStringLiteral("Content-Type: video/mp4"), QStringLiteral("-H"),
                     QStringLiteral("Expect:"), QStringLiteral("-T"), file};
    if (!caPath.isEmpty()) {
        args << QStringLiteral("--cacert") << caPath;
    }
    args << target.uploadUrl.toString(QUrl::FullyEncoded);
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    const double cpuBefore = childrenCpuMs();
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
        throw std::runtime_error("curl failed");
    }
    *cpuMs = childrenCpuMs() - cpuBefore;
    return double(clock.nsecsElapsed()) / 1e9;
}

struct OurRun {
    double seconds = 0;
    double peakGrowthMiB = 0;
    double cpuMs = 0;
};

OurRun ourUpload(LumoraApiClient& client, const QString& file)
{
    const std::int64_t before = residentBytes();
    resetPeakRss();
    const double cpuBefore = processCpuMs();
    QElapsedTimer clock;
    clock.start();
    const bool confirmed = lumora::test::runTask(
        client.uploadLocalFile(file, kDemoKey, kDemoEvent, std::nullopt, 1700000000000));
    OurRun run;
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpuMs = processCpuMs() - cpuBefore;
    run.peakGrowthMiB = double(peakResidentBytes() - before) / (1 << 20);
    if (!confirmed) {
        throw std::runtime_error("the upload was not confirmed");
    }
    return run;
}

void measure(const QString& scheme, const QString& file, qint64 bytes, int rounds, const Certificates* certs)
{
    DevService service;
    if (certs) {
        service.start(certs->certPath(), certs->keyPath());
    } else {
        service.start();
    }
    LumoraApiClient client(service.baseUrl(), certs ? std::optional(certs->trustingConfiguration()) : std::nullopt);
    std::vector<double> curlRates;
    std::vector<double> ourRates;
    std::vector<double> peaks;
    std::vector<double> curlCpu;
    std::vector<double> ourCpu;
    const double mib = double(bytes) / (1 << 20);
    for (int round = 0; round < rounds; ++round) {
        double cpu = 0;
        curlRates.push_back(mib / curlSeconds(client, file, certs ? certs->caPath() : QString(), &cpu));
        curlCpu.push_back(cpu);
        removeUploads(service.dataDir());
        const OurRun ours = ourUpload(client, file);
        ourRates.push_back(mib / ours.seconds);
        peaks.push_back(ours.peakGrowthMiB);
        ourCpu.push_back(ours.cpuMs);
        removeUploads(service.dataDir());
    }
    figure(scheme + QStringLiteral(" curl -T throughput, median"), median(curlRates), 0, QStringLiteral("MiB/s"));
    figure(scheme + QStringLiteral(" uploadLocalFile throughput, median (URL, PUT, confirmation)"), median(ourRates), 0,
           QStringLiteral("MiB/s"));
    figure(scheme + QStringLiteral(" curl processor time, median"), median(curlCpu), 0, QStringLiteral("ms"));
    figure(scheme + QStringLiteral(" uploadLocalFile processor time of the whole process, median"), median(ourCpu), 0,
           QStringLiteral("ms"));
    figure(scheme + QStringLiteral(" uploadLocalFile peak resident memory growth, max"), maximum(peaks), 1,
           QStringLiteral("MiB"));
    figure(scheme + QStringLiteral(" throughput ratio to curl (per round)"),
           [&] {
               QStringList parts;
               for (std::size_t i = 0; i < ourRates.size(); ++i) {
                   parts << QString::number(ourRates[i] / curlRates[i], 'f', 2);
               }
               return parts.join(QStringLiteral(", "));
           }());
    ratio(scheme + QStringLiteral(" throughput vs curl (budget at least 0.9 x curl)"),
          median(ourRates) / median(curlRates), 0.9, false);
    ratio(scheme + QStringLiteral(" peak memory growth (budget 32 MiB)"), maximum(peaks), 32);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args.at(1).toLongLong() : 1024;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 3;
    try {
        QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-transfer-XXXXXX"));
        const QString file = scratch.filePath(QStringLiteral("bench.mp4"));
        const qint64 bytes = mib << 20;
        writeDataFile(file, bytes);
        figure(QStringLiteral("machine load at start"), loadAverage());
        figure(QStringLiteral("file size"), double(mib), 0, QStringLiteral("MiB"));
        figure(QStringLiteral("rounds"), QString::number(rounds));
        measure(QStringLiteral("http"), file, bytes, rounds, nullptr);
        const Certificates certs;
        measure(QStringLiteral("https"), file, bytes, rounds, &certs);
        figure(QStringLiteral("machine load at end"), loadAverage());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "transfer benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
