// Tavlik: types a calculator's keys into the window that has the keyboard focus.
//
// The calculator sends one byte per key press over a serial line; the relay (Start on the main
// window) types the key string the user gave that key.

#include "AboutBox.h"
#include "CommunicationsDialog.h"
#include "EndSignals.h"
#include "Environment.h"
#include "ErrorBox.h"
#include "KeysDialog.h"
#include "LoginStart.h"
#include "MainWindow.h"
#include "Platform.h"
#include "PortFinder.h"
#include "SavedSettings.h"
#include "SerialLink.h"
#include "SettingsFile.h"
#include "WaylandConnection.h"
#include "X11Display.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>
#include <QTimer>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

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

// Why the windows would have no display, as far as can be told before Qt looks for one (it
// aborts when it finds none); empty when there seems to be one. A compositor that cannot be
// reached leaves the X display, which Qt is then told to use (and the automatic choice of a
// route takes too). The X display checked stays connected in hold until Qt has connected too.
std::string NoDisplayReason(int argc, char** argv, std::optional<X11DisplayHold>& hold) {
    // A platform the user chose (offscreen, say) is theirs to answer for.
    if (IsSet("QT_QPA_PLATFORM") || !QtOption(argc, argv, "-platform").empty())
        return {};
    if (WaylandSession())
        return {};
    const std::string wayland = Environment("WAYLAND_DISPLAY");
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

// The command line, beyond Qt's own options.
class CommandLine {
public:
    CommandLine();

    // Reads the arguments; --help, --version and an unknown option end the program there, as
    // Qt does (with --find an unknown option is a usage error, status 2). An exit status when
    // the options do not go together.
    std::optional<int> Process(const QCoreApplication& app);

    bool Find() const { return parser_.isSet(find_); }
    bool Start() const { return parser_.isSet(start_); }
    // How long --find waits, in seconds.
    int Timeout() const { return timeout_; }

    RouteOptions Route() const {
        return {RequestedRoute(parser_.value(route_).toStdString()),
                RequestedLayout(parser_.value(layout_).toStdString())};
    }
    // The device the command line gives a port, or nothing.
    std::optional<QString> Device(int port) const {
        if (!parser_.isSet(devices_[port]))
            return std::nullopt;
        return parser_.value(devices_[port]);
    }
    // The settings file to read and write back, made absolute so that messages name it in
    // full, and whether it is the user's own; nothing for plain tavlik, which reads and writes
    // no file. Throws SettingsError when the user's own cannot be found.
    std::optional<std::pair<std::filesystem::path, bool>> SettingsFileAsked() const;

private:
    QCommandLineParser parser_;
    QList<QCommandLineOption> devices_;
    const QCommandLineOption route_;
    const QCommandLineOption layout_;
    const QCommandLineOption settings_;
    const QCommandLineOption remember_;
    const QCommandLineOption start_;
    const QCommandLineOption find_;
    const QCommandLineOption timeoutOption_;
    int timeout_ = FindTimeoutSeconds;
};

// The route option's text: the routes and the automatic choice come from the route table.
QString RouteHelp() {
    QString text = QStringLiteral("Type through this route instead of the one the session "
                                  "offers (also the %1 environment variable). Routes:")
                       .arg(QString::fromLatin1(RouteVariable));
    for (const RouteInfo& route : Routes())
        text += QStringLiteral("\n  %1: %2")
                    .arg(QString::fromLatin1(route.name), QString::fromUtf8(route.summary));
    if (const std::string choice = AutomaticChoice(); !choice.empty())
        text += QStringLiteral("\nBy default the first of these that works: %1.")
                    .arg(QString::fromStdString(choice));
    return text;
}

CommandLine::CommandLine()
    : route_(QStringLiteral("route"), RouteHelp(), QStringLiteral("name")),
      layout_(QStringLiteral("layout"),
              QStringLiteral("The keyboard layout the session applies to the uinput route's "
                             "keys, such as de or fr(azerty), instead of the one it reports "
                             "(also the %1 environment variable).")
                  .arg(QString::fromLatin1(LayoutVariable)),
              QStringLiteral("name")),
      settings_(QStringLiteral("settings"),
                QStringLiteral("Read the key strings, Emu48 mode, port, rate and devices from "
                               "<file> at start-up, and write them back at each OK in "
                               "Communications or Define Keys."),
                QStringLiteral("file")),
      remember_(QStringLiteral("remember"), QStringLiteral("The same with your own settings file, "
                                                           "$XDG_CONFIG_HOME/tavlik/tavlik.conf "
                                                           "(~/.config/tavlik/tavlik.conf).")),
      start_(QStringLiteral("start"),
             QStringLiteral("Start relaying once the main window is up, as Start does; a "
                            "device not plugged in yet is waited for.")),
      find_(QStringLiteral("find"),
            QStringLiteral("Find the calculator: listen to every serial port for a key press, "
                           "print the device and the rate it came at, and end, without "
                           "windows.")),
      timeoutOption_(QStringLiteral("timeout"),
                     QStringLiteral("How long --find waits for a key press (default %1).")
                         .arg(FindTimeoutSeconds),
                     QStringLiteral("seconds")) {
    parser_.setApplicationDescription(
        QStringLiteral("Types the keys pressed on a calculator connected to a serial port into "
                       "the window that has the keyboard focus."));
    parser_.addHelpOption();
    parser_.addVersionOption();
    for (int i = 0; i < PortCount; ++i)
        devices_.append(QCommandLineOption(
            QStringLiteral("com%1").arg(i + 1),
            QStringLiteral("Device of serial port %1 (default /dev/ttyS%2).").arg(i + 1).arg(i),
            QStringLiteral("device")));
    parser_.addOptions(devices_);
    parser_.addOptions({route_, layout_, settings_, remember_, start_, find_, timeoutOption_});
}

std::optional<int> CommandLine::Process(const QCoreApplication& app) {
    const bool finding = QCoreApplication::arguments().contains(QStringLiteral("--find"));
    if (!finding) {
        parser_.process(app);
    } else if (!parser_.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "tavlik: %s\n", qPrintable(parser_.errorText()));
        return 2;
    } else if (parser_.isSet(QStringLiteral("help"))) {
        parser_.showHelp(0);
    } else if (parser_.isSet(QStringLiteral("version"))) {
        parser_.showVersion();
    }
    // The usage errors of --find end it with 2, the others with 1 as before.
    const int usage = finding ? 2 : 1;
    if (parser_.isSet(settings_) && parser_.isSet(remember_)) {
        std::fputs("tavlik: --settings and --remember cannot be used together\n", stderr);
        return usage;
    }
    if (parser_.isSet(settings_) && parser_.value(settings_).isEmpty()) {
        std::fputs("tavlik: --settings needs the name of a file\n", stderr);
        return usage;
    }
    if (parser_.isSet(timeoutOption_)) {
        bool number = false;
        timeout_ = parser_.value(timeoutOption_).toInt(&number);
        if (!finding) {
            std::fputs("tavlik: --timeout is for --find\n", stderr);
            return usage;
        }
        if (!number || timeout_ <= 0 || timeout_ > 24 * 3600) {
            std::fprintf(stderr, "tavlik: --timeout needs a number of seconds from 1 to %d\n",
                         24 * 3600);
            return usage;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::filesystem::path, bool>> CommandLine::SettingsFileAsked() const {
    if (parser_.isSet(settings_)) {
        const std::filesystem::path given =
            QFile::encodeName(parser_.value(settings_)).toStdString();
        std::error_code noDirectory;
        const std::filesystem::path file = std::filesystem::absolute(given, noDirectory);
        return std::make_pair(noDirectory ? given : file, false);
    }
    if (parser_.isSet(remember_))
        return std::make_pair(StandardSettingsFile(), true);
    return std::nullopt;
}

// The settings file the command line names, with its values put into the windows; problem
// receives what the user must hear about it, empty when nothing.
std::unique_ptr<SavedSettings> LoadSettings(const CommandLine& commandLine, QString& problem) {
    std::unique_ptr<SavedSettings> saved;
    try {
        if (const auto asked = commandLine.SettingsFileAsked())
            saved = std::make_unique<SavedSettings>(asked->first, asked->second);
    } catch (const SettingsError& e) {
        problem = QString::fromLocal8Bit(e.what());
    }
    if (saved)
        problem = saved->Load();
    return saved;
}

// "Start Tavlik when I log in" runs this program with the settings file in use, and starts
// relaying: by its name when that is the program the name finds, else by its full path.
void OfferLoginStart(CommunicationsDialog& communications, const CommandLine& commandLine) {
    const auto asked = commandLine.SettingsFileAsked();
    if (!asked)
        return;
    std::filesystem::path file;
    try {
        file = LoginStartFile();
    } catch (const SettingsError&) {
        return; // no folder for it: the box stays disabled
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString found = QStandardPaths::findExecutable(QStringLiteral("tavlik"));
    const QString program = !found.isEmpty() && QFileInfo(found).canonicalFilePath() ==
                                                    QFileInfo(self).canonicalFilePath()
                                ? QStringLiteral("tavlik")
                                : self;
    std::vector<std::string> arguments;
    if (asked->second)
        arguments = {"--remember"};
    else
        arguments = {"--settings", asked->first.string()};
    arguments.push_back("--start");
    communications.SetLoginStart(
        file, LoginStartEntry(QFile::encodeName(program).toStdString(), arguments));
}

// Shows the windows on the opened keyboard and runs them until the program ends; endSignal
// receives the signal it must end by, if any, once everything is let go.
int RunWindows(OpenedKeyboard opened, const CommandLine& commandLine, const EndSignals& endSignals,
               int& endSignal) {
    MainWindow window;
    CommunicationsDialog communications;
    KeysDialog keys;
    AboutBox about;
    about.ShowRoute(QString::fromStdString(opened.route),
                    QString::fromStdString(opened.description));
    window.OwnKeyboard(std::move(opened.keyboard));
    QObject::connect(&endSignals, &EndSignals::EndRequested, &window, &MainWindow::EndRequested);
    QObject::connect(&endSignals, &EndSignals::EndNowRequested, &window,
                     &MainWindow::EndNowRequested);

    QString settingsProblem;
    const std::unique_ptr<SavedSettings> saved = LoadSettings(commandLine, settingsProblem);
    if (saved)
        OfferLoginStart(communications, commandLine);
    // The command line wins over the file for this run.
    for (int i = 0; i < PortCount; ++i)
        if (const auto device = commandLine.Device(i))
            window.Serial.SetDevice(i, *device);

    // The gear is the main window's and the program's; the dialogs show none.
    window.setWindowIcon(QIcon(QStringLiteral(":/tavlik.png")));
    window.show();
    // Shown from the event loop: an end signal that comes while the box is up must find
    // the loop running, to end the box and the program with it.
    // Start comes after the box, from the event loop too.
    const bool start = commandLine.Start() || communications.StartRelaying->isChecked();
    if (!settingsProblem.isEmpty() || start)
        QTimer::singleShot(0, &window, [settingsProblem, start, &window] {
            if (!settingsProblem.isEmpty())
                ShowError(settingsProblem);
            if (start)
                window.StartAtLaunch();
        });
    QApplication::exec();
    endSignal = window.EndSignal();
    return 0; // the windows go, and the keyboard with them, letting go of every key
}

// tavlik --find: listens to every candidate port for a key press, and prints where it came
// from. 0 when one came, 1 when none did in the time (or no port could be listened to, or an
// end signal came first).
int Find(const CommandLine& commandLine) {
    std::array<QString, PortCount> devices;
    for (int i = 0; i < PortCount; ++i)
        devices[i] = QStringLiteral("/dev/ttyS%1").arg(i);
    int firstRate = 9600;
    try {
        if (const auto asked = commandLine.SettingsFileAsked()) {
            SettingsFile file(asked->first);
            const Settings settings = file.Read();
            for (const std::string& problem : file.Problems())
                std::fprintf(stderr, "tavlik: %s: %s\n", file.Path().c_str(), problem.c_str());
            for (int i = 0; i < PortCount; ++i)
                if (settings.devices[i])
                    devices[i] = QString::fromStdString(*settings.devices[i]);
            if (settings.rateChoice)
                firstRate = CalculatorRates.at(*settings.rateChoice);
        }
    } catch (const SettingsError& e) {
        std::fprintf(stderr, "tavlik: %s\n", e.what());
    }
    for (int i = 0; i < PortCount; ++i)
        if (const auto device = commandLine.Device(i))
            devices[i] = *device;

    // Ctrl+C and the like end the search in order: the ports closed, their locks removed.
    const EndSignals endSignals;
    QObject::connect(&endSignals, &EndSignals::EndRequested, [] { QCoreApplication::quit(); });
    PortFinder finder(FinderCandidates(devices, DeviceFolders{}), firstRate);
    for (const QString& problem : finder.Problems())
        std::fprintf(stderr, "tavlik: %s\n", qPrintable(problem));
    if (finder.Listening().isEmpty()) {
        std::fprintf(stderr, "tavlik: %s\n", NoPortMessage().c_str());
        return 1;
    }
    std::fprintf(stderr, "%s\n", PressAKeyMessage().c_str());
    std::fprintf(stderr, "Listening to %s\n",
                 qPrintable(finder.Listening().join(QStringLiteral(", "))));

    int status = 1;
    QObject::connect(&finder, &PortFinder::WrongRate, [](const QString& message) {
        std::fprintf(stderr, "tavlik: %s\n", qPrintable(message));
    });
    QObject::connect(&finder, &PortFinder::Found, [&status](const QString& device, int rate) {
        std::printf("%s %d\n", qPrintable(device), rate);
        std::fflush(stdout);
        status = 0;
        QCoreApplication::quit();
    });
    QTimer::singleShot(std::chrono::seconds(commandLine.Timeout()), [&finder, &commandLine] {
        std::vector<std::string> listened;
        for (const QString& device : finder.Listening())
            listened.push_back(device.toStdString());
        std::fprintf(stderr, "tavlik: %s\n",
                     NothingMessage(listened, commandLine.Timeout()).c_str());
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // xcb writes to the X server without MSG_NOSIGNAL: a server that goes away in the middle of
    // a write would end the program by SIGPIPE, where the relay says the display was lost.
    std::signal(SIGPIPE, SIG_IGN);
    // Finding the calculator needs no display.
    if (HasArgument(argc, argv, {"--find"})) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(ApplicationTitle(QString::fromLocal8Bit(argv[0])));
        QCoreApplication::setApplicationVersion(QStringLiteral(TAVLIK_VERSION));
        CommandLine commandLine;
        if (const auto status = commandLine.Process(app))
            return *status;
        return Find(commandLine);
    }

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
    CommandLine commandLine;
    if (const auto status = commandLine.Process(app))
        return *status;

    int endSignal = 0;
    try {
        OpenedKeyboard opened = OpenKeyboard(commandLine.Route());
        // From here on an end signal ends the program with status 0, whatever is shown; a
        // second one by that signal, once every key is let go.
        const EndSignals endSignals;
        const int status = RunWindows(std::move(opened), commandLine, endSignals, endSignal);
        if (endSignal == 0)
            return status;
    } catch (const std::exception& e) {
        // Without a keyboard to type on (an X server without XTest, say) the program is no use.
        // The system's handling of end signals is back: one that comes while the box is up ends
        // the program by that signal, a start that failed all the same.
        ShowError(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    std::signal(endSignal, SIG_DFL);
    std::raise(endSignal);
    return 128 + endSignal;
}
