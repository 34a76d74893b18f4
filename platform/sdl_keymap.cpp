/*
 * Translates SDL scancodes, which are physical key positions, into Windows virtual-key codes, both
 * for single key events and for a snapshot of the whole keyboard. Letters are computed from their
 * place in SDL's contiguous A to Z run. Every other key is looked up in one fixed table.
 * VirtualKeyFromScancode and FillKeyboardState read the same table, so they always agree on which
 * code a key gets.
 */
#include "platform/sdl_keymap.h"

#include <SDL.h>

#include <array>
#include <cstring>

namespace kr::platform {
namespace {

// One scancode and its code. Codes fit a byte, which FillKeyboardState relies on to index its
// 256-byte array directly.
struct Entry {
  SDL_Scancode scancode;
  uint8_t vk;
};

// Windows virtual-key codes used below.
enum : uint8_t {
  kBack = 8, kTab = 9, kReturn = 13, kShift = 16, kControl = 17, kMenu = 18, kPause = 19, kCapital = 20,
  kConvert = 28, kNonConvert = 29, kEscape = 27, kSpace = 32, kPrior = 33, kNext = 34, kEnd = 35, kHome = 36,
  kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kSnapshot = 44, kInsert = 45, kDelete = 46, kHelp = 47,
  kLWin = 91, kRWin = 92, kApps = 93, kNumpad0 = 96, kMultiply = 106, kAdd = 107, kSeparator = 108,
  kSubtract = 109, kDecimal = 110, kDivide = 111, kF1 = 112, kNumLock = 144, kScroll = 145, kLShift = 160,
  kRShift = 161, kLControl = 162, kRControl = 163, kLMenu = 164, kRMenu = 165, kOem1 = 186, kOemPlus = 187,
  kOemComma = 188, kOemMinus = 189, kOemPeriod = 190, kOem2 = 191, kOem3 = 192, kOem4 = 219, kOem5 = 220,
  kOem6 = 221, kOem7 = 222, kOem102 = 226, kKana = 21, kKanji = 25, kOemAttn = 240, kOemAuto = 243,
};

// Each scancode appears once, but several share a code: keypad Enter and Return, backslash and
// non-US hash, and non-US backslash and INTERNATIONAL1. Digits map to their character codes '0' to
// '9'.
constexpr Entry kTable[] = {
    {SDL_SCANCODE_BACKSPACE, kBack},
    {SDL_SCANCODE_TAB, kTab},
    {SDL_SCANCODE_RETURN, kReturn},
    {SDL_SCANCODE_KP_ENTER, kReturn},
    {SDL_SCANCODE_PAUSE, kPause},
    {SDL_SCANCODE_CAPSLOCK, kCapital},
    {SDL_SCANCODE_ESCAPE, kEscape},
    {SDL_SCANCODE_SPACE, kSpace},
    {SDL_SCANCODE_PAGEUP, kPrior},
    {SDL_SCANCODE_PAGEDOWN, kNext},
    {SDL_SCANCODE_END, kEnd},
    {SDL_SCANCODE_HOME, kHome},
    {SDL_SCANCODE_LEFT, kLeft},
    {SDL_SCANCODE_UP, kUp},
    {SDL_SCANCODE_RIGHT, kRight},
    {SDL_SCANCODE_DOWN, kDown},
    {SDL_SCANCODE_PRINTSCREEN, kSnapshot},
    {SDL_SCANCODE_INSERT, kInsert},
    {SDL_SCANCODE_DELETE, kDelete},
    {SDL_SCANCODE_HELP, kHelp},
    {SDL_SCANCODE_0, '0'},
    {SDL_SCANCODE_1, '1'},
    {SDL_SCANCODE_2, '2'},
    {SDL_SCANCODE_3, '3'},
    {SDL_SCANCODE_4, '4'},
    {SDL_SCANCODE_5, '5'},
    {SDL_SCANCODE_6, '6'},
    {SDL_SCANCODE_7, '7'},
    {SDL_SCANCODE_8, '8'},
    {SDL_SCANCODE_9, '9'},
    {SDL_SCANCODE_LGUI, kLWin},
    {SDL_SCANCODE_RGUI, kRWin},
    {SDL_SCANCODE_APPLICATION, kApps},
    {SDL_SCANCODE_KP_0, kNumpad0 + 0},
    {SDL_SCANCODE_KP_1, kNumpad0 + 1},
    {SDL_SCANCODE_KP_2, kNumpad0 + 2},
    {SDL_SCANCODE_KP_3, kNumpad0 + 3},
    {SDL_SCANCODE_KP_4, kNumpad0 + 4},
    {SDL_SCANCODE_KP_5, kNumpad0 + 5},
    {SDL_SCANCODE_KP_6, kNumpad0 + 6},
    {SDL_SCANCODE_KP_7, kNumpad0 + 7},
    {SDL_SCANCODE_KP_8, kNumpad0 + 8},
    {SDL_SCANCODE_KP_9, kNumpad0 + 9},
    {SDL_SCANCODE_KP_MULTIPLY, kMultiply},
    {SDL_SCANCODE_KP_PLUS, kAdd},
    {SDL_SCANCODE_KP_COMMA, kSeparator},
    {SDL_SCANCODE_KP_MINUS, kSubtract},
    {SDL_SCANCODE_KP_PERIOD, kDecimal},
    {SDL_SCANCODE_KP_DIVIDE, kDivide},
    {SDL_SCANCODE_F1, kF1 + 0},
    {SDL_SCANCODE_F2, kF1 + 1},
    {SDL_SCANCODE_F3, kF1 + 2},
    {SDL_SCANCODE_F4, kF1 + 3},
    {SDL_SCANCODE_F5, kF1 + 4},
    {SDL_SCANCODE_F6, kF1 + 5},
    {SDL_SCANCODE_F7, kF1 + 6},
    {SDL_SCANCODE_F8, kF1 + 7},
    {SDL_SCANCODE_F9, kF1 + 8},
    {SDL_SCANCODE_F10, kF1 + 9},
    {SDL_SCANCODE_F11, kF1 + 10},
    {SDL_SCANCODE_F12, kF1 + 11},
    {SDL_SCANCODE_F13, kF1 + 12},
    {SDL_SCANCODE_F14, kF1 + 13},
    {SDL_SCANCODE_F15, kF1 + 14},
    {SDL_SCANCODE_F16, kF1 + 15},
    {SDL_SCANCODE_F17, kF1 + 16},
    {SDL_SCANCODE_F18, kF1 + 17},
    {SDL_SCANCODE_F19, kF1 + 18},
    {SDL_SCANCODE_F20, kF1 + 19},
    {SDL_SCANCODE_F21, kF1 + 20},
    {SDL_SCANCODE_F22, kF1 + 21},
    {SDL_SCANCODE_F23, kF1 + 22},
    {SDL_SCANCODE_F24, kF1 + 23},
    {SDL_SCANCODE_NUMLOCKCLEAR, kNumLock},
    {SDL_SCANCODE_SCROLLLOCK, kScroll},
    {SDL_SCANCODE_LSHIFT, kLShift},
    {SDL_SCANCODE_RSHIFT, kRShift},
    {SDL_SCANCODE_LCTRL, kLControl},
    {SDL_SCANCODE_RCTRL, kRControl},
    {SDL_SCANCODE_LALT, kLMenu},
    {SDL_SCANCODE_RALT, kRMenu},
    {SDL_SCANCODE_SEMICOLON, kOem1},
    {SDL_SCANCODE_EQUALS, kOemPlus},
    {SDL_SCANCODE_COMMA, kOemComma},
    {SDL_SCANCODE_MINUS, kOemMinus},
    {SDL_SCANCODE_PERIOD, kOemPeriod},
    {SDL_SCANCODE_SLASH, kOem2},
    {SDL_SCANCODE_GRAVE, kOem3},
    {SDL_SCANCODE_LEFTBRACKET, kOem4},
    {SDL_SCANCODE_BACKSLASH, kOem5},
    {SDL_SCANCODE_NONUSHASH, kOem5},
    {SDL_SCANCODE_RIGHTBRACKET, kOem6},
    {SDL_SCANCODE_APOSTROPHE, kOem7},
    {SDL_SCANCODE_NONUSBACKSLASH, kOem102},
    // Japanese keyboard: ro (\ _), katakana/hiragana, yen, henkan, muhenkan.
    {SDL_SCANCODE_INTERNATIONAL1, kOem102},
    {SDL_SCANCODE_INTERNATIONAL2, kOemAttn},
    {SDL_SCANCODE_INTERNATIONAL3, kOem5},
    {SDL_SCANCODE_INTERNATIONAL4, kConvert},
    {SDL_SCANCODE_INTERNATIONAL5, kNonConvert},
    {SDL_SCANCODE_LANG1, kKana},
    {SDL_SCANCODE_LANG2, kKanji},
    {SDL_SCANCODE_LANG5, kOemAuto},
};

}  // namespace

// The letters are in order in both numberings.
int VirtualKeyFromScancode(int scancode) {
  // For example, SDL_SCANCODE_C is two after SDL_SCANCODE_A, giving 'A' + 2 = 'C'.
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 'A' + (scancode - SDL_SCANCODE_A);
  // A linear search of the table on every call.
  for (const Entry& e : kTable)
    if (e.scancode == scancode) return e.vk;
  // The event translation in sdl_platform drops keys that get 0.
  return 0;
}

void FillKeyboardState(const uint8_t* scancode_state, int count, uint8_t out[256]) {
  // Cleared first, so every key that is not down reads 0 even when no SDL state is given.
  std::memset(out, 0, 256);
  if (!scancode_state) return;
  // `count` bounds SDL's array, so a short array is never read past its end.
  for (int s = SDL_SCANCODE_A; s <= SDL_SCANCODE_Z && s < count; ++s)
    if (scancode_state[s]) out['A' + (s - SDL_SCANCODE_A)] = 0x80;
  for (const Entry& e : kTable)
    if (e.scancode < count && scancode_state[e.scancode]) out[e.vk] = 0x80;
  // The side-neutral codes are derived after the table pass, because SDL has no scancode for them.
  if (out[kLShift] | out[kRShift]) out[kShift] = 0x80;
  if (out[kLControl] | out[kRControl]) out[kControl] = 0x80;
  if (out[kLMenu] | out[kRMenu]) out[kMenu] = 0x80;
}

}  // namespace kr::platform
