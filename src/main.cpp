#include "app/app_controller.h"
#include "shell/command_line.h"
#include "shell/first_frame.h"
#include "shell/lumora_app.h"
#include "shell/main_window.h"
#include "shell/service_registration.h"
#include "lumora_version.h"
#include "platform/identifiers.h"
#include "platform/log_sink.h"
#include "shell/log_categories.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QLocale>
#include <QLoggingCategory>

#include <cstdio>

namespace {

void print(std::FILE* stream, const QString& text)
{
    if (!text.isEmpty()) {
        std::fputs(text.toLocal8Bit().constData(), stream);
        std::fflush(stream);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // Before the application object: --help and --version must not need a display,
    // a session bus, the keyring or the settings.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const lumora::CommandLine commandLine = lumora::parseCommandLine(arguments, QLocale::system().uiLanguages());
    print(stdout, commandLine.standardOutput);
    print(stderr, commandLine.standardError);
    if (commandLine.exitCode) {
        return *commandLine.exitCode;
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(lumora::kVersion));
    QCoreApplication::setOrganizationName(lumora::ids::kOrganization);
    QCoreApplication::setApplicationName(lumora::ids::kApplicationName);
    // Ties the window to the installed desktop entry (its icon and name in docks and
    // task switchers, also on Wayland).
    QGuiApplication::setDesktopFileName(lumora::ids::kApplicationName);

    // One uploader per user, decided before the keyring or the settings are touched: a
    // second launch shows the running window and ends.
    lumora::SingleInstance instance;
    if (!instance.claim()) {
        return 0;
    }
    if (commandLine.verbose) {
        // QT_LOGGING_RULES, read after these rules, still has the last word.
        QLoggingCategory::setFilterRules(QStringLiteral("lumora.*.debug=true"));
    }
    // The one running copy writes the log; the folder is named after the application.
    lumora::LogSink log{lumora::LogSink::Options{}};
    log.install();

    qCInfo(lumora::logShell).noquote() << "Started" << lumora::ids::kApplicationName << lumora::kVersion;
    if (!log.fileProblem().isEmpty()) {
        qCWarning(lumora::logShell).noquote() << "The log file cannot be written:" << log.fileProblem();
    }

    // Start-up problems reach the console and the log alike.
    const auto report = [](const QString& line) { qCWarning(lumora::logShell).noquote() << line; };
    lumora::RegisteredServices services = lumora::registerPlatformServices(report);

    lumora::LumoraApp::Options options;
    // The registered services, made once; should registering have failed, the
    // controller's production wiring tries again.
    const bool registered = services.platform.preferences && services.platform.secretStore && services.platform.clock;
    options.dependencies = lumora::AppController::Dependencies::production(
        registered ? std::optional<lumora::PlatformServices>(services.platform) : std::nullopt);
    options.folderDialog = services.folderDialog;

    auto root = std::make_unique<lumora::LumoraApp>(std::move(options));
    QObject::connect(&instance, &lumora::SingleInstance::activationRequested, root->desktop(),
                     &lumora::DesktopShell::openWindow);
    // --hidden (the login autostart entry) leaves the window closed only where the tray
    // can bring it back.
    if (!(commandLine.startHidden && root->desktop()->mayStartHidden())) {
        root->show();
    }
    // Trying the stores can take a while (without a session bus the secret store starts
    // one first): the window comes first.
    lumora::afterFirstFrame(root->window(), root.get(),
                            [services, report] { lumora::checkPlatformServices(services, report); });
    const int exitCode = QApplication::exec();
    qCInfo(lumora::logShell) << "Quit";
    root.reset();
    // The controller is released through the event loop; let it go before the application.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return exitCode;
}
