// The layer command (code 1), the layer-information command (code 4) and
// pictures into layers, over a real file layer and decoder thread.
#include "graphics/layer_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include "base/sjis.h"
#include "graphics/compose.h"
#include "graphics/layer_image.h"
#include "graphics/pixel_ops.h"
#include "resources/file_access.h"
#include "resources/image_loader.h"
#include "tests/graphics/layer_fixture.h"
#include "tests/support/game_folder.h"
#include "tests/support/test_data.h"

namespace kr::graphics {
namespace {

namespace fs = std::filesystem;
namespace la = layer_arg;
namespace li = layer_info_arg;
// The two ends of int64 serve three purposes: to show that the plain operators wrap, that the
// clamped ones saturate, and that positions at either end compose without overflow.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

using kr::testing::TestPicture;

// --- Operator arithmetic -------------------------------------------------------

TEST(LayerOperatorTest, PlainOperators) {
  // Each case holds p, the value before the command; op, the operator code; v, the operand; and
  // want, the result ApplyOperator must give.
  struct Case {
    int64_t p;
    uint8_t op;
    int64_t v;
    int64_t want;
  };
  // Set replaces the value, and divide truncates toward zero (-7 / 2 = -3). Dividing by zero
  // leaves the old value (7). kMax + 1 wraps to kMin, and kMin / -1 gives kMin instead of
  // trapping.
  const Case cases[] = {
      {5, kOpSet, -3, -3},       {5, kOpAdd, 3, 8},       {5, kOpSubtract, 8, -3},
      {5, kOpMultiply, -2, -10}, {7, kOpDivide, 2, 3},    {-7, kOpDivide, 2, -3},
      {7, kOpDivide, 0, 7},      {kMax, kOpAdd, 1, kMin}, {kMin, kOpDivide, -1, kMin},
  };
  // The stream output names the failing case, since all of them share one EXPECT.
  for (const Case& c : cases)
    EXPECT_EQ(ApplyOperator(c.p, c.op, c.v), c.want) << c.p << " op " << int(c.op) << " " << c.v;
}

// Results are held to the range [0, 256]: the same range opacity uses, as the opacity test below
// shows with 256 and 0.
TEST(LayerOperatorTest, ClampedOperatorsStayInTheirRange) {
  struct Case {
    int64_t p;
    uint8_t op;
    int64_t v;
    int64_t want;
  };
  // 100 + 300 = 400 becomes 256, and 100 - 300 becomes 0. 100 / 3 truncates to 33, and dividing by
  // 0 keeps 100. Operands at the int64 ends saturate instead of wrapping: 100 * kMax and 100 -
  // kMin both come out at the top, 256, not a wrapped negative.
  const Case cases[] = {
      {100, kOpAdd, 300, 256},    {100, kOpSubtract, 300, 0},    {100, kOpAdd, -300, 0},
      {100, kOpMultiply, 3, 256}, {100, kOpMultiply, -1, 0},     {100, kOpDivide, 0, 100},
      {100, kOpDivide, 3, 33},    {100, kOpSet, 50, 50},         {100, kOpSet, 300, 256},
      {100, kOpAdd, kMax, 256},   {100, kOpMultiply, kMax, 256}, {100, kOpSubtract, kMin, 256},
  };
  // The two trailing arguments are the lower and upper bounds of the clamp.
  for (const Case& c : cases)
    EXPECT_EQ(ApplyOperatorClamped(c.p, c.op, c.v, 0, 256), c.want)
        << c.p << " op " << int(c.op) << " " << c.v;
}

// Despite the test's name, set and add pass a result below one through unchanged: -4, and 5 + -9 =
// -4. Subtract, multiply and divide raise a result below one to 1: 5 - 9, 5 * 0 and 5 / 10. A zero
// divisor keeps the old priority, 5.
TEST(LayerOperatorTest, PriorityResultsBelowOneBecomeOne) {
  EXPECT_EQ(ApplyPriorityOperator(5, kOpSet, -4), -4);
  EXPECT_EQ(ApplyPriorityOperator(5, kOpAdd, -9), -4);
  EXPECT_EQ(ApplyPriorityOperator(5, kOpSubtract, 9), 1);
  EXPECT_EQ(ApplyPriorityOperator(5, kOpMultiply, 0), 1);
  EXPECT_EQ(ApplyPriorityOperator(5, kOpDivide, 10), 1);
  EXPECT_EQ(ApplyPriorityOperator(5, kOpDivide, 0), 5);
  EXPECT_EQ(ApplyPriorityOperator(6, kOpDivide, 2), 3);
}

// --- The commands -------------------------------------------------------------

struct CommandFixture : testing::LayerFixture {
  // Each fixture writes its pictures into its own temporary game folder, so no test sees another's
  // files.
  kr::testing::TempFolder folder{"kr_layer_cmd"};
  // Members are built in declaration order after the LayerFixture base. Each one takes references
  // to those above it, so this order must not change.
  resources::FileAccess files{errors, resources::SearchSettings{}};
  resources::ImageLoader loader{files, errors};
  LayerImages images{files, loader, errors};
  Compositor compositor{space, GetPixelOps(PixelBuild::kReference)};
  LayerCommands commands{space, &images, &compositor};

