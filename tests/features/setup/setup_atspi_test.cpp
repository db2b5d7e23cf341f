// The setup form as a screen reader sees it: through the real AT-SPI tree of the
// desktop's accessibility bus, read by an outside client (pyatspi), as assistive
// tools read it. The chosen event and album must be heard, not just the fields'
// labels. Runs on a real X server inside a session bus (scripts/with-keyring).

#include "app/app_controller.h"
#include "features/setup/setup_screen.h"
#include "ui/lumora_style.h"
#include "setup_test_fixture.h"
#include "test_http_server.h"
#include "use_language.h"

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace lumora;
using namespace lumora::test;

namespace {

// Before QApplication exists: without it Qt joins the accessibility bus only when
// a screen reader is running.
const bool kAccessibilityOn = qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

const QByteArray kCatalogue = R"({"events":[
  {"linkId":"E1","title":"Wedding","albums":[{"id":"A1","title":"Ceremony"}]},
  {"linkId":"E2","title":"Summer Party","albums":[{"id":"A2","title":"Cake"}]}]})";

// Prints the name of every combo box of the application named argv[1], one per line.
const char* const kReader = R"(
import sys, time, pyatspi
deadline = time.time() + 20
while time.time() < deadline:
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == sys.argv[1]:
            boxes = pyatspi.findAllDescendants(app, lambda a: a.getRole() == pyatspi.ROLE_COMBO_BOX)
            if boxes:
                for box in boxes:
                    print(box.name)
                sys.exit(0)
    time.sleep(0.2)
sys.exit(3)
)";

} // namespace

class SetupAtspiTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(kAccessibilityOn);
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("no session bus (run under scripts/with-keyring)");
        }
        if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) {
            QSKIP("no /usr/bin/python3 with pyatspi (scripts/setup installs python3-pyatspi)");
        }
        QApplication::setStyle(new LumoraStyle);
    }

    void comboBoxesSayTheChosenEntry_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("names");
        QTest::addRow("en") << "en" << QStringList{"Target event: Summer Party", "Target album (optional): Cake"};
        QTest::addRow("de") << "de" << QStringList{"Ziel-Event: Summer Party", "Ziel-Album (optional): Cake"};
    }

    void comboBoxesSayTheChosenEntry()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, names);
        TestHttpServer server;
        server.route("GET", "/geteventsandalbums", TestResponse::json(kCatalogue));
        SetupFixture fixture(server.baseUrl());
        AppSettings settings;
        settings.watchFolder = QStringLiteral("/data/photos");
        settings.apiKey = QStringLiteral("key-1");
        settings.linkId = QStringLiteral("E2");
        settings.albumId = QStringLiteral("A2");
        fixture.seed(settings);
        QWidget window;
        useLanguage(&window, language == "en" ? QLocale(QLocale::English) : QLocale(QLocale::German));
        auto* screen = new SetupScreen(fixture.makeController(), SetupServices{nullptr}, &window);
        window.resize(500, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isLoading(), 10000);
        QCOMPARE(screen->eventList()->currentText(), QStringLiteral("Summer Party"));

        QProcess reader;
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(kReader), QCoreApplication::applicationName()});
        // The bridge answers the reader from this thread's event loop: keep it turning.
        QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 30000);
        const QString errors = QString::fromUtf8(reader.readAllStandardError());
        QVERIFY2(reader.exitCode() == 0, qPrintable(QStringLiteral("reader failed (%1): %2")
                                                        .arg(reader.exitCode())
                                                        .arg(errors)));
        QStringList seen = QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        seen.sort();
        names.sort();
        QCOMPARE(seen, names);
    }
};

QTEST_MAIN(SetupAtspiTest)
#include "setup_atspi_test.moc"
