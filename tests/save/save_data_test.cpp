// The save and load commands over a variable store, a layer tree and a disk
// in memory: the bytes a save command writes, layer pictures pixel for pixel,
// damaged and hostile files that must change nothing, and saves that fail.
#include "save/save_command_handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>

#include "base/bytes.h"
#include "graphics/damage.h"
#include "graphics/layer_tree.h"
#include "platform/memory_storage.h"
#include "platform/test_platform.h"
#include "resources/codecs.h"
#include "tests/save/save_test_helpers.h"
#include "vm/machine.h"

namespace kr::save {
namespace {

namespace codecs = resources::codecs;
using Bytes = std::vector<uint8_t>;
using testing::U32At;
using graphics::LayerFind;

// Unsnappies the n stored bytes that start at offset at in a whole file image, so a block's
// payload can be read straight from what the disk holds.
Bytes Unsnappy(const Bytes& image, size_t at, size_t n) { return testing::Unsnappy(std::span(image).subspan(at, n)); }

// SaveData gets this folder, so a file given as "slot" is found on the memory disk as kFolder +
// "/slot.sd".
const std::string kFolder = "/game/save";

// Each test gets one machine, layer tree and memory disk, wired so that numbered errors land in
// lines and message boxes land in dialogs.boxes. The error reporter and the machine share stop, so
// the tests clear it and then read it to see whether a failure ended the run.
struct Fixture {
  platform::RecordingDialogs dialogs;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors{dialogs, stop};
  platform::FixedClock clock;
  vm::Machine m{errors, clock, dialogs, stop};
  graphics::LayerTree tree;
  graphics::LayerSpace space{tree, errors};
  platform::MemoryStorage disk;
  // These are built in the constructor, after the screen exists and once the storage is chosen.
  std::unique_ptr<SaveData> store;
  std::unique_ptr<SaveCommands> data;
  std::vector<std::string> lines;

  // With a storage given, SaveData writes through it while the test still reads the disk behind
  // it; with none, the fixture's own disk is used.
  explicit Fixture(platform::Storage* storage = nullptr) {
    errors.SetLineSink([this](const std::string& l) { lines.push_back(l); });
    m.vars().Reset(1100);
    space.CreateScreen(64, 48);
    store = std::make_unique<SaveData>(&space, storage != nullptr ? *storage : disk, kFolder);
    data = std::make_unique<SaveCommands>(m, *store);
  }

  // The third field is 0 here and 1 in WholeOf. A WholeOf save of 1001 puts both of its texts in
  // one block, while Element(1000) stores a single element.
  vm::VarRef Element(uint32_t n, int64_t e = 0) { return {n, e, 0, 0}; }
  vm::VarRef WholeOf(uint32_t n) { return {n, 0, 1, 0}; }

