// Text tables, the clipboard text, the cursor and the tray icon.
#include <gtest/gtest.h>

#include "base/sjis.h"
#include "core/object_tree.h"
#include "graphics/layer_tree.h"
#include "tests/windows/window_fixture.h"
#include "windows/clipboard_commands.h"
#include "windows/cursor_commands.h"
#include "windows/text_table.h"

namespace kr::windows {
namespace {

using Fields = std::vector<std::string>;

// Fields and count are checked on the same text and can differ. In the first case a blank line
// gives an empty field but adds nothing to the count: four fields, count 3. An empty field after a
// comma does count, as in "a," counting 2. Spaces before a field are dropped (" b" becomes "b"),
// and quotes stay part of the field.
TEST(TextTable, TheScanOfFieldsAndCounts) {
  struct Case {
    std::string text;  // as read (the read command's CR LF included)
    Fields fields;
    int64_t count;     // of the same text
  };
  const Case cases[] = {
      {"a, b\r\n\r\nc\r\n", {"a", "b", "", "c"}, 3},
      {",x\r\n", {"", "x"}, 2},
      {"\"a,b\",'c,d'\r\n", {"\"a,b\"", "'c,d'"}, 2},
      // A single quote stays open over line ends; a double quote does not.
      {"'a\r\nb,c\r\n", {"'a", "b,c"}, 2},
      {"\"a\r\nb,c\r\n", {"\"a", "b", "c"}, 3},
      {"  \t \r\n", {""}, 0},
      {"a,\r\n", {"a", ""}, 2},
      {"a\rb\nc", {"a", "b"}, 2},  // a last line without a line end is no field and adds nothing
      {"a\x82\r\n", {"a\x82"}, 1},
      {"\x82", {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextTableFields(c.text), c.fields) << c.text;
    EXPECT_EQ(TextTableCount(c.text), c.count) << c.text;
  }
}

// No line-length limit splits the 100 MiB line. The comma at 50 MiB gives two fields, the first
// exactly 50 MiB long.
TEST(TextTable, AHundredMegabyteLineIsOneField) {
  std::string text(100 << 20, 'x');
  text[50 << 20] = ',';
  text += "\r\n";
  const Fields f = TextTableFields(text);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].size(), size_t{50} << 20);
  EXPECT_EQ(TextTableCount(text), 2);
}

TEST(ClipboardText, ControlBytesGoAndTheTextStopsShortOf1024Bytes) {
  // CR, LF, tab and 0x1F are all removed.
  EXPECT_EQ(ClipboardReadText("a\r\nb\tc\x1f"), "abc");
  const std::string kana = sjis::FromUtf8("あ");
  std::string long_text = "x";
  for (int i = 0; i < 600; ++i) long_text += kana;
  // "x" plus 600 two-byte characters is 1201 bytes. The cut keeps "x" and 511 characters, 1 + 2 ×
  // 511 = 1023, so no character is split.
  const std::string read = ClipboardReadText(long_text);
  EXPECT_EQ(read.size(), 1023u);
  EXPECT_EQ(read.substr(read.size() - 2), kana);
  // Single-byte text is cut at the same 1023.
  EXPECT_EQ(ClipboardReadText(std::string(2000, 'y')).size(), 1023u);
}

TEST(MemoryClipboard, KeepsUtf8LikeTheDesktop) {
  // An empty clipboard gives no text. SetText takes Shift JIS and keeps it as UTF-8 in utf8, and
  // Text converts back.
  platform::MemoryClipboard c;
  EXPECT_FALSE(c.Text());
  c.SetText(sjis::FromUtf8("日本"));
  EXPECT_EQ(*c.utf8, "日本");
  EXPECT_EQ(*c.Text(), sjis::FromUtf8("日本"));
}

// --- Cursor and tray ------------------------------------------------------------------

struct CursorFixture : testing::WindowFixture {
  graphics::LayerTree tree;
  graphics::LayerSpace layers{tree, errors};
  MenuTree menu_tree;
  MenuCommands menus{menu_tree, errors};
  platform::MemoryTray& tray = platform.memory_tray;
  // CursorCommands works on the fixture's errors, video, tray, windows, input, menus and layers,
  // so tests read results straight from the fake video and tray.
  CursorCommands commands{{errors, video, tray, windows, input, menus, &layers}};

