/*
 * Turns compiled krbin files into readable text for inspection. DumpFile picks a layout by the
 * lowercased file name, parses the bytes with the matching vm or core parser, and prints each
 * record; a parse failure is returned as its error unchanged. Script files go through DumpScript,
 * which names commands and arguments from a command list, using the built-in list when the options
 * carry none. Expressions are rendered with DecodeExpression, and Shift-JIS texts become quoted
 * UTF-8 through Quoted.
 */
#include "tools/krcom/dump.h"

#include <cstdio>
#include <filesystem>
#include <iterator>

#include "base/sjis.h"
#include "core/engine_config.h"
#include "tools/krcom/catalogue.h"
#include "tools/krcom/expression_code.h"

namespace kr::krcom {
namespace {

// Output beyond 511 characters is cut off by snprintf, so callers keep each format short and
// append long texts such as names and quoted strings separately.
std::string Printf(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// A Shift-JIS text as a quoted UTF-8 string with escapes.
std::string Quoted(std::string_view sjis_text) {
  // Escaping works on the UTF-8 bytes; bytes of multibyte sequences are 0x80 or above, so they
  // fail every test below and are copied unchanged.
  std::string out = "\"";
  for (char c : sjis::ToUtf8(sjis_text)) {
    const auto u = static_cast<uint8_t>(c);
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '"' || c == '\\') (out += '\\') += c;
    else if (u < 0x20) out += Printf("\\x%02X", u);
    else out += c;
  }
  return out + "\"";
}

// For these records DumpScript prints the length field as "-> n", or "-> none" when it is zero,
// and never reads expression bytes: ids 1 and 2 of kBlockBegin, id 1 of kBlockBranch and id 2 of
// kLoopBegin.
bool IsTargetRecord(uint8_t command, uint8_t id) {
  return (command == code::kBlockBegin && (id == 1 || id == 2)) || (command == code::kBlockBranch && id == 1) ||
         (command == code::kLoopBegin && id == 2);
}

}  // namespace

std::string DumpScript(const vm::ScriptFile& script, const vm::CommandList& commands) {
  std::string out = Printf("%zu instructions, %zu bytes of expressions\n", script.instructions.size(),
                           script.expressions.size());
  const auto& ex = script.expressions;
  for (size_t k = 0; k < script.instructions.size(); ++k) {
    const vm::ScriptInstruction& ins = script.instructions[k];
    // A command number outside the list gets the name "commandN" instead of indexing past the end.
    const vm::CommandDeclaration* decl = ins.command < commands.commands.size() ? &commands.commands[ins.command] : nullptr;
    out += Printf("%6zu  line %-5u ", k, ins.line);
    out += decl ? decl->name : Printf("command%u", ins.command);
    if (ins.command == code::kCall || ins.command == code::kReturn) {
      const uint16_t w = ins.word;
      // The word packs three counts: int from bits 3..7, str from bits 9..13, and float from bits
      // 0..2 times four plus bits 14..15. Word 0x4009 gives int 1, float 1*4+1 = 5, str 0.
      out += Printf(" [int %d, float %d, str %d]", (w >> 3) & 31, (w & 7) * 4 + (w >> 14), (w >> 9) & 31);
    } else if (ins.word != 0) {
      out += Printf(" [word %u]", ins.word);
    }
    auto expression_of = [&](const vm::ArgumentRecord& r) -> std::string {
      // Comparing length with size minus offset, after offset is known to fit, avoids the overflow
      // that offset + length could hit.
      if (r.offset > ex.size() || r.length > ex.size() - r.offset)
        return Printf("<expression outside the data: offset %u length %u>", r.offset, r.length);
      if (r.length == 0) return "(empty)";
      return DecodeExpression(std::span<const uint8_t>(ex.data() + r.offset, r.length));
    };
    // An assignment reads best as one line: target, operator, value.
    if (ins.command == code::kAssign && ins.args.size() == 2 && ins.args[0].id == 0 && ins.args[1].id == 1) {
      const vm::ArgumentRecord& t = ins.args[0];
      // An operator index outside kAssignOperators prints as "opN" rather than reading past the
      // table.
      const std::string op = t.op < std::size(kAssignOperators) ? kAssignOperators[t.op] : Printf("op%u", t.op);
      out += "  " + expression_of(t) + " " + op + " " + expression_of(ins.args[1]) +
             Printf("   (selectors %u, %u)\n", t.selector, ins.args[1].selector);
      continue;
    }
    for (const vm::ArgumentRecord& r : ins.args) {
      std::string name = decl && r.id < decl->arguments.size() ? decl->arguments[r.id].name : Printf("#%u", r.id);
      out += "\n        ";
      out += name;
      if (IsTargetRecord(ins.command, r.id)) {
        out += r.length ? Printf(" -> %u", r.length) : std::string(" -> none");
        continue;
      }
      // Same bounds test as expression_of, done here as well because message texts and markers
      // read the raw bytes rather than decoding them.
      const bool fits = r.offset <= ex.size() && r.length <= ex.size() - r.offset;
      std::span<const uint8_t> bytes;
      if (fits) bytes = std::span<const uint8_t>(ex.data() + r.offset, r.length);
      out += " ";
      out += r.op < std::size(kAssignOperators) ? kAssignOperators[r.op] : Printf("op%u", r.op);
      out += " ";
      if (!fits) {
        out += Printf("<expression outside the data: offset %u length %u>", r.offset, r.length);
      } else if (ins.command == code::kMessageText) {
        out += Quoted(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      } else if (ins.command == code::kMessageEnd) {
        // The first eight bytes are read as two little-endian 32-bit numbers, and absent bytes
        // stay zero: the five bytes 01 00 00 00 02 give marker 1 2.
        uint32_t a = 0, b = 0;
        for (size_t i = 0; i < 4 && i < bytes.size(); ++i) a |= static_cast<uint32_t>(bytes[i]) << (8 * i);
        for (size_t i = 4; i < 8 && i < bytes.size(); ++i) b |= static_cast<uint32_t>(bytes[i]) << (8 * (i - 4));
        out += Printf("marker %u %u", a, b);
      } else {
        out += expression_of(r);
        out += Printf("   (selector %u)", r.selector);
      }
    }
    out += "\n";
  }
  return out;
}

Result<std::string> DumpFile(const std::string& file_name, std::span<const uint8_t> data, const DumpOptions& options) {
  // Only the file name, lowercased, selects the layout, so folders and letter case in the path do
  // not matter.
  std::string base = std::filesystem::path(file_name).filename().string();
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string out;
  if (base == "krc.kbn") {
    auto r = vm::ParseCommandList(data);
    if (!r) return r.error();
    out += Printf("%zu commands\n", r->commands.size());
    static const char* kKinds[] = {"number", "text", "raw"};
    for (size_t c = 0; c < r->commands.size(); ++c) {
      const auto& cmd = r->commands[c];
      out += Printf("%3zu %s\n", c, cmd.name.c_str());
      for (size_t a = 0; a < cmd.arguments.size(); ++a) {
        const auto& arg = cmd.arguments[a];
        // Kind values above 2 print as "kind?" instead of indexing past kKinds.
        out += Printf("      %3zu %-20s %s", a, arg.name.c_str(), arg.kind < 3 ? kKinds[arg.kind] : "kind?");
        if (arg.check) out += Printf(" check %u", arg.check);
        out += "\n";
      }
    }
    out += "run-time error texts:\n";
    for (size_t k = 0; k < r->runtime_error_texts.size(); ++k)
      out += Printf("  %2zu ", k) + Quoted(r->runtime_error_texts[k]) + "\n";
    out += "key-name table:";
    for (size_t k = 0; k < r->key_names.size(); ++k) {
      // The key-name table prints 16 values per line, each line led by the index of its first
      // value.
      if (k % 16 == 0) out += Printf("\n  %3zu:", k);
      out += Printf(" %3u", r->key_names[k]);
    }
    return out + "\n";
  }
  if (base == "krt.kbn") {
    auto r = vm::ParseVariableTableInfo(data);
    if (!r) return r.error();
    return Printf("format %u\nhighest variable %u\ncount %u\n", r->format, r->highest_variable, r->reported_count);
  }
  if (base == "krt_list.kbn") {
    auto r = vm::ParseScriptList(data);
    if (!r) return r.error();
    for (const auto& e : r->entries) out += Printf("%5u value %-6u ", e.number, e.value) + Quoted(e.name) + "\n";
    return out;
  }
  if (base == "krv.kbn") {
    auto r = vm::ParseVariableDefinitions(data);
    if (!r) return r.error();
    static const char* kTypes[] = {"none", "int", "float", "str"};
    for (const auto& d : r->records) {
      out += Printf("v%-5u scope %u class %u script %u %s [", d.number, d.scope, d.cls, d.script,
                    d.type < 4 ? kTypes[d.type] : "type?");
      for (size_t k = 0; k < d.dims.size(); ++k) out += Printf(k ? ", %u" : "%u", d.dims[k]);
      out += "] = ";
      // Any type other than int or float prints its text expression, including type values that
      // print as "none" or "type?".
      if (d.type == vm::kTypeInteger) out += std::to_string(d.int_value);
      else if (d.type == vm::kTypeFloat) out += Printf("%.17g", d.float_value);
      else out += DecodeExpression(d.text_expression);
      out += "\n";
    }
    return out;
  }
  if (base == "krl.kbn") {
    auto r = vm::ParseLabelFile(data);
    if (!r) return r.error();
    for (size_t k = 0; k < r->labels.size(); ++k) {
      const auto& l = r->labels[k];
      out += Printf("%5zu %08X script %u index %u blocks %u loops %u ", k, l.hash, l.script, l.index, l.block_depth,
                    l.loop_depth) +
             Quoted(l.name) + "\n";
    }
    return out;
  }
  if (base == "kre.kbn") {
    auto r = vm::ParseErrorTexts(data);
    if (!r) return r.error();
    for (const auto& [number, text] : r->texts) out += Printf("%d ", number) + Quoted(text) + "\n";
    return out;
  }
  if (base == "krcfg.kbn") {
    auto r = core::ParseEngineConfig(data);
    if (!r) return r.error();
    const auto& c = *r;
    out += Printf("screen %d x %d\nstart mode %d\nframe thread %d\ndebug %d\nsound %d\n", c.screen_width,
                  c.screen_height, c.window_start_mode, c.frame_thread, c.debug_mode, c.sound_mode);
    out += Printf("resizable %d\nframe %d\nvalue60 %d\nfolder_first_loose %d\nfolder_first_packed %d\n",
                  c.resizable_frame, c.frame_setting, c.value_60, c.folder_first_loose, c.folder_first_packed);
    out += "options 28..35:";
    for (uint8_t b : c.options_28) out += Printf(" %u", b);
    out += "\noptions 36..39:";
    for (uint8_t b : c.options_36) out += Printf(" %u", b);
    out += "\ncaption " + Quoted(c.caption) + "\n";
    return out;
  }
  if (base == "krcfg.dat" || base == "krsfs.dat") {
    // At most 32 little-endian words (128 bytes) are listed, and a trailing partial word is
    // skipped; the cast on the top byte keeps the shift by 24 in unsigned arithmetic.
    for (size_t k = 0; k + 4 <= data.size() && k < 128; k += 4) {
      uint32_t v = data[k] | data[k + 1] << 8 | data[k + 2] << 16 | static_cast<uint32_t>(data[k + 3]) << 24;
      out += Printf("%2zu %u\n", k / 4, v);
    }
    return out;
  }
  // Twelve-character names starting "krt" and ending ".kbn", such as "krt00001.kbn", are scripts;
  // "krt_list.kbn" also has twelve characters, so its exact match must stay above this test.
  if (base.size() == 12 && base.rfind("krt", 0) == 0 && base.substr(8) == ".kbn") {
    // options.script_key is passed to the parser together with the file name.
    auto r = vm::ParseScriptFile(data, options.script_key, file_name);
    if (!r) return r.error();
    // The built-in command list is built once, on the first script dump that comes without a list.
    static const vm::CommandList builtin = BuiltInCommandList();
    return DumpScript(*r, options.commands ? *options.commands : builtin);
  }
  // Names matching none of the layouts above are reported as an error.
  return Error(0, {std::string("no known layout for ") + base});
}

}  // namespace kr::krcom
