// One large storage PUT through LumoraApiClient::uploadFileToPresignedUrl to the
// bundled service, next to `curl -T` of the same file to a presigned URL of the same
// service: over HTTP and HTTPS (a certificate made at run time, trusted through the
// client's QSslConfiguration and curl's --cacert), each directly and through a proxy
// on loopback (LoopbackProxy, in this process; its threads' processor time is left
// out of ours). Also the peak growth of resident memory during our upload.
//
// Usage: lumora_bench_transfer [MiB=1024] [rounds=3]

#include "bench_support.h"
#include "loopback_proxy.h"
#include "run_task.h"
#include "core/uploader/lumora_api_client.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxyFactory>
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

// A fresh presigned URL; through the proxy under a name that is not loopback (a
// client never proxies loopback names; the proxy takes every name for this machine).
QString presignedUrl(LumoraApiClient& client, const test::LoopbackProxy* proxy)
{
    const UploadUrlResponse target = lumora::test::runTask(
        client.getUploadUrl(kDemoKey, kDemoEvent, QStringLiteral("bench.mp4"), 1700000000000, std::nullopt));
    QString url = target.uploadUrlText;
    if (proxy) {
        url.replace(QStringLiteral("//127.0.0.1:"), QStringLiteral("//%1:").arg(QLatin1String(test::proxiedStorageHost)));
    }
    return url;
}

struct Run {
    double seconds = 0;
    double cpuMs = 0;
    double peakGrowthMiB = 0;
};

Run curlRun(const QString& url, const QString& file, const QString& caPath, const test::LoopbackProxy* proxy)
{
    QStringList args{QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                     QStringLiteral("-H"), QStringLiteral("Content-Type: video/mp4"), QStringLiteral("-H"),
                     QStringLiteral("Expect:"), QStringLiteral("-T"), file};
    if (!caPath.isEmpty()) {
        args << QStringLiteral("--cacert") << caPath;
    }
    if (proxy) {
        args << QStringLiteral("-x") << QString::fromLatin1(proxy->url());
    } else {
        args << QStringLiteral("--noproxy") << QStringLiteral("*");
    }
    args << url;
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    const double cpuBefore = childrenCpuMs();
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
        throw std::runtime_error("curl failed");
    }
    Run run;
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpuMs = childrenCpuMs() - cpuBefore;
    return run;
}

Run ourRun(LumoraApiClient& client, const QString& url, const QString& file, const test::LoopbackProxy* proxy)
{
    const std::int64_t before = residentBytes();
    resetPeakRss();
    const double proxyCpuBefore = proxy ? proxy->finishedThreadsCpuMs() : 0;
    const double cpuBefore = processCpuMs();
    QElapsedTimer clock;
    clock.start();
    lumora::test::runTask(client.uploadFileToPresignedUrl(file, url));
    Run run;
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    // The proxy's connection thread ends once the upload's connection is closed.
    runFor(std::chrono::milliseconds(300));
    const double proxyCpu = proxy ? proxy->finishedThreadsCpuMs() - proxyCpuBefore : 0;
    run.cpuMs = processCpuMs() - cpuBefore - proxyCpu;
    run.peakGrowthMiB = double(peakResidentBytes() - before) / (1 << 20);
    return run;
}

void measure(const QString& name, const QString& file, qint64 bytes, int rounds, const Certificates* certs,
             bool proxied)
{
    DevService service;
    if (certs) {
        service.start(certs->certPath(), certs->keyPath());
    } else {
        service.start();
    }
    std::unique_ptr<test::LoopbackProxy> proxy;
    if (proxied) {
        proxy = std::make_unique<test::LoopbackProxy>();
        qputenv("http_proxy", proxy->url());
        qputenv("https_proxy", proxy->url());
        qputenv("no_proxy", "127.0.0.1,localhost");
    } else {
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
    }
    LumoraApiClient client(service.baseUrl(), certs ? std::optional(certs->trustingConfiguration()) : std::nullopt);
    std::vector<double> curlRates;
    std::vector<double> ourRates;
    std::vector<double> curlCpu;
    std::vector<double> ourCpu;
    std::vector<double> peaks;
    const double mib = double(bytes) / (1 << 20);
    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first: the one after pays for the other's write-back.
        Run theirs;
        Run ours;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                theirs = curlRun(presignedUrl(client, proxy.get()), file, certs ? certs->caPath() : QString(),
                                 proxy.get());
            } else {
                ours = ourRun(client, presignedUrl(client, proxy.get()), file, proxy.get());
            }
            removeUploads(service.dataDir());
        }
        curlRates.push_back(mib / theirs.seconds);
        ourRates.push_back(mib / ours.seconds);
        curlCpu.push_back(theirs.cpuMs);
        ourCpu.push_back(ours.cpuMs);
        peaks.push_back(ours.peakGrowthMiB);
    }
    figure(name + QStringLiteral(" curl -T throughput, median"), median(curlRates), 0, QStringLiteral("MiB/s"));
    figure(name + QStringLiteral(" uploadFileToPresignedUrl throughput, median"), median(ourRates), 0,
           QStringLiteral("MiB/s"));
    figure(name + QStringLiteral(" curl processor time, median"), median(curlCpu), 0, QStringLiteral("ms"));
    figure(name + QStringLiteral(" uploadFileToPresignedUrl processor time, median"), median(ourCpu), 0,
           QStringLiteral("ms"));
    figure(name + QStringLiteral(" peak resident memory growth, max"), maximum(peaks), 1, QStringLiteral("MiB"));
    figure(name + QStringLiteral(" throughput ratio to curl (per round)"), [&] {
        QStringList parts;
        for (std::size_t i = 0; i < ourRates.size(); ++i) {
            parts << QString::number(ourRates[i] / curlRates[i], 'f', 2);
        }
        return parts.join(QStringLiteral(", "));
    }());
    ratio(name + QStringLiteral(" throughput vs curl (budget at least 0.95 x curl)"),
          median(ourRates) / median(curlRates), 0.95, false);
    ratio(name + QStringLiteral(" processor time vs curl (budget at most 1.1 x curl)"), median(ourCpu) / median(curlCpu),
          1.1);
    ratio(name + QStringLiteral(" peak memory growth (budget 8 MiB)"), maximum(peaks), 8);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args.at(1).toLongLong() : 1024;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 3;
    // The application's own proxy settings: the system's.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    try {
        QTemporaryDir scratch(QStringLiteral("/tmp/lumora-bench-transfer-XXXXXX"));
        const QString file = scratch.filePath(QStringLiteral("bench.mp4"));
        const qint64 bytes = mib << 20;
        writeDataFile(file, bytes);
        figure(QStringLiteral("machine load at start"), loadAverage());
        figure(QStringLiteral("file size"), double(mib), 0, QStringLiteral("MiB"));
        figure(QStringLiteral("rounds"), QString::number(rounds));
        const Certificates certs;
        measure(QStringLiteral("http direct"), file, bytes, rounds, nullptr, false);
        measure(QStringLiteral("http via proxy"), file, bytes, rounds, nullptr, true);
        measure(QStringLiteral("https direct"), file, bytes, rounds, &certs, false);
        measure(QStringLiteral("https via proxy"), file, bytes, rounds, &certs, true);
        figure(QStringLiteral("machine load at end"), loadAverage());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "transfer benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
