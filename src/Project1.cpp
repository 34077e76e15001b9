// Tavlik: types a calculator's keys into the window that has the keyboard focus.
//
// The calculator sends one byte per key press over a serial line; the relay (Start on the main
// window) types the key string the user gave that key.

#include "EndSignals.h"
#include "ErrorBox.h"
#include "Platform.h"
#include "SavedSettings.h"
#include "SerialLink.h"
#include "SettingsFile.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "X11Display.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QIcon>
#include <QTimer>

#include <wayland-client-core.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The value of one of Qt's own options (-display NAME), or empty.
std::string QtOption(int argc, char** argv, const char* option) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], option) == 0 ||
            (argv[i][0] == '-' && std::strcmp(argv[i] + 1, option) == 0))
            return argv[i + 1];
    return {};
}

bool HasArgument(int argc, char** argv, std::initializer_list<const char*> names) {
    for (int i = 1; i < argc; ++i)
        for (const char* name : names)
            if (std::strcmp(argv[i], name) == 0)
                return true;
    return false;
}

// Whether the compositor that WAYLAND_DISPLAY (or WAYLAND_SOCKET) names takes a connection, as
// Qt's Wayland platform will try.
bool WaylandCompositorAnswers() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr)
        return false;
    wl_display_disconnect(display);
    return true;
}

// Why the windows would have no display, as far as can be told before Qt looks for one (it
// aborts when it finds none); empty when there seems to be one. A compositor that cannot be
// reached leaves the X display, which Qt is then told to use. The X display checked stays
// connected in hold until Qt has connected too.
std::string NoDisplayReason(int argc, char** argv, std::optional<X11DisplayHold>& hold) {
    // A platform the user chose (offscreen, say) is theirs to answer for.
    if (!Environment("QT_QPA_PLATFORM").empty() || !QtOption(argc, argv, "-platform").empty())
        return {};
    const std::string wayland = Environment("WAYLAND_DISPLAY");
    if (!wayland.empty() && WaylandCompositorAnswers())
        return {};
    const std::string noCompositor =
        wayland.empty() ? "" : "cannot connect to the Wayland compositor '" + wayland + "'";
    std::string display = QtOption(argc, argv, "-display");
    if (display.empty())
        display = Environment("DISPLAY");
    if (display.empty())
        return wayland.empty()
                   ? "no display to show the windows on: neither DISPLAY nor WAYLAND_DISPLAY is "
                     "set"
                   : "no display to show the windows on: " + noCompositor +
                         ", and DISPLAY is not set";
    if (!hold.emplace(display).Opened())
        return wayland.empty() ? "cannot open the X display '" + display + "'"
                               : noCompositor + ", nor open the X display '" + display + "'";
    if (!wayland.empty())
        qputenv("QT_QPA_PLATFORM", "xcb");
    return {};
}

} // namespace

int main(int argc, char** argv) {
    std::optional<X11DisplayHold> displayHold;
    if (const std::string reason = NoDisplayReason(argc, argv, displayHold); !reason.empty()) {
        // Help and the version are printed, not shown: they need no display.
        if (!HasArgument(argc, argv, {"-h", "--help", "-?", "--help-all", "-v", "--version"})) {
            std::fprintf(stderr, "tavlik: %s\n", reason.c_str());
            return 2;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QApplication app(argc, argv);
    displayHold.reset();
    QApplication::setApplicationName(ApplicationTitle(QString::fromLocal8Bit(argv[0])));
    QApplication::setApplicationVersion(QStringLiteral(TAVLIK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Types the keys pressed on a calculator connected to a serial port into "
                       "the window that has the keyboard focus."));
    parser.addHelpOption();
    parser.addVersionOption();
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
                       "set, or portal where the compositor has no virtual keyboard; else "
                       "x11; uinput when none of them serves and /dev/uinput can be opened. "
                       "Routes:%2")
            .arg(QString::fromLatin1(RouteVariable), routes),
        QStringLiteral("name"));
    parser.addOption(routeOption);
    const QCommandLineOption layoutOption(
        QStringLiteral("layout"),
        QStringLiteral("The keyboard layout the session applies to the uinput route's keys, such "
                       "as de or fr(azerty), instead of the one it reports (also the %1 "
                       "environment variable).")
            .arg(QString::fromLatin1(LayoutVariable)),
        QStringLiteral("name"));
    parser.addOption(layoutOption);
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
        OpenedKeyboard opened =
            OpenKeyboard({RequestedRoute(parser.value(routeOption).toStdString()),
                          RequestedLayout(parser.value(layoutOption).toStdString())});
        const EndSignals endSignals;

        TForm1 form1;
        TForm2 form2;
        TForm3 form3;
        TForm4 form4;
        form4.ShowRoute(QString::fromStdString(opened.route),
                        QString::fromStdString(opened.description));
        form1.OwnKeyboard(std::move(opened.keyboard));
        QObject::connect(&endSignals, &EndSignals::EndRequested, &form1, &TForm1::EndRequested);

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
        // Shown from the event loop: an end signal that comes while the box is up must find
        // the loop running, to end the box and the program with it.
        if (!settingsProblem.isEmpty())
            QTimer::singleShot(0, &form1, [settingsProblem] { ShowError(settingsProblem); });
        app.exec();
    } catch (const std::exception& e) {
        // Without a keyboard to type on (an X server without XTest, say) the program is no use.
        ShowError(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    return 0;
}