  // A null file only queues the block among the store's pending blocks. A named file writes the
  // pending blocks together with this one, which leaves pending empty.
  uint8_t SaveVar(std::optional<std::string> file, int64_t block, vm::VarRef ref) {
    SaveRequest r;
    r.file = std::move(file);
    r.block = block;
    r.variable = ref;
    return data->Save(r);
  }
  uint8_t LoadVar(const std::string& file, int64_t block, vm::VarRef ref) {
    LoadRequest r;
    r.file = file;
    r.block = block;
    r.variable = ref;
    return data->Load(r);
  }
  uint8_t LoadLayer(const std::string& file, int64_t block, const std::string& layer) {
    LoadRequest r;
    r.file = file;
    r.block = block;
    r.layer = layer;
    return data->Load(r);
  }
  // rfind at position 0 is a prefix test that includes the colon, so a search for error 12 does
  // not match a line for error 123.
  bool Reported(int number) const {
    for (const auto& l : lines)
      if (l.rfind("error " + std::to_string(number) + ":", 0) == 0) return true;
    return false;
  }
};

// Integer 1000 = 7, text array 1001 = {"a", "bc"}.
void DefineSmall(Fixture& f) {
  // The fourth argument of Define gives the dimensions (none for 1000, one of 2 for 1001) and the
  // fifth the starting values.
  const uint32_t two[] = {2};
  ASSERT_TRUE(f.m.vars().Define(1000, 0, vm::kTypeInteger, {}, {7}).ok());
  ASSERT_TRUE(f.m.vars().Define(1001, 0, vm::kTypeText, two, {}).ok());
  f.m.vars().SetText(1001, 0, "a");
  f.m.vars().SetText(1001, 1, "bc");
}

// The bytes are checked by hand against the documented layout. The header is magic, version 480,
// block count and 1024, which takes 16 bytes. A table of 1024 four-byte offsets follows, with
// entry n at 12 + 4n. So entry 1 sits at 16 and the first block starts at 16 + 4096 = 4112.
TEST(SaveData, TheSaveCommandWritesTheDocumentedBytes) {
  Fixture f;
  DefineSmall(f);
  // Block 2 is queued first, yet block 1 ends up at 4112.
  ASSERT_EQ(f.SaveVar(std::nullopt, 2, f.WholeOf(1001)), vm::kContinue);
  ASSERT_EQ(f.SaveVar("slot", 1, f.Element(1000)), vm::kContinue);
  EXPECT_TRUE(f.store->pending().empty());
  const Bytes file = f.disk.Contents(kFolder + "/slot.sd");
  ASSERT_GE(file.size(), 4112u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "KRSD");
  EXPECT_EQ(U32At(file, 4), 480u);
  EXPECT_EQ(U32At(file, 8), 2u);
  EXPECT_EQ(U32At(file, 12), 1024u);
  ASSERT_EQ(U32At(file, 16), 4112u);  // block 1 first: ascending number
  const uint32_t b2 = U32At(file, 20);
  // A table entry of 0 marks an absent block.
  for (uint32_t n = 3; n <= 1024; ++n) ASSERT_EQ(U32At(file, 12 + 4 * n), 0u);

  // Block 1: kind 0, format 1, variable 1000, the element 7.
  EXPECT_EQ(U32At(file, 4112), 1u);
  EXPECT_EQ(file[4116], 0);
  EXPECT_EQ(file[4117], 1);
  EXPECT_EQ(file[4118] | file[4119] << 8, 1000);
  // Block number at 4112, then kind (4116), format (4117) and the variable in two bytes. The
  // stored size sits at 4120, the uncompressed size at 4124, and the stored bytes start at 4128.
  const uint32_t s1 = U32At(file, 4120);
  EXPECT_EQ(U32At(file, 4124), 20u);
  // This is type 1, 0 dimensions, 8 data bytes, then 7 as a little-endian 64-bit value: 20 bytes.
  EXPECT_EQ(Unsnappy(file, 4128, s1), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
  // Block 2 follows block 1 with no gap.
  EXPECT_EQ(b2, 4128 + s1);
  // Block 2: the whole text array.
  EXPECT_EQ(U32At(file, b2), 2u);
  EXPECT_EQ(file[b2 + 6] | file[b2 + 7] << 8, 1001);
  const uint32_t s2 = U32At(file, b2 + 8);
  // This is type 3, one dimension of 2, N = 11. Each text is a four-byte length and its bytes: 4 +
  // 1 + 4 + 2 = 11.
  EXPECT_EQ(Unsnappy(file, b2 + 16, s2),
            (Bytes{3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 11, 0, 0, 0, 1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c'}));
  // Block 2 is the last block, so the file ends exactly at its stored bytes.
  EXPECT_EQ(file.size(), b2 + 16 + s2);

  // Block 5 later: appended, the old bytes untouched.
  ASSERT_EQ(f.SaveVar("slot", 5, f.Element(1000)), vm::kContinue);
  const Bytes appended = f.disk.Contents(kFolder + "/slot.sd");
  EXPECT_EQ(U32At(appended, 8), 3u);
  // The new entry holds the old file size, so block 5 starts where the old file ended.
  EXPECT_EQ(U32At(appended, 12 + 4 * 5), file.size());
  // Only the header count and the table change; every block byte keeps its offset.
  EXPECT_TRUE(std::equal(file.begin() + 4112, file.end(), appended.begin() + 4112));
  // Block 1 again, now 8: the file is rebuilt with the same count, the new
  // block 1 in its place and block 2 behind it.
  f.m.vars().SetInteger(1000, 0, 8);
  ASSERT_EQ(f.SaveVar("slot", 1, f.Element(1000)), vm::kContinue);
  const Bytes rewritten = f.disk.Contents(kFolder + "/slot.sd");
  EXPECT_EQ(U32At(rewritten, 8), 3u);
  // The rebuilt file keeps block 1 at 4112 and keeps the file order.
  EXPECT_EQ(U32At(rewritten, 16), 4112u);
  EXPECT_EQ(rewritten.size(), appended.size());  // same sizes: 8 compresses as 7 does
  // Payload byte 12 is the low byte of the stored value, now 8.
  EXPECT_EQ(Unsnappy(rewritten, 4128, U32At(rewritten, 4120))[12], 8);
  // Block 2 and the appended block 5 are byte for byte the same at the same offsets.
  EXPECT_TRUE(std::equal(appended.begin() + b2, appended.end(), rewritten.begin() + b2));
}

// Pixels with every byte different enough to show a shifted row.
core::PixelBuffer Pattern(int w, int h, uint32_t seed) {
  core::PixelBuffer b = core::PixelBuffer::Allocate(core::PixelBufferBytes(w, h));
  std::mt19937 rng(seed);
  for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i) b.data()[i] = static_cast<uint8_t>(rng());
  return b;
}

// A helper that returns a value cannot use gtest's ASSERT macros, so a failed node creation is
// only an EXPECT here.
graphics::LayerRecord* AddPicture(Fixture& f, const std::string& path, int64_t priority, int w, int h, uint32_t seed) {
  auto node = f.space.CreateLayerNode(path, false, priority);
  EXPECT_TRUE(node.ok());
  graphics::LayerRecord* r = f.space.CreateLayerRecord(*node);
  graphics::ReplacePicture(*r, Pattern(w, h, seed), w, h);
  return r;
}

TEST(SaveData, ALayerPictureComesBackPixelForPixel) {
  Fixture f;
  AddPicture(f, "W0/low", 1, 4, 4, 1);
  // low (priority 1) and high (6) stand either side of pic (4), so the load can be seen to put pic
  // back between them.
  graphics::LayerRecord* r = AddPicture(f, "W0/pic", 4, 37, 23, 2);
  AddPicture(f, "W0/high", 6, 4, 4, 3);
  // x and has_alpha are set here so the loaded record can be shown not to carry them over.
  r->x = 5;
  r->has_alpha = 1;
  const Bytes saved(r->pixels.data(), r->pixels.data() + 37 * 23 * 4);
  // Another node shares the record; it keeps the old picture.
  auto share = f.space.CreateLayerNode("W0/twin", false, 9);
  f.space.ShareLayerRecord(*share, r);

  SaveRequest s;
  s.file = "pic";
  s.block = 3;
  s.layer = "pic";
  ASSERT_EQ(f.data->Save(s), vm::kContinue);
  // This changes r, which twin shares as well, so the 2 x 2 picture is what twin keeps after the
  // load.
  graphics::ReplacePicture(*r, Pattern(2, 2, 9), 2, 2);

  ASSERT_EQ(f.LoadLayer("pic", 3, "pic"), vm::kContinue);
  graphics::LayerNode* node = f.space.FindLayer("W0/pic", LayerFind::kLayer);
  ASSERT_NE(node, nullptr);
  const graphics::LayerRecord* loaded = graphics::RecordOf(node);
  // The load makes a new record for W0/pic instead of writing into r.
  ASSERT_NE(loaded, r);
  EXPECT_EQ(loaded->width, 37);
  EXPECT_EQ(loaded->height, 23);
  EXPECT_EQ(Bytes(loaded->pixels.data(), loaded->pixels.data() + 37 * 23 * 4), saved);
  EXPECT_EQ(loaded->display_pixels, loaded->pixels.data());
  // Made again: the saved size and pixels, everything else fresh; the same
  // place among its siblings.
  EXPECT_EQ(loaded->x, 0);
  EXPECT_EQ(loaded->has_alpha, 0);
  // The order equals the priority 4 that pic was created with.
  EXPECT_EQ(node->order(), 4);
  std::vector<std::string> order;
  for (const graphics::LayerNode* c : f.space.FindLayer("W0", LayerFind::kSet)->children()) order.push_back(c->name());
  EXPECT_EQ(order, (std::vector<std::string>{"low", "pic", "high", "twin"}));
  EXPECT_EQ(graphics::RecordOf(*share)->width, 2);
  EXPECT_TRUE(f.lines.empty());
}

TEST(SaveData, ALayerSetComesBackAsASet) {
  Fixture f;
  ASSERT_NE(f.space.CreateBlankLayerSet("W0/set", 6, 5, 2), nullptr);
  // The save and load below name this set by "set/", with the trailing slash, while FindLayer
  // reaches it with kSet.
  graphics::LayerRecord* r = graphics::RecordOf(f.space.FindLayer("W0/set", LayerFind::kSet));
  std::memset(r->pixels.data(), 0x42, 6 * 5 * 4);
  SaveRequest s;
  s.file = "set";
  s.block = 1;
  s.layer = "set/";
  ASSERT_EQ(f.data->Save(s), vm::kContinue);
  // Clearing the pixels means the 0x42 bytes can only have come from the load.
  std::memset(r->pixels.data(), 0, 6 * 5 * 4);
  ASSERT_EQ(f.LoadLayer("set", 1, "set/"), vm::kContinue);
  const graphics::LayerRecord* loaded = graphics::RecordOf(f.space.FindLayer("W0/set", LayerFind::kSet));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Bytes(loaded->pixels.data(), loaded->pixels.data() + 120), Bytes(120, 0x42));
  EXPECT_EQ(loaded->damage_present, 1);
}

// --- Damaged and hostile files ---------------------------------------------------

struct Snapshot {
  // This holds variables 1000 to 1009, the layer tree dump, W0/pic's pixels and every memory slot:
  // everything a failed load in these tests could touch.
  std::vector<vm::Variable> vars;
  std::string layers;
  Bytes pixels;
  std::vector<Bytes> slots;
};

// There must be a layer W0/pic, because its record is read without a null check.
Snapshot Take(Fixture& f) {
  Snapshot s;
  for (uint32_t n = 1000; n < 1010; ++n) s.vars.push_back(f.m.vars().At(n));
  s.layers = graphics::DumpLayerTree(f.space.root());
  const graphics::LayerRecord* r = graphics::RecordOf(f.space.FindLayer("W0/pic", LayerFind::kLayer));
  s.pixels.assign(r->pixels.data(), r->pixels.data() + graphics::ImageBytes(*r));
  for (int b = 0; b < kMemorySlots; ++b) s.slots.push_back(f.store->slot(b));
  return s;
}

void ExpectSame(const Snapshot& a, const Snapshot& b) {
  ASSERT_EQ(a.vars.size(), b.vars.size());
  for (size_t i = 0; i < a.vars.size(); ++i) {
    EXPECT_EQ(a.vars[i].type, b.vars[i].type) << "variable " << 1000 + i;
    EXPECT_EQ(a.vars[i].dims, b.vars[i].dims) << "variable " << 1000 + i;
    EXPECT_EQ(a.vars[i].ints, b.vars[i].ints) << "variable " << 1000 + i;
    EXPECT_EQ(a.vars[i].floats, b.vars[i].floats) << "variable " << 1000 + i;
    EXPECT_EQ(a.vars[i].texts, b.vars[i].texts) << "variable " << 1000 + i;
  }
  EXPECT_EQ(a.layers, b.layers);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(a.slots, b.slots);
}

// This hand-builds a picture block body whose size fields can lie. The payload is record size
// 1680, the claimed pixel bytes, a zero record with w at 136 and h at 140, then actual zero bytes,
// deflated at level 9. Before it comes the 12-byte header: two bytes of 1, a zero two-byte field,
// then the stored and uncompressed sizes.
Bytes RawPictureBody(int32_t w, int32_t h, uint32_t pixel_bytes, size_t actual) {
  ByteWriter p;
  p.U32(1680);
  p.U32(pixel_bytes);
  Bytes record(1680, 0);
  std::memcpy(&record[136], &w, 4);
  std::memcpy(&record[140], &h, 4);
  p.Bytes(record.data(), record.size());
  p.Zeros(actual);
  const Bytes raw = p.Take();
  // The output buffer is sized by the compress bound and cut back to the n bytes written.
  Bytes stored(codecs::ZlibCompressBound(raw.size()));
  size_t n = 0;
  codecs::ZlibCompress(raw, stored, &n, 9);
  stored.resize(n);
  ByteWriter body;
  body.U8(1);
  body.U8(1);
  body.U16(0);
  body.U32(static_cast<uint32_t>(n));
  body.U32(static_cast<uint32_t>(raw.size()));
  body.Bytes(stored.data(), n);
  return body.Take();
}

TEST(SaveData, DamagedAndHostileFilesChangeNothing) {
  // A good file written by the commands: 1 an integer element, 2 a whole
  // integer array, 3 a text array, 4 a set of class 1, 5 a picture, 1024
  // the memory slots.
  Fixture f;
  const uint32_t ten[] = {10}, two[] = {2};
  ASSERT_TRUE(f.m.vars().Define(1000, 1, vm::kTypeInteger, {}, {5}).ok());
  ASSERT_TRUE(f.m.vars().Define(1001, 1, vm::kTypeInteger, ten, {3}).ok());
  ASSERT_TRUE(f.m.vars().Define(1002, 0, vm::kTypeText, two, {0, 0, "text"}).ok());
  AddPicture(f, "W0/pic", 2, 8, 8, 4);
  SaveRequest into_slot;  // first: a save into a slot writes every pending block
  into_slot.slot = 3;
  into_slot.block = 1;
  into_slot.variable = f.Element(1000);
  ASSERT_EQ(f.data->Save(into_slot), vm::kContinue);
  // Blocks 1 to 3 are queued without a file.
  f.SaveVar(std::nullopt, 1, f.Element(1000));
  f.SaveVar(std::nullopt, 2, f.WholeOf(1001));
  f.SaveVar(std::nullopt, 3, f.WholeOf(1002));
  SaveRequest set;
  set.block = 4;
  set.set_class = 1;
  set.set_type = kTypeInteger;
  // A request with a set class and type but no variable saves a set as block 4. Its result is not
  // checked here; the count of five pending blocks below is.
  f.data->Save(set);
  SaveRequest pic;
  pic.block = 5;
  pic.layer = "pic";
  f.data->Save(pic);
  ASSERT_EQ(f.store->pending().size(), 5u);
  SaveRequest archive;
  archive.slot = kArchiveSlot;
  archive.file = "good";
  // An archive-slot save with a file writes the five pending blocks into good.sd, with the memory
  // slots as block 1024.
  ASSERT_EQ(f.data->Save(archive), vm::kContinue);
  const Bytes good = f.disk.Contents(kFolder + "/good.sd");
  ASSERT_FALSE(good.empty());
  Result<SaveIndex> index = ReadSaveIndex(good);
  ASSERT_TRUE(index.ok());
  // at(n) is the file offset of block n, taken from the good file's table.
  auto at = [&](uint32_t n) { return index->table[n]; };

  // The values the variables have while the damaged files are loaded.
  f.m.vars().SetInteger(1000, 0, -1);
  f.m.vars().SetInteger(1001, 4, -1);
  f.m.vars().SetText(1002, 1, "changed");

  // A file with one block replaced by hand.
  auto with_block = [&](uint32_t n, const Bytes& body) {
    PendingBlocks p;
    p[n] = body;
    SpanSource source(good);
    Result<std::vector<uint8_t>> merged = MergedSaveImage(source, *index, p);
    return merged.ok() ? *merged : Bytes();
  };
  // This is a text array of 2: the first text is 4097 bytes, the second is empty, and N = 4 + 4097
  // + 4 = 4105.
  std::string long_text(4097, 'x');
  ByteWriter long_payload;
  long_payload.U32(3);
  long_payload.U32(1);
  long_payload.U32(2);
  long_payload.U32(4 + 4097 + 4);
  long_payload.U32(4097);
  long_payload.Text(long_text);
  long_payload.U32(0);
  // A whole scalar integer 1, as members of sets are stored.
  const Bytes kScalarOne = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  ByteWriter big_count;  // an array of 10 claiming 40,000,001 bytes
  big_count.U32(1);
  big_count.U32(1);
  big_count.U32(10);
  big_count.U32(40000001);
  // Only 80 data bytes follow, so the size claim is refused before the data is compared.
  big_count.Zeros(80);

  // Each case gives a file, the block to load, which target receives it, and either a numbered
  // error or the start of a message box.
  struct Case {
    const char* what;
    std::function<Bytes()> file;
    uint32_t block;
    enum { kVariable, kWhole, kText, kLayer, kSet } target;
    int32_t error;            // a numbered error, or 0
    const char* box = nullptr;  // or the start of a message box
  } cases[] = {
      {"wrong magic", [&] { Bytes b = good; b[1] = 'X'; return b; }, 1, Case::kVariable, kErrorBadMagic},
      {"wrong version", [&] { Bytes b = good; b[4] = 0; return b; }, 1, Case::kVariable, kErrorBadVersion},
      {"empty file", [&] { return Bytes(); }, 1, Case::kVariable, kErrorBadMagic},
      {"table past the end", [&] { Bytes b = good; b[16 + 3] = 0x70; return b; }, 1, Case::kVariable, kErrorBadMagic},
      {"overlapping blocks", [&] { Bytes b = good; ++b[at(1) + 8]; return b; }, 2, Case::kWhole, kErrorBadMagic},
      {"block number 5000", [&] { Bytes b = good; b[at(2)] = 0x88; b[at(2) + 1] = 0x13; return b; }, 1,
       Case::kVariable, 0, "( DNO = 5000 )"},
      {"stored size beyond the file", [&] { Bytes b = good; b[at(5) + 11] = 0x7F; return b; }, 5, Case::kLayer,
       kErrorBadMagic},
      {"uncompressed size that lies", [&] { Bytes b = good; ++b[at(2) + 12]; return b; }, 2, Case::kWhole, 0,
       "Snp Uncompress Error."},
      {"picture size that lies", [&] { Bytes b = good; ++b[at(5) + 13]; return b; }, 5, Case::kLayer, 0,
       "Uncompress Error."},
      {"snappy data cut short", [&] { Bytes b = good; --b[at(2) + 8]; return b; }, 2, Case::kWhole, 0,
       "Snp Uncompress Error."},
      {"text over 4096 bytes", [&] { return with_block(3, testing::HandBody(1002, long_payload.data())); }, 3,
       Case::kText, 0, "\x81\xa6"},
      {"data size over 40,000,000", [&] { return with_block(2, testing::HandBody(1001, big_count.data())); }, 2,
       Case::kWhole, kErrorDataTooLarge},
      {"picture of absurd size", [&] { return with_block(5, RawPictureBody(8192, 0x7FFFFFFF, 64, 64)); }, 5,
       Case::kLayer, kErrorLayerRecord},
      {"picture 8193 wide", [&] { return with_block(5, RawPictureBody(8193, 1, 8193 * 4, 8193 * 4)); }, 5,
       Case::kLayer, 100010},
      {"set member naming no variable", [&] {
         // Variable 60000 is never defined by the fixture.
         std::vector<Bytes> members = {testing::HandBody(1000, kScalarOne), testing::HandBody(60000, kScalarOne)};
         return with_block(4, BlockEncoder::VariableSetBlock(members));
       }, 4, Case::kSet, kErrorDamaged},
      {"set whose second member is damaged", [&] {
         // The second member claims one dimension of 10 but carries only 8 data bytes.
         std::vector<Bytes> members = {
             testing::HandBody(1000, kScalarOne),
             testing::HandBody(1001, Bytes{1, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})};
         return with_block(4, BlockEncoder::VariableSetBlock(members));
       }, 4, Case::kSet, kErrorDamaged},
      {"block 1024 that is no archive", [&] { return with_block(1024, testing::HandBody(1000, kScalarOne)); }, 1024,
       Case::kVariable, 0, "Load Error."},
      {"archive slot that does not inflate", [&] {
         Bytes b = good;
         // The offset adds 4 for the block number and 12 for the header to reach the archive
         // entries. Then 24 for the empty entries of slots 0 to 2 (8 bytes each, no data), 8 for
         // slot 3's two lengths, and 2 into slot 3's data.
         b[at(1024) + 4 + 12 + 8 * 3 + 8 + 2] ^= 0xFF;  // inside slot 3's deflated bytes
         return b;
       }, 1024, Case::kVariable, 0, "Uncompress Status Error 4."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is compared against the state just before it.
    const Snapshot before = Take(f);
    f.disk.Put(kFolder + "/bad.sd", c.file());
    f.lines.clear();
    f.dialogs.boxes.clear();
    // stop is cleared per case so the stop check below concerns this case alone.
    f.stop = 0;
    uint8_t result = 0;
    switch (c.target) {
      case Case::kVariable:
        result = f.LoadVar("bad", c.block, f.Element(1000));
        break;
      case Case::kWhole:
        result = f.LoadVar("bad", c.block, f.WholeOf(1001));
        break;
      case Case::kText:
        result = f.LoadVar("bad", c.block, f.WholeOf(1002));
        break;
      case Case::kLayer:
        result = f.LoadLayer("bad", c.block, "pic");
        break;
      // A set load names no variable or layer; the block's members name their variables.
      case Case::kSet: {
        LoadRequest r;
        r.file = "bad";
        r.block = c.block;
        result = f.data->Load(r);
        break;
      }
    }
    EXPECT_EQ(result, vm::kYieldError);
    if (c.error != 0) {
      EXPECT_TRUE(f.Reported(c.error)) << (f.lines.empty() ? "nothing reported" : f.lines.front());
    } else {
      ASSERT_FALSE(f.dialogs.boxes.empty());
      EXPECT_EQ(f.dialogs.boxes.back().text.rfind(c.box, 0), 0u) << f.dialogs.boxes.back().text;
      EXPECT_TRUE(f.lines.empty());
      EXPECT_EQ(f.stop.load(), 0) << "a message box does not end the run";
    }
    // Besides the error, nothing in the snapshot may have changed.
    ExpectSame(before, Take(f));
  }

  // The good file loads everything back.
  f.stop = 0;
  f.lines.clear();
  EXPECT_EQ(f.LoadVar("good", 1, f.Element(1000)), vm::kContinue);
  EXPECT_EQ(f.m.vars().Integer(1000, 0), 5);
  EXPECT_EQ(f.LoadVar("good", 3, f.WholeOf(1002)), vm::kContinue);
  EXPECT_EQ(*f.m.vars().Text(1002, 1), "text");
  LoadRequest set_load;
  set_load.file = "good";
  set_load.block = 4;
  // Loading the set yields kYield where the single loads continue.
  EXPECT_EQ(f.data->Load(set_load), vm::kYield);
  // Element 4, set to -1 above, is 3 again, so the set block held variable 1001.
  EXPECT_EQ(f.m.vars().Integer(1001, 4), 3);
  EXPECT_TRUE(f.lines.empty()) << f.lines.front();
}

TEST(SaveData, AFailedSaveShowsWhyAndKeepsTheOldFile) {
  platform::MemoryStorage disk;
  // Writes pass through faulty to disk, and disk is read directly to see what actually landed.
  platform::FaultyStorage faulty(disk);
  Fixture f(&faulty);
  DefineSmall(f);
  ASSERT_EQ(f.SaveVar("keep", 1, f.Element(1000)), vm::kContinue);
  const Bytes old = disk.Contents(kFolder + "/keep.sd");
  // The next write fails with ENOSPC.
  faulty.FailNext("write", ENOSPC);
  f.m.vars().SetInteger(1000, 0, 99);
  EXPECT_EQ(f.SaveVar("keep", 2, f.Element(1000)), vm::kYieldError);
  // The failed save ends with a remove as the last operation logged.
  EXPECT_EQ(faulty.log().back(), "remove");
  ASSERT_EQ(f.dialogs.boxes.size(), 1u);
  // The box carries the standard system text for ENOSPC.
  EXPECT_EQ(f.dialogs.boxes[0].text, "No space left on device");
  EXPECT_EQ(f.stop.load(), 0);
  // Pending blocks are dropped on failure too.
  EXPECT_TRUE(f.store->pending().empty());
  EXPECT_EQ(disk.Contents(kFolder + "/keep.sd"), old);
}

// A save into a file that is not an intact save image stops before anything
// is written: the file stays byte for byte, no temporary is left beside it,
// the pending blocks are gone and the variables are as they were.
TEST(SaveData, ASaveIntoADamagedFileLeavesItAsItWas) {
  Fixture f;
  DefineSmall(f);
  AddPicture(f, "W0/pic", 2, 8, 8, 4);
  ASSERT_EQ(f.SaveVar("good", 1, f.Element(1000)), vm::kContinue);
  const Bytes good = f.disk.Contents(kFolder + "/good.sd");
  // This is block 1's table entry, which the block-number case uses to reach the block itself.
  const uint32_t block1 = U32At(good, 16);  // table entry of block 1
  ASSERT_GE(block1, 4112u);

  struct Case {
    const char* what;
    Bytes file;
    int32_t error;              // a numbered error, or 0
    const char* box = nullptr;  // or the start of a message box
  } cases[] = {
      {"a text file", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, kErrorBadMagic},
      {"version 479", [&] { Bytes b = good; b[4] = 0xDF; return b; }(), kErrorBadVersion},
      {"table entry past the end", [&] { Bytes b = good; b[16 + 3] = 0x70; return b; }(), kErrorBadMagic},
      {"block number 5000", [&] { Bytes b = good; b[block1] = 0x88; b[block1 + 1] = 0x13; return b; }(), 0,
       "( DNO = 5000 )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.disk.Put(kFolder + "/bad.sd", c.file);
    f.lines.clear();
    f.dialogs.boxes.clear();
    f.stop = 0;
    // Each round starts from 8, so every snapshot sees the same value.
    f.m.vars().SetInteger(1000, 0, 8);
    const Snapshot before = Take(f);
    // Blocks 1 (in every damaged file but the text file) and 2 (new) pending.
    ASSERT_EQ(f.SaveVar(std::nullopt, 1, f.Element(1000)), vm::kContinue);
    EXPECT_EQ(f.SaveVar("bad", 2, f.Element(1000)), vm::kYieldError);
    if (c.error != 0) {
      EXPECT_TRUE(f.Reported(c.error)) << (f.lines.empty() ? "nothing reported" : f.lines.front());
    } else {
      ASSERT_FALSE(f.dialogs.boxes.empty());
      EXPECT_EQ(f.dialogs.boxes.back().text.rfind(c.box, 0), 0u) << f.dialogs.boxes.back().text;
    }
    // The damaged file must be unchanged byte for byte.
    EXPECT_EQ(f.disk.Contents(kFolder + "/bad.sd"), c.file);
    std::vector<std::string> names;
    // Only the two save files may remain, so no temporary was left.
    ASSERT_EQ(f.disk.ListFolder(kFolder, &names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bad.sd", "good.sd"}));
    EXPECT_TRUE(f.store->pending().empty());
    ExpectSame(before, Take(f));
  }
}

TEST(SaveData, MemorySlotsKeepBlocksUpTo1022) {
  Fixture f;
  DefineSmall(f);
  // Blocks 1022 and 1023 are queued; the slot save below writes both pending blocks into memory
  // slot 0.
  f.SaveVar(std::nullopt, 1022, f.Element(1000));
  f.SaveVar(std::nullopt, 1023, f.Element(1000));
  SaveRequest r;
  r.slot = 0;
  ASSERT_EQ(f.data->Save(r), vm::kContinue);
  LoadRequest l;
  l.slot = 0;
  l.block = 1022;
  l.variable = f.Element(1000);
  EXPECT_EQ(f.data->Load(l), vm::kContinue);
  l.block = 1023;
  // Block 1023 was saved alongside 1022 but is not found in the slot.
  EXPECT_EQ(f.data->Load(l), vm::kYieldError);
  EXPECT_TRUE(f.Reported(kErrorBlockMissing));
  // A slot never saved into reads as an image without blocks.
  f.lines.clear();
  l.slot = 1;
  l.block = 1;
  EXPECT_EQ(f.data->Load(l), vm::kYieldError);
  EXPECT_TRUE(f.Reported(kErrorBlockMissing));
}

TEST(SaveData, SaveFileNames) {
  // An empty name means the input is refused with the given error.
  struct Case {
    std::string given;
    std::string name;  // empty: refused
    int32_t error = 0;
  } cases[] = {
      {"save01", "save01.sd"},
      {"save01.dat", "save01.dat"},
      {std::string(32, 'a'), std::string(32, 'a') + ".sd"},
      {std::string(33, 'a'), "", kErrorNameTooLong},
      {"sub/save", "", kErrorNameHasFolder},
      {"sub\\save", "", kErrorNameHasFolder},
      {"..", "", kErrorNameHasFolder},
      {".", "", kErrorNameHasFolder},
      {"\x83\x5c", "\x83\x5c.sd"},  // a double-byte character whose second byte is '\'
      {std::string("cut\0here", 8), "cut.sd"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = SaveFileName(c.given);
    if (c.error == 0) {
      ASSERT_TRUE(r.ok()) << c.given;
      EXPECT_EQ(*r, c.name);
    } else {
      ASSERT_FALSE(r.ok()) << c.given;
      EXPECT_EQ(r.error().number, c.error) << c.given;
    }
  }
}

}  // namespace
}  // namespace kr::save
