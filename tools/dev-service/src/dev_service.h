#pragma once
// The imitation photo service: routes of the three service endpoints, the
// presigned storage, the development listing and the overview page.

#include "account_registry.h"
#include "fault_plan.h"
#include "port_reservation.h"
#include "request_log.h"
#include "service_options.h"
#include "upload_store.h"
#include "url_signer.h"

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>

namespace lumora::devservice {

class DevService {
public:
    explicit DevService(ServiceOptions options); // throws UsageError / std::runtime_error

    // Binds the listening socket; returns the port.
    int bind();
    // Serves until stop(); while refusing, holds the port without listening.
    bool run();
    void stop();
    // The run-time switch: refuse every new connection (running requests finish), or
    // accept again on the same port.
    void refuseConnections();
    void acceptConnections();

private:
    struct Caller {
        std::string key;
        const Catalogue* catalogue = nullptr;
    };

    void registerRoutes();
    void serveJson(Endpoint endpoint, const httplib::Request& req, httplib::Response& res,
                   const std::function<void(const httplib::Request&, httplib::Response&)>& handler);
    bool applyFault(const FaultSpec& fault, const httplib::Request& req, httplib::Response& res);

    void handleCatalogue(const httplib::Request& req, httplib::Response& res);
    void handleGetUploadUrl(const httplib::Request& req, httplib::Response& res);
    void handleConfirmUpload(const httplib::Request& req, httplib::Response& res);
    struct JsonPost {
        QJsonObject body;
        Caller caller;
    };
    // A POST with a JSON object body whose apiKey matches its Bearer header and is
    // known; otherwise the error reply is written and nothing is returned.
    std::optional<JsonPost> acceptJsonPost(const httplib::Request& req, httplib::Response& res);
    bool checkKey(const std::string& key, httplib::Response& res, Caller& caller);
    std::string uploadUrl(const httplib::Request& req, const UploadSlot& slot) const;

    // Storage (storage_endpoint.cpp).
    struct StorageRequest {
        UploadSlot slot;
        std::int64_t length = 0;
    };
    std::optional<StorageRequest> validateStorageRequest(const httplib::Request& req,
                                                         httplib::Response& res);
    int handleExpectContinue(const httplib::Request& req, httplib::Response& res);
    void handleStoragePut(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader);

    ServiceOptions m_options;
    AccountRegistry m_accounts;
    UploadStore m_store;
    UrlSigner m_signer;
    FaultPlan m_faults;
    RequestLog m_log;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    bool m_refusing = false;
    bool m_listenerBound = false; // httplib holds a bound, listening socket
    bool m_listening = false; // run() has handed the socket to httplib
    bool m_stoppedForRefusal = false; // the running listener was stopped by the switch
    PortReservation m_reservation;
};

} // namespace lumora::devservice
