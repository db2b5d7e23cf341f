#pragma once
// An upload pipeline wired as the application wires it for going offline: the real
// service client and readiness checker, a connectivity monitor probing the real
// local service (with waits of milliseconds instead of seconds), the injected
// clock, and a desktop network state the test sets (NetworkManager does not run here).

#include "app/connectivity_monitor.h"
#include "app/upload_pipeline.h"
#include "core/queue/upload_queue_repository.h"
#include "core/uploader/lumora_api_client.h"
#include "dev_service_process.h"
#include "fake_clock.h"
#include "platform/network_reachability.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace lumora::test {

class SettableReachability final : public NetworkReachability {
    Q_OBJECT
public:
    Reachability reachability() const override { return value_; }
    void set(Reachability value)
    {
        value_ = value;
        Q_EMIT reachabilityChanged(value);
    }

private:
    Reachability value_ = Reachability::unknown;
};

struct OfflineRig {
    QTemporaryDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    DevServiceProcess service;
    int port = 0;
    SettableReachability network;
    std::unique_ptr<LumoraApiClient> client;
    std::unique_ptr<ConnectivityMonitor> monitor;
    std::unique_ptr<UploadPipeline> pipeline;
    std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);
    // The probe's waits; set before start().
    ConnectivityMonitor::Backoff backoff{std::chrono::milliseconds(20), std::chrono::milliseconds(100)};

    // Starts the service with `serviceArgs` and builds the pipeline against it.
    bool start(const QStringList& serviceArgs = {});
    // Stops the service; its port then refuses connections.
    void stopService() { service.stop(); }
    // Starts it again on the same port and data folder.
    bool restartService(const QStringList& serviceArgs = {});

    // A photo of `size` bytes in the rig's folder, as the scanner reports it.
    ScanCandidate photo(const QString& name, qint64 size = 4096) const;
    QList<UploadQueueItem> items() const;
    // What the service stored, from its listing.
    QJsonArray storedUploads() const;
};

} // namespace lumora::test
