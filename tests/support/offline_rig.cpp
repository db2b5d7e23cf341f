/*
 * Wires a real client, connectivity monitor and upload pipeline to a locally run service. start()
 * has to come first: it brings the service up, then builds the client and the probe on its address
 * and hands both client and monitor to the pipeline. The port is remembered because that address
 * is fixed from then on, so restartService() must bring the service back on it. photo() makes
 * input files, and storedUploads() asks the service itself what arrived.
 */
#include "offline_rig.h"

#include "core/readiness/readiness_rules.h"
#include "platform/file_access.h"
#include "platform/service_probe.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

namespace lumora::test {

using namespace std::chrono_literals;

bool OfflineRig::start(const QStringList& serviceArgs)
{
    if (!service.start(serviceArgs)) {
        qWarning() << service.errorText();
        return false;
    }
    port = service.port();
    client = std::make_unique<LumoraApiClient>(service.baseUrl());
    client->setInactivityLimit(5s);
    const QUrl url = service.baseUrl();
    // The probe captures copies and not the rig: the shared counter lives as long as the probe
    // does, while the test reads it through the rig.
    const auto counter = probes;
    monitor = std::make_unique<ConnectivityMonitor>(
        [url, counter] {
            ++*counter;
            return canConnect(url, 1s);
        },
        backoff);
    monitor->watchNetwork(&network);
    ReadinessRules rules;
    rules.photo = ReadinessRule{2s, 2, 0ms, 10ms};
    rules.video = ReadinessRule{2s, 2, 0ms, 10ms};
    AppSettings settings;
    settings.apiKey = QStringLiteral("demo-key-123");
    settings.linkId = QStringLiteral("evt-summer-2024");
    // The pipeline gets plain pointers to the client and monitor, which the rig owns. It is
    // declared after both, so it is destroyed before them.
    pipeline = std::make_unique<UploadPipeline>(clock, rules, std::make_shared<FileAccess>(), client.get(),
                                                [settings] { return settings; });
    pipeline->setConnectivity(monitor.get());
    // As after Start: a pipeline is held until watching begins.
    pipeline->setHeld(false);
    return true;
}

bool OfflineRig::restartService(const QStringList& serviceArgs)
{
    // If start() got port 40123, this adds "--port 40123" behind the "--port 0" that the process
    // helper passes itself; the comparison below confirms that the service took it.
    if (!service.start(QStringList{QStringLiteral("--port"), QString::number(port)} + serviceArgs)) {
        qWarning() << service.errorText();
        return false;
    }
    return service.port() == port;
}

ScanCandidate OfflineRig::photo(const QString& name, qint64 size) const
{
    const QString path = dir.filePath(name);
    writeFile(path, size, 'p');
    const QFileInfo info(path);
    ScanCandidate candidate;
    candidate.path = path;
    candidate.fileName = name;
    candidate.nativePath = QFile::encodeName(path);
    candidate.watchedFolder = QFile::encodeName(dir.path());
    // Size and time are read back from the written file, so the candidate and its fingerprint
    // describe what is really on disk.
    candidate.sizeBytes = info.size();
    candidate.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    candidate.fingerprint = makeFingerprint(candidate.nativePath, candidate.sizeBytes, candidate.modifiedMs);
    return candidate;
}

QList<UploadQueueItem> OfflineRig::items() const
{
    QList<UploadQueueItem> all;
    const UploadQueueRepository& queue = pipeline->queue();
    for (const UploadQueueItem& item : queue.recentItems()) {
        all << item;
    }
    return all;
}

QJsonArray OfflineRig::storedUploads() const
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(service.baseUrl().resolved(QUrl("/_dev/uploads")))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A reply that has already finished emits nothing more, and waiting for it would use up the
    // full 10 seconds.
    if (!reply->isFinished() && !finished.wait(10000)) {
        return {};
    }
    // Unreadable JSON or a missing key turns into an empty array here, so an empty result can mean
    // no uploads or no usable answer.
    return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("uploads")).toArray();
}

} // namespace lumora::test
