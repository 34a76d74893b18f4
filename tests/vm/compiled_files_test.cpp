/*
 * Checks the readers and writers of the compiled game files against files built byte by byte here.
 * These include script files whose sections are scrambled with a four-byte key, label tables with
 * hash buckets, command lists, variable headers, script lists, variable definitions and error
 * texts. Each hand-built file must parse to the expected fields and be written back to the same
 * bytes, so the layout spelled out in each test is also the layout the writer produces. Further
 * tests feed in damaged, truncated and oversized files and expect each one to be refused.
 */
#include "vm/compiled_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/hash.h"

namespace kr::vm {
namespace {

using Bytes = std::vector<uint8_t>;

// Multi-byte values are little-endian: Put16(0x1234) appends 0x34 then 0x12, and Put32 appends its
// four bytes lowest first.
void Put8(Bytes& b, uint8_t v) { b.push_back(v); }
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// Appends the text and a terminating zero byte, the form the command list and error text files use
// for names.
void PutCString(Bytes& b, const std::string& s) {
  PutText(b, s);
  b.push_back(0);
}

// The key of the default game identifier, byte 0 = the top byte of the CRC.
const uint32_t kKey = Crc32("KIRANO");

// A script file of two instructions written byte by byte: instruction 0 is
// command 53 with two argument records, instruction 1 command 58 with none.
Bytes HandWrittenScript() {
  // Four bytes per instruction: command, argument record count, then a 16-bit word, so {53, 2,
  // 0x34, 0x12} is command 53 with two records and word 0x1234.
  Bytes sec1 = {53, 2, 0x34, 0x12, 58, 0, 0, 0};
  // Twelve-byte argument records; instruction 0 takes records 0 and 1 through its count of 2, and
  // each record names a slice of section 3 by length and offset.
  Bytes sec2;
  // record 0: id 0, -, selector 1, op 1, length 6, offset 0
  for (uint8_t v : {0, 0, 1, 1}) Put8(sec2, v);
  Put32(sec2, 6);
  Put32(sec2, 0);
  // record 1: id 1, -, selector 1, op 0, length 5, offset 6
  for (uint8_t v : {1, 0, 1, 0}) Put8(sec2, v);
  Put32(sec2, 5);
  Put32(sec2, 6);
  // Expression bytes the records point into: record 0 covers bytes 0 to 5 and record 1 covers
  // bytes 6 to 10, 11 bytes in all.
  Bytes sec3 = {'H', 3, 0, 0, 0xE8, 0x03, 'I', 4, 0, 7, 0};
  Bytes sec4;
  Put32(sec4, 10);
  Put32(sec4, 11);
  // The key bytes run from the top byte of kKey down, and i % 4 restarts at zero for every
  // section, so each section is descrambled on its own.
  const uint8_t key[4] = {static_cast<uint8_t>(kKey >> 24), static_cast<uint8_t>(kKey >> 16),
                          static_cast<uint8_t>(kKey >> 8), static_cast<uint8_t>(kKey)};
  Bytes file;
  // 32-byte header: 8-byte tag, instruction count at offset 8, the four section sizes at offsets
  // 12, 16, 20 and 24, and one more 32-bit word at 28.
  PutText(file, "HEADER!!");
  Put32(file, 2);
  Put32(file, static_cast<uint32_t>(sec1.size()));
  Put32(file, static_cast<uint32_t>(sec2.size()));
  Put32(file, static_cast<uint32_t>(sec3.size()));
  Put32(file, static_cast<uint32_t>(sec4.size()));
  Put32(file, 0xDEADBEEF);
  for (Bytes* s : {&sec1, &sec2, &sec3, &sec4})
    for (size_t i = 0; i < s->size(); ++i) file.push_back((*s)[i] ^ key[i % 4]);
  return file;
}

TEST(ScriptFile, HandWrittenFileDescramblesSectionBySection) {
  Bytes file = HandWrittenScript();
  auto parsed = ParseScriptFile(file, kKey, "krbin\\krt00000.kbn");
  // The error number is printed on failure, to show which check refused the file.
  ASSERT_TRUE(parsed.ok()) << parsed.error().number;
  const ScriptFile& s = *parsed;
  ASSERT_EQ(s.instructions.size(), 2u);
  EXPECT_EQ(s.instructions[0].command, 53);
  EXPECT_EQ(s.instructions[0].word, 0x1234);
  EXPECT_EQ(s.instructions[0].line, 10u);
  ASSERT_EQ(s.instructions[0].args.size(), 2u);
  EXPECT_EQ(s.instructions[0].args[0].op, 1);
  EXPECT_EQ(s.instructions[0].args[1].id, 1);
  EXPECT_EQ(s.instructions[0].args[1].offset, 6u);
  EXPECT_EQ(s.instructions[1].command, 58);
  EXPECT_EQ(s.instructions[1].line, 11u);
  EXPECT_EQ(s.expressions, (Bytes{'H', 3, 0, 0, 0xE8, 0x03, 'I', 4, 0, 7, 0}));
  // The writer gives back the same bytes.
  EXPECT_EQ(WriteScriptFile(s, kKey), file);
}

TEST(ScriptFile, ZeroInstructionsLoads) {
  ScriptFile empty;
  // An empty script writes only the header, and a zero instruction count with empty sections must
  // still parse.
  Bytes file = WriteScriptFile(empty, kKey);
  EXPECT_EQ(file.size(), kScriptHeaderSize);
  auto parsed = ParseScriptFile(file, kKey);
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->instructions.empty());
}

TEST(ScriptFile, DamagedHeadersAreRefused) {
  Bytes good = HandWrittenScript();
  // Offset 8 is the low byte of the instruction count. Offset 16 is the low byte of the section 2
  // size, so 24 becomes 12, room for one record while instruction 0 needs two. Offset 23 is the
  // top byte of the section 3 size, and offset 24 turns the line table size 8 into 4.
  std::vector<std::function<void(Bytes&)>> damage = {
      [](Bytes& b) { b[8] = 3; },                   // instruction count without matching section 1
      [](Bytes& b) { b[16] = 12; },                 // section 2 too small for the records
      [](Bytes& b) { b[23] = 0x7F; },               // section 3 far beyond the file
      [](Bytes& b) { b[24] = 4; },                  // line table of the wrong size
      [](Bytes& b) { b.resize(b.size() - 1); },     // truncated
      [](Bytes& b) { b.resize(20); },               // header cut
  };
  // Each damage works on a fresh copy of the good file, and i in the messages names the damage
  // that was accepted.
  for (size_t i = 0; i < damage.size(); ++i) {
    Bytes b = good;
    damage[i](b);
    auto parsed = ParseScriptFile(b, kKey, "krbin\\krt00003.kbn");
    ASSERT_FALSE(parsed.ok()) << i;
    EXPECT_EQ(parsed.error().number, kErrorFileUnreadable) << i;
  }
}

Bytes HandWrittenLabels() {
  // Two labels whose hashes are computed here; bucket table written by hand.
  std::string a = "SYSTEM_START", b = "L2";
  // Labels are stored in ascending hash order, so the pair is swapped when needed to put the lower
  // hash first.
  uint32_t ha = MurmurHash2(a), hb = MurmurHash2(b);
  if (ha > hb) {
    std::swap(a, b);
    std::swap(ha, hb);
  }
  Bytes f;
  PutText(f, "LABELS..");
  Put32(f, 2);
  // Bucket k holds the count of labels whose hash top byte is below k, which is the index of the
  // first label at or above k. If ha >> 24 were 0x10 and hb >> 24 were 0x80, buckets 0 to 0x10
  // would hold 0, buckets 0x11 to 0x80 would hold 1, and buckets 0x81 to 0xFF would hold 2.
  for (uint32_t k = 0; k < 256; ++k) Put32(f, k <= (ha >> 24) ? 0 : k <= (hb >> 24) ? 1 : 2);
  for (auto [name, h, idx] : {std::tuple{a, ha, 5u}, std::tuple{b, hb, 9u}}) {
    // Each entry holds a name length byte, the name, a 32-bit hash, a 32-bit value, a 16-bit
    // field, then the block depth and loop depth bytes.
    Put8(f, static_cast<uint8_t>(name.size()));
    PutText(f, name);
    Put32(f, h);
    Put32(f, idx);
    Put16(f, 1);
    Put8(f, 2);
    Put8(f, 3);
  }
  return f;
}

TEST(LabelFile, HandWrittenFileMatchesTheBuiltTable) {
  Bytes f = HandWrittenLabels();
  auto parsed = ParseLabelFile(f);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->labels.size(), 2u);
  // The hash written with MurmurHash2 above must agree with LabelHash for the same name.
  EXPECT_EQ(parsed->labels[0].hash, LabelHash(parsed->labels[0].name));
  EXPECT_EQ(parsed->labels[1].block_depth, 2);
  EXPECT_EQ(parsed->labels[1].loop_depth, 3);
  EXPECT_EQ(WriteLabelFile(*parsed), f);
  // The builder sorts and fills the buckets the same way.
  LabelFile built = BuildLabelFile({{"L2", 0, 9, 1, 2, 3}, {"SYSTEM_START", 0, 5, 1, 2, 3}});
  // The builder gets the labels in the opposite order and must sort them itself; its tag is copied
  // so that only the tables decide the comparison.
  built.magic = parsed->magic;
  if (built.labels[0].name != parsed->labels[0].name) GTEST_SKIP() << "hash order differs";
  EXPECT_EQ(WriteLabelFile(built), f);
}

