// Tavlik: types a calculator's keys into the window that has the keyboard focus.
//
// The calculator sends one byte per key press over a serial line; the relay (Start on the main
// window) types the key string the user gave that key.

#include "ErrorBox.h"
#include "Platform.h"
#include "SavedSettings.h"
#include "SerialLink.h"
#include "SettingsFile.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QIcon>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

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
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QStringLiteral("Read the key strings, Emu48 mode, port, rate and devices from <file> at "
                       "start-up, and write them back at each OK in Communications or Define "
                       "Keys."),
        QStringLiteral("file"));
    const QCommandLineOption rememberOption(
        QStringLiteral("remember"),
        QStringLiteral("The same with your own settings file, "
                       "$XDG_CONFIG_HOME/tavlik/tavlik.conf (~/.config/tavlik/tavlik.conf)."));
    parser.addOption(settingsOption);
    parser.addOption(rememberOption);
    parser.process(app);
    if (parser.isSet(settingsOption) && parser.isSet(rememberOption)) {
        std::fputs("tavlik: --settings and --remember cannot be used together\n", stderr);
        return 1;
    }
    if (parser.isSet(settingsOption) && parser.value(settingsOption).isEmpty()) {
        std::fputs("tavlik: --settings needs the name of a file\n", stderr);
        return 1;
    }

    try {
        const OpenedKeyboard keyboard = OpenKeyboard();
        SetKeyboard(keyboard.keyboard.get());

        TForm1 form1;
        TForm2 form2;
        TForm3 form3;
        TForm4 form4;

        // Plain tavlik reads and writes no file.
        std::unique_ptr<SavedSettings> saved;
        QString settingsProblem;
        try {
            if (parser.isSet(settingsOption)) {
                // Made absolute, so that messages name the file in full.
                const std::filesystem::path given =
                    QFile::encodeName(parser.value(settingsOption)).toStdString();
                std::error_code noDirectory;
                const std::filesystem::path file = std::filesystem::absolute(given, noDirectory);
                saved = std::make_unique<SavedSettings>(noDirectory ? given : file, false);
            } else if (parser.isSet(rememberOption))
                saved = std::make_unique<SavedSettings>(StandardSettingsFile(), true);
        } catch (const SettingsError& e) {
            settingsProblem = QString::fromLocal8Bit(e.what());
        }
        if (saved)
            settingsProblem = saved->Load();
        // The command line wins over the file for this run.
        for (int i = 0; i < PortCount; ++i)
            if (parser.isSet(deviceOptions[i]))
                form1.Serial.SetDevice(i, parser.value(deviceOptions[i]));

        // The gear is the main window's and the program's; the dialogs show none.
        form1.setWindowIcon(QIcon(QStringLiteral(":/tavlik.png")));
        form1.show();
        if (!settingsProblem.isEmpty())
            ShowError(settingsProblem);
        app.exec();
        SetKeyboard(nullptr);
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
