// How long a session takes to start reading a new uinput keyboard: creates the device again
// and again, as tavlik-sendkeys does for each run, and prints how long each took until the
// session had opened it and read from it (or that it did not within the limit). Run it inside a
// session, such as tests/vm-sway-run.sh in the virtual machine of tests/qemu-run.sh:
//
//   tests/qemu-run.sh --cache build/vm --share . --memory 1536 --
//     tests/vm-sway-run.sh build/bin/uinput_settle [runs]

#include "PcKeys.h"
#include "Platform.h"
#include "UinputDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<std::uint16_t> keys;
    for (const PcKey& key : PcKeys())
        keys.push_back(key.evdev);
    std::vector<long> opened, read;
    int missed = 0;
    for (int run = 0; run < runs; ++run) {
        try {
            UinputDevice device("/dev/uinput", keys);
            BlockingWaiter waiter;
            const UinputDevice::SessionStart start =
                device.WaitUntilRead(std::chrono::milliseconds(10000), waiter);
            if (start.opened && start.read) {
                opened.push_back(start.opened->count());
                read.push_back(start.read->count());
                std::printf("run %2d: opened after %5ld ms, read after %5ld ms\n", run + 1,
                            static_cast<long>(start.opened->count()),
                            static_cast<long>(start.read->count()));
            } else {
                ++missed;
                std::printf("run %2d: %s\n", run + 1,
                            start.opened ? "opened, not read" : "not opened within 10 s");
            }
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "uinput_settle: %s\n", e.what());
            return 1;
        }
        // Let the session notice the device has gone before the next comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto summary = [](const char* what, std::vector<long> ms) {
        if (ms.empty())
            return;
        std::sort(ms.begin(), ms.end());
        std::printf("%s: median %ld ms, min %ld ms, max %ld ms (%zu runs)\n", what,
                    ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
    };
    summary("session opened the new device", opened);
    summary("session read from it", read);
    if (missed != 0)
        std::printf("runs without a reading session: %d\n", missed);
    return missed == 0 ? 0 : 1;
}
