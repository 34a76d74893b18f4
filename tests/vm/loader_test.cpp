// Loading the compiled script: files written byte by byte (not through the
// writers), damaged files, lazy loading of script files, script-local
// definitions and the label lookup.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/hash.h"
#include "tests/vm/vm_harness.h"

namespace kr::vm::test {
namespace {

// P16 and P32 write the low half first, so every value lands little-endian: P32(b, 0x10000000)
// appends 00 00 00 10.
void P8(Bytes& b, uint8_t v) { b.push_back(v); }
void P16(Bytes& b, uint16_t v) {
  P8(b, static_cast<uint8_t>(v));
  P8(b, static_cast<uint8_t>(v >> 8));
}
void P32(Bytes& b, uint32_t v) {
  P16(b, static_cast<uint16_t>(v));
  P16(b, static_cast<uint16_t>(v >> 16));
}
// PText writes the characters with no terminator, and PCString then adds one zero byte, so "ms"
// takes three bytes.
void PText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void PCString(Bytes& b, const std::string& s) {
  PText(b, s);
  P8(b, 0);
}

// Every start-up file and one script file, byte by byte. The script:
//   0: v1000 = v1000 + 1      (assignment, two records)
//   1: wait 1 frame           (command 104, frames)
//   2: jump "SYSTEM_START"    (command 42)
std::map<std::string, Bytes> HandWrittenGame() {
  // Each reference taken through operator[] creates that file's entry, and the later writes grow
  // its vector in place. std::map keeps element references valid when other keys are inserted.
  std::map<std::string, Bytes> f;
  Bytes& kre = f[kErrorTextFileName];
  PText(kre, "--KRE---");
  P32(kre, 1);
  P32(kre, 0);
  P32(kre, 108010);
  PCString(kre, "undefined variable %d");

  Bytes& krc = f[kCommandListFileName];
  PText(krc, "--KRC---");
  P32(krc, 121);
  P32(krc, 0);
  // Every code gets a name "c0" through "c120". Code 104 writes two entries ("frames" and "ms")
  // and code 42 writes one ("label"), each name followed by its own bytes. Every other code writes
  // a single zero.
  for (int code = 0; code < 121; ++code) {
    PCString(krc, "c" + std::to_string(code));
    if (code == 104) {
      P8(krc, 2);
      PCString(krc, "frames");
      P8(krc, 0);
      P8(krc, 0);
      PCString(krc, "ms");
      P8(krc, 0);
      P8(krc, 0);
    } else if (code == 42) {
      P8(krc, 1);
      PCString(krc, "label");
      P8(krc, 1);
      P8(krc, 0);
    } else {
      P8(krc, 0);
    }
  }
  for (int e = 0; e < 37; ++e) PCString(krc, "errno");
  // The 256-byte table here runs 0 through 255 in order.
  for (int k = 0; k < 256; ++k) P8(krc, static_cast<uint8_t>(k));

  Bytes& krt = f[kVariableTableFileName];
  PText(krt, "KRT!");
  P32(krt, 555);
  P32(krt, 1000);
  P32(krt, 3);

  Bytes& list = f[kScriptListFileName];
  PText(list, "--LIST--");
  P32(list, 1);
  P32(list, 0);
  // The length 8 matches the eight characters of "main.txt". The 16 filler bytes come before the 5
  // that the first test reads back through ScriptValue(0).
  P32(list, 8);
  PText(list, "main.txt");
  for (int i = 0; i < 16; ++i) P8(list, 0xEE);
  P32(list, 5);

  // Defines v1000 with the starting value 41, written as two u32 halves with the low half first.
  // Three frames of increments then give the 44 checked by the first test.
  Bytes& krv = f[kVariableDefinitionsFileName];
  PText(krv, "--KRV---");
  P16(krv, 1);
  P8(krv, 1);      // global
  P8(krv, 0);      // class
  P16(krv, 0);     // script
  P16(krv, 1000);  // variable
  P8(krv, 1);      // integer
  P8(krv, 1);      // one dimension
  P32(krv, 1);
  P32(krv, 41);  // i64 41
  P32(krv, 0);

  Bytes& krl = f[kLabelFileName];
  const std::string name = "SYSTEM_START";
  const uint32_t hash = MurmurHash2(name);
  PText(krl, "--KRL---");
  P32(krl, 1);
  // Buckets up to the top byte of the hash hold 0 and later ones hold 1, the single label's count.
  // The name's length byte therefore sits at 8 + 4 + 256 * 4 = 1036, the offset the "no
  // SYSTEM_START" case uses.
  for (uint32_t b = 0; b < 256; ++b) P32(krl, b <= (hash >> 24) ? 0 : 1);
  P8(krl, static_cast<uint8_t>(name.size()));
  PText(krl, name);
  P32(krl, hash);
  P32(krl, 0);
  P16(krl, 0);
  P8(krl, 0);
  P8(krl, 0);

  // Script file: sections, then scrambled with the key bytes.
  Bytes ex;
  PText(ex, std::string("H\x03\x00\x00\xE8\x03", 6));                                     // 0: v1000 (6 bytes)
  PText(ex, std::string("H\x03\x00\x00\xE8\x03" "B\x01\x00\x01" "+\x00\x00", 13));        // 6: v1000 + 1 (13)
  PText(ex, std::string("B\x01\x00\x01", 4));                                             // 19: 1 (4)
  PText(ex, std::string("M\x0E\x00\"SYSTEM_START\"", 17));                                  // 23: (17)
  // Holds three 4-byte entries, one per instruction, matching the count 3 in the header and the
  // three line numbers.
  Bytes in = {53, 2, 0, 0, 104, 1, 0, 0, 42, 1, 0, 0};
  Bytes args;
  // Each argument record is 12 bytes: id, a zero, selector, a zero, then the length and offset of
  // its bytes in `ex`. The four records below cover 0+6, 6+13, 19+4 and 23+17, so all 40 bytes are
  // used with no gap.
  auto record = [&](uint8_t id, uint8_t selector, uint32_t length, uint32_t offset) {
    P8(args, id);
    P8(args, 0);
    P8(args, selector);
    P8(args, 0);
    P32(args, length);
    P32(args, offset);
  };
  record(0, 1, 6, 0);
  record(1, 1, 13, 6);
  record(0, 1, 4, 19);
  record(0, 3, 17, 23);
  Bytes lines;
  for (uint32_t l : {10u, 11u, 12u}) P32(lines, l);
  const uint32_t key = kTestKey;
  // The key is split most significant byte first. Because i restarts at zero for each section,
  // every section is XORed from k[0].
  const uint8_t k[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                        static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
  Bytes& script = f[ScriptFileName(0)];
  PText(script, "--KRT---");
  // The header holds the instruction count, the four section sizes in the same order the sections
  // are written (12, 48, 40, 12), then a zero word.
  P32(script, 3);
  for (const Bytes* s : {&in, &args, &ex, &lines}) P32(script, static_cast<uint32_t>(s->size()));
  P32(script, 0);
  for (const Bytes* s : {&in, &args, &ex, &lines})
    for (size_t i = 0; i < s->size(); ++i) P8(script, (*s)[i] ^ k[i % 4]);
  return f;
}

TEST(Loader, HandWrittenFilesLoadAndRun) {
  Harness h;
  // On failure the message shows the first diagnostic line, if any.
  ASSERT_TRUE(h.LoadFiles(HandWrittenGame())) << (h.lines.empty() ? "" : h.lines[0]);
  h.Frame(3);
  EXPECT_TRUE(h.lines.empty()) << h.lines[0];
  EXPECT_EQ(h.Int(1000), 44);
  EXPECT_EQ(h.vm->ScriptName(0), "main.txt");
  EXPECT_EQ(h.vm->ScriptValue(0), 5u);
  EXPECT_EQ(h.vm->reported_count(), 3u);
  // The line table gives instruction 1 the second entry, 11.
  EXPECT_EQ(h.vm->LineOf(h.tree.Find("SYSTEM")->payload.image, 1), 11u);
  // The jump was resolved when the file was loaded.
  const ScriptImage* image = h.tree.Find("SYSTEM")->payload.image;
  EXPECT_EQ(RecordU32(image->code[2].args + 4), 0x10000000u);
}

TEST(Loader, DamagedStartupFilesStopWithTheirErrors) {
  struct Case {
    const char* what;
    std::string file;
    std::function<void(Bytes&)> damage;
    int32_t error;
  } cases[] = {
      {"kre truncated", kErrorTextFileName, [](Bytes& b) { b.resize(b.size() - 3); }, 104010},
      {"krc truncated", kCommandListFileName, [](Bytes& b) { b.resize(b.size() - 1); }, 104010},
      {"krc huge count", kCommandListFileName, [](Bytes& b) { b[11] = 0x40; }, 104010},
      {"krt format", kVariableTableFileName, [](Bytes& b) { b[4] = 0x2A; }, 105000},
      {"krt_list number", kScriptListFileName, [](Bytes& b) { b[12] = 1; }, 901030},
      {"krv truncated", kVariableDefinitionsFileName, [](Bytes& b) { b.resize(b.size() - 1); }, 104010},
      {"krv beyond the table", kVariableDefinitionsFileName, [](Bytes& b) { b[14] = 0xE9; }, 900070},
      {"krv unknown type", kVariableDefinitionsFileName, [](Bytes& b) { b[16] = 7; }, 104010},
      {"krl truncated", kLabelFileName, [](Bytes& b) { b.resize(b.size() - 1); }, 104010},
      {"krl bucket", kLabelFileName, [](Bytes& b) { b[16] = 9; }, 104010},
      {"krt missing", kVariableTableFileName, nullptr, 104060},
      {"krl missing", kLabelFileName, nullptr, 104060},
      {"script damaged", ScriptFileName(0), [](Bytes& b) { b[12] = 99; }, 104010},
      {"script missing", ScriptFileName(0), nullptr, 104060},
      {"no SYSTEM_START", kLabelFileName, [](Bytes& b) { b[1036 + 1] = 'X'; }, 108180},
  };
  // The offsets follow the layouts above. Byte 11 is the top byte of the command count, making it
  // 0x40000079. Byte 4 turns the 555 into 554. Byte 14 turns v1000 into v1001. Byte 16 is the type
  // byte. In the script header, byte 12 is the first section size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto files = HandWrittenGame();
    if (c.damage) {
      c.damage(files[c.file]);
    } else {
      files.erase(c.file);
    }
    Harness h;
    EXPECT_FALSE(h.LoadFiles(files));
    ASSERT_FALSE(h.lines.empty());
    EXPECT_EQ(h.ErrorNumbers().back(), c.error) << h.lines.back();
    // Only truncation and missing-file errors are checked for naming the file in their message.
    if (c.error == 104010 || c.error == 104060) {
      EXPECT_NE(h.lines.back().find(c.file), std::string::npos) << h.lines.back();
    }
  }
}

TEST(Loader, ScriptFilesLoadOnFirstUseOnceWithTheirLocalDefinitions) {
  TestGame g;
  g.definitions = {IntVar(1000), IntVar(1001)};
  // This variable starts at 7 and belongs to script 1 only, so it is applied when that file is
  // first loaded.
  VariableDefinition local = IntVar(1002, {1}, 7);
  local.scope = kScopeScript;
  local.script = 1;
  g.definitions.push_back(local);
  ScriptBuilder& main = g.Script(0);
  main.Label("SYSTEM_START");
  main.Assign(Var(1001), Var(1002));  // before file 1 is loaded: not defined yet
  main.Label("LOOP");
  main.Emit(43, {A(0, Str("ONE"), 3)});
  main.WaitFrames(1);
  main.Jump("LOOP");
  ScriptBuilder& one = g.Script(1);
  one.Label("ONE");
  one.Assign(Var(1000), Var(1000) + Int(1) + Op('+'));
  one.Assign(Var(1002), Var(1002) + Int(100) + Op('+'));
  one.Emit(79);
  Harness h;
  ASSERT_TRUE(h.Load(g));
  h.Frame();
  // 1001 stays 0 because v1002 was read before file 1 loaded. 1002 is 7 + 100 once the call loads
  // the file.
  EXPECT_EQ(h.Int(1001), 0);
  EXPECT_EQ(h.Int(1002), 107);
  // The file is never read again: without it in the game the calls still run,
  // and the local definition is not applied again.
  auto files = g.Files();
  files.erase(ScriptFileName(1));
  std::vector<resources::MemoryFile> memory;
  for (auto& [name, bytes] : files) memory.push_back({name, bytes});
  h.files.SetCompilerMemoryFiles(memory);
  h.Frame(2);
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1000), 3);
  EXPECT_EQ(h.Int(1002), 307);
}