  // The base class creates a 64 x 48 screen and W0. The constructor then points file access at the
  // folder, makes the loader its preload cache and starts the decoder thread before writing the
  // files. Tests that preload or decode rely on that thread running.
  CommandFixture() : testing::LayerFixture(64, 48) {
    files.SetGameFolder(folder.path());
    files.SetPreloadCache(&loader);
    loader.Start();
    for (const char* name : {"rgba.png", "p16.png", "bmp_4.bmp", "picture.psd", "gif_transparent.gif"})
      kr::testing::WriteFile(folder.path() / name, TestPicture(name));
    // A sound file. It exists to show that a file found under a picture name is refused with
    // kErrorNotAPicture and stops the engine.
    kr::testing::WriteFile(folder.path() / "chime.wav", std::string("RIFF...."));
    // A KCG file. Its decoder refuses it with a message box instead of a numbered error.
    kr::testing::WriteFile(folder.path() / "pic.kcg", std::string("KCG"));
  }

  // With option 1, a missing layer named without a picture is reported as an error. With option 0,
  // it is skipped silently.
  int Run(const LayerRequest& r, uint8_t option = 1) { return commands.Layer(r, option); }
  // The request carries only a name. Set and SetText chain on it to add arguments, with an
  // optional operator.
  LayerRequest Named(const std::string& name) {
    LayerRequest r;
    r.name = name;
    return r;
  }
  // A layer "name" with picture `picture` at priority 1.
  LayerRecord* Make(const std::string& name, const std::string& picture, int64_t priority = 1) {
    // Make uses EXPECT, not ASSERT, so a failed creation is recorded and the test goes on. Record
    // then returns null for the missing layer.
    EXPECT_EQ(Run(Named(name).SetText(la::kImage, picture).Set(la::kPriority, priority)), 0) << name;
    return Record("W0/" + name);
  }
  // Resetting W0's damage state lets a test see only the area its next command marks.
  void ClearDamage() {
    W0().damage_present = 0;
    W0().damage_count = 0;
    W0().needs_compose = 0;
  }
  // The command's return code goes to result only when a pointer is given; the answer is returned
  // either way.
  LayerInfoAnswer Info(LayerInfoRequest r, int* result = nullptr) {
    LayerInfoAnswer a;
    const int rc = commands.LayerInfo(r, &a);
    if (result) *result = rc;
    return a;
  }
  // r is a copy, so the caller's extra arguments (points, index, tags) are sent along with the
  // query flag set to 1. A non-numeric answer fails the kind check, and number is still returned.
  int64_t InfoNumber(const std::string& name, int query, LayerInfoRequest r = {}) {
    r.name = name;
    r.Set(query, 1);
    const LayerInfoAnswer a = Info(r);
    EXPECT_EQ(a.kind, LayerInfoAnswer::Kind::kNumber) << name << " query " << query;
    return a.number;
  }
};

// rgba is a 24 x 16 picture with alpha. Damage rectangles are inclusive, so creation marks {0, 0,
// 23, 15} on W0.
TEST(LayerCommandTest, CreatesALayerWithItsPicture) {
  CommandFixture f;
  f.ClearDamage();
  LayerRecord* r = f.Make("pic", "rgba");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->width, 24);
  EXPECT_EQ(r->height, 16);
  EXPECT_EQ(r->base_width, 24);
  EXPECT_EQ(r->has_alpha, 1);
  // A layer without effects displays its own pixel buffer.
  EXPECT_EQ(r->display_pixels, r->pixels.data());
  // Fully transparent areas read back as transparent grey.
  EXPECT_EQ(testing::PixelAt(*r, 0, 0), resources::kTransparentPixel);
  EXPECT_EQ(f.W0().damage_rect, (Rect{0, 0, 23, 15}));
}

TEST(LayerCommandTest, MissingLayersWithoutAPictureFollowTheOptionByte) {
  CommandFixture f;
  // Option 1: the command fails with kErrorLayerMissing, and the stop flag stays 0.
  EXPECT_EQ(f.Run(f.Named("nothing").Set(la::kX, 3), 1), -1);
  EXPECT_TRUE(f.HasError(kErrorLayerMissing));
  EXPECT_EQ(f.stop.load(), 0);  // reported; the game goes on
  f.lines.clear();
  // Option 0: the same request returns 0, reports nothing and creates no layer.
  EXPECT_EQ(f.Run(f.Named("nothing").Set(la::kX, 3), 0), 0);
  EXPECT_TRUE(f.lines.empty());
  EXPECT_EQ(f.Node("W0/nothing"), nullptr);
}

TEST(LayerCommandTest, CreationErrors) {
  CommandFixture f;
  // A new layer needs a priority. Without one, nothing is created.
  EXPECT_EQ(f.Run(f.Named("a").SetText(la::kImage, "rgba")), -1);  // no priority
  EXPECT_TRUE(f.HasError(kErrorNoPriority));
  EXPECT_EQ(f.Node("W0/a"), nullptr);

  // Sharing a layer that does not exist fails before any node is made.
  EXPECT_EQ(f.Run(f.Named("b").SetText(la::kShare, "nobody").Set(la::kPriority, 1)), -1);
  EXPECT_TRUE(f.HasError(kErrorNameNotFound));
  EXPECT_EQ(f.Node("W0/b"), nullptr);  // nothing is left behind

  // A trailing slash names a set, and a set cannot take a picture.
  EXPECT_EQ(f.Run(f.Named("set/").SetText(la::kImage, "rgba").Set(la::kPriority, 1)), -1);
  EXPECT_TRUE(f.HasError(kErrorSetWithImage));

  // Giving only the width along with a picture is refused. Giving both width and height pads the
  // picture instead, as the padding test below shows.
  EXPECT_EQ(f.Run(f.Named("c").SetText(la::kImage, "rgba").Set(la::kPriority, 1).Set(la::kWidth, 10)), -1);
  EXPECT_TRUE(f.HasError(kErrorSizeWithImage));
  EXPECT_EQ(f.Node("W0/c"), nullptr);

  EXPECT_EQ(f.Run(f.Named("no set/c").SetText(la::kImage, "rgba").Set(la::kPriority, 1)), -1);
  EXPECT_TRUE(f.HasError(100242));  // a blank in a name
}

// Which failures stop the engine: only a picture that cannot be loaded and an
// alpha-from layer of another size; the command's other errors are reported
// and the game goes on.
TEST(LayerCommandTest, OnlyFailedLoadsAndMaskSizesStopTheGame) {
  // Each case pairs a request builder with the numbered error expected and the value of the stop
  // flag afterwards.
  struct Case {
    const char* what;
    std::function<LayerRequest(CommandFixture&)> request;
    int32_t error;  // 0: a message box instead of a numbered error
    // 1 when the failure must stop the engine, 0 when it is only reported.
    uint8_t stop;
  };
  const Case cases[] = {
      {"missing layer", [](CommandFixture& f) { return f.Named("nothing").Set(la::kX, 3); }, kErrorLayerMissing, 0},
      {"no priority", [](CommandFixture& f) { return f.Named("n").SetText(la::kImage, "rgba"); }, kErrorNoPriority,
       0},
      {"shared layer missing",
       [](CommandFixture& f) { return f.Named("n").SetText(la::kShare, "nobody").Set(la::kPriority, 1); },
       kErrorNameNotFound, 0},
      {"picture for a set",
       [](CommandFixture& f) { return f.Named("set/").SetText(la::kImage, "rgba").Set(la::kPriority, 1); },
       kErrorSetWithImage, 0},
      {"one side with a picture",
       [](CommandFixture& f) {
         return f.Named("n").SetText(la::kImage, "rgba").Set(la::kPriority, 1).Set(la::kWidth, 10);
       },
       kErrorSizeWithImage, 0},
      {"blank in the name",
       [](CommandFixture& f) { return f.Named("no set/n").SetText(la::kImage, "rgba").Set(la::kPriority, 1); },
       100242, 0},
      {"not a picture",
       [](CommandFixture& f) { return f.Named("n").SetText(la::kImage, "chime.wav").Set(la::kPriority, 1); },
       kErrorNotAPicture, 1},
      {"mask of another size", [](CommandFixture& f) { return f.Named("a").SetText(la::kAlphaFrom, "other"); }, 0,
       1},
  };
  // Each case gets a fresh fixture, so one case's stop flag and reports do not leak into the next.
  for (const Case& c : cases) {
    CommandFixture f;
    f.Make("a", "p16");
    // An empty picture name gives a 1 x 1 blank layer. Its size differs from "a", which makes the
    // alpha-from case a size mismatch.
    f.Make("other", "");
    // Clearing the recorded lines drops the output of the setup layers, so the checks below see
    // only this case's report.
    f.lines.clear();
    EXPECT_EQ(f.Run(c.request(f)), -1) << c.what;
    // Error 0 marks the message-box case, so no numbered error is looked for.
    if (c.error != 0) {
      EXPECT_TRUE(f.HasError(c.error)) << c.what;
    }
    EXPECT_EQ(f.stop.load(), c.stop) << c.what;
  }
}

TEST(LayerCommandTest, ASharedLayerShowsTheSamePicture) {
  CommandFixture f;
  LayerRecord* original = f.Make("a", "rgba");
  // kShare makes "b" a second node on "a"'s record instead of loading a picture. The record's
  // ref_count counts both nodes.
  ASSERT_EQ(f.Run(f.Named("b").SetText(la::kShare, "a").Set(la::kPriority, 2)), 0);
  EXPECT_EQ(f.Record("W0/b"), original);
  EXPECT_EQ(original->ref_count, 2);
}

TEST(LayerCommandTest, SettingOpacityToItsValueMarksNothing) {
  CommandFixture f;
  f.Make("a", "rgba");
  f.ClearDamage();
  // 256 is the opacity the layer already has, so nothing is marked. A real change to 100 marks
  // damage.
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kOpacity, 256)), 0);
  EXPECT_EQ(f.W0().damage_count, 0);
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kOpacity, 100)), 0);
  EXPECT_GT(f.W0().damage_count, 0);
  // 100 + 300 saturates at 256. Subtracting 300 from 256 then gives 0.
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kOpacity, 300, kOpAdd)), 0);
  EXPECT_EQ(f.Record("W0/a")->alpha, 256);
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kOpacity, 300, kOpSubtract)), 0);
  EXPECT_EQ(f.Record("W0/a")->alpha, 0);
}

