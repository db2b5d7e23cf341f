#include "app/app_controller.h"
#include "app/first_frame.h"
#include "app/lumora_app.h"
#include "app/main_window.h"
#include "app/service_registration.h"
#include "platform/identifiers.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(lumora::ids::kOrganization);
    QCoreApplication::setApplicationName(lumora::ids::kApplicationName);
    // Ties the window to the installed desktop entry (its icon and name in docks and
    // task switchers, also on Wayland).
    QGuiApplication::setDesktopFileName(lumora::ids::kApplicationName);

    const auto report = [](const QString& line) {
        std::fprintf(stderr, "lumora-folder-uploader: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    lumora::RegisteredServices services = lumora::registerPlatformServices(report);

    lumora::LumoraApp::Options options;
    // The registered services, made once; should registering have failed, the
    // controller's production wiring tries again.
    const bool registered = services.platform.preferences && services.platform.secretStore && services.platform.clock;
    options.dependencies = lumora::AppController::Dependencies::production(
        registered ? std::optional<lumora::PlatformServices>(services.platform) : std::nullopt);
    options.folderDialog = services.folderDialog;

    auto root = std::make_unique<lumora::LumoraApp>(std::move(options));
    root->show();
    // Trying the stores can take a while (without a session bus the secret store starts
    // one first): the window comes first.
    lumora::afterFirstFrame(root->window(), root.get(),
                            [services, report] { lumora::checkPlatformServices(services, report); });
    const int exitCode = QApplication::exec();
    root.reset();
    // The controller is released through the event loop; let it go before the application.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return exitCode;
}
