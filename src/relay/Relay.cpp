/*
 * Turns a received byte into key strings for the sender, and holds the relay's state in globals
 * that RelayLoop writes too.
 */
#include "Relay.h"

#include "KeyStringSender.h"
#include "Synthesis.h"

bool Stopped = true;
int PortIndex = 0;
int LineParams = 0xE3;
int KeyCode = 0;

int LineParamsForRate(int rateChoice, int current) {
    switch (rateChoice) {
    case 0:
        return 0x83;
    case 1:
        return 0xA3;
    case 2:
        return 0xC3;
    case 3:
        return 0xE3;
    default:
        return current;
    }
}

int BaudRateOf(int lineParams) {
    // Bits 7 to 5 of the classic PC line-parameter byte.
    static constexpr int rates[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
    // 0xA3 shifted right by 5 is 5, so 2400. The mask keeps the index within 0 to 7.
    return rates[(lineParams >> 5) & 7];
}

KeyString ToShortString(std::string_view latin1) {
    return KeyString(latin1.substr(0, KeyString::MaxLength));
}

namespace {

void SendSlot(const KeySlot& slot, RelayControls& controls, KeyStringSender& sender) {
    sender.SendKeys(ToShortString(controls.SlotText(slot))); // the result is of no use here
}

} // namespace

void RelayByte(std::uint8_t byte, RelayControls& controls, KeyStringSender& sender) {
    // Set before the lookup, so it also records bytes that are no key.
    KeyCode = static_cast<std::int8_t>(byte);
    const KeySlot* slot = SlotOf(KeyCode);
    if (slot == nullptr)
        return;
    SendSlot(*slot, controls, sender);
    if (controls.Emu48())
        SendSlot(*slot, controls, sender);
    // ALPHA has been sent twice by now, and these two make four. Emu48 is asked again, so
    // switching it off during the second send leaves ALPHA at two.
    if (controls.Emu48() && KeyCode == AlphaCode) {
        SendSlot(*slot, controls, sender);
        SendSlot(*slot, controls, sender);
    }
}

// Run calls this only when it has kept an error, so not after a plain Stop or TypingCancelled.
void RelayEndedByError() {
    ClearLatches();
}