TEST(LayerCommandTest, PositionsInHundredths) {
  CommandFixture f;
  LayerRecord* r = f.Make("a", "rgba");
  // 150 hundredths gives x = 1, since the whole part truncates, while x_x100 keeps 150.
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kX100, 150)), 0);
  EXPECT_EQ(r->x, 1);
  EXPECT_EQ(r->x_x100, 150);
  // Adding 2 works on whole units: x goes 1 → 3, and x_x100 becomes 300, not 350. Setting y to 4
  // gives y_x100 = 400.
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kY, 4).Set(la::kX, 2, kOpAdd)), 0);
  EXPECT_EQ(r->x, 3);
  EXPECT_EQ(r->x_x100, 300);
  EXPECT_EQ(r->y_x100, 400);
  // A move marks where the layer was and where it is.
  f.ClearDamage();
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kX, 30)), 0);
  // The 24 x 16 layer moves from x 3 to x 30. Its old area covers columns 3..26 and its new one
  // 30..53, with rows 4..19 for both. The marked rectangle is their union, {3, 4, 53, 19}.
  EXPECT_EQ(f.W0().damage_rect, (Rect{3, 4, 53, 19}));
}

TEST(LayerCommandTest, PriorityArithmeticReordersSiblings) {
  CommandFixture f;
  f.Make("a", "rgba", 5);
  f.Make("b", "rgba", 5);
  // "b" was created after "a" at the same priority, so it sits above it, at index 2.
  EXPECT_EQ(f.Node("W0", LayerFind::kSet)->ChildAt(2)->name(), "b");
  // The same priority again puts "a" above its equal.
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kPriority, 5)), 0);
  EXPECT_EQ(f.Node("W0", LayerFind::kSet)->ChildAt(2)->name(), "a");
  // 5 - 10 = -5. Subtract raises a result below one to 1, so "a" ends at order 1.
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kPriority, 10, kOpSubtract)), 0);
  EXPECT_EQ(f.Node("W0/a")->order(), 1);
}

