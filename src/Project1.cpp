// Tavlik: types a calculator's keys into the window that has the keyboard focus.
//
// The calculator sends one byte per key press over a serial line; the relay (Start on the main
// window) types the key string the user gave that key.

#include "ErrorBox.h"
#include "Platform.h"
#include "SerialLink.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <exception>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(ApplicationTitle(QString::fromLocal8Bit(argv[0])));
    QApplication::setApplicationVersion(QStringLiteral(TAVLIK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Types the keys pressed on a calculator connected to a serial port into "
                       "the window that has the keyboard focus."));
    parser.addHelpOption();
    QList<QCommandLineOption> deviceOptions;
    for (int i = 0; i < PortCount; ++i)
        deviceOptions.append(QCommandLineOption(
            QStringLiteral("com%1").arg(i + 1),
            QStringLiteral("Device of serial port %1 (default /dev/ttyS%2).").arg(i + 1).arg(i),
            QStringLiteral("device")));
    parser.addOptions(deviceOptions);
    QString routes;
    for (const RouteInfo& route : Routes())
        routes += QStringLiteral("\n  %1: %2")
                      .arg(QString::fromLatin1(route.name), QString::fromUtf8(route.summary));
    const QCommandLineOption routeOption(
        QStringLiteral("route"),
        QStringLiteral("Type through this route instead of the one the session offers (also the "
                       "%1 environment variable). By default wayland when WAYLAND_DISPLAY is "
                       "set, else x11. Routes:%2")
            .arg(QString::fromLatin1(RouteVariable), routes),
        QStringLiteral("name"));
    parser.addOption(routeOption);
    parser.process(app);

    try {
        const OpenedKeyboard keyboard =
            OpenKeyboard(RequestedRoute(parser.value(routeOption).toStdString()));
        SetKeyboard(keyboard.keyboard.get());

        TForm1 form1;
        TForm2 form2;
        TForm3 form3;
        TForm4 form4;
        form4.ShowRoute(QString::fromStdString(keyboard.route),
                        QString::fromStdString(keyboard.description));
        for (int i = 0; i < PortCount; ++i)
            if (parser.isSet(deviceOptions[i]))
                form1.Serial.SetDevice(i, parser.value(deviceOptions[i]));
        // The gear is the main window's and the program's; the dialogs show none.
        form1.setWindowIcon(QIcon(QStringLiteral(":/tavlik.png")));
        form1.show();
        app.exec();
        SetKeyboard(nullptr);
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
