/*
 * Opens a pseudo-terminal pair and plays the sending device on its master end, reading the speed
 * set on the slave to decide which bytes arrive. When the pair can't be opened, the path stays
 * empty and writes return false.
 */
#include "PseudoTerminal.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        return;
    path_ = QString::fromLocal8Bit(name);
    termios raw{};
    tcgetattr(slave_, &raw);
    // Raw mode keeps the line from echoing, translating or holding back bytes until a newline.
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
}

PseudoTerminal::~PseudoTerminal() {
    CloseMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

bool PseudoTerminal::Write(const QByteArray& bytes) const {
    return master_ >= 0 && ::write(master_, bytes.constData(), bytes.size()) == bytes.size();
}

bool PseudoTerminal::PressAt(int rate, int code) const {
    if (BitRate() == rate)
        return Write(QByteArray(1, static_cast<char>(code)));
    // The explicit length is needed because the first byte is NUL.
    return Write(QByteArray("\x00\xf8\x80", 3));
}

void PseudoTerminal::CloseMaster() {
    if (master_ >= 0)
        ::close(master_);
    // Keeps the destructor from closing the descriptor a second time.
    master_ = -1;
}

int PseudoTerminal::BitRate() const {
    termios t{};
    tcgetattr(slave_, &t);
    switch (cfgetispeed(&t)) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    default:
        return -1;
    }
}