TEST(LayerCommandTest, ASizeWithAPicturePadsWithOpaqueBlack) {
  CommandFixture f;
  // Width 12 and height 40 crop or extend the picture to 12 x 40. The rows below the picture are
  // filled with opaque black, and base_height follows the new size.
  ASSERT_EQ(f.Run(f.Named("a")
                      .SetText(la::kImage, "p16")
                      .Set(la::kPriority, 1)
                      .Set(la::kWidth, 12)
                      .Set(la::kHeight, 40)),
            0);
  LayerRecord* r = f.Record("W0/a");
  ASSERT_EQ(r->width, 12);
  ASSERT_EQ(r->height, 40);
  EXPECT_EQ(r->base_height, 40);
  EXPECT_EQ(testing::PixelAt(*r, 3, 0), 0xFFFFFFFFu);    // the picture's second block, white
  EXPECT_EQ(testing::PixelAt(*r, 11, 15), 0xFF808000u);  // still the picture (olive)
  EXPECT_EQ(testing::PixelAt(*r, 0, 16), 0xFF000000u);   // the rows below it
  EXPECT_EQ(testing::PixelAt(*r, 11, 39), 0xFF000000u);
}

TEST(LayerCommandTest, AlphaFromAnotherLayersBlueChannel) {
  CommandFixture f;
  LayerRecord* a = f.Make("a", "p16");
  f.Make("m", "bmp_4");
  // The mask layer's blue channel becomes this layer's alpha, and has_alpha is switched on.
  ASSERT_EQ(f.Run(f.Named("a").SetText(la::kAlphaFrom, "m")), 0);
  EXPECT_EQ(a->has_alpha, 1);
  EXPECT_EQ(testing::PixelAt(*a, 3, 0) >> 24, 0xFFu);  // white: blue 255
  EXPECT_EQ(testing::PixelAt(*a, 6, 0) >> 24, 0x00u);  // red: blue 0
  // A missing layer is ignored; one of another size stops the engine.
  EXPECT_EQ(f.Run(f.Named("a").SetText(la::kAlphaFrom, "nobody")), 0);
  f.Make("small", "gif_transparent");
  // A mask of the same 24 x 16 size is accepted.
  ASSERT_EQ(f.Run(f.Named("a").SetText(la::kAlphaFrom, "small")), 0);  // same size 24 x 16
  f.Make("other", "");
  // "other" is the 1 x 1 blank, so the sizes differ. The command fails, the stop flag is set, and
  // a message box carries the text checked below.
  EXPECT_EQ(f.Run(f.Named("a").SetText(la::kAlphaFrom, "other")), -1);
  EXPECT_EQ(f.stop.load(), 1);
  ASSERT_FALSE(f.dialogs.boxes.empty());
  EXPECT_EQ(sjis::ToUtf8(f.dialogs.boxes.back().text), "レイヤ画像とマスクレイヤ画像のサイズが異なります。");
}

