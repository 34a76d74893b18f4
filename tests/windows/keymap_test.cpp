// The keyboard table from physical keys to Windows virtual-key codes.
#include "platform/sdl_keymap.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kr::platform {
namespace {

// Scancodes are the USB HID keyboard usages.
enum : int { kA = 4, kZ = 29, k1 = 30, k0 = 39, kReturn = 40, kEscape = 41, kSpace = 44, kF1 = 58, kF12 = 69,
             kLeft = 80, kKeypad0 = 98, kLCtrl = 224, kLShift = 225, kRAlt = 230, kRo = 135, kYen = 137 };

TEST(Keymap, PhysicalKeysGetTheirWindowsCodes) {
  const std::pair<int, int> cases[] = {
      {kA, 'A'}, {kZ, 'Z'}, {k1, '1'}, {k0, '0'}, {kReturn, 13}, {kEscape, 27}, {kSpace, 32}, {kF1, 112},
      {kF12, 123}, {kLeft, 37}, {kKeypad0, 96}, {kLCtrl, 162}, {kLShift, 160}, {kRAlt, 165}, {kRo, 226},
      {kYen, 220}, {0, 0}, {500, 0},
  };
  for (auto [scancode, vk] : cases) EXPECT_EQ(VirtualKeyFromScancode(scancode), vk) << scancode;
}

TEST(Keymap, EitherShiftCtrlOrAltAlsoSetsTheSideNeutralKey) {
  std::vector<uint8_t> sdl(512, 0);
  sdl[kLShift] = 1;
  sdl[kRAlt] = 1;
  sdl[kA] = 1;
  std::array<uint8_t, 256> out{};
  FillKeyboardState(sdl.data(), static_cast<int>(sdl.size()), out.data());
  EXPECT_EQ(out[16], 0x80);   // Shift
  EXPECT_EQ(out[160], 0x80);  // left Shift
  EXPECT_EQ(out[18], 0x80);   // Alt
  EXPECT_EQ(out[165], 0x80);  // right Alt
  EXPECT_EQ(out[17], 0);      // Ctrl
  EXPECT_EQ(out['A'], 0x80);
  EXPECT_EQ(out['B'], 0);
  // A short state array is read only as far as it goes.
  FillKeyboardState(sdl.data(), 10, out.data());
  EXPECT_EQ(out['A'], 0x80);
  EXPECT_EQ(out[16], 0);
}

}  // namespace
}  // namespace kr::platform
