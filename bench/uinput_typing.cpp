// Types the same 255-character string through uinput with tavlik-sendkeys and with
// `ydotool type` (its default settings) in turn, as whole processes timed from start to exit,
// and checks every character on the events read back from each program's device. Prints the
// median of each and their ratio. Runs as root in the virtual machine of tests/qemu-run.sh,
// where the kernel has uinput:
//
//   tests/qemu-run.sh --cache build/vm --share . -- build/bin/uinput_typing
//     build/bin/tavlik-sendkeys [runs]
//
// (cmake --build BUILD --target bench-typing-uinput does that.)

#include "DeviceReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Tool {
    const char* name;
    std::string device; // the name of the keyboard it makes
    std::vector<std::string> argv;
    std::vector<double> ms;
    // The phases of each run: start to device, device to first key, first key to exit.
    std::vector<double> startup, settle, typing;
    int wrong = 0;
};

// Runs argv to its end; false when it could not start or failed.
bool RunToEnd(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: uinput_typing TAVLIK-SENDKEYS [runs]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    std::string text;
    while (text.size() < 255)
        text += "The quick brown fox jumps over the lazy dog; 0123456789 (a+b)*c=d-e/f! ";
    text.resize(255);

    // The machine's session layout is the default, US; both programs type on it.
    Tool tools[] = {
        {"tavlik-sendkeys",
         "Tavlik virtual keyboard",
         {argv[1], "--route", "uinput", "--layout", "us", "--", text}},
        {"ydotool type", "ydotool virtual device", {"/usr/bin/ydotool", "type", text}},
    };
    for (int run = 0; run < runs; ++run) {
        for (Tool& tool : tools) {
            DeviceReader reader(tool.device);
            const Clock::time_point start = Clock::now();
            const bool ran = RunToEnd(tool.argv);
            const Clock::time_point end = Clock::now();
            const auto ms_between = [](Clock::time_point from, Clock::time_point to) {
                return std::chrono::duration<double, std::milli>(to - from).count();
            };
            const double ms = ms_between(start, end);
            reader.WaitUntilGone(std::chrono::seconds(10));
            if (!ran || TypedText(reader.Keys(), "us") != text) {
                ++tool.wrong;
                std::printf("%s, run %d: %s\n", tool.name, run + 1,
                            ran ? "the text read back differs" : "failed");
                continue;
            }
            tool.ms.push_back(ms);
            tool.startup.push_back(ms_between(start, reader.AppearedAt()));
            tool.settle.push_back(ms_between(reader.AppearedAt(), reader.FirstKeyAt()));
            tool.typing.push_back(ms_between(reader.FirstKeyAt(), end));
        }
    }
    for (const Tool& tool : tools) {
        std::printf("%-16s median %8.1f ms for 255 characters (%zu good runs, %d wrong)\n",
                    tool.name, Median(tool.ms), tool.ms.size(), tool.wrong);
        std::printf("%-16s   of which: %.1f ms to the device, %.1f ms to the first key, "
                    "%.1f ms from there to the end\n",
                    "", Median(tool.startup), Median(tool.settle), Median(tool.typing));
    }
    const double ours = Median(tools[0].ms);
    if (ours > 0)
        std::printf("ydotool takes %.1f times as long as tavlik-sendkeys\n",
                    Median(tools[1].ms) / ours);
    return tools[0].wrong == 0 && tools[1].wrong == 0 ? 0 : 1;
}
