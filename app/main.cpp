#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("fusion"));
    const QString applicationName = QStringLiteral("Kelvo Dumper Client 2021 build - ") + QLatin1String(__DATE__);
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvo development"));
    QCoreApplication::setApplicationName(applicationName);

    QWidget window;
    window.setWindowFlags(Qt::Window);
    window.show();
    return app.exec();
}
