/*
 * Turns the program's arguments into a CommandLine result, leaving the printing and exiting to the
 * caller. The language is chosen first because error messages need it too; then the options are
 * registered, parsed and checked in a fixed order: parse errors, stray arguments, help, version.
 * The first of these that applies returns at once with an exit code and one text. Otherwise the
 * two start flags are copied into the result.
 */
#include "shell/command_line.h"

#include "shell/language_choice.h"
#include "lumora_version.h"
#include "platform/identifiers.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace lumora {

namespace {

struct Texts {
    bool english = true;
    QString pick(const char* en, const char* de) const
    {
        // The German literals hold characters outside ASCII, such as the "ä" in "lädt", so the
        // bytes must be decoded as UTF-8.
        return english ? QString::fromUtf8(en) : QString::fromUtf8(de);
    }
};

QString helpText(const Texts& t)
{
    const QString program = ids::kApplicationName;
    // This text is written by hand, not generated by the parser: a new option has to be registered
    // in parseCommandLine() and described here in both languages, with its columns lined up by
    // spaces.
    return t.pick("Usage: ", "Aufruf: ") + program + t.pick(" [options]\n", " [Optionen]\n")
           + t.pick("Watches a folder and uploads new photos and videos to an event of your Lumora account.\n",
                    "Beobachtet einen Ordner und lädt neue Fotos und Videos zu einem Event Ihres "
                    "Lumora-Kontos hoch.\n")
           + t.pick("\nOptions:\n", "\nOptionen:\n")
           + t.pick("  -h, --help     Show this help and exit.\n",
                    "  -h, --help     Diese Hilfe zeigen und beenden.\n")
           + t.pick("  -v, --version  Show the version and exit.\n",
                    "  -v, --version  Die Version zeigen und beenden.\n")
           + t.pick("  --hidden       Start in the tray without the window, as when starting\n"
                    "                 at login (without a tray the window shows).\n",
                    "  --hidden       Im Infobereich ohne Fenster starten, wie beim Start bei\n"
                    "                 der Anmeldung (ohne Infobereich erscheint das Fenster).\n")
           + t.pick("  --verbose      Write debug messages to the log and the console as well.\n",
                    "  --verbose      Auch Debug-Meldungen ins Protokoll und auf die Konsole schreiben.\n")
           + t.pick("\nSee also: man lumora-folder-uploader\n", "\nSiehe auch: man lumora-folder-uploader\n");
}

// The options QGuiApplication and QApplication take for themselves. They are accepted
// here so that the application object, made later, can consume them as it always does.
void addToolkitOptions(QCommandLineParser& parser)
{
    // Names in this list consume the next argument: "-platform offscreen" is one option with its
    // value. Were "platform" among the flags below, "offscreen" would be left as a positional
    // argument and the start refused with exit code 2.
    const QStringList withValue = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                   "qwindowgeometry", "geometry", "qwindowicon", "icon",
                                   "qwindowtitle", "title", "session", "display", "name",
                                   "style", "stylesheet", "qmljsdebugger"};
    const QStringList flags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    for (const QString& name : withValue) {
        QCommandLineOption option(name, QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString& name : flags) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The unknown option as the user typed it ("-x", "--bogus"), without a value after "=".
QString asWritten(const QStringList& arguments, const QString& name)
{
    for (const QString& argument : arguments.mid(1)) {
        // The parser reports an unknown option without its dashes, so each argument is reduced the
        // same way to find it. For the name "bogus", "--bogus=3" gives written "--bogus" and bare
        // "bogus", which match, and "--bogus" is returned.
        const QString written = argument.section(QLatin1Char('='), 0, 0);
        QString bare = written;
        while (bare.startsWith(QLatin1Char('-'))) {
            bare.remove(0, 1);
        }
        // The dash test keeps a plain word from matching: with "x -x" and the name "x", the first
        // argument is passed over and "-x" is returned.
        if (bare == name && written.startsWith(QLatin1Char('-'))) {
            return written;
        }
    }
    // No argument matched as a whole, so the name is shown in long form.
    return QStringLiteral("--") + name;
}

QString usageError(const Texts& t, const QString& problem)
{
    return ids::kApplicationName + QStringLiteral(": ") + problem + QStringLiteral("\n\n") + helpText(t);
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments, const QStringList& preferredLanguages)
{
    // A terminal without a language of ours (the C locale, say) reads English; the
    // window's fallback is German, but on a command line English is what is expected.
    const Texts t{chooseLanguage(std::nullopt, preferredLanguages + QStringList{QStringLiteral("en")})
                  == QLatin1String("en")};

    QCommandLineParser parser;
    // "-platform" and the like are single-dash words, never bundled letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption hidden(QStringLiteral("hidden"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    parser.addOptions({help, version, hidden, verbose});
    // Has to come before parse(), or a toolkit option such as "-style" would be reported as
    // unknown.
    addToolkitOptions(parser);

    CommandLine result;
    // parse() takes the first entry as the program name, so an empty list gets one. Unlike
    // process(), it reports a failure by its return value and does not end the program.
    if (!parser.parse(arguments.isEmpty() ? QStringList{ids::kApplicationName} : arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        QString problem = parser.errorText(); // a missing value: Qt's own words
        if (!unknown.isEmpty()) {
            // Only the first unknown option is named, even if several were given.
            const QString name = asWritten(arguments, unknown.first());
            problem = t.english ? QStringLiteral("unknown option '%1'").arg(name)
                                : QStringLiteral("unbekannte Option „%1“").arg(name);
        }
        // Usage errors give exit code 2 and go to standard error; help and version that were asked
        // for give 0 and go to standard output.
        result.exitCode = 2;
        result.standardError = usageError(t, problem);
        return result;
    }
    // Tested before help and version, so "--help extra" is a usage error, though its text still
    // contains the help.
    if (!parser.positionalArguments().isEmpty()) {
        const QString argument = parser.positionalArguments().first();
        result.exitCode = 2;
        result.standardError = usageError(t, t.english ? QStringLiteral("unexpected argument '%1'").arg(argument)
                                                       : QStringLiteral("unerwartetes Argument „%1“").arg(argument));
        return result;
    }
    // Help wins over version: "-v -h" shows only the help.
    if (parser.isSet(help)) {
        result.exitCode = 0;
        result.standardOutput = helpText(t);
        return result;
    }
    if (parser.isSet(version)) {
        result.exitCode = 0;
        result.standardOutput = ids::kApplicationName + QLatin1Char(' ') + QLatin1String(kVersion) + QLatin1Char('\n');
        return result;
    }
    // Reached only when nothing above ended the run; exitCode and both output texts keep the
    // values CommandLine starts with.
    result.startHidden = parser.isSet(hidden);
    result.verbose = parser.isSet(verbose);
    return result;
}

} // namespace lumora
