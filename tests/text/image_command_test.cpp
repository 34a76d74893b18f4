// The image-operation command: target and further layers, P and Q, the
// rectangle, the checks of every operation, and the text operations with a
// recording text subsystem and with the real one.
#include "graphics/image_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sjis.h"
#include "tests/graphics/layer_fixture.h"
#include "tests/text/text_fixture.h"
#include "text/text_system.h"

namespace kr::graphics {
namespace {

namespace ia = image_arg;
using testing::LayerFixture;

struct RecordingText final : TextOperations {
  std::vector<std::string> calls;
  bool succeed = true;

  void SelectTextStyle(int style) override { calls.push_back("style " + std::to_string(style)); }
  bool DrawTextLine(LayerRecord& target, std::string_view text, int64_t x, int64_t y, int64_t p,
                    int64_t* pen_x) override {
    calls.push_back("draw " + std::string(text) + " at " + std::to_string(x) + "," + std::to_string(y) +
                    " p " + std::to_string(p) + " on " + std::to_string(target.width) + "x" +
                    std::to_string(target.height));
    *pen_x = x + 7;
    return succeed;
  }
};

struct ImageFixture : LayerFixture {
  RecordingText text;
  ImageCommands commands{space, nullptr};
  int evaluations = 0;

  ImageFixture() : LayerFixture(64, 48) {
    commands.SetTextOperations(&text);
    AddLayer("W0/t", 1, 40, 30, 0xFF000000u);
  }

  ImageRequest On(const std::string& layer) {
    ImageRequest r;
    r.layers[0] = layer;
    r.evaluate = [this](int id, int64_t* out) {
      ++evaluations;
      *out = id == ia::kP ? p : q;
      return true;
    };
    r.argument_name = [](int id) { return "arg" + std::to_string(id); };
    return r;
  }
  int64_t p = 0, q = 0;
};

TEST(ImageCommand, NoOperationResetsTheTextStyle) {
  ImageFixture f;
  EXPECT_EQ(f.commands.Image(f.On("t")), 0);
  EXPECT_EQ(f.text.calls, std::vector<std::string>{"style 0"});
}

TEST(ImageCommand, AMissingTargetDoesNothing) {
  ImageFixture f;
  ImageRequest r = f.On("nobody");
  r.has_p = true;
  r.Set(ia::kDrawText, 1).Set(ia::kTextStyle, 2);
  r.layers[1] = "second";
  EXPECT_EQ(f.commands.Image(r), 0);
  EXPECT_TRUE(f.text.calls.empty());
  EXPECT_EQ(f.evaluations, 0);  // P is evaluated only once the target is found
  EXPECT_EQ(f.Node("W0/second"), nullptr);
  ImageRequest none;
  EXPECT_EQ(f.commands.Image(none), 0);
  EXPECT_TRUE(f.lines.empty());
}

TEST(ImageCommand, SelectsTheStyleThenDrawsAtTheRectanglesCorner) {
  ImageFixture f;
  f.p = 3;
  ImageRequest r = f.On("t");
  r.has_p = true;
  r.text = "abc";
  r.Set(ia::kDrawText, 1).Set(ia::kTextStyle, 5).Set(ia::kX0, 4).Set(ia::kY0, 6);
  ASSERT_EQ(f.commands.Image(r), 0);
  EXPECT_EQ(f.text.calls, (std::vector<std::string>{"style 5", "draw abc at 4,6 p 3 on 40x30"}));
  // The layer's area was marked for composition.
  EXPECT_EQ(f.W0().needs_compose, 1);
  // The rectangle's corner is clamped to the picture.
  f.text.calls.clear();
  r.Set(ia::kX0, -9).Set(ia::kY0, 99);
  r.values[ia::kTextStyle].reset();
  ASSERT_EQ(f.commands.Image(r), 0);
  EXPECT_EQ(f.text.calls, (std::vector<std::string>{"draw abc at 0,29 p 3 on 40x30"}));
  // A failed drawing fails the command.
  f.text.succeed = false;
  EXPECT_EQ(f.commands.Image(r), -1);
}

TEST(ImageCommand, AStyleBeyondTheEightIsRefused) {
  ImageFixture f;
  ImageRequest r = f.On("t");
  r.Set(ia::kTextStyle, 8).Set(ia::kDrawText, 1);
  EXPECT_EQ(f.commands.Image(r), -1);
  EXPECT_TRUE(f.HasError(kErrorOutOfRange));
  EXPECT_TRUE(f.text.calls.empty());
}

TEST(ImageCommand, FurtherLayersAreCreatedButNeverSets) {
  ImageFixture f;
  ImageRequest r = f.On("t");
  r.layers[1] = "made";
  r.numbers[1] = 2;
  r.Set(ia::kTextStyle, 1);
  ASSERT_EQ(f.commands.Image(r), 0);
  LayerNode* made = f.Node("W0/made.2");
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->is_group());
  EXPECT_EQ(made->order(), 1);
  EXPECT_NE(RecordOf(made), nullptr);

