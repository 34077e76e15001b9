// The relay waiting for a USB serial adapter on the kernel's own drivers: run in the virtual
// machine of tests/qemu-run.sh --serial as a user in the dialout group
// (cmake --build BUILD --target bench-serial-replug). The relay, with its port set to the
// adapter's /dev/serial/by-id link, types into the recording keyboard; this side
// (tests/serial-host.py) unplugs the adapter and plugs it in again, over and over.
//
// Prints, over the replugs: the time from asking qemu to plug the adapter in to its by-id link
// being back (the kernel's and udev's share, seen by polling), to the port being open again, and
// to the first key typed for a byte the calculator sends as soon as the port is
// open (median and worst; udev's links and permissions and the relay's wait all count, and so
// does the slowness of the emulated machine); and the processor time the relay's process takes
// while it waits with the adapter away (all threads, ms per second of waiting).

#include "AboutBox.h"
#include "CommunicationsDialog.h"
#include "KeysDialog.h"
#include "MainWindow.h"
#include "RecordingKeyboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int Replugs = 10;
constexpr int WaitingMs = 3000;
const QString Port = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_TAV0001A-if00-port0";

// One request to this side, one answer.
bool Ask(int fd, const QByteArray& request) {
    const QByteArray line = request + "\n";
    if (::write(fd, line.constData(), line.size()) != line.size())
        return false;
    QByteArray answer;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 60000) > 0 && ::read(fd, &c, 1) == 1) {
        if (c == '\n')
            return answer == "ok";
        answer += c;
    }
    return false;
}

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void Print(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const double median =
        ms.size() % 2 == 1 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    std::printf("%s: median %.0f ms, worst %.0f ms over %zu replugs\n", what, median, ms.back(),
                ms.size());
}

[[noreturn]] void Die(const char* why) {
    std::fprintf(stderr, "serial_replug: %s\n", why);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QByteArray ctl = qgetenv("SERIAL_CTL");
    const int control = ctl.isEmpty() ? -1 : ::open(ctl.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (control < 0)
        Die("no control port: run in tests/qemu-run.sh --serial");

    RecordingKeyboard keyboard;
    SetKeyboard(&keyboard);
    MainWindow form1;
    CommunicationsDialog form2;
    KeysDialog form3;
    AboutBox form4;
    keysDialog->E48->setChecked(false);
    form1.Serial.SetDevice(0, Port);

    std::vector<double> link, open, typed, waitingCpu;
    bool linkBack = false;
    int round = 0;
    enum class Phase { Opening, Unplugged, Waited, Plugged, Sent, Done } phase = Phase::Opening;
    QElapsedTimer sincePlug;
    std::size_t eventsBefore = 0;
    double cpuBefore = 0;
    QElapsedTimer waited;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const QColor colour = form1.Shape1->brushColor();
        switch (phase) {
        case Phase::Opening:
            if (!form1.Serial.IsOpen())
                return;
            if (!Ask(control, "unplug usb-a"))
                Die("cannot unplug usb-a");
            phase = Phase::Unplugged;
            return;
        case Phase::Unplugged:
            if (colour != QColor(255, 255, 0))
                return;
            // Waiting, measured without this timer's own ticks.
            tick.stop();
            cpuBefore = CpuMs();
            waited.start();
            QTimer::singleShot(WaitingMs, [&] {
                waitingCpu.push_back((CpuMs() - cpuBefore) / (waited.elapsed() / 1000.0));
                phase = Phase::Waited;
                tick.start();
            });
            return;
        case Phase::Waited:
            sincePlug.start();
            if (!Ask(control, "plug usb-a a 1 TAV0001A"))
                Die("cannot plug usb-a in");
            phase = Phase::Plugged;
            linkBack = false;
            return;
        case Phase::Plugged:
            if (!linkBack && QFileInfo::exists(Port)) {
                linkBack = true;
                link.push_back(sincePlug.nsecsElapsed() / 1e6);
            }
            if (colour != QColor(0, 255, 0))
                return;
            if (!linkBack) { // seen by the relay first
                linkBack = true;
                link.push_back(sincePlug.nsecsElapsed() / 1e6);
            }
            open.push_back(sincePlug.nsecsElapsed() / 1e6);
            eventsBefore = keyboard.events.size();
            if (!Ask(control, "bytes a 3e"))
                Die("cannot send a byte");
            phase = Phase::Sent;
            return;
        case Phase::Sent:
            if (keyboard.events.size() == eventsBefore)
                return;
            typed.push_back(sincePlug.nsecsElapsed() / 1e6);
            phase = ++round < Replugs ? Phase::Opening : Phase::Done;
            if (phase == Phase::Done)
                form1.Stop->click();
            return;
        case Phase::Done:
            return;
        }
    });
    tick.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { Die("no progress within 5 minutes"); });
    deadline.start(300000);
    form1.Start->click(); // returns when the relay has ended
    ::close(control);
    SetKeyboard(nullptr);
    if (round < Replugs)
        Die("the relay ended early");
    Print("replug to the by-id link back (the kernel and udev)", link);
    Print("replug to the port open again", open);
    Print("replug to the first key typed", typed);
    std::sort(waitingCpu.begin(), waitingCpu.end());
    std::printf("processor time while waiting: median %.1f ms per second, worst %.1f (%d s each "
                "time)\n",
                waitingCpu[waitingCpu.size() / 2], waitingCpu.back(), WaitingMs / 1000);
    return 0;
}
