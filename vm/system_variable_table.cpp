// System variables (numbers below 1000) as the script language names them,
// and the key names behind the key-name table of krc.kbn.
//
// Every system variable is also written to krv.kbn (scope 3, one dimension),
// because the engine reads a system variable through the getter of the type
// its definition gives, and checks subscripts against its dimension.
#include "vm/system_variable_table.h"

#include <array>
#include <map>

namespace kr::vm {
namespace {

// The types as the table below writes them.
struct VT {
  // Short aliases so the rows of the variable table below stay on one line each.
  static constexpr uint8_t kInt = kTypeInteger;
  static constexpr uint8_t kFloat = kTypeFloat;
  static constexpr uint8_t kText = kTypeText;
};

// Builds the key-name list in table order. Entry k names key k of the key-name table and holds its
// virtual-key slot. The order matters: key_<name>, press_<name> and slot_<name> are numbered by
// position, so inserting a name moves every later key to a new number.
std::vector<KeyName> BuildKeyNames() {
  std::vector<KeyName> k;
  auto add = [&](const std::string& name, int slot) { k.push_back({name, static_cast<uint8_t>(slot)}); };
  // Entry 0, so sys.key_any is 147, sys.press_any is 281 and sys.slot_any is 415.
  add("any", 0);  // any scanned keyboard key
  add("mouse_left", 1);
  add("mouse_right", 2);
  add("mouse_middle", 4);
  add("wheel_up", 4);
  add("wheel_down", 5);
  add("mouse_extra", 6);
  add("backspace", 8);
  add("tab", 9);
  add("enter", 13);
  add("shift", 16);
  add("control", 17);
  add("alt", 18);
  add("pause", 19);
  add("escape", 27);
  add("space", 32);
  add("page_up", 33);
  add("page_down", 34);
  add("end", 35);
  add("home", 36);
  add("left", 37);
  add("up", 38);
  add("right", 39);
  add("down", 40);
  add("print_screen", 44);
  add("insert", 45);
  add("delete", 46);
  // Digits take their character codes: "0" is slot 48 and "9" is slot 57.
  for (int d = 0; d <= 9; ++d) add(std::to_string(d), 48 + d);
  // Letter names are lower case, but their slots are the upper-case codes: "c" gives 'A' + 2 = 67.
  for (char c = 'a'; c <= 'z'; ++c) add(std::string(1, c), 'A' + (c - 'a'));
  // numpad0..numpad9 are slots 96..105, so numpad5 is 101.
  for (int d = 0; d <= 9; ++d) add("numpad" + std::to_string(d), 96 + d);
  add("multiply", 106);
  add("add", 107);
  add("separator", 108);
  add("subtract", 109);
  add("decimal", 110);
  add("divide", 111);
  // f1 is slot 112 and f24 is slot 135.
  for (int f = 1; f <= 24; ++f) add("f" + std::to_string(f), 111 + f);
  add("num_lock", 144);
  add("scroll_lock", 145);
  add("left_shift", 160);
  add("right_shift", 161);
  add("left_control", 162);
  add("right_control", 163);
  add("left_alt", 164);
  add("right_alt", 165);
  add("semicolon", 186);
  add("plus", 187);
  add("comma", 188);
  add("minus", 189);
  add("period", 190);
  add("slash", 191);
  add("backquote", 192);
  add("left_bracket", 219);
  add("backslash", 220);
  add("right_bracket", 221);
  add("quote", 222);
  add("oem_102", 226);
  return k;  // 123 names; the table has room for 128
}

// Builds every named system variable. The position in this vector matters only for the name and
// number indexes. Each row's number must be below 1000 to reach the type and writability index,
// and should appear only once, because both lookups keep the first row of a duplicate.
std::vector<SystemVariable> BuildSystemVariables() {
  std::vector<SystemVariable> v;
  auto add = [&](int number, const std::string& name, uint8_t type, uint32_t elements, uint8_t writable,
                 const char* summary, bool deref = false) {
    v.push_back({static_cast<uint16_t>(number), name, type, elements, writable, deref, summary});
  };
  // Integer system variables.
  add(0, "date", VT::kInt, 16, 0, "local date and time: [0] year .. [7] ms, [8..15] the same at start");
  add(1, "timer", VT::kInt, 5, 0, "[0] the millisecond tick, [1..4] elapsed ms of script timers 1..4");
  add(2, "os_level", VT::kInt, 1, 0, "the OS level");
  add(3, "directx_version", VT::kInt, 1, 0, "the DirectX major version found at start-up");
  add(4, "sound_enabled", VT::kInt, 1, 0, "1 while the sound mode is not 0");
  add(5, "memory_total", VT::kInt, 1, 0, "total physical memory");
  add(6, "memory_load", VT::kInt, 1, 0, "memory load in percent");
  add(7, "memory_free", VT::kInt, 1, 0, "available physical memory");
  add(9, "folder_read_only", VT::kInt, 1, 0, "1 when no file can be created in the game folder");
  add(11, "debug_mode", VT::kInt, 1, 0, "the debug-mode flag of the project");
  add(13, "arg_count", VT::kInt, 1, 0, "the number of command-line arguments kept (at most 8)");
  add(15, "dropped_count", VT::kInt, 1, 2, "the number of names in the dropped-file list");
  add(48, "loop_count", VT::kInt, 1, 0, "iteration counter of the innermost counted loop");
  // The summary holds the value SystemInteger returns for 49.
  add(49, "engine_version", VT::kInt, 1, 0, "999");
  // The final true marks a dereferencing variable: its first subscript is a packed reference, not
  // an element index.
  add(50, "ref_int", VT::kInt, 1, 1, "the integer element a reference designates", true);
  // 17 elements so that subscripts 1..16 can be used directly; element 0 stays in the dimension.
  add(53, "param_int", VT::kInt, 17, 1, "integer parameter [n] of the current call (1..16)");
  add(56, "param_given", VT::kInt, 17, 0, "1 when parameter [n] of any kind was given");
  add(57, "param_int_given", VT::kInt, 17, 0, "1 when integer parameter [n] was given");
  add(58, "param_float_given", VT::kInt, 17, 0, "1 when float parameter [n] was given");
  add(59, "param_str_given", VT::kInt, 17, 0, "1 when text parameter [n] was given");
  add(60, "ret_int", VT::kInt, 17, 0, "integer return value [n] of the last return (1..16)");
  add(63, "ret_given", VT::kInt, 17, 0, "1 when return value [n] of any kind was given");
  add(64, "ret_int_given", VT::kInt, 17, 0, "1 when integer return value [n] was given");
  add(65, "ret_float_given", VT::kInt, 17, 0, "1 when float return value [n] was given");
  add(66, "ret_str_given", VT::kInt, 17, 0, "1 when text return value [n] was given");
  add(67, "task_int", VT::kInt, 17, 0, "integer start parameter [n] of the current task (1..10)");
  add(70, "ref_type", VT::kInt, 1, 0, "the type of the variable a reference designates", true);
  // Like 49, the summary is the constant SystemInteger returns for 108.
  add(108, "format_version", VT::kInt, 1, 0, "555");
  add(109, "frame", VT::kInt, 1, 0, "the frame number");
  add(110, "pass", VT::kInt, 1, 0, "the run-pass number");
  add(111, "timer1", VT::kInt, 1, 0, "elapsed ms of script timer 1");
  add(112, "save_location", VT::kInt, 1, 0, "the save location setting (0..3)");
  add(113, "gpu_compose", VT::kInt, 1, 0, "1 while texture layers are drawn by the GPU");
  add(114, "color_depth", VT::kInt, 1, 0, "the screen's colour depth in bits per pixel");
  add(115, "desktop_width", VT::kInt, 1, 0, "the desktop width");
  add(116, "desktop_height", VT::kInt, 1, 0, "the desktop height");
  add(117, "maximize_request", VT::kInt, 1, 2, "window number + 1 of the last maximise request");
  add(118, "minimize_request", VT::kInt, 1, 2, "window number + 1 of the last minimise request");
  add(119, "close_request", VT::kInt, 1, 2, "1 after a close request that the close mode reports");
  add(120, "caption_double_click", VT::kInt, 1, 2, "window number + 1 of the last caption double-click");
  add(121, "user_option", VT::kInt, 1, 0, "krcfg.dat value 10");
  add(124, "script_files", VT::kInt, 1, 0, "the number of script files (krt.kbn)");
  add(126, "root_tasks", VT::kInt, 1, 0, "the number of tasks and groups under the task root");
  add(132, "menu_command", VT::kInt, 1, 2, "the last menu command number");
  add(133, "mouse_x", VT::kInt, 1, 0, "mouse x in window 0");
  add(134, "mouse_x0", VT::kInt, 1, 0, "mouse x in window 0");
  add(135, "mouse_x1", VT::kInt, 1, 0, "mouse x in window 1");
  add(136, "mouse_x2", VT::kInt, 1, 0, "mouse x in window 2");
  add(137, "mouse_x3", VT::kInt, 1, 0, "mouse x in window 3");
  add(138, "mouse_y", VT::kInt, 1, 0, "mouse y in window 0");
  add(139, "mouse_y0", VT::kInt, 1, 0, "mouse y in window 0");
  add(140, "mouse_y1", VT::kInt, 1, 0, "mouse y in window 1");
  add(141, "mouse_y2", VT::kInt, 1, 0, "mouse y in window 2");
  add(142, "mouse_y3", VT::kInt, 1, 0, "mouse y in window 3");
  // 1024 elements so that key slots 1..1023 are valid subscripts.
  add(144, "key_slot", VT::kInt, 1024, 2, "key counter of key slot [n] (1..1023)");
  add(145, "last_key", VT::kInt, 1, 2, "the virtual-key code of the last key-down");
  add(146, "last_button", VT::kInt, 1, 2, "the last mouse button pressed (1 left, 2 right, 4 middle)");
  // Adds key_<name>, press_<name> and slot_<name> for each named key, numbered first + k in each
  // family. A key is skipped in any family too short to reach it. With 123 names the last key, k =
  // 122, gets 269, 403 and 537, so every key fits in all three families.
  const std::vector<KeyName>& keys = KeyNames();
  for (size_t k = 0; k < keys.size(); ++k) {
    for (const KeyFamily& family : kKeyFamilies)
      if (family.first + k <= family.last)
        add(family.first + static_cast<int>(k), family.prefix + keys[k].name, VT::kInt, 1, family.writable,
            family.summary);
  }
  // Each direction takes one number after a key family's last number, and the button variable
  // comes right after the four directions: 276..279 then 280, 410..413 then 414, 543..546 then
  // 547.
  const char* directions[] = {"up", "down", "left", "right"};
  for (int d = 0; d < 4; ++d) {
    add(276 + d, std::string("joy_") + directions[d], VT::kInt, 16, 2, "key counter of joystick [n]'s direction");
    add(410 + d, std::string("joy_press_") + directions[d], VT::kInt, 16, 2, "press count of joystick [n]'s direction");
    add(543 + d, std::string("joy_slot_") + directions[d], VT::kInt, 16, 0, "key slot of joystick [n]'s direction");
  }
  // Subscript n packs joystick and button: n = 37 is joystick 1 (37 / 32), button 6 (37 % 32 + 1).
  add(280, "joy_button", VT::kInt, 512, 2, "key counter of joystick button [n] (joystick n / 32, button n % 32 + 1)");
  add(414, "joy_press_button", VT::kInt, 512, 2, "press count of joystick button [n]");
  add(547, "joy_slot_button", VT::kInt, 512, 0, "key slot of joystick button [n]");
  // Float system variables.
  add(10, "pi", VT::kFloat, 1, 0, "3.141592653589793");
  add(51, "ref_float", VT::kFloat, 1, 1, "the float element a reference designates", true);
  add(54, "param_float", VT::kFloat, 17, 1, "float parameter [n] of the current call (1..16)");
  add(61, "ret_float", VT::kFloat, 17, 0, "float return value [n] of the last return");
  add(68, "task_float", VT::kFloat, 17, 0, "float start parameter [n] of the current task");
  // Text system variables.
  add(12, "args", VT::kText, 9, 0, "command-line argument [n] (1..8)");
  add(14, "dropped", VT::kText, 8192, 0, "name [n] of the dropped-file list");
  add(52, "ref_str", VT::kText, 1, 1, "the text element a reference designates", true);
  add(55, "param_str", VT::kText, 17, 0, "text parameter [n] of the current call (1..16)");
  add(62, "ret_str", VT::kText, 17, 0, "text return value [n] of the last return");
  add(69, "task_str", VT::kText, 17, 0, "text start parameter [n] of the current task");
  add(103, "engine_folder", VT::kText, 1, 0, "the engine's folder");
  add(104, "game_folder", VT::kText, 1, 0, "the game folder");
  add(105, "save_folder", VT::kText, 1, 0, "the save folder");
  add(106, "appdata_folder", VT::kText, 1, 0, "the user's application-data folder");
  add(107, "documents_folder", VT::kText, 1, 0, "the user's documents folder");
  add(122, "message", VT::kText, 1, 2, "the shared text buffer");
  add(123, "message_widths", VT::kText, 1, 2, "the width markers of the shared text buffer");
  add(125, "task_name", VT::kText, 1, 0, "the name of the current task");
  // Subscript n is the byte value: n = 65 gives "A". Subscript 0 gives empty text.
  add(127, "char", VT::kText, 256, 0, "the one-character text whose byte is [n]");
  // Writable text base path. The assignment command refuses a text longer than the layer base
  // limit, leaving the path unchanged.
  add(128, "layer_base", VT::kText, 1, 2, "the layer base path (\"W0\" at start)");
  add(129, "sound_base", VT::kText, 1, 0, "the sound base path (\"S0\" at start)");
  add(130, "task_base", VT::kText, 1, 0, "the task base path");
  add(131, "menu_base", VT::kText, 1, 2, "the menu base path (\"M0\" at start)");
  return v;
}

}  // namespace

// Built once, on first use, and never changed afterwards, so references and pointers into it stay
// valid for the whole run.
const std::vector<KeyName>& KeyNames() {
  static const std::vector<KeyName> keys = BuildKeyNames();
  return keys;
}

// Byte k is the slot of key name k. Bytes past the last name (123..255) stay 0, and the k <
// table.size() test keeps a longer name list from writing past byte 255.
std::vector<uint8_t> KeyNameTable() {
  std::vector<uint8_t> table(256, 0);
  const auto& keys = KeyNames();
  for (size_t k = 0; k < keys.size() && k < table.size(); ++k) table[k] = keys[k].slot;
  return table;
}

// Built on first call and never modified afterwards. The name and number indexes below hold
// pointers into this vector, which is why it must never be rebuilt or resized.
const std::vector<SystemVariable>& SystemVariables() {
  static const std::vector<SystemVariable> vars = BuildSystemVariables();
  return vars;
}

const SystemVariable* FindSystemVariable(std::string_view name) {
  // Built once from SystemVariables(). std::less<> allows lookup by string_view without building a
  // std::string. emplace ignores a second row with the same name, so the first row wins.
  static const std::map<std::string, const SystemVariable*, std::less<>> index = [] {
    std::map<std::string, const SystemVariable*, std::less<>> m;
    for (const auto& v : SystemVariables()) m.emplace(v.name, &v);
    return m;
  }();
  // An unknown name, including the empty one, yields null.
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

const SystemVariable* FindSystemVariable(uint16_t number) {
  // Same scheme keyed by number. A duplicate number would keep the first row.
  static const std::map<uint16_t, const SystemVariable*> index = [] {
    std::map<uint16_t, const SystemVariable*> m;
    for (const auto& v : SystemVariables()) m.emplace(v.number, &v);
    return m;
  }();
  // Numbers with no row, such as 8 or 999, yield null.
  auto it = index.find(number);
  return it == index.end() ? nullptr : it->second;
}

namespace {

// Type and writability of every number below 1000, for the engine's reads
// and stores.
struct NumberInfo {
  // Numbers with no row read as integers and cannot be written.
  uint8_t type = kTypeInteger;
  bool writable = false;
};

// One flat array for all numbers below 1000, so the type and writability queries are plain array
// reads.
const std::array<NumberInfo, 1000>& NumberIndex() {
  static const std::array<NumberInfo, 1000> index = [] {
    std::array<NumberInfo, 1000> a{};
    // Family ranges are marked first, so unnamed numbers inside a family take its writability:
    // 270..275 are writable like key_any, 543..546 read-only like the slot family.
    for (const KeyFamily& family : kKeyFamilies)
      for (uint32_t n = family.first; n <= family.last; ++n) a[n].writable = family.writable != 0;
    // Table rows run second and override the family marks, and they set the type as well. Both
    // writability levels, 1 and 2, count as writable.
    for (const SystemVariable& v : SystemVariables()) {
      // Rows at 1000 or above are left out of the array.
      if (v.number >= a.size()) continue;
      a[v.number].type = v.type;
      a[v.number].writable = v.writable != 0;
    }
    return a;
  }();
  return index;
}

}  // namespace

// Numbers at 1000 or above fall back to integer. Number 10 gives float, and number 999, which has
// no row, gives integer.
uint8_t BuiltInSystemVariableType(uint32_t number) {
  return number < NumberIndex().size() ? NumberIndex()[number].type : kTypeInteger;
}

// Numbers outside the array are never writable.
bool SystemVariableWritable(uint32_t number) {
  return number < NumberIndex().size() && NumberIndex()[number].writable;
}

}  // namespace kr::vm
