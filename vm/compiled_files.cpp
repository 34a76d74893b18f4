/*
 * Reads and writes the engine's compiled files, with one parse and one write function for each
 * layout declared in the header. Each parser walks a ByteReader over the given bytes and tests its
 * failure flag after groups of reads. Before resizing a vector by a count taken from the file, it
 * checks that the count could fit the bytes that remain. Writers append the same fields in the
 * same order to a ByteWriter, clamping counts whose on-disk field is narrow so that each count
 * matches the records that follow. Script files also XOR four sections with a key:
 * DescrambleScriptImage undoes this in place and checks offsets, ParseScriptFile then decodes the
 * records, and WriteScriptFile scrambles after serialising.
 */
#include "vm/compiled_files.h"

#include <algorithm>
#include <cstdio>

#include "base/bytes.h"
#include "base/hash.h"

namespace kr::vm {
namespace {

// Every reader failure ends here, so the error's text argument is whatever file name the caller
// passes.
Error Damaged(std::string_view name) { return Error(kErrorFileUnreadable, {std::string(name)}); }

// A count read from a file is believed only when the records it announces
// could fit the bytes that remain; otherwise reserving for it would allocate
// whatever a damaged field says.
bool CountFits(const ByteReader& r, uint64_t count, size_t min_record_size) {
  // Dividing instead of multiplying keeps a huge count from overflowing: with 10 bytes left and a
  // minimum of 2, at most 5 records pass. min_record_size must not be zero.
  return count <= r.remaining() / min_record_size;
}

Magic8 ReadMagic(ByteReader& r) {
  Magic8 m{};
  auto b = r.Bytes(m.size());
  // When the reader hands back no bytes, the magic stays all zero and the caller's later failed()
  // test decides the outcome.
  if (!b.empty()) std::copy(b.begin(), b.end(), m.begin());
  return m;
}

// Writes at most limit bytes with no prefix or terminator; the caller writes the length byte
// itself, so both must use the same limit.
void WriteCut(ByteWriter& w, std::string_view text, size_t limit) { w.Text(text.substr(0, limit)); }

// Names are C texts: a NUL inside would end them early, so the writer cuts there.
std::string_view CName(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace

std::string ScriptFileName(uint32_t script_number) {
  char buf[32];
  // %05u pads to five digits, so 12 gives krbin\krt00012.kbn; wider numbers are written in full,
  // and 32 bytes hold the longest possible result.
  std::snprintf(buf, sizeof buf, "krbin\\krt%05u.kbn", script_number);
  return buf;
}

Magic8 MakeMagic(std::string_view text) {
  Magic8 m{};
  // Copies at most 8 bytes; a shorter text leaves the rest zero, so "KRC" becomes K, R, C and five
  // zero bytes.
  std::copy_n(text.begin(), std::min(text.size(), m.size()), m.begin());
  return m;
}

// ---------------------------------------------------------------------------

Result<CommandList> ParseCommandList(std::span<const uint8_t> file) {
  ByteReader r(file);
  CommandList list;
  list.magic = ReadMagic(r);
  // The header fields are read in file order, and one failed() test after the reserved bytes
  // covers all of them.
  const uint32_t count = r.U32();
  for (auto& b : list.reserved) b = r.U8();
  // The smallest command entry is an empty name and a zero argument count.
  if (r.failed() || !CountFits(r, count, 2)) return Damaged(kCommandListFileName);
  // Resizing waits until CountFits has accepted the count.
  list.commands.resize(count);
  for (auto& command : list.commands) {
    command.name = std::string(r.CString());
    const uint8_t args = r.U8();
    // Stops before the argument loop when the name or the count byte already ran out.
    if (r.failed()) return Damaged(kCommandListFileName);
    command.arguments.resize(args);
    for (auto& arg : command.arguments) {
      arg.name = std::string(r.CString());
      arg.kind = r.U8();
      arg.check = r.U8();
    }
    if (r.failed()) return Damaged(kCommandListFileName);
  }
  // The 37 texts and the 256-byte key table follow the last command with no count of their own;
  // the array sizes fix how many are read.
  for (auto& text : list.runtime_error_texts) text = std::string(r.CString());
  auto keys = r.Bytes(kKeyNameCount);
  if (r.failed()) return Damaged(kCommandListFileName);
  // The copy comes only after the failure test, so a short read never fills the table.
  std::copy(keys.begin(), keys.end(), list.key_names.begin());
  return list;
}

std::vector<uint8_t> WriteCommandList(const CommandList& list) {
  ByteWriter w;
  w.Bytes(list.magic.data(), list.magic.size());
  w.U32(static_cast<uint32_t>(list.commands.size()));
  w.Bytes(list.reserved.data(), list.reserved.size());
  for (const auto& command : list.commands) {
    // CName cuts at the first NUL so that CString reads back the same text: "ab\0c" is written and
    // read back as "ab".
    w.CString(CName(command.name));
    // The argument count is one byte, so arguments past 255 are dropped and the count still
    // matches the entries written.
    const size_t args = std::min<size_t>(command.arguments.size(), 255);
    w.U8(static_cast<uint8_t>(args));
    for (size_t i = 0; i < args; ++i) {
      w.CString(CName(command.arguments[i].name));
      w.U8(command.arguments[i].kind);
      w.U8(command.arguments[i].check);
    }
  }
  for (const auto& text : list.runtime_error_texts) w.CString(CName(text));
  w.Bytes(list.key_names.data(), list.key_names.size());
  return w.Take();
}

// ---------------------------------------------------------------------------

Result<VariableTableInfo> ParseVariableTableInfo(std::span<const uint8_t> file) {
  ByteReader r(file);
  VariableTableInfo info;
  // This magic is 4 bytes rather than a Magic8, so it is read byte by byte.
  for (auto& b : info.magic) b = r.U8();
  info.format = r.U32();
  info.highest_variable = r.U32();
  info.reported_count = r.U32();
  if (r.failed()) return Damaged(kVariableTableFileName);
  // The format is checked after the read failure, so a short file reports itself as damaged rather
  // than as having the wrong format.
  if (info.format != kVariableTableFormat) return Error(kErrorVariableTableFormat);
  if (info.highest_variable > kMaxHighestVariable) return Damaged(kVariableTableFileName);
  return info;
}

std::vector<uint8_t> WriteVariableTableInfo(const VariableTableInfo& info) {
  ByteWriter w;
  w.Bytes(info.magic.data(), info.magic.size());
  w.U32(info.format);
  w.U32(info.highest_variable);
  w.U32(info.reported_count);
  return w.Take();
}

// ---------------------------------------------------------------------------

Result<ScriptList> ParseScriptList(std::span<const uint8_t> file) {
  ByteReader r(file);
  ScriptList list;
  list.magic = ReadMagic(r);
  const uint32_t count = r.U32();
  // 28 is the size of an entry with an empty name: number, length, 16 extra bytes and value.
  if (r.failed() || !CountFits(r, count, 28)) return Damaged(kScriptListFileName);
  list.entries.resize(count);
  for (auto& e : list.entries) {
    e.number = r.U32();
    const uint32_t length = r.U32();
    e.name = std::string(r.Text(length));
    auto extra = r.Bytes(e.extra.size());
    e.value = r.U32();
    // One failure test covers the whole entry, including a name length larger than the bytes left.
    if (r.failed()) return Damaged(kScriptListFileName);
    std::copy(extra.begin(), extra.end(), e.extra.begin());
    // The number is only range-checked against F; two entries may carry the same number.
    if (e.number >= count) return Error(kErrorScriptNumberRange);
  }
  return list;
}

std::vector<uint8_t> WriteScriptList(const ScriptList& list) {
  ByteWriter w;
  w.Bytes(list.magic.data(), list.magic.size());
  w.U32(static_cast<uint32_t>(list.entries.size()));
  for (const auto& e : list.entries) {
    w.U32(e.number);
    // The name is length-prefixed rather than NUL-terminated, so it is written whole, NULs
    // included.
    w.U32(static_cast<uint32_t>(e.name.size()));
    w.Text(e.name);
    w.Bytes(e.extra.data(), e.extra.size());
    w.U32(e.value);
  }
  return w.Take();
}

// ---------------------------------------------------------------------------

Result<VariableDefinitions> ParseVariableDefinitions(std::span<const uint8_t> file) {
  ByteReader r(file);
  VariableDefinitions defs;
  defs.magic = ReadMagic(r);
  const uint16_t count = r.U16();
  // The smallest record: 8 header bytes and an 8-byte number.
  if (r.failed() || !CountFits(r, count, 8)) return Damaged(kVariableDefinitionsFileName);
  defs.records.resize(count);
  for (auto& d : defs.records) {
    d.scope = r.U8();
    d.cls = r.U8();
    d.script = r.U16();
    d.number = r.U16();
    d.type = r.U8();
    const uint8_t dims = r.U8();
    // More than kMaxDimensions is refused before the resize, so a damaged byte cannot size the
    // vector.
    if (r.failed() || dims > kMaxDimensions) return Damaged(kVariableDefinitionsFileName);
    d.dims.resize(dims);
    for (auto& size : d.dims) size = r.U32();
    // The type alone gives the value's length: 8 bytes for an integer or float, 2 + K bytes for
    // text.
    switch (d.type) {
      case kTypeInteger:
        d.int_value = r.I64();
        break;
      case kTypeFloat:
        d.float_value = r.F64();
        break;
      case kTypeText: {
        const uint16_t length = r.U16();
        auto bytes = r.Bytes(length);
        d.text_expression.assign(bytes.begin(), bytes.end());
        break;
      }
      default:
        // Without a known type the record has no length to skip by.
        return Damaged(kVariableDefinitionsFileName);
    }
    if (r.failed()) return Damaged(kVariableDefinitionsFileName);
  }
  return defs;
}

std::vector<uint8_t> WriteVariableDefinitions(const VariableDefinitions& defs) {
  ByteWriter w;
  w.Bytes(defs.magic.data(), defs.magic.size());
  // The record count is a u16, so records past 65535 are not written and the count agrees with the
  // data.
  const size_t count = std::min<size_t>(defs.records.size(), 0xFFFF);
  w.U16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const auto& d = defs.records[i];
    w.U8(d.scope);
    w.U8(d.cls);
    w.U16(d.script);
    w.U16(d.number);
    w.U8(d.type);
    // The dimension count is clamped to the same limit the reader enforces.
    const size_t dims = std::min<size_t>(d.dims.size(), kMaxDimensions);
    w.U8(static_cast<uint8_t>(dims));
    for (size_t k = 0; k < dims; ++k) w.U32(d.dims[k]);
    switch (d.type) {
      case kTypeInteger:
        w.I64(d.int_value);
        break;
      case kTypeFloat:
        w.F64(d.float_value);
        break;
      default: {  // text, and any other type written as text so the file stays readable
        // The length is a u16: a 70000-byte expression is written as its first 65535 bytes.
        const size_t length = std::min<size_t>(d.text_expression.size(), 0xFFFF);
        w.U16(static_cast<uint16_t>(length));
        w.Bytes(d.text_expression.data(), length);
        break;
      }
    }
  }
  return w.Take();
}

// ---------------------------------------------------------------------------

uint32_t LabelHash(std::string_view name) { return MurmurHash2(name, 0); }

LabelFile BuildLabelFile(std::vector<LabelRecord> labels) {
  LabelFile file;
  for (auto& l : labels) {
    // Names are cut before hashing so that the stored hash matches the at most 255 bytes that
    // WriteLabelFile writes.
    if (l.name.size() > 255) l.name.resize(255);
    l.hash = LabelHash(l.name);
  }
  // Stable, so labels with equal hashes keep their input order.
  std::stable_sort(labels.begin(), labels.end(),
                   [](const LabelRecord& a, const LabelRecord& b) { return a.hash < b.hash; });
  size_t next = 0;
  for (uint32_t b = 0; b < 256; ++b) {
    while (next < labels.size() && (labels[next].hash >> 24) < b) ++next;
    file.buckets[b] = static_cast<uint32_t>(next);
  }
  file.labels = std::move(labels);
  return file;
}

Result<LabelFile> ParseLabelFile(std::span<const uint8_t> file) {
  ByteReader r(file);
  LabelFile labels;
  labels.magic = ReadMagic(r);
  const uint32_t count = r.U32();
  for (auto& b : labels.buckets) b = r.U32();
  // 13 is a record with an empty name: length byte, hash, index, script and two depths.
  if (r.failed() || !CountFits(r, count, 13)) return Damaged(kLabelFileName);
  // Entry 0 is forced to 0 as the layout says, whatever the file holds.
  labels.buckets[0] = 0;
  for (uint32_t b : labels.buckets)
    if (b > count) return Damaged(kLabelFileName);
  labels.labels.resize(count);
  for (auto& l : labels.labels) {
    const uint8_t length = r.U8();
    l.name = std::string(r.Text(length));
    // The stored hash is kept as read; it is not recomputed from the name.
    l.hash = r.U32();
    l.index = r.U32();
    l.script = r.U16();
    l.block_depth = r.U8();
    l.loop_depth = r.U8();
    // A task entering the label takes these depths as its stack heights.
    if (r.failed() || l.block_depth >= kMaxDepth || l.loop_depth >= kMaxDepth) return Damaged(kLabelFileName);
  }
  return labels;
}

std::vector<uint8_t> WriteLabelFile(const LabelFile& labels) {
  ByteWriter w;
  w.Bytes(labels.magic.data(), labels.magic.size());
  w.U32(static_cast<uint32_t>(labels.labels.size()));
  // The buckets are written as stored, so the struct should come from BuildLabelFile or from a
  // parse.
  for (uint32_t b : labels.buckets) w.U32(b);
  for (const auto& l : labels.labels) {
    const size_t length = std::min<size_t>(l.name.size(), 255);
    w.U8(static_cast<uint8_t>(length));
    // WriteCut cuts the name at the same 255 bytes the length byte announces.
    WriteCut(w, l.name, length);
    w.U32(l.hash);
    w.U32(l.index);
    w.U16(l.script);
    w.U8(l.block_depth);
    w.U8(l.loop_depth);
  }
  return w.Take();
}

// ---------------------------------------------------------------------------

Result<ErrorTextFile> ParseErrorTexts(std::span<const uint8_t> file) {
  ByteReader r(file);
  ErrorTextFile texts;
  texts.magic = ReadMagic(r);
  const uint32_t count = r.U32();
  for (auto& b : texts.reserved) b = r.U8();
  // 5 is an entry with an empty message: a 4-byte number and its NUL.
  if (r.failed() || !CountFits(r, count, 5)) return Damaged(kErrorTextFileName);
  texts.texts.resize(count);
  for (auto& [number, text] : texts.texts) {
    number = r.I32();
    text = std::string(r.CString());
    if (r.failed()) return Damaged(kErrorTextFileName);
  }
  return texts;
}

std::vector<uint8_t> WriteErrorTexts(const ErrorTextFile& texts) {
  ByteWriter w;
  w.Bytes(texts.magic.data(), texts.magic.size());
  w.U32(static_cast<uint32_t>(texts.texts.size()));
  w.Bytes(texts.reserved.data(), texts.reserved.size());
  for (const auto& [number, text] : texts.texts) {
    w.I32(number);
    // Like the command names, messages are cut at an embedded NUL so they read back unchanged.
    w.CString(CName(text));
  }
  return w.Take();
}

// ---------------------------------------------------------------------------

void ScrambleSection(std::span<uint8_t> section, uint32_t key) {
  // Key byte 0 is the top byte: key 0x11223344 XORs a section's bytes with 0x11, 0x22, 0x33 and
  // 0x44 in turn.
  const uint8_t k[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                        static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
  // The index starts at 0 for each span passed, so the key pattern restarts at every section
  // start, in both the reader and the writer.
  for (size_t i = 0; i < section.size(); ++i) section[i] ^= k[i & 3];
}

Result<ScriptSections> DescrambleScriptImage(std::span<uint8_t> image, uint32_t key, std::string_view name) {
  ByteReader r(image);
  // Skips the magic; the header itself is never scrambled, so its fields can be read before
  // descrambling.
  r.Seek(8);
  ScriptSections s;
  s.instruction_count = r.U32();
  // The sizes are widened to 64 bits so the sum at the range check cannot wrap.
  const uint64_t size1 = r.U32();
  const uint64_t size2 = r.U32();
  const uint64_t size3 = r.U32();
  const uint64_t size4 = r.U32();
  // Both a failed header read and an image shorter than the 32-byte header count as damaged.
  if (r.failed() || image.size() < kScriptHeaderSize) return Damaged(name);
  const uint64_t count = s.instruction_count;
  if (size1 != count * kInstructionRecordSize || size4 != count * 4 ||
      kScriptHeaderSize + size1 + size2 + size3 + size4 > image.size())
    return Damaged(name);
  s.instructions = kScriptHeaderSize;
  s.arguments = s.instructions + size1;
  s.expressions = s.arguments + size2;
  s.lines = s.expressions + size3;
  s.expression_bytes = size3;
  // Descrambling happens before the record checks because those read plain bytes. A later Damaged
  // return therefore leaves the image already changed, which is why ParseScriptFile works on a
  // copy.
  ScrambleSection(image.subspan(s.instructions, size1), key);
  ScrambleSection(image.subspan(s.arguments, size2), key);
  ScrambleSection(image.subspan(s.expressions, size3), key);
  ScrambleSection(image.subspan(s.lines, size4), key);
  // Every instruction's argument records must lie in section 2.
  uint64_t records = 0;
  // Byte 1 of an instruction record is its argument count: counts 2, 0 and 5 need 7 × 12 = 84
  // bytes of section 2.
  for (uint64_t i = 0; i < count; ++i) records += image[s.instructions + i * kInstructionRecordSize + 1];
  if (records * kArgumentRecordSize > size2) return Damaged(name);
  // Every expression a record points at must lie in section 3, so that no
  // instruction of a damaged file reads past it when it runs. Records that
  // carry no expression are left alone: the jump targets of the control
  // structures (selector 0) and a jump whose label is already resolved.
  constexpr uint8_t kJumpCommand = 42;
  constexpr uint32_t kResolvedLabel = 0x10000000;
  // Walks the records in the same consecutive order ParseScriptFile uses; the sum check above
  // keeps every record inside section 2.
  size_t at = s.arguments;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* in = image.data() + s.instructions + i * kInstructionRecordSize;
    for (uint8_t k = 0; k < in[1]; ++k, at += kArgumentRecordSize) {
      const uint8_t selector = image[at + 2];
      // Only selectors 1..4 carry an expression; every other selector is skipped.
      if (selector < 1 || selector > 4) continue;
      r.Seek(at + 4);
      const uint32_t length = r.U32();
      const uint32_t offset = r.U32();
      // The first argument of a jump whose length is at or above kResolvedLabel holds a label, so
      // its offset is not tested.
      if (in[0] == kJumpCommand && k == 0 && length >= kResolvedLabel) continue;
      // Testing offset first and then length > size3 - offset cannot wrap: with size3 = 100 and
      // offset 90, length 10 passes and 11 fails.
      if (offset > size3 || length > size3 - offset) return Damaged(name);
    }
  }
  return s;
}

Result<ScriptFile> ParseScriptFile(std::span<const uint8_t> file, uint32_t key, std::string_view name) {
  // DescrambleScriptImage works in place, while the input span is const.
  std::vector<uint8_t> image(file.begin(), file.end());
  auto sections = DescrambleScriptImage(image, key, name);
  if (!sections) return sections.error();
  const ScriptSections& s = *sections;
  ScriptFile script;
  std::copy_n(image.begin(), 8, script.magic.begin());
  // The magic (bytes 0..7) and the reserved bytes (28..31) come from the header, which is not
  // scrambled.
  std::copy_n(image.begin() + 28, 4, script.reserved.begin());
  ByteReader r(image);
  script.instructions.resize(s.instruction_count);
  // An instruction's argument records begin where the previous instruction's ended, since section
  // 2 has no per-instruction offsets.
  size_t next_record = s.arguments;
  for (uint32_t i = 0; i < s.instruction_count; ++i) {
    auto& in = script.instructions[i];
    r.Seek(s.instructions + i * kInstructionRecordSize);
    in.command = r.U8();
    const uint8_t args = r.U8();
    in.word = r.U16();
    // The line number is read from section 4 at the same instruction index.
    r.Seek(s.lines + i * 4);
    in.line = r.U32();
    r.Seek(next_record);
    in.args.resize(args);
    for (auto& a : in.args) {
      a.id = r.U8();
      a.unused = r.U8();
      a.selector = r.U8();
      a.op = r.U8();
      a.length = r.U32();
      a.offset = r.U32();
    }
    next_record = r.pos();
  }
  // A single failure test is enough here, because DescrambleScriptImage has already bounded every
  // section and record.
  if (r.failed()) return Damaged(name);
  script.expressions.assign(image.begin() + static_cast<ptrdiff_t>(s.expressions),
                            image.begin() + static_cast<ptrdiff_t>(s.expressions + s.expression_bytes));
  return script;
}

std::vector<uint8_t> WriteScriptFile(const ScriptFile& script, uint32_t key) {
  const size_t count = script.instructions.size();
  size_t records = 0;
  // Uses the same 255 clamp as the argument loop below, so section 2's size in the header equals
  // the bytes written.
  for (const auto& in : script.instructions) records += std::min<size_t>(in.args.size(), 255);
  ByteWriter w;
  w.Bytes(script.magic.data(), script.magic.size());
  w.U32(static_cast<uint32_t>(count));
  w.U32(static_cast<uint32_t>(count * kInstructionRecordSize));
  w.U32(static_cast<uint32_t>(records * kArgumentRecordSize));
  w.U32(static_cast<uint32_t>(script.expressions.size()));
  w.U32(static_cast<uint32_t>(count * 4));
  // The reserved bytes land at offset 28, after the magic and five u32 fields.
  w.Bytes(script.reserved.data(), script.reserved.size());
  for (const auto& in : script.instructions) {
    w.U8(in.command);
    w.U8(static_cast<uint8_t>(std::min<size_t>(in.args.size(), 255)));
    w.U16(in.word);
  }
  for (const auto& in : script.instructions) {
    const size_t args = std::min<size_t>(in.args.size(), 255);
    for (size_t k = 0; k < args; ++k) {
      const auto& a = in.args[k];
      w.U8(a.id);
      w.U8(a.unused);
      w.U8(a.selector);
      w.U8(a.op);
      w.U32(a.length);
      w.U32(a.offset);
    }
  }
  w.Bytes(script.expressions.data(), script.expressions.size());
  for (const auto& in : script.instructions) w.U32(in.line);
  std::vector<uint8_t> image = w.Take();
  std::span<uint8_t> all(image);
  size_t at = kScriptHeaderSize;
  // The sections are scrambled in the order and with the sizes given in the header, each with its
  // own key phase, which is what DescrambleScriptImage undoes.
  for (size_t size : {count * kInstructionRecordSize, records * kArgumentRecordSize, script.expressions.size(),
                      count * 4}) {
    ScrambleSection(all.subspan(at, size), key);
    at += size;
  }
  return image;
}

}  // namespace kr::vm
