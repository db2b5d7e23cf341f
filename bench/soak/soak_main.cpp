// Fault soak of the upload pipeline against the bundled local service; prints
// `name: value` lines and exits non-zero when a file did not arrive intact and
// confirmed, an item hung, or the run overran its deadline.
//
//     lumora_bench_soak [--files 300] [--fault-rate 0.30] [--seed 1] [--drop-span-s 60]
//                       [--inactivity-ms 2000] [--deadline-s 1200] [--verbose]

#include "fault_soak.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

// Turns the command line into SoakOptions, runs the soak in one blocking call and turns its report
// into output and an exit code. The code is 0 when report.ok() holds, 1 when it does not, and 2
// when the file count or fault rate is refused before anything starts. The chosen fault rate and
// seed are printed ahead of the report, so saved output says which settings produced it.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fault soak of the upload pipeline"));
    parser.addHelpOption();
    const QCommandLineOption files(QStringLiteral("files"), QStringLiteral("Files to drop."), QStringLiteral("N"),
                                   QStringLiteral("300"));
    const QCommandLineOption rate(QStringLiteral("fault-rate"),
                                  QStringLiteral("Share of upload attempts that meet a fault (0..1)."),
                                  QStringLiteral("P"), QStringLiteral("0.30"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed for files and faults."),
                                  QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption span(QStringLiteral("drop-span-s"), QStringLiteral("Files appear within this many seconds."),
                                  QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption inactivity(QStringLiteral("inactivity-ms"),
                                        QStringLiteral("Requests moving no bytes this long are given up."),
                                        QStringLiteral("MS"), QStringLiteral("2000"));
    const QCommandLineOption deadline(QStringLiteral("deadline-s"), QStringLiteral("Give up the whole run after this."),
                                      QStringLiteral("S"), QStringLiteral("1200"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Say what is going on."));
    parser.addOptions({files, rate, seed, span, inactivity, deadline, verbose});
    // Handles --help and unknown options by itself, ending the process there, so the code below
    // sees only options declared above.
    parser.process(app);

    // The parser's default strings overwrite the struct's defaults for the fields set here, so a
    // default changed only in SoakOptions has no effect on this program.
    lumora::soak::SoakOptions options;
    options.files = parser.value(files).toInt();
    options.attemptFaultRate = parser.value(rate).toDouble();
    options.seed = parser.value(seed).toULongLong();
    // Seconds convert to the field's milliseconds without a cast: 60 becomes 60000.
    options.dropSpan = std::chrono::seconds(parser.value(span).toInt());
    options.inactivityLimit = std::chrono::milliseconds(parser.value(inactivity).toInt());
    options.deadline = std::chrono::seconds(parser.value(deadline).toInt());
    options.verbose = parser.isSet(verbose);
    // toInt() gives 0 for text that is no number, so "--files abc" is refused here too. A rate of
    // 1 is out because then no attempt would be free of faults.
    if (options.files <= 0 || options.attemptFaultRate < 0 || options.attemptFaultRate >= 1) {
        QTextStream(stderr) << "--files must be positive and --fault-rate in [0, 1)\n";
        return 2;
    }

    const lumora::soak::SoakReport report = lumora::soak::runFaultSoak(options);
    QTextStream out(stdout);
    out << "fault_rate_per_attempt: " << options.attemptFaultRate << '\n' << "seed: " << options.seed << '\n';
    report.print(out);
    return report.ok() ? 0 : 1;
}