  CursorFixture() : WindowFixture(640, 480) {
    // The screen matches the 640 × 480 window, and M0 is the menu root under which a tray menu
    // named "tray/" is found.
    layers.CreateScreen(640, 480);
    (void)menu_tree.Create("M0", true, 0);
  }
  // A layer of the given size filled with one colour.
  graphics::LayerRecord* Layer(const std::string& name, int w, int h, uint32_t bgra = 0xFF336699) {
    auto node = layers.CreateLayerNode("W0/" + name, false, 1);
    graphics::LayerRecord* r = layers.CreateLayerRecord(*node);
    if (w > 0 && h > 0) {
      Result<core::PixelBuffer> b = core::TryAllocPixels(w, h);
      uint32_t* p = reinterpret_cast<uint32_t*>(b->data());
      for (int i = 0; i < w * h; ++i) p[i] = bgra;
      graphics::ReplacePicture(*r, std::move(b.value()), w, h);
    } else {
      r->width = w;
      r->height = h;
    }
    return r;
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto& b : platform.recording_dialogs.boxes) out.push_back(sjis::ToUtf8(b.text));
    return out;
  }
};

TEST(CursorSet, ModesScheduleTheCursorAndAutoHide) {
  CursorFixture f;
  CursorRequest r;
  // Mode 2 shows the cursor and mode 0 hides it, each applied by the next Frame.
  r.mode = 2;
  f.commands.SetCursor(r);
  f.Frame();
  EXPECT_TRUE(f.video.cursor_shown);
  r.mode = 0;
  f.commands.SetCursor(r);
  f.Frame();
  EXPECT_FALSE(f.video.cursor_shown);  // the engine had shown it
  EXPECT_EQ(f.windows.record(0)->cursor_hidden, 0);
  // Mode 1 hides the cursor after the delay without activity.
  r.mode = 1;
  r.delay = 100;
  f.commands.SetCursor(r);
  // The Frame arguments are times. With no mouse activity after the frame at 0, the cursor is
  // hidden by 160, more than the delay of 100 later.
  f.Frame(0);
  EXPECT_TRUE(f.video.cursor_shown);
  f.Frame(50);
  f.Frame(150);
  f.Frame(160);
  EXPECT_FALSE(f.video.cursor_shown);
  EXPECT_EQ(f.commands.hide_delay(), 100u);
}

TEST(CursorSet, TheMouseMovesToAPointOfThePictureAndSystemCursorsByNumber) {
  // A 640 x 480 picture shown at 1280 x 960: points double.
  CursorFixture f;
  f.video.SetClientSize(f.handle(0), 1280, 960);
  f.display.SetOutput({1280, 960});
  CursorRequest r;
  r.mouse_x = 100;
  f.video.cursor = {5, 7, 0};
  f.commands.SetCursor(r);
  const platform::Rect c = f.video.ClientRect(f.handle(0));
  ASSERT_FALSE(f.video.warps.empty());
  // mouse_x 100 in picture points becomes 200 in the doubled window, counted from the client
  // area's left edge.
  EXPECT_EQ(f.video.warps.back().x, c.x + 200);
  EXPECT_EQ(f.video.warps.back().y, 7);  // y stays
  EXPECT_EQ(f.windows.record(0)->mouse_x, 100);
  // Both 0 and 14 give the arrow.
  const std::pair<int64_t, platform::SystemCursor> cursors[] = {
      {1, platform::SystemCursor::kIBeam}, {11, platform::SystemCursor::kHand},
      {13, platform::SystemCursor::kHelp}, {0, platform::SystemCursor::kArrow},
      {14, platform::SystemCursor::kArrow}};
  for (const auto& [n, shape] : cursors) {
    r = {};
    r.system = n;
    f.commands.SetCursor(r);
    EXPECT_EQ(f.video.system_cursor, shape) << n;
  }
}

