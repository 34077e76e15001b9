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
    parser.process(app);

    try {
        const OpenedKeyboard keyboard = OpenKeyboard();
        SetKeyboard(keyboard.keyboard.get());

        TForm1 form1;
        TForm2 form2;
        TForm3 form3;
        TForm4 form4;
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