TEST(LayerCommandTest, BlankMissingAndRefusedPictures) {
  CommandFixture f;
  // An empty name and a missing file give the 1 x 1 transparent picture.
  for (const char* name : {"", "nowhere"}) {
    LayerRecord* r = f.Make(std::string("blank") + name, name);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 1);
    EXPECT_EQ(r->height, 1);
    EXPECT_EQ(r->has_alpha, 0);
    EXPECT_EQ(testing::PixelAt(*r, 0, 0), 0x00808080u);
  }
  // A sound file is no picture: error 100030, and the engine stops.
  EXPECT_EQ(f.Run(f.Named("s").SetText(la::kImage, "chime.wav").Set(la::kPriority, 1)), -1);
  EXPECT_TRUE(f.HasError(kErrorNotAPicture));
  EXPECT_EQ(f.stop.load(), 1);
  // A PSD file is reported by its decoder; the layer has no pixels.
  f.stop = 0;
  // Make still sees 0 from the command, yet the layer has no pixel buffer and nothing to display.
  // The decoder's numbered error is what reports the failure.
  LayerRecord* psd = f.Make("psd", "picture.psd");
  ASSERT_NE(psd, nullptr);
  EXPECT_TRUE(f.HasError(resources::kErrorPsdNotSupported));
  EXPECT_FALSE(psd->pixels);
  EXPECT_EQ(psd->display_pixels, nullptr);
  // A KCG file named with its extension is found and decoded (here: refused).
  f.Make("kcg", "pic.kcg");
  ASSERT_FALSE(f.dialogs.boxes.empty());
  EXPECT_EQ(sjis::ToUtf8(f.dialogs.boxes.back().text), "File Check Error.");
}

TEST(LayerCommandTest, APreloadedPictureComesFromTheCache) {
  CommandFixture f;
  // The picture is preloaded on the decoder thread, with up to five seconds allowed. The file is
  // then deleted, so the layer can only get its pixels from the cache.
  ASSERT_TRUE(f.loader.EnqueuePreload("rgba", 0));
  ASSERT_TRUE(f.loader.WaitUntilPreloaded(std::chrono::seconds(5)));
  fs::remove(f.folder.path() / "rgba.png");
  LayerRecord* r = f.Make("a", "rgba");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->width, 24);
  EXPECT_EQ(r->base_width, 24);
  EXPECT_EQ(r->has_alpha, 1);
  EXPECT_EQ(testing::PixelAt(*r, 0, 0), 0x00808080u);
}

TEST(LayerCommandTest, LayerSetsAreCreatedAndResized) {
  CommandFixture f;
  // Without a size nothing is created, silently.
  EXPECT_EQ(f.Run(f.Named("ui/").Set(la::kPriority, 3)), 0);
  EXPECT_EQ(f.Node("W0/ui", LayerFind::kSet), nullptr);
  ASSERT_EQ(
      f.Run(f.Named("ui/").Set(la::kPriority, 3).Set(la::kWidth, 20).Set(la::kHeight, 10).Set(la::kX, 5)), 0);
  // With a width, height and x the set is created, and its record is found with LayerFind::kSet.
  LayerRecord* ui = f.Record("W0/ui", LayerFind::kSet);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->width, 20);
  EXPECT_EQ(ui->x, 5);
  f.Make("ui/pic", "p16");
  // Resizing the set to 30 x 18 reallocates its buffer at the new size and queues the whole area
  // for upload.
  ASSERT_EQ(f.Run(f.Named("ui/").Set(la::kWidth, 30).Set(la::kHeight, 18)), 0);
  EXPECT_EQ(ui->width, 30);
  EXPECT_EQ(ui->height, 18);
  EXPECT_EQ(ui->pixels.bytes(), core::PixelBufferBytes(30, 18));
  EXPECT_EQ(ui->upload_rect, (Rect{0, 0, 29, 17}));  // the whole set goes up
  // Composed again at once: the child is in the new picture.
  EXPECT_EQ(testing::PixelAt(*ui, 3, 0), 0xFFFFFFFFu);
  EXPECT_EQ(testing::PixelAt(*ui, 29, 17), 0x00000000u);
  // A size above 8192 is refused and the set keeps its size.
  EXPECT_EQ(f.Run(f.Named("ui/").Set(la::kWidth, 9000)), -1);
  EXPECT_TRUE(f.HasError(core::kErrorImageTooWide));
}

