// The command list of krc.kbn: every one of the 121 commands with the names
// the script language uses, its arguments by id (the id is the argument's
// position in the command's entry, the number compiled argument records
// carry), each argument's kind and range check.
//
// One entry per command, in command-code order. Ids a command does not read
// are filled in as "unusedN" so that every later id keeps its position.
#include <algorithm>
#include <map>
#include <utility>

#include "tools/krcom/catalogue.h"

namespace kr::krcom {
namespace {

ArgumentDef Num(uint8_t id, std::string name, uint8_t check = kNoCheck) {
  return {id, std::move(name), kKindNumber, check, ArgRole::kNumber};
}
// A number the command evaluates itself (as a float or an integer, by the
// record's evaluator selector).
ArgumentDef NumRaw(uint8_t id, std::string name) { return {id, std::move(name), kKindRaw, kNoCheck, ArgRole::kNumber}; }
ArgumentDef Text(uint8_t id, std::string name) { return {id, std::move(name), kKindText, kNoCheck, ArgRole::kText}; }
// A variable the command reads or writes through the argument's variable
// reference; evaluated as a number so that the reference is recorded.
ArgumentDef Var(uint8_t id, std::string name) { return {id, std::move(name), kKindNumber, kNoCheck, ArgRole::kVariable}; }
ArgumentDef Label(uint8_t id, std::string name) { return {id, std::move(name), kKindText, kNoCheck, ArgRole::kLabel}; }
ArgumentDef AnyRaw(uint8_t id, std::string name) { return {id, std::move(name), kKindRaw, kNoCheck, ArgRole::kAny}; }
// Records the compiler writes itself: jump targets, raw bytes, values that
// the statement syntax supplies.
ArgumentDef Internal(uint8_t id, std::string name, uint8_t kind = kKindRaw) {
  return {id, std::move(name), kind, kNoCheck, ArgRole::kInternal};
}

struct Entry {
  uint8_t code;
  std::string name;
  const char* summary;
  std::vector<ArgumentDef> args;
  bool callable = true;
};

std::vector<ArgumentDef> With(std::vector<ArgumentDef> fixed,
                               const std::vector<std::vector<ArgumentDef>>& more) {
  for (const auto& m : more) fixed.insert(fixed.end(), m.begin(), m.end());
  return fixed;
}

// Numbered arguments "prefix1".."prefixN" from `first_id` on.
std::vector<ArgumentDef> Numbered(uint8_t first_id, int count, const char* prefix,
                                   ArgumentDef (*make)(uint8_t, std::string)) {
  std::vector<ArgumentDef> out;
  for (int i = 0; i < count; ++i)
    out.push_back(make(static_cast<uint8_t>(first_id + i), prefix + std::to_string(i + 1)));
  return out;
}

ArgumentDef NumNoCheck(uint8_t id, std::string name) { return Num(id, std::move(name)); }

std::vector<Entry> Table() {
  std::vector<Entry> t;
  // clang-format off

  // 0: does nothing.
  t.push_back({0, "nop", "does nothing", {}});

  // 1: layer command: creates a layer (with an image or sharing another
  // layer's picture) or a layer set, and sets any property of it.
  t.push_back({1, "layer", "create a layer or layer set, set its properties", {
      Text(0, "name"), Num(1, "number"), Num(2, "visible", k0To1), Num(3, "opacity", k0To256),
      Num(4, "x"), Num(5, "y"), Num(6, "priority"), Num(7, "saturation", k0To256),
      Num(8, "tone", kAtLeast0), Num(9, "width", k0To8192), Num(10, "height", k0To8192),
      Num(24, "texture_reuse"), Num(25, "texture_mode"), Num(26, "screen_layer", k0To1),
      Num(27, "gpu_refresh"), Num(28, "x100"), Num(29, "y100"), Num(30, "scale_x"), Num(31, "scale_y"),
      Num(32, "angle1"), Num(33, "angle2"), Num(34, "angle3"), Num(35, "pivot_x100"), Num(36, "pivot_y100"),
      Num(37, "gpu_param1"), Num(38, "gpu_param2"), Num(39, "gpu_param3"), Text(43, "effect"),
      Num(44, "gpu_level", k0To256), Num(45, "gpu_switch", k0To1), Text(46, "image"), Text(47, "share"),
      Text(48, "alpha_from"), Num(50, "mask_level", k0To256), Text(51, "mask"), Num(52, "mask_number"),
      Num(53, "mask_softness", k0To256), Num(54, "blend", k0To18), Num(56, "offset_x"), Num(57, "offset_y")}});

  // 2: image-operation command: one picture operation on a layer (filters,
  // blurs, scaling, rotation, copies between layers, text drawing). The first
  // operation argument given, in the engine's order, is performed.
  t.push_back({2, "image", "apply one picture operation to a layer", {
      Text(0, "layer"), Text(1, "layer2"), Text(2, "layer3"), Text(3, "layer4"),
      Num(4, "number"), Num(5, "number2"), Num(6, "number3"), Num(7, "number4"),
      NumRaw(9, "p"), NumRaw(10, "q"), Text(11, "text"),
      Num(12, "x0"), Num(13, "y0"), Num(14, "x1"), Num(15, "y1"), Num(16, "out_width"), Num(17, "out_height"),
      Num(18, "x0_100"), Num(19, "y0_100"), Num(20, "x1_100"), Num(21, "y1_100"),
      Num(22, "out_width100"), Num(23, "out_height100"),
      Num(24, "scale_nearest"), Num(25, "scale_bilinear"), Num(26, "scale_bicubic"), Num(27, "scale_pooled"),
      Num(28, "scale_lanczos"), Num(29, "rotate"), Num(30, "rotate_smooth"), Num(31, "saturation"),
      Num(32, "tone"), Num(33, "sepia"), Num(34, "paste"), Num(35, "paste_scaled"), Num(36, "crossfade"),
      Num(37, "nothing"), Num(38, "keep_different"), Num(39, "keep_equal"), Num(40, "trim"),
      Num(41, "canvas"), Num(42, "brightness"), Num(43, "threshold"), Num(44, "flip"), Num(45, "mirror"),
      Num(46, "mosaic"), Num(47, "soft_blur"), Num(48, "hblur"), Num(49, "vblur"), Num(50, "blur"),
      Num(51, "soft_shadow"), Num(52, "box_shadow"), Num(53, "scatter"), Num(54, "hwave"), Num(55, "vwave"),
      Num(56, "wave"), Num(57, "negative"), Num(58, "fill"), Num(59, "set_alpha"), Num(60, "fill_alpha"),
      Num(61, "gradient"), Num(62, "swirl"), Num(63, "style", k0To8), Num(64, "draw_text"),
      Num(65, "copy_props"), Num(66, "copy"), Num(67, "swap"), Num(68, "swap_all"), Num(69, "gpu_sprite"),
      Num(70, "gpu_capture")}});

  // 3: layer-delete command: removes a layer, or a layer set with its subtree.
  t.push_back({3, "layer_delete", "delete a layer or layer set", {Text(0, "name"), Num(1, "number")}});

  // 4: layer-information command: one property or pixel of a layer into a
  // variable; the first query given is answered.
  t.push_back({4, "layer_info", "read a property or pixel of a layer", {
      Text(0, "name"), Num(1, "number"), Num(2, "exists"), Num(3, "visible"), Num(4, "opacity"),
      Num(5, "x"), Num(6, "y"), Num(7, "priority"), Num(9, "mask_level"), Num(10, "mask"),
      Num(11, "mask_softness"), Num(12, "blend"), Num(13, "width"), Num(14, "height"), Num(15, "scale_x"),
      Num(16, "scale_y"), Num(17, "gpu_param1"), Num(18, "gpu_param2"), Num(19, "gpu_param3"),
      Num(20, "texture_mode"), Num(21, "window_color", k1To3), Num(22, "window_alpha", k1To3),
      Num(23, "window_pixel", k1To3), Num(24, "offset_x"), Num(25, "offset_y"), Num(26, "color"),
      Num(27, "bounds"), Num(28, "find_child"), Num(29, "child_count"), Num(30, "child_name"),
      Num(31, "child_is_set"), Num(32, "index"), Var(33, "out"), Num(34, "px"), Num(35, "py")}});

  // 5: clipboard set: puts a text on the clipboard.
  t.push_back({5, "clipboard_set", "put a text on the clipboard", {Num(0, "enable"), Text(1, "text")}});
  // 6: clipboard get: reads the clipboard text into a text variable.
  t.push_back({6, "clipboard_get", "read the clipboard text", {Num(0, "enable"), Var(1, "out")}});
  // 7: text table read: a comma-separated file into a text array.
  t.push_back({7, "csv_read", "read a comma-separated file into a text array", {Text(0, "file"), Var(1, "out")}});
  // 8: text table count: the number of fields of a comma-separated file.
  t.push_back({8, "csv_count", "count the fields of a comma-separated file", {
      Text(0, "file"), Num(1, "enable"), Var(2, "out")}});

  // 9: does nothing.
  t.push_back({9, "nop9", "does nothing", {}});

  // 10: message box or text-input dialog.
  t.push_back({10, "message_box", "show a message box or a text-input dialog", {
      Text(0, "caption"), Text(1, "text"), Text(9, "initial"), Var(10, "input"), Var(11, "result"),
      Num(13, "ok_cancel"), Num(14, "yes_no"), Num(15, "yes_no_cancel"), Num(16, "input_dialog"),
      Num(17, "max_length"), Num(18, "default_button", k1To3), Num(19, "icon", k0To4), Num(20, "disabled")}});

  // 11: block-branch command: `elif` and `else` of an if block.
  t.push_back({11, "block_branch", "branch of a block (elif / else)", {
      Internal(0, "condition", kKindNumber), Internal(1, "next")}, false});

  // 12: E-mote control command: timeline, values and named variables for the
  // E-mote player of a layer.
  t.push_back({12, "emote", "drive the E-mote player of a layer", {
      Text(0, "name"), Num(1, "number"), Num(2, "value1"), Num(3, "value2"), Num(4, "value3"),
      Num(5, "coefficients"), Num(6, "coef1"), Num(7, "coef2"), Num(8, "coef3"), Num(9, "coef4"),
      Num(10, "coef5"), Num(11, "stop"), Text(12, "timeline"), Num(13, "timeline_flag"), Num(14, "time"),
      Var(15, "var_names"), Var(16, "var_values"), Num(17, "var_count")}});

  // 13: end the engine, optionally starting it again.
  t.push_back({13, "quit", "end the engine (restart = 1 starts it again)", {Num(0, "restart")}});

  // 14: command-enable command: the option byte of command k is argument
  // k + 2, named after the command (ids 3..123; filled in by Build).
  {
    Entry e{14, "command_enable", "set the option byte of commands", {}};
    t.push_back(e);
  }

  // 15: evaluates and checks its arguments, nothing else.
  t.push_back({15, "check15", "evaluates its arguments only", {}});
  // 16..19: not implemented by the engine (reports engine error 900050).
  for (uint8_t c = 16; c <= 19; ++c) t.push_back({c, "", "not implemented", {}});

  // 20: file command: copy, delete, make folders, run programs, save a layer
  // as BMP / PNG / JPEG / WebP.
  t.push_back({20, "file", "file operations and saving a layer as an image file", {
      Text(0, "file"), Text(1, "target"), Text(2, "folder"), Num(3, "make_folder"), Num(4, "copy"),
      Num(5, "delete"), Num(6, "run"), Num(7, "run_wait"), Text(8, "parameters"), Num(9, "quality"),
      Text(10, "layer"), Num(11, "layer_number"), Num(12, "bmp"), Num(13, "png"), Num(14, "jpeg"),
      Num(15, "webp"), Num(16, "preload")}});

  // 21: file query: exists, size, associated program.
  t.push_back({21, "file_query", "ask whether a file exists, its size or its program", {
      Text(0, "path"), Text(1, "data"), Text(2, "image"), Text(3, "sound"), Num(4, "exists"),
      Num(5, "size"), Num(6, "program"), Var(7, "out")}});

  // 22..24: the Flash control.
  t.push_back({22, "flash_play", "show a Flash movie in a child window", {
      Text(0, "file"), Num(1, "start"), Num(2, "x"), Num(3, "y"), Num(4, "width"), Num(5, "height"),
      Num(6, "value")}});
  t.push_back({23, "flash_close", "close the Flash movie", {}});
  t.push_back({24, "flash_info", "read a value of the Flash movie", {
      Num(0, "playing"), Num(1, "root_variable"), Num(2, "x"), Num(3, "y"), Num(4, "width"),
      Num(5, "height"), Num(6, "frame"), Num(7, "value"), Num(8, "frame_count"), Var(9, "out")}});

  // 25: float-redefine command: `redim` of a float variable.
  t.push_back({25, "redim_float", "re-dimension a float variable", {
      Internal(0, "variable"), Internal(1, "value")}, false});

  // 26: text-style command: sets the fields of one of the eight text styles.
  t.push_back({26, "text_style", "set the fields of a text style", {
      Num(0, "style", k0To8), Num(1, "font"), Text(2, "face"), Num(3, "antialias"), Num(4, "color", kColour),
      Num(5, "color2", kColourOrNone), Num(6, "gradient", k0To8), Num(7, "orientation", k0To8),
      Num(8, "blend", k0To1), Num(9, "width", k0To256), Num(10, "height", k0To256), Num(11, "bold", k0To1)}});

  // 27: text-information command: default text settings, fonts, glyph sizes.
  t.push_back({27, "text_info", "read text settings, font names or glyph sizes", {
      Num(0, "font"), Num(1, "face_name"), Num(2, "antialias"), Num(3, "color"), Num(4, "color2"),
      Num(5, "gradient"), Num(6, "orientation"), Num(7, "blend"), Num(8, "width"), Num(9, "height"),
      Num(10, "bold"), Num(11, "font_count"), Num(12, "reserved"), Num(13, "non_japanese"),
      Num(14, "advance"), Num(15, "ink_height"), Text(17, "char"), Var(18, "out")}});

  // 28: frame-rate command.
  t.push_back({28, "frame_rate", "set the frame rate and the frame-skip option", {
      Num(0, "fps", k1To1024), Num(1, "skip", k0To1)}});

  // 29..41: not implemented by the engine.
  for (uint8_t c = 29; c <= 41; ++c) t.push_back({c, "", "not implemented", {}});

  // 42: jump command (`jump`).
  t.push_back({42, "jump", "continue at a label", {Internal(0, "label", kKindText)}, false});
  // 43: call command (`call`): label, 16 integer, 16 float and 16 text parameters.
  t.push_back({43, "call", "call a label with parameters", With({Internal(0, "label", kKindText)}, {
      Numbered(1, 16, "int", [](uint8_t id, std::string n) { return Internal(id, std::move(n), kKindNumber); }),
      Numbered(17, 16, "float", [](uint8_t id, std::string n) { return Internal(id, std::move(n), kKindRaw); }),
      Numbered(33, 16, "str", [](uint8_t id, std::string n) { return Internal(id, std::move(n), kKindText); })}), false});
  // 44: block-begin command: condition, else target, end target.
  t.push_back({44, "block_begin", "open a block (if / block)", {
      Internal(0, "condition", kKindNumber), Internal(1, "else"), Internal(2, "end")}, false});
  // 45: block-exit command (`exit`).
  t.push_back({45, "block_exit", "continue at the end of the innermost block", {}, false});
  // 46: block-leave command (`leave n`).
  t.push_back({46, "block_leave", "leave n blocks", {Internal(0, "levels", kKindNumber)}, false});
  // 47: block-repeat command (`redo n`).
  t.push_back({47, "block_repeat", "run a block again from its condition", {Internal(0, "levels", kKindNumber)}, false});
  // 48: block-end command.
  t.push_back({48, "block_end", "close a block", {}, false});

  // 49: input-options command.
  t.push_back({49, "input_options", "switch keyboard, joystick and mouse-button input", {
      Num(0, "keyboard", k0To1), Num(1, "joystick", k0To1), Num(2, "mouse", k0To1)}});

  // 50: integer-redefine command (`redim` of an integer variable).
  t.push_back({50, "redim_int", "re-dimension an integer variable", {
      Internal(0, "variable"), Internal(1, "value")}, false});
  // 51: does nothing.
  t.push_back({51, "nop51", "does nothing", {}});
  // 52: label-exists command.
  t.push_back({52, "label_exists", "1 when a label exists, else 0", {
      Label(0, "label"), Var(1, "out"), Num(2, "check")}});
  // 53: assignment command.
  t.push_back({53, "assign", "assignment", {Internal(0, "target"), Internal(1, "value")}, false});

  // 54: load command: a block of a save file (or memory slot) into a
  // variable or a layer.
  t.push_back({54, "load", "load a block of a save file into a variable or layer", {
      Text(0, "file"), Num(1, "slot", kAtLeast0), Num(2, "block", k1To1024), Var(3, "var"), Text(4, "layer"),
      Num(5, "layer_number")}});

  // 55..58: counted loops (`loop`, `while`, `break`, `continue`).
  t.push_back({55, "loop_begin", "open a counted loop", {
      Internal(0, "unused0"), Internal(1, "count", kKindNumber), Internal(2, "exit")}, false});
  t.push_back({56, "loop_leave", "leave n loops", {Internal(0, "levels", kKindNumber)}, false});
  t.push_back({57, "loop_next", "next iteration of the n-th loop", {Internal(0, "levels", kKindNumber)}, false});
  t.push_back({58, "loop_end", "count and repeat or close a loop", {}, false});
  // 59: not implemented by the engine.
  t.push_back({59, "", "not implemented", {}});

  // 60: math command: the first function given is computed into `out`.
  t.push_back({60, "math", "mathematical functions, random numbers, CRC-32", {
      Var(0, "out"), NumRaw(1, "x"), NumRaw(2, "y"), Text(3, "text"), Num(4, "sin"), Num(5, "asin"),
      Num(6, "sinh"), Num(7, "cos"), Num(8, "acos"), Num(9, "cosh"), Num(10, "tan"), Num(11, "atan"),
      Num(12, "atan2"), Num(13, "tanh"), Num(14, "sqrt"), Num(15, "abs"), Num(16, "exp"), Num(17, "log"),
      Num(18, "log10"), Num(19, "pow"), Num(20, "random"), Num(21, "crc32"), Num(22, "calc")}});
  // 61: scaled-position command over an integer and a float parameter array.
  t.push_back({61, "scaled_position", "compute a scaled position into a float array", {
      Var(0, "ints"), Var(1, "floats")}});

  // 62..68: menus.
  t.push_back({62, "menu_set", "create or change a menu item or submenu", {
      Text(0, "name"), Text(1, "caption"), Num(2, "order"), Num(3, "visible"), Num(4, "enabled"),
      Num(5, "checked"), Num(6, "command")}});
  t.push_back({63, "menu_popup", "open a submenu as a popup at the cursor", {Text(0, "name"), Num(1, "show")}});
  t.push_back({64, "menu_delete", "delete a menu item or submenu", {Text(0, "name")}});
  t.push_back({65, "menu_info", "read a property of a menu item", {
      Var(0, "out"), Text(1, "name"), Num(2, "caption"), Num(3, "exists"), Num(4, "order"),
      Num(5, "visible"), Num(6, "enabled"), Num(7, "checked"), Num(8, "command")}});
  t.push_back({66, "menu_reserved66", "evaluates its arguments only", {}});
  t.push_back({67, "menu_reserved67", "evaluates its arguments only", {}});
  t.push_back({68, "menu_reserved68", "evaluates its arguments only", {}});
  // 69: cursor set.
  t.push_back({69, "cursor", "cursor mode, auto-hide, position and picture", {
      Num(0, "mode", k0To2), Num(1, "hide_delay", kAtLeast0), Num(2, "reveal1"), Num(3, "reveal2"),
      Num(4, "reveal3"), Num(5, "mouse_x", kScreenX), Num(6, "mouse_y", kScreenY), Num(7, "system"),
      Num(8, "hot_x"), Num(9, "hot_y"), Text(10, "layer")}});

  // 70..72: window movies.
  t.push_back({70, "window_movie", "play a movie in a child window", {
      Text(0, "file"), Num(1, "play"), Num(2, "x"), Num(3, "y"), Num(4, "width"), Num(5, "height"),
      Num(6, "volume", k0To256)}});
  t.push_back({71, "window_movie_close", "close the window movie", {}});
  t.push_back({72, "window_movie_info", "read a value of the window movie", {
      Num(0, "playing"), Num(1, "x"), Num(2, "y"), Num(3, "width"), Num(4, "height"), Num(5, "volume"),
      Text(6, "mpeg_kind"), Var(7, "out")}});
  // 73..76: movies played into a layer.
  t.push_back({73, "movie", "play a Theora movie into a layer", {
      Text(0, "layer"), Num(1, "number"), Text(2, "file"), Num(4, "width"), Num(5, "height")}});
  t.push_back({74, "movie_stop", "stop the layer movie", {}});
  t.push_back({75, "movie_info", "read a value of the layer movie", {
      Num(0, "playing"), Num(1, "sample"), Num(2, "height"), Num(3, "window_volume"), Text(4, "mpeg_kind"),
      Var(5, "out")}});
  t.push_back({76, "movie_reserved76", "evaluates its arguments only", {}});
  // 77: does nothing.
  t.push_back({77, "nop77", "does nothing", {}});
  // 78: registry read.
  t.push_back({78, "registry_read", "read a registry value into a text variable", {
      Text(0, "key"), Text(1, "value"), Var(2, "out")}});
  // 79: return command: 16 integer, 16 float and 16 text return values.
  t.push_back({79, "return", "return from a call", With({}, {
      Numbered(0, 16, "int", [](uint8_t id, std::string n) { return Internal(id, std::move(n), kKindNumber); }),
      Numbered(16, 16, "float", [](uint8_t id, std::string n) { return Internal(id, std::move(n), kKindRaw); }),
      Numbered(32, 16, "str", [](uint8_t id, std::string n) { return Internal(id, std::move(n), kKindText); })}), false});
  // 80: does nothing.
  t.push_back({80, "nop80", "does nothing", {}});
  // 81: message-end command: ends a message page and yields; its record
  // holds the two message-marker words.
  t.push_back({81, "message_end", "end a message page and yield", {Internal(0, "marker")}});
  // 82..84: do nothing.
  t.push_back({82, "nop82", "does nothing", {}});
  t.push_back({83, "nop83", "does nothing", {}});
  t.push_back({84, "nop84", "does nothing", {}});
  // 85: not implemented by the engine.
  t.push_back({85, "", "not implemented", {}});

  // 86: save command: a variable, a class of variables or a layer into a
  // block of a save file or memory slot.
  t.push_back({86, "save", "save a variable, a variable class or a layer into a save block", With({
      Text(0, "file"), Num(1, "slot", kAtLeast0), Num(2, "block", k1To1024), Var(3, "var"), Text(4, "layer"),
      Num(5, "layer_number")}, {
      Numbered(6, 4, "int_class", NumNoCheck), Numbered(10, 4, "float_class", NumNoCheck),
      Numbered(14, 4, "str_class", NumNoCheck)})});
  // 87: save-discard command: drops the pending save blocks.
  t.push_back({87, "save_discard", "drop the pending save blocks", {}});
  // 88: evaluates and checks its arguments, nothing else.
  t.push_back({88, "check88", "evaluates its arguments only", {}});

  // 89..91: sound.
  t.push_back({89, "sound", "create, load, play and change a sound or group", {
      Text(0, "name"), Num(1, "switch", k0To1), Text(2, "file"), Num(3, "play"), Num(4, "pause"),
      // A start or loop start below 0 plays that many ms of silence first.
      Num(5, "fade", kAtLeast0), Num(6, "start"), Num(7, "loop_start"),
      Num(8, "loop_end", kAtLeast0), Num(9, "count", kAtLeast0), Num(10, "volume", k0To256),
      Num(11, "pan", k0To512), Num(12, "frequency", k0To512), Num(13, "marker")}});
  t.push_back({90, "sound_delete", "delete a sound or group", {Text(0, "name")}});
  t.push_back({91, "sound_info", "read a property of a sound", {
      Text(0, "name"), Num(1, "loaded"), Num(2, "switch"), Num(3, "playing"), Num(4, "paused"),
      Num(5, "volume"), Num(6, "pan"), Num(7, "frequency"), Num(8, "file"), Num(9, "kind"), Num(10, "start"),
      Num(11, "loop_start"), Num(12, "loop_end"), Num(13, "count"), Num(14, "passes"), Num(15, "position"),
      Num(16, "length"), Num(17, "channels"), Num(18, "bits"), Num(19, "rate"), Num(20, "level1"),
      Num(21, "level2"), Num(22, "format"), Var(23, "out")}});

  // 92: text-redefine command (`redim` of a text variable).
  t.push_back({92, "redim_str", "re-dimension a text variable", {
      Internal(0, "variable"), Internal(1, "value")}, false});
  // 93: system settings.
  t.push_back({93, "system_settings", "screen saver, background sound, screen size, timers", {
      Num(0, "screensaver_block", k0To1), Num(1, "background", k0To1), Num(2, "width", k1To8192),
      Num(3, "height", k1To8192), Num(4, "timer1", k0To1), Num(5, "timer2", k0To1), Num(6, "timer3", k0To1),
      Num(7, "timer4", k0To1)}});
  // 94: script-file information.
  t.push_back({94, "script_info", "the number, names and values of the script files", {
      Num(0, "name"), Num(1, "count"), Num(2, "value"), Num(3, "emote"), Num(4, "file", kAtLeast1),
      Var(5, "out")}});

  // 95..97: tasks.
  t.push_back({95, "task_start", "start or change a task", With({
      Text(0, "path"), Num(1, "enable_a", k0To1), Num(2, "enable_b", k0To1), Num(3, "order")}, {
      Numbered(4, 10, "int", NumNoCheck), Numbered(14, 10, "float", NumNoCheck),
      {Label(34, "label"), Text(35, "state"), Num(37, "now")}})});
  t.push_back({96, "task_end", "end a task (the current one without a path)", {Text(0, "path")}});
  t.push_back({97, "task_info", "read a value of a task", {
      Text(0, "path"), Var(1, "out"), Num(2, "exists"), Num(3, "enable_a"), Num(4, "enable_b"),
      Num(5, "order"), Num(6, "script_name"), Num(7, "script_number"), Num(8, "line"),
      Num(9, "root_script_name"), Num(10, "root_script_number"), Num(11, "root_line"), Num(12, "marker1"),
      Num(13, "marker2"), Num(16, "block_depth"), Num(17, "call_depth"), Num(18, "loop_depth"),
      Num(19, "state")}});
  // 98: text-file-load command: the lines of a file into a text array.
  t.push_back({98, "text_load", "read the lines of a text file into a text array", {
      Text(0, "file"), Var(1, "out"), Num(2, "reset")}});
  // 99: evaluates and checks its arguments, nothing else.
  t.push_back({99, "check99", "evaluates its arguments only", {}});
  // 100: tray icon.
  t.push_back({100, "tray_icon", "show, change or remove the tray icon", {
      Num(0, "show"), Text(1, "tooltip"), Text(2, "layer"), Text(3, "menu")}});
  // 101: evaluates and checks its arguments, nothing else.
  t.push_back({101, "check101", "evaluates its arguments only", {}});

  // 102: variable utility command: text extraction and removal, case and
  // width conversions, array resize / insert / delete, reset by class.
  t.push_back({102, "var_util", "text and array operations, reset by class", With({
      Var(0, "a"), Var(1, "b"), Num(2, "remove"), Num(3, "extract"), Num(4, "start"), Num(5, "count"),
      Num(6, "convert"), Num(7, "ascii_upper"), Num(8, "upper"), Num(9, "ascii_lower"), Num(10, "lower"),
      Num(11, "full_width"), Num(12, "half_width"), Num(13, "resize"), Num(14, "insert"), Num(15, "delete"),
      Num(16, "reset")}, {
      Numbered(17, 4, "reset_int", NumNoCheck), Numbered(21, 4, "reset_float", NumNoCheck),
      Numbered(25, 4, "reset_str", NumNoCheck)})});
  // 103: variable information command: type, dimensions, text length,
  // search and minimum.
  t.push_back({103, "var_info", "type, dimensions, text length, search of a variable", {
      Var(0, "a"), Var(1, "out"), Num(2, "type"), Num(3, "char_width"), Num(4, "dimensions"),
      Num(5, "dim1"), Num(6, "dim2"), Num(7, "dim3"), Num(8, "dim4"), Num(9, "dim5"), Num(10, "dim6"),
      Num(11, "dim7"), Num(12, "dim8"), Num(13, "length"), Num(14, "find"), Num(15, "min_index"),
      Num(16, "char_code"), Num(17, "find_int"), Num(18, "find_float"), Text(19, "find_str"),
      Num(20, "from"), Num(21, "to")}});
  // 104: wait command: frames or milliseconds.
  t.push_back({104, "wait", "wait frames or milliseconds", {Num(0, "frames"), Num(1, "ms")}});

  // 105..107: windows.
  t.push_back({105, "window", "create a window or change its properties", {
      Num(0, "window", kWindowNumber), Text(1, "title"), Num(2, "opacity", k0To256), Num(3, "visible"),
      Num(4, "x"), Num(5, "y"), Num(6, "z_order"), Num(7, "screen_width", k1To8192),
      Num(8, "screen_height", k1To8192), Num(9, "fit_width", k1To8192), Num(10, "fit_height", k1To8192),
      Num(11, "foreground"), Num(12, "maximize_box"), Num(13, "fullscreen"), Num(14, "minimize"),
      Num(15, "toggle_maximize"), Num(16, "maximize_allowed"), Num(17, "minimize_allowed"),
      Num(18, "close_mode"), Num(19, "flash_count", kAtLeast0), Num(20, "flash_interval", kAtLeast0),
      Text(21, "layer"), Text(22, "menu"), Text(23, "shape"), Text(24, "drag"), Num(25, "resizable", k0To1)}});
  t.push_back({106, "window_hide", "hide a sub-window", {Num(0, "window", kWindowNumber)}});
  t.push_back({107, "window_info", "read a property of a window", {
      Num(0, "window", kWindowNumber), Var(1, "out"), Num(2, "exists"), Num(3, "opacity"), Num(4, "visible"),
      Num(5, "active"), Num(6, "title"), Num(7, "x"), Num(8, "y"), Num(10, "screen_width"),
      Num(11, "screen_height"), Num(12, "client_width"), Num(13, "client_height"), Num(14, "display"),
      Num(15, "fullscreen"), Num(16, "maximized"), Num(17, "minimized")}});

  // 108: message-text command: its record's bytes are the text (`> text`).
  t.push_back({108, "message_text", "append message text to the shared text buffer", {
      Internal(0, "text")}, false});

  // 109..111: JPEG frame sequences.
  t.push_back({109, "sequence", "attach a frame sequence to a layer or show a frame", {
      Text(0, "layer"), Num(1, "number"), Text(2, "file"), Num(3, "frame")}});
  t.push_back({110, "sequence_release", "free the frame sequence of a layer", {
      Text(0, "layer"), Num(1, "number")}});
  t.push_back({111, "sequence_info", "read a value of a frame sequence", {
      Text(0, "layer"), Num(1, "number"), Var(2, "out"), Num(3, "frame_count"), Num(4, "header16"),
      Num(5, "header20"), Num(6, "header24")}});

  // 112: text-append command: a number or text to the shared text buffer.
  t.push_back({112, "text_append", "append a value to the shared text buffer", {AnyRaw(0, "value")}});

  // 113..115: not implemented by the engine.
  for (uint8_t c = 113; c <= 115; ++c) t.push_back({c, "", "not implemented", {}});

  // 116: system function command: function number, output, integer and
  // text operand variables.
  t.push_back({116, "system", "system and developer functions by number", {
      Num(0, "function"), Var(1, "out"), Var(2, "i1"), Var(3, "i2"), Var(4, "i3"), Var(5, "i4"),
      Var(22, "t1"), Var(23, "t2"), Var(24, "t3")}});

  // 117..120: not implemented by the engine.
  for (uint8_t c = 117; c <= 120; ++c) t.push_back({c, "", "not implemented", {}});

  // clang-format on
  return t;
}

std::vector<CommandDef> Build() {
  std::vector<Entry> table = Table();
  std::vector<CommandDef> out(kCommandCount);
  for (Entry& e : table) {
    CommandDef& c = out.at(e.code);
    c.code = e.code;
    c.name = !e.name.empty() ? e.name : "unimplemented" + std::to_string(e.code);
    c.summary = e.summary;
    c.callable = e.callable;
    uint8_t max_id = 0;
    for (const auto& a : e.args) max_id = std::max<uint8_t>(max_id, static_cast<uint8_t>(a.id + 1));
    c.args.resize(max_id);
    for (uint8_t id = 0; id < max_id; ++id) c.args[id] = {id, "unused" + std::to_string(id), kKindNumber, kNoCheck,
                                                           ArgRole::kUnused};
    for (auto& a : e.args) c.args.at(a.id) = a;
  }
  // Command-enable: argument k + 2 is the option byte of command k.
  CommandDef& enable = out[14];
  enable.args.resize(kCommandCount + 3);
  for (uint8_t id = 0; id < kCommandCount + 3; ++id) {
    if (id < 3) {
      enable.args[id] = {id, "unused" + std::to_string(id), kKindNumber, kNoCheck, ArgRole::kUnused};
    } else {
      // k = 121 names no command; its byte exists all the same.
      const size_t k = static_cast<size_t>(id - 2);
      enable.args[id] = {id, k < out.size() ? out[k].name : "command" + std::to_string(k), kKindNumber, kNoCheck,
                         ArgRole::kNumber};
    }
  }
  return out;
}

}  // namespace

const std::vector<CommandDef>& Commands() {
  static const std::vector<CommandDef> commands = Build();
  return commands;
}

const CommandDef* FindCommand(std::string_view name) {
  static const std::map<std::string, const CommandDef*, std::less<>> index = [] {
    std::map<std::string, const CommandDef*, std::less<>> m;
    for (const auto& c : Commands()) m.emplace(c.name, &c);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

vm::CommandList BuiltInCommandList() {
  vm::CommandList list;
  for (const CommandDef& c : Commands()) {
    vm::CommandDeclaration d;
    d.name = c.name;
    for (const ArgumentDef& a : c.args) d.arguments.push_back({a.name, a.kind, a.check});
    list.commands.push_back(std::move(d));
  }
  return list;
}

const ArgumentDef* FindArgument(const CommandDef& command, std::string_view name) {
  for (const auto& a : command.args)
    if (a.role != ArgRole::kUnused && a.name == name) return &a;
  return nullptr;
}

const std::vector<NoEffectHere>& NoEffectHereList() {
  static const char kFlash[] = "Flash movies cannot be shown";
  static const char kEmote[] = "E-mote characters have no player";
  static const char kGpu[] = "the value is kept, but layers are composed without the GPU path that draws it";
  static const char kGpuOp[] = "a hand-over to a GPU path, which is not there: the picture stays as it is";
  static const std::vector<NoEffectHere> list = [] {
    std::vector<NoEffectHere> l = {{12, -1, kEmote}, {22, -1, kFlash}, {23, -1, kFlash}, {24, -1, kFlash},
                                   {2, 69, kGpuOp},  {2, 70, kGpuOp}};
    // The layer command's GPU settings: scale, turn, pivot, effect and its
    // parameters, texture reuse and refresh.
    for (int id : {24, 27, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 43, 44}) l.push_back({1, id, kGpu});
    return l;
  }();
  return list;
}

const char* NoEffectReason(int command, int argument) {
  for (const NoEffectHere& n : NoEffectHereList())
    if (n.command == command && n.argument == argument) return n.reason;
  return nullptr;
}

}  // namespace kr::krcom