TEST(Loader, ScriptFileWithoutInstructionsLoads) {
  TestGame g;
  g.Script(0).Label("SYSTEM_START");
  g.Script(0).Stop();
  g.Script(1);  // no instructions
  Harness h;
  ASSERT_TRUE(h.Load(g));
  const ScriptImage* image = h.vm->LoadScript(1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->count, 0);
  // A second load returns the same image, so the first result is kept.
  EXPECT_EQ(h.vm->LoadScript(1), image);
}

// Two names whose hashes share a top byte.
std::pair<std::string, std::string> SameBucketNames() {
  std::map<uint32_t, std::string> first;
  // There are only 256 top bytes, so two of the first 257 names must share one and the loop ends
  // by then.
  for (int i = 0;; ++i) {
    std::string name = "L" + std::to_string(i);
    const uint32_t top = LabelHash(name) >> 24;
    auto it = first.find(top);
    if (it != first.end()) return {it->second, name};
    first[top] = name;
  }
}

TEST(Labels, LookupScansPastItsBucket) {
  auto [a, b] = SameBucketNames();
  // The label indices 1, 2 and 3 let each lookup be checked by the entry it lands on.
  LabelFile file = BuildLabelFile({{a, 0, 1, 0, 0, 0}, {b, 0, 2, 0, 0, 0}, {"OTHER", 0, 3, 0, 0, 0}});
  LabelTable table;
  table.Assign(file);
  // Both labels of the shared bucket are found, the second after the first.
  EXPECT_EQ(table[static_cast<size_t>(table.Find(a))].index, 1u);
  EXPECT_EQ(table[static_cast<size_t>(table.Find(b))].index, 2u);
  EXPECT_EQ(table.Find("missing"), -1);
  // A bucket that points before its labels still finds them: the scan does
  // not stop at the end of a bucket.
  LabelFile early = file;
  // All buckets at zero make every scan start at the first label.
  early.buckets.fill(0);
  table.Assign(early);
  EXPECT_EQ(table[static_cast<size_t>(table.Find("OTHER"))].index, 3u);
  // One that points past them does not.
  LabelFile late = file;
  // With three labels, a bucket value of 3 starts the scan at the end.
  late.buckets[LabelHash("OTHER") >> 24] = 3;
  table.Assign(late);
  EXPECT_EQ(table.Find("OTHER"), -1);
}

}  // namespace
}  // namespace kr::vm::test