TEST(LayerCommandTest, EveryPropertyIsStoredAndTheGpuValuesAreKept) {
  CommandFixture f;
  f.Make("a", "rgba");
  LayerRequest r = f.Named("a");
  r.Set(la::kVisible, 0).Set(la::kSaturation, 64).Set(la::kTone, 0x804020).Set(la::kMaskLevel, 100);
  r.SetText(la::kMask, "m").Set(la::kMaskNumber, 3).Set(la::kMaskSoftness, 256).Set(la::kBlend, 7);
  // The angle operands are stored as floats. The add on angle3 starts from 0, so angle3 ends at
  // 45.
  r.Set(la::kScaleX, 5000).Set(la::kScaleY, 20000).Set(la::kAngle1, 9000).Set(la::kAngle3, 45, kOpAdd);
  r.Set(la::kPivotX, 1200)
      .Set(la::kPivotY, 800)
      .Set(la::kGpuParam1, 1)
      .Set(la::kGpuParam2, 2)
      .Set(la::kGpuParam3, 3);
  // gpu_level 300 is stored as 256, the top of its range.
  r.SetText(la::kEffect, "fx").Set(la::kGpuLevel, 300).Set(la::kGpuSwitch, 1);
  r.Set(la::kOffsetX, 11).Set(la::kOffsetY, 12).Set(la::kTextureMode, 1).Set(la::kGpuRefresh, 1);
  ASSERT_EQ(f.Run(r), 0);
  const LayerRecord& a = *f.Record("W0/a");
  EXPECT_EQ(a.visible, 0);
  EXPECT_EQ(a.saturation, 64);
  EXPECT_EQ(a.tone, 0x804020);
  EXPECT_EQ(a.mask_level, 100);
  // The mask name and mask number combine into "m.3".
  EXPECT_EQ(a.mask_name, "m.3");
  EXPECT_EQ(a.mask_softness, 256);
  EXPECT_EQ(a.blend_mode, 7);
  EXPECT_EQ(a.scale_x, 5000);
  EXPECT_EQ(a.scale_y, 20000);
  EXPECT_EQ(a.angle1, 9000.0f);
  EXPECT_EQ(a.angle3, 45.0f);
  EXPECT_EQ(a.pivot_x100, 1200);
  EXPECT_EQ(a.gpu_param3, 3);
  EXPECT_EQ(a.effect_name, "fx");
  EXPECT_EQ(a.gpu_level, 256);
  EXPECT_EQ(a.gpu_switch, 1);
  EXPECT_EQ(a.offset_y, 12);
  // Texture mode asks for a GPU path that does not exist: nothing changes.
  EXPECT_EQ(a.texture_mode, 0);
  // The request included kGpuRefresh 1, and the command left a GPU redraw request pending for the
  // caller to take.
  EXPECT_TRUE(f.commands.TakeGpuRedrawRequest());
  // A copy of the layer keeps every one of them.
  LayerRecord copy;
  // CopyLayerProperties fills a fresh record, which keeps every property set above.
  CopyLayerProperties(a, copy);
  EXPECT_EQ(copy.scale_y, 20000);
  EXPECT_EQ(copy.angle3, 45.0f);
  EXPECT_EQ(copy.effect_name, "fx");
  EXPECT_EQ(copy.offset_x, 11);
}

TEST(LayerCommandTest, TheScreenLayerDesignationGoesWithItsLayer) {
  CommandFixture f;
  f.Make("screen", "rgba");
  ASSERT_EQ(f.Run(f.Named("screen").Set(la::kScreenLayer, 1)), 0);
  // The screen-layer designation refers to the node. Deleting that node through the space clears
  // it to null.
  EXPECT_EQ(f.commands.screen_layer(), f.Node("W0/screen"));
  f.space.DeleteLayer(f.Node("W0/screen"));
  EXPECT_EQ(f.commands.screen_layer(), nullptr);
}

TEST(LayerCommandTest, NameNumbersNameLayers) {
  CommandFixture f;
  LayerRequest r = f.Named("chara");
  // A name number is appended to the name, so "chara" with number 2 becomes the layer
  // "W0/chara.2".
  r.number = 2;
  ASSERT_EQ(f.Run(r.SetText(la::kImage, "p16").Set(la::kPriority, 1)), 0);
  EXPECT_NE(f.Node("W0/chara.2"), nullptr);
}

// --- Layer information --------------------------------------------------------

TEST(LayerInfoTest, PropertiesInTheCommandsOrder) {
  CommandFixture f;
  f.Make("a", "rgba", 7);
  ASSERT_EQ(
      f.Run(f.Named("a").Set(la::kX, 3).Set(la::kOpacity, 99).Set(la::kOffsetX, 5).SetText(la::kMask, "mk")),
      0);
  // A layer never given a scale answers 10000 for kScaleX.
  EXPECT_EQ(f.InfoNumber("a", li::kExists), 1);
  EXPECT_EQ(f.InfoNumber("a", li::kWidth), 24);
  EXPECT_EQ(f.InfoNumber("a", li::kPriority), 7);
  EXPECT_EQ(f.InfoNumber("a", li::kOpacity), 99);
  EXPECT_EQ(f.InfoNumber("a", li::kOffsetX), 5);
  EXPECT_EQ(f.InfoNumber("a", li::kScaleX), 10000);
  // With visible and width both asked, visible is answered.
  LayerInfoRequest both;
  both.Set(li::kWidth, 1);
  EXPECT_EQ(f.InfoNumber("a", li::kVisible, both), 1);
  LayerInfoRequest mask;
  mask.name = "a";
  mask.Set(li::kMask, 1);
  const LayerInfoAnswer m = f.Info(mask);
  // The mask query answers with text, the stored mask name.
  EXPECT_EQ(m.kind, LayerInfoAnswer::Kind::kText);
  EXPECT_EQ(m.text, "mk");
  // A missing layer clears the variable.
  LayerInfoRequest missing;
  missing.name = "nobody";
  missing.Set(li::kWidth, 1);
  // A missing layer answers kClear instead of a number.
  EXPECT_EQ(f.Info(missing).kind, LayerInfoAnswer::Kind::kClear);
  LayerInfoRequest none;
  none.name = "a";
  // A request without a query answers number 0.
  EXPECT_EQ(f.Info(none).number, 0);
}