TEST(CursorSet, CursorsFromLayersWithTheirHotSpotAndTheSizesThatCannotBe) {
  CursorFixture f;
  f.Layer("arrow", 24, 32);
  f.Layer("empty", 0, 0);
  f.Layer("huge", 8192, 1);
  CursorRequest r;
  r.layer = "arrow";
  r.hot_x = 3;
  r.hot_y = 99;  // kept inside the picture
  f.commands.SetCursor(r);
  ASSERT_TRUE(f.video.picture_cursor);
  EXPECT_EQ(f.video.picture_cursor->width, 24);
  EXPECT_EQ(f.video.picture_cursor->hot_x, 3);
  // hot_y 99 is held to 31, the last row of the 32-row picture.
  EXPECT_EQ(f.video.picture_cursor->hot_y, 31);
  r.layer = "missing";
  f.commands.SetCursor(r);
  // A missing layer is skipped without a message.
  EXPECT_TRUE(f.Boxes().empty());
  r.layer = "empty";
  f.commands.SetCursor(r);
  r.layer = "huge";
  f.commands.SetCursor(r);
  f.video.picture_cursor_refused = true;
  r.layer = "arrow";
  f.commands.SetCursor(r);
  // The empty layer gives the first message; the 8192 × 1 layer and the refused cursor each give
  // the second, in call order.
  EXPECT_EQ(f.Boxes(), (std::vector<std::string>{"CURSOR CreateDIBSection エラー", "CURSOR CreateIconIndirect エラー",
                                                 "CURSOR CreateIconIndirect エラー"}));
}

TEST(TrayIconSet, KeptAsStateWithItsIconTooltipAndMenu) {
  CursorFixture f;
  f.Layer("icon", 16, 16, 0xFF00FF00);
  f.Layer("big", 32, 32);
  MenuItemRecord rec;
  rec.caption = "Tray";
  ASSERT_TRUE(f.menu_tree.Create("M0/tray", true, 1, rec).ok());
  rec.caption = "&Quit";
  rec.command = 9;
  ASSERT_TRUE(f.menu_tree.Create("M0/tray/quit", false, 1, rec).ok());

  TrayRequest r;
  r.show = 1;
  r.tooltip = std::string(100, 't');
  r.layer = "icon";
  r.menu = "tray/";
  EXPECT_TRUE(f.commands.SetTray(r));
  EXPECT_TRUE(f.tray.shown);
  EXPECT_TRUE(f.commands.tray_added());
  // The 100-byte tooltip is cut to kTrayTipBytes.
  EXPECT_EQ(f.tray.icon.tooltip.size(), kTrayTipBytes);
  // 0xFF00FF00 lies in memory as 00 FF 00 FF on a little-endian host, so byte 1, green, is 0xFF.
  EXPECT_EQ(f.tray.icon.pixels[1], 0xFF);  // the layer's green
  ASSERT_EQ(f.tray.menu.size(), 1u);
  // "tray/" is found as M0/tray, and its one child, quit, becomes the tray menu.
  EXPECT_EQ(f.tray.menu[0].caption, "&Quit");
  EXPECT_EQ(f.tray.menu[0].command, 9);
  // A layer that is not 16 x 16: the message, and the engine's icon.
  r = {};
  r.show = 1;
  r.layer = "big";
  f.commands.SetTray(r);
  EXPECT_EQ(f.Boxes(), (std::vector<std::string>{"ICON ERR.\r\nレイヤサイズが 16x16 ではありません。"}));
  // After the message the tray falls back to EngineIcon at kTrayIconSize.
  EXPECT_EQ(f.tray.icon.pixels, EngineIcon(kTrayIconSize));
  // A missing layer ends the command before anything changes.
  r.layer = "nothing";
  r.show = 0;
  EXPECT_FALSE(f.commands.SetTray(r));
  // The missing layer makes SetTray return false, and show = 0 is not applied.
  EXPECT_TRUE(f.tray.shown);
  r = {};
  r.show = 0;
  f.commands.SetTray(r);
  EXPECT_FALSE(f.tray.shown);
}

TEST(TrayIconSet, ChoicesFromTheTrayArriveAsMenuCommands) {
  CursorFixture f;
  // Activate raises the main window. Command 77 reaches the window events as the menu command once
  // Drain has run.
  f.tray.pending = {{platform::TrayEvent::Kind::kActivate}, {platform::TrayEvent::Kind::kCommand, 0, 0, 77}};
  f.commands.PollTray();
  f.Drain();
  EXPECT_EQ(f.windows.events().menu_command, 77);
  EXPECT_GE(f.w(0).raised, 1);
  // Without a tray menu, the host's request to show one opens nothing.
  f.tray.pending = {{platform::TrayEvent::Kind::kContextMenu}};
  f.commands.PollTray();
  EXPECT_FALSE(f.menus.TakePopupRequest());
}

}  // namespace
}  // namespace kr::windows
