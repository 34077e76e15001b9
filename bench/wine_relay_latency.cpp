// Relay latency and idle cost of the Windows build under Wine: the real tavlik.exe relays key
// bytes from a pseudo-terminal behind COM1 into the suite's test window (keytarget.exe), which
// logs each key message with the wall-clock time it arrived (and draws nothing, so that the
// window's own text takes no time between presses). Runs inside a Wine session
// (bench/wine-relay-latency.sh sets one up): wine_relay_latency WINDOWS-BIN-DIR
//
// Prints: the time from writing a key byte into the pseudo-terminal to WM_KEYDOWN at the test
// window (median, p99 and max over 1,000 presses of a one-character key, Emu48 mode off), next
// to the bare wake-up of a reader blocked on a pseudo-terminal, measured in the same run; and
// the CPU time that tavlik.exe and this prefix's wineserver use over 10 s of relaying with no
// input.

#include "Latency.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int Presses = 1000;
constexpr unsigned char KeyByte = 62; // the "7" key: one character, no Shift
constexpr int IdleSeconds = 10;

long long NowNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t); // the clock Wine's GetSystemTimePreciseAsFileTime reads
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

pid_t Spawn(const std::vector<std::string>& args, bool wait) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (wait) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            Die("failed: " + args[0] + " " + (args.size() > 2 ? args[2] : ""));
    }
    return pid;
}

std::string bin;
void Control(std::vector<std::string> args) {
    args.insert(args.begin(), {"wine", bin + "/wincontrol.exe"});
    Spawn(args, true);
}