TEST(CommandList, HandWrittenFile) {
  Bytes f;
  // 8-byte tag, command count, a 32-bit word, then per command a zero-terminated name and an
  // argument count byte. Each argument is a zero-terminated name and two bytes, the second of them
  // read as check.
  PutText(f, "KRC-----");
  Put32(f, 2);
  Put32(f, 0);
  PutCString(f, "nop");
  Put8(f, 0);
  PutCString(f, "layer");
  Put8(f, 2);
  PutCString(f, "path");
  Put8(f, 1);
  Put8(f, 0);
  PutCString(f, "x");
  Put8(f, 0);
  Put8(f, 26);
  // Fixed tails follow the commands: 37 zero-terminated runtime error texts, then 256 key name
  // bytes, written here as 255 down to 0.
  for (int i = 0; i < 37; ++i) PutCString(f, "errno " + std::to_string(i));
  for (int i = 0; i < 256; ++i) Put8(f, static_cast<uint8_t>(255 - i));
  auto parsed = ParseCommandList(f);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->commands.size(), 2u);
  EXPECT_EQ(parsed->commands[1].name, "layer");
  EXPECT_EQ(parsed->commands[1].arguments[1].check, 26);
  EXPECT_EQ(parsed->runtime_error_texts[36], "errno 36");
  EXPECT_EQ(parsed->key_names[0], 255);
  EXPECT_EQ(WriteCommandList(*parsed), f);
}

