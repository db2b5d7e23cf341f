// lumora-dev-service: a strict local imitation of the Lumora photo service.
#include "connection_control.h"
#include "dev_service.h"
#include "service_options.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <thread>

using namespace lumora::devservice;

namespace {

void writePortFile(const std::string& path, int port)
{
    // Written to a neighbour and renamed, so a reader never sees half a number.
    const auto temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << '\n';
        if (!out) {
            throw std::runtime_error("cannot write the port file '" + path + "'");
        }
    }
    std::filesystem::rename(temp, path);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        auto options = parseServiceOptions(argc, argv);
        if (!options) {
            return 0;
        }
        // Signals go to one thread that stops the server; writes to a closed
        // connection fail instead of killing the process.
        std::signal(SIGPIPE, SIG_IGN);
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        // The run-time switch of --refuse-connections.
        sigaddset(&stopSignals, SIGUSR1);
        sigaddset(&stopSignals, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        const bool tls = !options->tlsCertFile.empty();
        const auto bindAddress = options->bindAddress;
        const auto portFile = options->portFile;
        DevService service(std::move(*options));
        const int port = service.bind();
        const auto host = bindAddress.find(':') != std::string::npos ? "[" + bindAddress + "]" : bindAddress;
        std::cout << "lumora-dev-service listening on " << (tls ? "https://" : "http://") << host
                  << ":" << port << "/" << std::endl;
        if (!portFile.empty()) {
            writePortFile(portFile, port);
        }
        std::thread([&service, stopSignals] {
            int signal = 0;
            while (sigwait(&stopSignals, &signal) == 0 && (signal == SIGUSR1 || signal == SIGUSR2)) {
                if (signal == SIGUSR1) {
                    service.refuseConnections();
                    std::cout << "lumora-dev-service refusing connections" << std::endl;
                } else {
                    service.acceptConnections();
                    std::cout << "lumora-dev-service accepting connections" << std::endl;
                }
            }
            service.stop();
            // Idle keep-alive connections hold worker threads for seconds; a
            // development service need not wait for them.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::cout << "lumora-dev-service stopped" << std::endl;
            std::_Exit(0);
        }).detach();
        const bool ok = service.run();
        std::cout << "lumora-dev-service stopped" << std::endl;
        return ok || g_stopping ? 0 : 1;
    } catch (const UsageError& e) {
        std::cerr << "lumora-dev-service: " << e.message << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "lumora-dev-service: " << e.what() << std::endl;
        return 1;
    }
}
