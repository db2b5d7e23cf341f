// The least Qt Widgets program with a window: the yardstick for start-up time.

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Minimal"));
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(480, 320);
    window.show();
    return QApplication::exec();
}
