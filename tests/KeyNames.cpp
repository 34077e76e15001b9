/*
 * Turns recorded key events into one line of text that a test can compare with an expected string.
 * Presses get a plus, releases a minus, and keys without a name or character appear as hex.
 */
#include "KeyNames.h"

#include <QStringList>

namespace {

QString KeyName(std::uint8_t vk) {
    switch (vk) {
    case 0x08:
        return "Bksp";
    case 0x0D:
        return "Enter";
    case 0x10:
        return "Shift";
    case 0x11:
        return "Ctrl";
    case 0x12:
        return "Alt";
    case 0x1B:
        return "Esc";
    case 0x20:
        return "Space";
    case 0x25:
        return "Left";
    case 0x26:
        return "Up";
    case 0x27:
        return "Right";
    case 0x28:
        return "Down";
    case 0x2E:
        return "Del";
    default:
        break;
    }
    // These keys' codes equal their ASCII characters, so 0x43 reads C.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return QString(QChar(vk));
    // Two digits, zero-filled: 0xBD reads 0xbd.
    return QString("0x%1").arg(vk, 2, 16, QChar('0'));
}

} // namespace

QString DescribeEvents(const std::vector<KeyEvent>& events) {
    QStringList parts;
    for (const KeyEvent& e : events)
        parts << ((e.flags & 2) != 0 ? "-" : "+") + KeyName(e.vk);
    return parts.join(' ');
}
