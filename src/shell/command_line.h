#pragma once
// The program's command line. It is read before any application object exists, so
// that --help, --version and a mistyped option answer at once, over ssh too: no
// display, no session bus, no keyring and no settings file is touched.

#include <QString>
#include <QStringList>

#include <optional>

namespace lumora {

struct CommandLine {
    // Set when the program answers and ends without starting: 0 for --help and
    // --version, 2 for a command line it cannot use.
    std::optional<int> exitCode;
    QString standardOutput;
    QString standardError;
    // --hidden: start without showing the window, as the login autostart entry asks.
    bool startHidden = false;
    // --verbose: debug messages of every lumora.* logging category, on standard error
    // and in the log file.
    bool verbose = false;
};

// `arguments` as the program got them (the first is the program's own name);
// `preferredLanguages` are the system's, first choice first. The texts are German when
// those prefer German and English otherwise (also for the C locale of a bare terminal).
// Qt's own options (-platform, -style, ...) are let through for the application object.
CommandLine parseCommandLine(const QStringList& arguments, const QStringList& preferredLanguages);

} // namespace lumora
