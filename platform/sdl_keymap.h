// The keyboard in Windows virtual-key numbering, from SDL's scancodes (the
// physical key positions). Letters, digits and punctuation follow the key
// caps of the common layouts; the Japanese keyboard's extra keys (ro, yen,
// henkan, muhenkan, kana) get the codes Windows gives them.
#pragma once

#include <cstdint>

namespace kr::platform {

// The virtual-key code of a scancode; 0 when the key has none.
int VirtualKeyFromScancode(int scancode);

// The Windows keyboard state (256 bytes, bit 7 = down) from SDL's array of
// `count` scancode states: every mapped key, plus the side-neutral Shift
// (16), Ctrl (17) and Alt (18) when either side is down.
void FillKeyboardState(const uint8_t* scancode_state, int count, uint8_t out[256]);

}  // namespace kr::platform