TEST(LayerInfoTest, PixelsAndTheirBoundingBox) {
  CommandFixture f;
  f.Make("a", "rgba");
  LayerInfoRequest colour;
  colour.Set(li::kPointX, 10).Set(li::kPointY, 2);
  // The colour at (10, 2) is packed as 0xRRGGBB with no alpha byte.
  EXPECT_EQ(f.InfoNumber("a", li::kColour, colour), 0x64'1E'3C);  // r 100, g 30, b 60
  LayerInfoRequest outside;
  outside.Set(li::kPointX, 24).Set(li::kPointY, 0);
  // x 24 equals the width, one past the last column, so the answer is -1.
  EXPECT_EQ(f.InfoNumber("a", li::kColour, outside), -1);
  // Both coordinates are needed.
  LayerInfoRequest half;
  half.name = "a";
  half.Set(li::kColour, 1).Set(li::kPointX, 1);
  // With only x given, the query fails with -1 and reports kErrorPointNeedsBoth. The stop flag
  // stays 0.
  int rc = 0;
  f.Info(half, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(f.HasError(kErrorPointNeedsBoth));
  EXPECT_EQ(f.stop.load(), 0);  // reported; the game goes on
  // Columns 0..3 are transparent, alpha grows with x (11 * x).
  auto side = [&](int64_t s, int64_t threshold) {
    LayerInfoRequest r;
    r.Set(li::kPointX, s).Set(li::kPointY, threshold);
    return f.InfoNumber("a", li::kBounds, r);
  };
  // On the 24 x 16 picture at threshold 0, side 3 gives column 4, side 4 column 23, side 1 row 0
  // and side 2 row 15.
  EXPECT_EQ(side(3, 0), 4);
  EXPECT_EQ(side(4, 0), 23);
  EXPECT_EQ(side(1, 0), 0);
  EXPECT_EQ(side(2, 0), 15);
  // At threshold 200, column 18 has 11 * 18 = 198 and does not pass, while column 19 has 209 and
  // does. At 255 no column passes, since the highest alpha is 11 * 23 = 253, so the answer is -1.
  // Side 5 answers 0.
  EXPECT_EQ(side(3, 200), 19);
  EXPECT_EQ(side(3, 255), -1);
  EXPECT_EQ(side(5, 0), 0);
}

TEST(LayerInfoTest, ChildrenOfASet) {
  CommandFixture f;
  // An 8 x 8 set with priority-1, 2 and 3 children, plus a 2 x 2 subset at priority 2.
  ASSERT_EQ(f.Run(f.Named("ui/").Set(la::kPriority, 1).Set(la::kWidth, 8).Set(la::kHeight, 8)), 0);
  f.Make("ui/low", "p16", 1);
  f.Make("ui/mid", "p16", 2);
  f.Make("ui/top", "p16", 3);
  // "sub" comes after "mid" at the same priority, so it sits above it. Counted from the top, the
  // children are top 1, sub 2, mid 3, low 4.
  ASSERT_EQ(f.Run(f.Named("ui/sub/").Set(la::kPriority, 2).Set(la::kWidth, 2).Set(la::kHeight, 2)), 0);
  ASSERT_EQ(f.Run(f.Named("ui/low").Set(la::kOffsetX, 7).Set(la::kOffsetY, 1)), 0);
  ASSERT_EQ(f.Run(f.Named("ui/top").Set(la::kOffsetX, 7).Set(la::kOffsetY, 2)), 0);
  EXPECT_EQ(f.InfoNumber("ui/", li::kChildCount), 4);
  LayerInfoRequest name;
  name.name = "ui/";
  name.Set(li::kChildName, 1).Set(li::kIndex, 1);
  EXPECT_EQ(f.Info(name).text, "top");
  LayerInfoRequest is_set;
  is_set.Set(li::kIndex, 2);
  EXPECT_EQ(f.InfoNumber("ui/", li::kChildIsSet, is_set), 1);  // "sub" at priority 2 after "mid"
  // Tag search from the top: the first child whose tags match.
  LayerInfoRequest find;
  // find is reused, so each Set adds to or replaces its tags. Offset x 7 alone matches "top" at
  // index 1 first.
  find.Set(li::kOffsetX, 7);
  EXPECT_EQ(f.InfoNumber("ui/", li::kFindChild, find), 1);
  // Adding offset y 1 matches only "low", at 4. Replacing it with 9 matches no child, so the
  // answer is 0.
  find.Set(li::kOffsetY, 1);
  EXPECT_EQ(f.InfoNumber("ui/", li::kFindChild, find), 4);
  find.Set(li::kOffsetY, 9);
  EXPECT_EQ(f.InfoNumber("ui/", li::kFindChild, find), 0);
  LayerInfoRequest start;
  // The search starts at index 2, skipping "top", so the first match is "low" at 4.
  start.Set(li::kOffsetX, 7).Set(li::kIndex, 2);
  EXPECT_EQ(f.InfoNumber("ui/", li::kFindChild, start), 4);
  // An index beyond the children falls through to the point queries.
  LayerInfoRequest beyond;
  // Index 9 is past the four children. The answer is 0, the same as the point queries give here.
  beyond.Set(li::kIndex, 9).Set(li::kPointX, 0).Set(li::kPointY, 0).Set(li::kColour, 1);
  EXPECT_EQ(f.InfoNumber("ui/", li::kChildName, beyond), 0);
}

TEST(LayerInfoTest, WindowPointsFindTheLayersPixel) {
  CommandFixture f;
  f.Make("a", "rgba");
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kX, 10).Set(la::kY, 5)), 0);
  // The probe describes window 0 as a 64 x 48 screen with the mouse at (12, 6). Any other window
  // has no view.
  f.commands.SetWindowProbe([](int window) -> std::optional<WindowView> {
    if (window != 0) return std::nullopt;
    return WindowView{64, 48, 12, 6};
  });
  // The mouse is at (12, 6): the layer's pixel (2, 1), fully transparent.
  EXPECT_EQ(f.InfoNumber("a", li::kWindowAlpha), 0);
  LayerInfoRequest at;
  at.Set(li::kPointX, 20).Set(li::kPointY, 7);
  // Screen (20, 7) is layer pixel (10, 2). The full pixel is 0xAARRGGBB with alpha 0x6E = 110 = 11
  // * 10, and the colour query drops that alpha byte.
  EXPECT_EQ(f.InfoNumber("a", li::kWindowPixel, at), 0x6E'64'1E'3C);
  EXPECT_EQ(f.InfoNumber("a", li::kWindowColour, at), 0x64'1E'3C);
  LayerInfoRequest off_layer;
  // Screen x 5 lies left of the layer's x 10. Screen x 64 is off the 64-wide screen. Both answer
  // -1.
  off_layer.Set(li::kPointX, 5).Set(li::kPointY, 5);
  EXPECT_EQ(f.InfoNumber("a", li::kWindowColour, off_layer), -1);
  LayerInfoRequest off_screen;
  off_screen.Set(li::kPointX, 64).Set(li::kPointY, 5);
  EXPECT_EQ(f.InfoNumber("a", li::kWindowColour, off_screen), -1);
  LayerInfoRequest other_window;
  other_window.name = "a";
  // The value of the window query names the window. The probe has no window 2, so the answer is
  // -1.
  other_window.Set(li::kWindowColour, 2);
  EXPECT_EQ(f.Info(other_window).number, -1);
}

