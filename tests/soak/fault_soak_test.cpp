// A short fault soak: 30 files appear in a watched tree while the local service fails
// about 30 % of the upload attempts in every way it knows. Every file must still end
// confirmed at the service with its bytes intact, within bounded time.

#include "fault_soak.h"

#include <QTextStream>
#include <QtTest>

using namespace lumora::soak;
using namespace std::chrono_literals;

class TestFaultSoak : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyFileArrivesIntactDespiteFaults()
    {
        SoakOptions options;
        options.files = 30;
        options.attemptFaultRate = 0.30;
        options.seed = 3;
        options.dropSpan = 5s;
        options.maxPhotoBytes = 1024 * 1024;
        options.maxVideoBytes = 2 * 1024 * 1024;
        options.deadline = 3min;
        options.hangLimit = 30s;
        const SoakReport report = runFaultSoak(options);
        QString printed;
        QTextStream out(&printed);
        report.print(out);
        qInfo().noquote() << printed;

        QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join('\n')));
        QVERIFY(!report.hung);
        QVERIFY(!report.timedOut);
        QCOMPARE(report.items, 30);
        QCOMPARE(report.filesConfirmedIntact, 30);
        QCOMPARE(report.corruptUploads, 0);
        QCOMPARE(report.itemsGivenUp, 0);
        // The run only means something if faults were met and retried.
        QVERIFY(report.faultsInjected > 0);
        QVERIFY(report.totalAttempts > report.items);
        QVERIFY(report.maxAttemptsPerFile > 1);
        QVERIFY(report.ok());
    }
};

QTEST_GUILESS_MAIN(TestFaultSoak)
#include "fault_soak_test.moc"