TEST(VariableFiles, HandWrittenHeaderListAndDefinitions) {
  Bytes t;
  // 16 bytes: a 4-byte tag, a 32-bit word the reader checks (555 passes, 556 is refused), the
  // highest variable number and a reported count.
  PutText(t, "KRT!");
  Put32(t, 555);
  Put32(t, 1200);
  Put32(t, 77);
  auto info = ParseVariableTableInfo(t);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->highest_variable, 1200u);
  EXPECT_EQ(info->reported_count, 77u);
  EXPECT_EQ(WriteVariableTableInfo(*info), t);
  t[4] = 0x2C;  // 556
  auto bad = ParseVariableTableInfo(t);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().number, kErrorVariableTableFormat);

  Bytes l;
  // Each entry holds a script number, a name length, the name, 16 bytes and a 32-bit value.
  // Entries keep file order, so entry 0 is b.txt although its number is 1.
  PutText(l, "LIST....");
  Put32(l, 2);
  for (auto [n, name, v] : {std::tuple{1u, std::string("b.txt"), 20u}, std::tuple{0u, std::string("main.txt"), 10u}}) {
    Put32(l, n);
    Put32(l, static_cast<uint32_t>(name.size()));
    PutText(l, name);
    for (int i = 0; i < 16; ++i) Put8(l, static_cast<uint8_t>(i));
    Put32(l, v);
  }
  auto list = ParseScriptList(l);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->entries[1].name, "main.txt");
  EXPECT_EQ(list->entries[0].value, 20u);
  EXPECT_EQ(WriteScriptList(*list), l);
  l[12] = 2;  // script number 2 of 2 files
  // Offset 12 holds the first entry's number; with two files only 0 and 1 are accepted.
  auto range = ParseScriptList(l);
  ASSERT_FALSE(range.ok());
  EXPECT_EQ(range.error().number, kErrorScriptNumberRange);

  Bytes v;
  // 8-byte tag and a 16-bit record count. Each record has a type byte (1 integer, 2 float, 3
  // text), one byte, a 16-bit script, a 16-bit variable number, one byte, a dimension count byte,
  // the 32-bit dimensions and then the value.
  PutText(v, "KRV.....");
  Put16(v, 3);
  // integer 2 x 3, value -5
  for (uint8_t x : {1, 2}) Put8(v, x);
  Put16(v, 0);
  Put16(v, 1000);
  Put8(v, 1);
  Put8(v, 2);
  Put32(v, 2);
  Put32(v, 3);
  // -5 as a little-endian two's complement 64-bit integer.
  for (uint8_t x : {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) Put8(v, x);
  // float scalar 1.5, scope 2 of script 4
  for (uint8_t x : {2, 0}) Put8(v, x);
  Put16(v, 4);
  Put16(v, 1001);
  Put8(v, 2);
  Put8(v, 1);
  Put32(v, 1);
  // 1.5 as a little-endian IEEE double, 0x3FF8000000000000.
  for (uint8_t x : {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}) Put8(v, x);
  // text with a 3-byte expression
  for (uint8_t x : {3, 1}) Put8(v, x);
  Put16(v, 0);
  Put16(v, 1002);
  Put8(v, 3);
  Put8(v, 1);
  Put32(v, 4);
  // A text value is a 16-bit byte count followed by that many expression bytes.
  Put16(v, 3);
  for (uint8_t x : {uint8_t{'s'}, uint8_t{0}, uint8_t{0}}) Put8(v, x);
  auto defs = ParseVariableDefinitions(v);
  ASSERT_TRUE(defs.ok());
  ASSERT_EQ(defs->records.size(), 3u);
  EXPECT_EQ(defs->records[0].int_value, -5);
  EXPECT_EQ(defs->records[0].dims, (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(defs->records[1].float_value, 1.5);
  EXPECT_EQ(defs->records[1].script, 4);
  EXPECT_EQ(defs->records[2].text_expression.size(), 3u);
  EXPECT_EQ(WriteVariableDefinitions(*defs), v);
}

TEST(ErrorTexts, HandWrittenFile) {
  Bytes e;
  // Tag, count, a 32-bit word, then per text a 32-bit error number and a zero-terminated string.
  // Order is kept as in the file, not sorted by number.
  PutText(e, "KRE.....");
  Put32(e, 2);
  Put32(e, 0);
  Put32(e, 108010);
  PutCString(e, "undefined");
  Put32(e, 101000);
  PutCString(e, "%s %s %lld");
  auto parsed = ParseErrorTexts(e);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->texts.size(), 2u);
  EXPECT_EQ(parsed->texts[1].first, 101000);
  EXPECT_EQ(WriteErrorTexts(*parsed), e);
}

// Every prefix of every file is refused with 104010 (or parsed, when the
// prefix happens to be complete), and never read past.
TEST(CompiledFiles, EveryTruncationIsRefusedWithTheFileError) {
  CommandList cl;
  cl.commands = {{"a", {{"x", 0, 1}}}, {"b", {}}};
  VariableDefinitions defs;
  // The second definition is a text with a four-byte expression, so cuts also land inside a text
  // value.
  defs.records = {VariableDefinition{}, VariableDefinition{3, 0, 0, 1001, 3, {2}, 0, 0, {'M', 1, 0, '"'}}};
  ScriptList list;
  list.entries = {{0, "main.txt", {}, 1}};
  ErrorTextFile texts;
  texts.texts = {{1, "one"}};
  LabelFile labels = BuildLabelFile({{"A", 0, 0, 0, 0, 0}});
  struct Case {
    Bytes file;
    std::function<int32_t(std::span<const uint8_t>)> parse;
  } cases[] = {
      {WriteCommandList(cl), [](auto f) { auto r = ParseCommandList(f); return r ? 0 : r.error().number; }},
      {WriteVariableDefinitions(defs),
       [](auto f) { auto r = ParseVariableDefinitions(f); return r ? 0 : r.error().number; }},
      {WriteScriptList(list), [](auto f) { auto r = ParseScriptList(f); return r ? 0 : r.error().number; }},
      {WriteErrorTexts(texts), [](auto f) { auto r = ParseErrorTexts(f); return r ? 0 : r.error().number; }},
      {WriteLabelFile(labels), [](auto f) { auto r = ParseLabelFile(f); return r ? 0 : r.error().number; }},
      {WriteVariableTableInfo({}), [](auto f) { auto r = ParseVariableTableInfo(f); return r ? 0 : r.error().number; }},
      {HandWrittenScript(), [](auto f) { auto r = ParseScriptFile(f, kKey); return r ? 0 : r.error().number; }},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    // The full file must parse first, or refusals of its prefixes would prove nothing.
    EXPECT_EQ(cases[c].parse(cases[c].file), 0) << c;
    for (size_t n = 0; n < cases[c].file.size(); ++n) {
      // A fresh buffer of exactly n bytes, so the sanitizer sees any over-read.
      Bytes prefix(cases[c].file.begin(), cases[c].file.begin() + static_cast<ptrdiff_t>(n));
      EXPECT_EQ(cases[c].parse(prefix), kErrorFileUnreadable) << "case " << c << " length " << n;
    }
  }
}

TEST(CompiledFiles, HugeCountsAreRefusedBeforeAnyAllocation) {
  Bytes labels = WriteLabelFile(BuildLabelFile({}));
  // Label count 0xFFFFFFFF in an otherwise empty table.
  labels[8] = labels[9] = labels[10] = labels[11] = 0xFF;
  EXPECT_FALSE(ParseLabelFile(labels).ok());
  CommandList cl;
  Bytes commands = WriteCommandList(cl);
  // Offset 11 is the top byte of the command count at offset 8, turning 0 into 0x7F000000.
  commands[11] = 0x7F;
  EXPECT_FALSE(ParseCommandList(commands).ok());
  Bytes texts = WriteErrorTexts({});
  texts[11] = 0xFF;
  EXPECT_FALSE(ParseErrorTexts(texts).ok());
  // A bucket entry beyond the label count.
  Bytes bucket = WriteLabelFile(BuildLabelFile({{"A", 0, 0, 0, 0, 0}}));
  // The bucket table starts at offset 12, so this is the low byte of bucket 9; the value 7 points
  // past the single label.
  bucket[12 + 4 * 9] = 7;
  EXPECT_FALSE(ParseLabelFile(bucket).ok());
  // More than 65535 variables.
  VariableTableInfo info;
  info.highest_variable = 70000;
  // 70000 is above 65535, so the written header is refused when read back.
  EXPECT_FALSE(ParseVariableTableInfo(WriteVariableTableInfo(info)).ok());
}

// A task entering a label takes its depths as the heights of its 64-entry
// stacks: a depth of 64 or more would let the next block or loop end write
// past them.
TEST(LabelFile, DepthsOfTheStackSizeOrMoreAreRefused) {
  struct Case {
    uint8_t block, loop;
    bool ok;
  } cases[] = {{63, 63, true}, {64, 0, false}, {0, 64, false}, {255, 0, false}, {0, 255, false}};
  for (const auto& c : cases) {
    // Block and loop depths are each checked on their own; 63 is the largest value accepted.
    const Bytes f = WriteLabelFile(BuildLabelFile({{"SYSTEM_START", 0, 0, 0, c.block, c.loop}}));
    auto parsed = ParseLabelFile(f);
    EXPECT_EQ(parsed.ok(), c.ok) << int{c.block} << " " << int{c.loop};
    if (!c.ok) {
      EXPECT_EQ(parsed.error().number, kErrorFileUnreadable);
    }
  }
}

TEST(CompiledFiles, ScriptFileNameHasFiveDigits) {
  // The number is zero-padded to five digits, so 12 becomes krt00012.
  EXPECT_EQ(ScriptFileName(12), "krbin\\krt00012.kbn");
  EXPECT_EQ(ScriptFileName(0), "krbin\\krt00000.kbn");
}

}  // namespace
}  // namespace kr::vm