  f.space.CreateBlankLayerSet("W0/group", 8, 8, 2);
  for (const char* name : {"group", "anything/"}) {
    ImageRequest bad = f.On("t");
    bad.layers[2] = name;
    bad.Set(ia::kTextStyle, 1);
    f.lines.clear();
    EXPECT_EQ(f.commands.Image(bad), -1) << name;
    EXPECT_TRUE(f.HasError(kErrorSetAsOperand)) << name;
  }
}

// P's range is checked on its low 32 bits for the operation performed, then
// the operation's restrictions.
TEST(ImageCommand, ChecksEveryOperationsArguments) {
  struct Case {
    std::vector<std::pair<int, int64_t>> args;
    int64_t p;
    bool second;
    int error;  // 0: accepted
  };
  const Case cases[] = {
      {{{ia::kBrightness, 1}}, 256, false, 0},
      {{{ia::kBrightness, 1}}, 257, false, kErrorOutOfRange},
      {{{ia::kBrightness, 1}}, -1, false, kErrorOutOfRange},
      {{{ia::kBrightness, 1}}, 0x100000080LL, false, 0},  // low 32 bits: 128
      {{{ia::kTone, 1}}, 0x1000000, false, kErrorOutOfRange},
      {{{ia::kTrim, 1}}, 16, false, kErrorOutOfRange},
      {{{ia::kFlip, 1}}, 2, false, kErrorOutOfRange},
      // The first operation in the command's order decides: saturation
      // before brightness.
      {{{ia::kBrightness, 1}, {ia::kSaturation, 1}}, 200, false, 0},
      {{{ia::kRotate, 1}, {ia::kX1, 3}}, 0, false, kErrorRotateWithRect},
      {{{ia::kMosaic, 1}, {ia::kY0, 3}}, 0, false, kErrorMosaicWithRect},
      {{{ia::kMosaic, 1}}, 8, false, 0},
      {{{ia::kScatter, 1}, {ia::kX0, 0}}, 0, false, kErrorScatterWithRect},
      {{{ia::kSwap, 1}, {ia::kX0, 0}}, 0, true, kErrorSwapWithRect},
      {{{ia::kSwapAll, 1}}, 0, false, kErrorNoSwapPartner},
      {{{ia::kCopy, 1}}, 0, false, kErrorNoCopyTarget},
      {{{ia::kCopy, 1}}, 0, true, 0},
      {{{ia::kPaste, 1}}, 0, false, kErrorNoPasteTarget},
      {{{ia::kKeepEqual, 1}}, 0, false, kErrorNoPasteTarget},
      {{{ia::kNothing, 1}}, 0, false, 0},
      {{{ia::kScaleNearest, 1}, {ia::kOutWidth, 10}, {ia::kOutHeight, 10}}, 0, false, 0},
      {{{ia::kScaleNearest, 1}, {ia::kOutWidth, 10}}, 0, false, kErrorOutOfRange},
      {{{ia::kScaleLanczos, 1}, {ia::kOutWidthX100, 819300}, {ia::kOutHeight, 1}},
       0,
       false,
       kErrorOutOfRange},
      // Drawn text goes first; a paste given with it is checked after.
      {{{ia::kDrawText, 1}, {ia::kPaste, 1}}, 0, false, kErrorNoPasteTarget},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ImageFixture f;
    f.p = c.p;
    ImageRequest r = f.On("t");
    r.has_p = true;
    for (auto [id, v] : c.args) r.Set(id, v);
    if (c.second) r.layers[1] = "other";
    EXPECT_EQ(f.commands.Image(r), c.error == 0 ? 0 : -1) << "case " << i;
    if (c.error != 0) {
      EXPECT_TRUE(f.HasError(c.error)) << "case " << i << ": " << (f.lines.empty() ? "" : f.lines[0]);
    } else {
      EXPECT_TRUE(f.lines.empty()) << "case " << i << ": " << f.lines[0];
    }
  }
}

// With the real text subsystem: text drawn into a layer through the command.
TEST(ImageCommand, DrawsTextIntoTheLayer) {
  KR_REQUIRE_PINNED_FONTS();
  LayerFixture layers(64, 48);
  text::testing::TextFixture t;
  ImageCommands commands(layers.space, nullptr);
  commands.SetTextOperations(&t.text);
  LayerRecord* target = layers.AddLayer("W0/t", 1, 60, 24, 0x00000000u);
  ASSERT_NE(target, nullptr);
  target->has_alpha = 0;
  ImageRequest r;
  r.layers[0] = "t";
  r.text = sjis::FromUtf8("猫A");
  r.Set(ia::kDrawText, 1).Set(ia::kX0, 2).Set(ia::kY0, 2);
  ASSERT_EQ(commands.Image(r), 0);
  EXPECT_EQ(target->has_alpha, 1);
  int inked = 0;
  for (uint32_t v : text::testing::Pixels(*target)) inked += (v >> 24) > 128 ? 1 : 0;
  EXPECT_GT(inked, 40);
  // The second cell starts at the pen (2 + 20) and is a full cell wide;
  // nothing is written right of it or below the cells.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 60; ++x)
      if (x >= 42 || y >= 22 || x < 2 || y < 2) {
        EXPECT_EQ(text::testing::PixelAt(*target, x, y), 0u) << x << "," << y;
      }
  // A style selected by the command stays until a command without an
  // operation.
  ImageRequest style;
  style.layers[0] = "t";
  style.Set(ia::kTextStyle, 3);
  ASSERT_EQ(commands.Image(style), 0);
  EXPECT_EQ(t.text.current_style(), 3);
  ImageRequest nothing;
  nothing.layers[0] = "t";
  ASSERT_EQ(commands.Image(nothing), 0);
  EXPECT_EQ(t.text.current_style(), 0);
}

}  // namespace
}  // namespace kr::graphics
