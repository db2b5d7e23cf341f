#include "platform/identifiers.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(lumora::ids::kOrganization);
    QCoreApplication::setApplicationName(lumora::ids::kApplicationName);
    QMainWindow window;
    window.setWindowTitle(lumora::ids::kWindowTitle);
    window.resize(900, 700);
    window.show();
    return QApplication::exec();
}
