// The window's size and position across runs: saved on close into the preferences
// file, restored at the next start and kept on an available screen.

#include "shell/main_window.h"
#include "shell/window_geometry.h"
#include "platform/preferences.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace lumora;

namespace {

// The primary screen without the space that panels reserve. The tests place their windows relative
// to it, so they don't depend on a certain screen size.
QRect availableArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// A window closed at `geometry` in one run, its preferences file for the next.
void closeAt(const std::shared_ptr<Preferences>& preferences, const QRect& geometry)
{
    // The window lives only as long as this call; what the next window can learn of it has to come
    // through `preferences`.
    MainWindow window;
    window.rememberGeometry(preferences);
    window.show();
    window.setGeometry(geometry);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // close() returns true only if the window accepted it, and the geometry is saved on closing.
    QVERIFY(window.close());
}

} // namespace

// Plays two runs of the application as two MainWindow objects in turn that share one preferences
// object.
class WindowGeometryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() before each test function and again before each data row, so every row
    // starts with a file of its own (prefs-1.conf, prefs-2.conf, …) and sees nothing an earlier
    // one stored.
    void init()
    {
        QVERIFY(dir_.isValid());
        iniPath_ = dir_.filePath(QStringLiteral("prefs-%1.conf").arg(++run_));
        preferences_ = std::make_shared<QSettingsPreferences>(iniPath_);
    }

    void roundTrip()
    {
        const QRect area = availableArea();
        const QRect closed(area.left() + 40, area.top() + 30, 500, 520);
        // The exact comparison below needs a rectangle that fits the screen; on a smaller one the
        // restored window would have to be moved or shrunk.
        QVERIFY(area.contains(closed));
        closeAt(preferences_, closed);
        QVERIFY(QSettings(iniPath_, QSettings::IniFormat).contains(window_geometry::kKey));

        MainWindow next;
        next.rememberGeometry(preferences_);
        QCOMPARE(next.geometry(), closed);
    }

    void keptOnScreen_data()
    {
        QTest::addColumn<QRect>("closed");
        const QRect area = availableArea();
        QTest::addRow("far right, below the screen") << QRect(area.right() + 2000, area.bottom() + 2000, 500, 500);
        QTest::addRow("left of and above the screen") << QRect(area.left() - 3000, area.top() - 3000, 500, 500);
        // Moving alone can't help here: the window also has to shrink to fit.
        QTest::addRow("larger than the screen")
            << QRect(area.left(), area.top(), area.width() + 1500, area.height() + 1500);
        // right() is the last column inside the area, so 201 of the 500 columns are visible and
        // 299 lie beyond the edge.
        QTest::addRow("half off the right edge") << QRect(area.right() - 200, area.top() + 20, 500, 500);
    }

    void keptOnScreen()
    {
        QFETCH(QRect, closed);
        closeAt(preferences_, closed);

        MainWindow next;
        next.rememberGeometry(preferences_);
        // The frame is compared, not just the content, so that a title bar counts as well.
        const QRect restored = next.frameGeometry();
        QVERIFY2(availableArea().contains(restored),
                 qPrintable(QStringLiteral("restored %1,%2 %3x%4 outside the screen")
                                .arg(restored.x())
                                .arg(restored.y())
                                .arg(restored.width())
                                .arg(restored.height())));
        // Shrinking to the screen must not go below the window's minimum size.
        QVERIFY(next.width() >= next.minimumWidth());
        QVERIFY(next.height() >= next.minimumHeight());
    }

    void unreadableValueKeepsTheDefault_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addRow("not base64") << QStringLiteral("not a geometry!");
        QTest::addRow("base64 of something else") << QStringLiteral("aGVsbG8gd29ybGQ=");
        QTest::addRow("empty") << QString();
    }

    void unreadableValueKeepsTheDefault()
    {
        QFETCH(QString, stored);
        // Stored before the window exists, as a damaged file would be found at start.
        preferences_->setText(window_geometry::kKey, stored);
        // This window never calls rememberGeometry(), so its size is the untouched default.
        const QSize defaultSize = MainWindow().size();

        MainWindow next;
        next.rememberGeometry(preferences_);
        QCOMPARE(next.size(), defaultSize);
    }

    void closeRefusedSavesNothing()
    {
        MainWindow window;
        // A guard that returns false makes the window refuse to close.
        window.setCloseGuard([] { return false; });
        window.rememberGeometry(preferences_);
        window.show();
        QVERIFY(!window.close());
        // init() supplied a fresh file, so a key found here could only come from the refused
        // close.
        QVERIFY(!preferences_->contains(window_geometry::kKey));
    }

private:
    QTemporaryDir dir_;
    QString iniPath_;
    int run_ = 0;
    std::shared_ptr<Preferences> preferences_;
};

QTEST_MAIN(WindowGeometryTest)
#include "window_geometry_test.moc"
