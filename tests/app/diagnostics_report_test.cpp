// The diagnostics report of a real controller: what it tells, and the secrets it never
// holds, whatever the log it quotes holds.

#include "app/diagnostics_report.h"
#include "controller_fixture.h"
#include "run_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace lumora;
using namespace lumora::test;

namespace {

// Used both as the saved key and inside the quoted log, so the report has to keep out the same
// value from two sources.
const QString kKey = QStringLiteral("sk-live-4f9a8b7c6d5e");

// Writes one line for each entry, under the file name the report looks for in its log folder. A
// QVERIFY that fails here returns from this helper only, not from the test that called it.
void writeLog(const QString& folder, const QStringList& lines)
{
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/lumora-folder-uploader.log"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
}

} // namespace

class DiagnosticsReportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tellsStateAndLogWithoutSecrets()
    {
        // Declared before the controller and so destroyed after it, as the controller works with
        // the fixture's dependencies.
        ControllerFixture fixture;
        const QString folder = fixture.dir.filePath(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(folder));
        fixture.saveCompleteSetup(folder, QStringLiteral("evt-wedding"), kKey);
        AppController controller(fixture.dependencies());
        runTask(controller.initialize());

        // A log that, against every rule, holds what must never be shown.
        const QString logFolder = fixture.dir.filePath(QStringLiteral("log"));
        QStringList log;
        for (int i = 0; i < 600; ++i) {
            log << QStringLiteral("2026-12-17 10:00:00.000 info lumora.upload: line %1").arg(i);
        }
        // Three shapes of secret: a signed query string, an Authorization header, and the key in
        // plain words with no header to mark it. All three are among the last lines, so the report
        // does quote them.
        log << QStringLiteral("2026-12-17 10:00:01.000 warning lumora.upload: PUT "
                              "https://store.example/u/a.jpg?X-Signature=0a1b2c&Expires=1 failed")
            << QStringLiteral("2026-12-17 10:00:02.000 debug lumora.network: Authorization: Bearer ") + kKey
            << QStringLiteral("2026-12-17 10:00:03.000 debug lumora.network: key was ") + kKey;
        writeLog(logFolder, log);

        const QString report = composeDiagnosticsReport(gatherDiagnostics(controller, logFolder));
        for (const QString& part :
             {QStringLiteral("Version: "), QStringLiteral("Qt: ") + QString::fromLatin1(qVersion()),
              QStringLiteral("Transfer library: libcurl/"), QStringLiteral("System: "),
              QStringLiteral("Watch folder: ") + folder, QStringLiteral("API key: set"),
              QStringLiteral("Event: evt-wedding"), QStringLiteral("Watching: no"),
              QStringLiteral("Watch mode: not watching"), QStringLiteral("Queued: 0, uploading: 0, done: 0, failed: 0"),
              QStringLiteral("[Log: last 500 lines]"), QStringLiteral("line 599"),
              QStringLiteral("https://store.example/u/a.jpg?[redacted]")}) {
            QVERIFY2(report.contains(part), qPrintable(part + QStringLiteral("\n---\n") + report.left(3000)));
        }
        QVERIFY2(!report.contains(QStringLiteral("line 102\n")), "only the last 500 lines");
        // Both the name and the value of the signature must be gone, while the address before the
        // question mark stays readable.
        for (const QString& secret : {kKey, QStringLiteral("X-Signature"), QStringLiteral("0a1b2c")}) {
            QVERIFY2(!report.contains(secret), qPrintable(secret));
        }
    }

    void aKeyNotSetIsSaidSo()
    {
        ControllerFixture fixture;
        AppController controller(fixture.dependencies());
        runTask(controller.initialize());
        // Nothing was saved and this log folder was never made: the report still comes out, with
        // zero log lines.
        const QString report = composeDiagnosticsReport(gatherDiagnostics(controller, fixture.dir.filePath("none")));
        QVERIFY2(report.contains(QStringLiteral("API key: not set")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("[Log: last 0 lines]")), qPrintable(report));
    }
};

QTEST_GUILESS_MAIN(DiagnosticsReportTest)
#include "diagnostics_report_test.moc"