TEST(LayerInfoTest, WindowPointsOfLayersAtTheEndsOfTheRange) {
  struct Case {
    // The layer's screen x is set_x + layer_x. Sums that leave the int64 range must not wrap into
    // a place on screen, so those cases must answer -1.
    int64_t set_x, layer_x;
    bool found;  // the screen's (0, 0) lies on the layer's pixel (set_x + layer_x)
  } cases[] = {
      {1, kMax, false},    {kMax, kMax, false}, {kMin, kMin, false}, {-1, kMin, false},
      {kMin, kMax, true},  // the sum is -1: screen (0, 0) is the layer's pixel (1, 0)
      {kMax, kMin, true},
  };
  for (const Case& c : cases) {
    CommandFixture f;
    // The layer sits in a set, so the set's x and the layer's x add up when a screen point is
    // mapped.
    ASSERT_EQ(f.Run(f.Named("ui/").Set(la::kPriority, 1).Set(la::kWidth, 8).Set(la::kHeight, 8)), 0);
    f.Make("ui/a", "rgba");
    ASSERT_EQ(f.Run(f.Named("ui/").Set(la::kX, c.set_x)), 0);
    ASSERT_EQ(f.Run(f.Named("ui/a").Set(la::kX, c.layer_x)), 0);
    // The mouse is at screen (0, 0), so each window query looks at the layer pixel under that
    // point.
    f.commands.SetWindowProbe([](int) -> std::optional<WindowView> { return WindowView{64, 48, 0, 0}; });
    for (int query : {li::kWindowColour, li::kWindowAlpha, li::kWindowPixel}) {
      const int64_t answer = f.InfoNumber("ui/a", query);
      if (!c.found) {
        EXPECT_EQ(answer, -1) << c.set_x << " + " << c.layer_x << " query " << query;
        continue;
      }
      // Only for found cases, the window colour must equal the colour read directly at the layer's
      // pixel (1, 0).
      LayerInfoRequest at;
      at.Set(li::kPointX, 1).Set(li::kPointY, 0);
      const int64_t colour = f.InfoNumber("ui/a", li::kColour, at);
      if (query == li::kWindowColour) {
        EXPECT_EQ(answer, colour) << c.set_x << " + " << c.layer_x;
      }
    }
    // The same layers are composed and marked without overflow.
    EXPECT_EQ(f.compositor.ComposeWindow(0), 0);
    f.compositor.EndFrame();
    EXPECT_TRUE(f.lines.empty());
  }
}

TEST(LayerCommandTest, AnglesBeyondTheIntegerRangeStopAtItsEnds) {
  CommandFixture f;
  f.Make("a", "rgba");
  const LayerRecord& a = *f.Record("W0/a");
  // The float of the largest integer is 2^63, which no integer holds: it is
  // taken as the largest one, and adding 1 wraps as script numbers do.
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kAngle1, kMax)), 0);
  // Adding 1 to kMax wraps to kMin, which is -2^63. Subtracting 1 from kMin wraps back to kMax.
  EXPECT_EQ(a.angle1, 9223372036854775808.0f);
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kAngle1, 1, kOpAdd)), 0);
  EXPECT_EQ(a.angle1, -9223372036854775808.0f);
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kAngle1, 1, kOpSubtract)), 0);
  EXPECT_EQ(a.angle1, 9223372036854775808.0f);
  // The stored 2^63 is read as kMax. kMax / 2 is 4611686018427387903, whose float is 2^62.
  ASSERT_EQ(f.Run(f.Named("a").Set(la::kAngle1, 2, kOpDivide)), 0);
  EXPECT_EQ(a.angle1, 4611686018427387904.0f);
}

}  // namespace
}  // namespace kr::graphics
