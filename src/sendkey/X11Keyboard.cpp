/*
 * Refuses X11 keyboard output: the constructor always throws std::runtime_error, so no object ever
 * exists to inject or flush keys.
 */
#include "X11Keyboard.h"

#include <stdexcept>

struct X11Keyboard::State {};

X11Keyboard::X11Keyboard(const std::string&) {
    throw std::runtime_error("X11 output is not built yet");
}
X11Keyboard::~X11Keyboard() = default;
std::uint16_t X11Keyboard::VirtualKeyOf(unsigned char) {
    return 0xFFFF;
}
std::uint8_t X11Keyboard::ScanCodeOf(std::uint8_t) {
    return 0;
}
void X11Keyboard::Inject(std::uint8_t, std::uint8_t, std::uint32_t) {}
void X11Keyboard::Flush() {}