long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    long utime = 0, stime = 0;
    if (std::sscanf(line.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld",
                    &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

// The wineserver of this session's prefix: the one whose environment names it.
pid_t WineServer() {
    const std::string want = std::string("WINEPREFIX=") + std::getenv("WINEPREFIX");
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name0 = entry.path().filename().string();
        if (name0.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::atoi(name0.c_str());
        std::ifstream comm("/proc/" + name0 + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name.rfind("wineserver", 0) != 0)
            continue;
        std::ifstream environ("/proc/" + name0 + "/environ");
        std::string variable;
        while (std::getline(environ, variable, '\0'))
            if (variable == want)
                return pid;
    }
    return -1;
}

// The key log's next "MESSAGE 0x0037 TIME" line: TIME, or -1 after 5 s.
long long Next(std::ifstream& log, const char* wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::getline(log, line)) {
            char message[32] = {};
            unsigned key = 0;
            long long time = 0;
            if (std::sscanf(line.c_str(), "%31s %x %lld", message, &key, &time) == 3 &&
                std::strcmp(message, wanted) == 0 && key == '7')
                return time;
            continue;
        }
        log.clear(); // at the end for now: more comes
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::getenv("SESSION") == nullptr || std::getenv("WINEPREFIX") == nullptr)
        Die("usage: inside a Wine session, wine_relay_latency WINDOWS-BIN-DIR");
    bin = argv[1];
    const std::string session = std::getenv("SESSION");

    // The bare wake-up: a reader blocked on a pseudo-terminal, a byte written to its other end.
    std::vector<double> bare;
    {
        Pty pty;
        for (int i = 0; i < Presses; ++i) {
            long long woke = 0;
            std::thread reader([&] {
                unsigned char byte;
                if (read(pty.slave, &byte, 1) == 1)
                    woke = NowNs();
            });
            std::this_thread::sleep_for(std::chrono::microseconds(300)); // let it block
            const long long t0 = NowNs();
            if (write(pty.master, &KeyByte, 1) != 1)
                Die("write to the pseudo-terminal failed");
            reader.join();
            bare.push_back((woke - t0) / 1000.0);
        }
    }

    // COM1 leads to the line through the session's link.
    Pty line;
    const std::string link = session + "/com1";
    unlink(link.c_str());
    if (symlink(line.path.c_str(), link.c_str()) != 0)
        Die("cannot link " + link);
    const std::string logPath = session + "/bench-keys.log";
    unlink(logPath.c_str());
    const pid_t target =
        Spawn({"wine", bin + "/keytarget.exe", "Z:" + logPath, "--log-only"}, false);
    Control({"wait-window", "Key Target"});
    const pid_t tavlik = Spawn({"wine", bin + "/tavlik.exe"}, false);
    Control({"wait-window", "Tavlik"});
    Control({"set-check", "Define Keys", "400", "0"}); // Emu48 mode off: one key per byte
    Control({"click", "Tavlik", "101"});               // Start
    Control({"wait-color", "Tavlik", "100", "00ff00"});
    Control({"focus", "Key Target"});

    std::ifstream log;
    for (int i = 0; i < 100 && !log.is_open(); ++i) {
        log.open(logPath);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Warm-up: the relay must be running and the port open.
    bool running = false;
    for (int i = 0; i < 20 && !running; ++i) {
        if (write(line.master, &KeyByte, 1) != 1)
            Die("write to the pseudo-terminal failed");
        running = Next(log, "WM_KEYDOWN") >= 0 && Next(log, "WM_KEYUP") >= 0;
    }
    if (!running)
        Die("no key arrived: the relay did not start");

    std::vector<double> relayed;
    for (int i = 0; i < Presses; ++i) {
        const long long t0 = NowNs();
        if (write(line.master, &KeyByte, 1) != 1)
            Die("write to the pseudo-terminal failed");
        const long long arrived = Next(log, "WM_KEYDOWN");
        if (arrived < 0 || Next(log, "WM_KEYUP") < 0) { // the release too, before the next press
            std::system(("tail -n 6 " + logPath + " >&2").c_str());
            Die("press " + std::to_string(i + 1) + " never arrived");
        }
        relayed.push_back((arrived - t0) / 1000.0);
    }

    // Idle: relaying with no input, and then stopped, for what wineserver spends on its own
    // (the test window, Wine's desktop); the difference is its share for the relay.
    const pid_t server = WineServer();
    const long hz = sysconf(_SC_CLK_TCK);
    const auto idle = [&](long& tavlikTicks, long& serverTicks) {
        const long tavlik0 = CpuTicks(tavlik), server0 = CpuTicks(server);
        std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds));
        tavlikTicks = CpuTicks(tavlik) - tavlik0;
        serverTicks = CpuTicks(server) - server0;
    };
    long relayingTavlik = 0, relayingServer = 0, stoppedTavlik = 0, stoppedServer = 0;
    idle(relayingTavlik, relayingServer);
    Control({"click", "Tavlik", "102"}); // Stop
    Control({"wait-color", "Tavlik", "100", "ff0000"});
    idle(stoppedTavlik, stoppedServer);

    Control({"click", "Tavlik", "106"}); // Quit
    int status = 0;
    waitpid(tavlik, &status, 0);
    kill(target, SIGTERM);
    waitpid(target, &status, 0);
    unlink(link.c_str());

    const Summary b = Summarise(bare), r = Summarise(relayed);
    std::printf("Wine relay latency over %d presses (byte written -> WM_KEYDOWN at the window):\n",
                Presses);
    std::printf("  bare pty wake-up     median %7.1f us  p99 %7.1f us  max %7.1f us\n", b.median,
                b.p99, b.max);
    std::printf("  tavlik.exe relay     median %7.1f us  p99 %7.1f us  max %7.1f us\n", r.median,
                r.p99, r.max);
    const auto percent = [&](long ticks) {
        return 100.0 * static_cast<double>(ticks) / static_cast<double>(hz) / IdleSeconds;
    };
    std::printf("Idle CPU over %d s with no input (%% of one core; ticks of 1/%ld s):\n",
                IdleSeconds, hz);
    std::printf("  relaying: tavlik.exe %.3f %% (%ld), wineserver %.3f %% (%ld)\n",
                percent(relayingTavlik), relayingTavlik, percent(relayingServer), relayingServer);
    std::printf("  stopped:  tavlik.exe %.3f %% (%ld), wineserver %.3f %% (%ld)\n",
                percent(stoppedTavlik), stoppedTavlik, percent(stoppedServer), stoppedServer);
    std::printf("  tavlik.exe with its share of wineserver while relaying: %.3f %%\n",
                percent(relayingTavlik + std::max(0L, relayingServer - stoppedServer)));
    return 0;
}
