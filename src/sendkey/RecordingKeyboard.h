// A keyboard that records the events it is given instead of sending them, and answers the
// layout query like a standard US keyboard. Serves the tests and `tavlik-sendkeys --dry-run`.
#pragma once

#include "Keyboard.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct KeyEvent {
    std::uint8_t vk;
    std::uint8_t scan;
    std::uint32_t flags;

    bool operator==(const KeyEvent&) const = default;
};

// "down vk=0x11 scan=0x1d flags=0"
std::string FormatKeyEvent(const KeyEvent& event);

class RecordingKeyboard : public Keyboard {
public:
    std::uint16_t VirtualKeyOf(unsigned char c) override;
    std::uint8_t ScanCodeOf(std::uint8_t vk) override;
    void Inject(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) override;
    void Flush() override { ++flushes; }
    void BeginTyping(Waiter&) override { ++begins; }
    void EndTyping() noexcept override { ++ends; }

    // Answer the layout query for c with value instead of the US answer.
    void SetAnswer(unsigned char c, std::uint16_t value) { answers_[c] = value; }

    std::vector<KeyEvent> events;
    int flushes = 0;
    int begins = 0;
    int ends = 0;

private:
    std::map<unsigned char, std::uint16_t> answers_;
};
