// The menu tree, the menus built from it, and how an open menu follows the
// mouse and the keyboard.
#include <gtest/gtest.h>

#include "base/sjis.h"
#include "platform/test_platform.h"
#include "windows/gui/menus.h"
#include "windows/menu_commands.h"

namespace kr::windows {
namespace {

using platform::WindowEvent;
using T = platform::WindowEvent::Type;

MenuNode* Add(MenuTree& tree, const std::string& path, bool group, int64_t order, const std::string& caption,
              int64_t command = 0) {
  MenuItemRecord r;
  r.caption = caption;
  r.command = command;
  auto made = tree.Create(path, group, order, r);
  EXPECT_TRUE(made.ok()) << path;
  return made.ok() ? *made : nullptr;
}

struct NewOrderCase {
  int64_t current, value;
  uint8_t op;
  int64_t expected;
};

TEST(MenuOrderKey, EachOperatorAndTheFloorOfSubtraction) {
  const NewOrderCase cases[] = {
      {1, 7, 0, 7},       // set
      {5, 3, 1, 8},       // add
      {5, 3, 2, 2},       // subtract
      {5, 5, 2, 1},       // subtract to 0 gives 1
      {5, 9, 2, 1},       // below 0 too
      {5, 3, 3, 15},      // multiply
      {5, -1, 3, -5},     // multiply may go below 1
      {9, 2, 4, 4},       // divide
      {9, 0, 4, 9},       // divide by 0 leaves the key
      {INT64_MAX, 1, 1, INT64_MIN},  // script arithmetic wraps
  };
  for (const NewOrderCase& c : cases)
    EXPECT_EQ(NewOrderKey(c.current, c.value, c.op), c.expected) << c.current << " op " << int(c.op) << " " << c.value;
}

TEST(MenuCaption, LongCaptionsAreCutToTheBufferWithoutSplittingACharacter) {
  EXPECT_EQ(MenuCaption("File"), "File");
  EXPECT_EQ(MenuCaption(std::string(300, 'a')).size(), kMenuCaptionBytes);
  // 259 ASCII bytes then a double-byte character: it does not fit whole.
  const std::string text = std::string(259, 'a') + sjis::FromUtf8("あ");
  EXPECT_EQ(MenuCaption(text), std::string(259, 'a'));
}

TEST(BuildMenu, OrderVisibilitySeparatorsAndSubmenus) {
  MenuTree tree;
  ASSERT_TRUE(tree.Create("M0", true, 0).ok());
  Add(tree, "M0/bar", true, 1, "bar");
  Add(tree, "M0/bar/quit", false, 30, "&Quit", 9);
  Add(tree, "M0/bar/open", false, 10, "&Open", 1);
  Add(tree, "M0/bar/gap", false, 20, "");
  Add(tree, "M0/bar/hidden", false, 15, "Hidden", 5)->payload.visible = 0;
  Add(tree, "M0/bar/more", true, 25, "More");
  Add(tree, "M0/bar/more/one", false, 1, "One", 11)->payload.checked = 1;
  Add(tree, "M0/bar/more/two", false, 2, "Two", 12)->payload.enabled = 0;
  Add(tree, "M0/bar/empty", true, 26, "Empty group");  // no children: an item
  MenuTable t;
  ASSERT_TRUE(BuildMenu(t, *tree.Find("M0/bar", core::FindMode::kGroup)));
  ASSERT_EQ(t.menus.size(), 2u);
  const auto& e = t.menus[0].entries;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].caption, "&Open");
  EXPECT_EQ(e[0].command, 1);
  EXPECT_TRUE(e[1].separator);
  EXPECT_FALSE(e[1].enabled);
  EXPECT_EQ(e[2].caption, "More");
  EXPECT_EQ(e[2].submenu, 1);
  EXPECT_EQ(e[3].caption, "Empty group");
  EXPECT_EQ(e[3].submenu, -1);
  EXPECT_EQ(e[4].caption, "&Quit");
  const auto& sub = t.menus[1].entries;
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_TRUE(sub[0].checked);
  EXPECT_TRUE(sub[0].enabled);
  EXPECT_FALSE(sub[1].enabled);

  MenuTable wrapped;
  ASSERT_TRUE(BuildWrappedMenu(wrapped, *tree.Find("M0/bar", core::FindMode::kGroup)));
  ASSERT_EQ(wrapped.menus.size(), 3u);
  EXPECT_EQ(wrapped.menus[0].entries[0].caption, "MENUSET");
  EXPECT_EQ(wrapped.menus[0].entries[0].submenu, 1);
  EXPECT_EQ(wrapped.menus[1].entries.size(), 5u);
}

TEST(BuildMenu, AtMost127MenusFromOneTree) {
  // A root with n submenus needs n + 1 menus.
  for (int n : {126, 127}) {
    MenuTree tree;
    ASSERT_TRUE(tree.Create("M0", true, 0).ok());
    for (int i = 0; i < n; ++i) {
      const std::string g = "M0/g" + std::to_string(i);
      Add(tree, g, true, i, "G");
      Add(tree, g + "/x", false, 1, "x", i);
    }
    MenuTable t;
    const bool ok = BuildMenu(t, *tree.Find("M0", core::FindMode::kGroup));
    EXPECT_EQ(ok, n == 126) << n;
    EXPECT_EQ(t.menus.size(), n == 126 ? 127u : 0u);
  }
}

// --- Tracking ------------------------------------------------------------------------

struct TrackerFixture {
  MenuTable table;
  gui::TextPainter painter;
  TrackerFixture() {
    // 0: root; 1: a popup with a submenu (2).
    Menu root, popup, sub;
    popup.entries = {{"&Alpha", 1}, {"", 0, true, false}, {"&Beta", 2, false, false}, {"&Gamma", 0, false, true, false, 2},
                     {"&Delta", 4}};
    sub.entries = {{"&One", 31}, {"&Two", 32}};
    root.entries = {{"MENUSET", 1, false, true, false, 1}};
    table.menus = {root, popup, sub};
  }
};

WindowEvent Key(int vk) { return {T::kKeyDown, 1, vk}; }

TEST(MenuTracker, KeyboardWalksOverSeparatorsIntoSubmenusAndChooses) {
  TrackerFixture f;
  gui::MenuTracker t(f.table, f.painter);
  t.OpenPopup(1, 10, 10);
  t.Layout(640, 480);
  ASSERT_EQ(t.popups().size(), 1u);
  t.Handle(Key(40));  // Down: Alpha
  EXPECT_EQ(t.popups()[0].hot, 0);
  t.Handle(Key(40));  // the separator is stepped over: Beta
  EXPECT_EQ(t.popups()[0].hot, 2);
  t.Handle(Key(13));  // Beta is greyed: Enter does nothing
  EXPECT_FALSE(t.done());
  t.Handle(Key(40));  // Gamma
  t.Handle(Key(39));  // Right opens its submenu with the first entry
  ASSERT_EQ(t.popups().size(), 2u);
  EXPECT_EQ(t.popups()[1].hot, 0);
  t.Handle(Key(37));  // Left closes it again
  EXPECT_EQ(t.popups().size(), 1u);
  t.Handle(Key(13));  // Enter on Gamma opens it
  ASSERT_EQ(t.popups().size(), 2u);
  t.Handle(Key('T'));  // the access key chooses
  EXPECT_TRUE(t.done());
  EXPECT_TRUE(t.chosen());
  EXPECT_EQ(t.command(), 32);
}

TEST(MenuTracker, EscapeClosesOneLevelThenCancels) {
  TrackerFixture f;
  gui::MenuTracker t(f.table, f.painter);
  t.OpenPopup(1, 10, 10);
  t.Layout(640, 480);
  t.Handle(Key('G'));
  ASSERT_EQ(t.popups().size(), 2u);
  t.Handle(Key(27));
  EXPECT_FALSE(t.done());
  EXPECT_EQ(t.popups().size(), 1u);
  t.Handle(Key(27));
  EXPECT_TRUE(t.done());
  EXPECT_FALSE(t.chosen());
  EXPECT_EQ(t.command(), 0);
}

TEST(MenuTracker, MouseHoverOpensSubmenusAndReleaseChoosesOnlyEnabledItems) {
  TrackerFixture f;
  gui::MenuTracker t(f.table, f.painter);
  t.OpenPopup(1, 10, 10);
  t.Layout(640, 480);
  const gui::PopupView& p = t.popups()[0];
  auto centre = [](const platform::Rect& r) { return std::pair{r.x + r.w / 2, r.y + r.h / 2}; };
  // Releasing over the greyed Beta chooses nothing.
  auto [bx, by] = centre(p.rows[2]);
  t.Handle({T::kMouseMove, 1, bx, by});
  t.Handle({T::kMouseUp, 1, bx, by, 2});
  EXPECT_FALSE(t.done());
  // Hovering Gamma opens its submenu beside the popup.
  auto [gx, gy] = centre(t.popups()[0].rows[3]);
  t.Handle({T::kMouseMove, 1, gx, gy});
  ASSERT_EQ(t.popups().size(), 2u);
  EXPECT_GE(t.popups()[1].rect.x, t.popups()[0].rect.x + t.popups()[0].rect.w - 4);
  auto [ox, oy] = centre(t.popups()[1].rows[0]);
  t.Handle({T::kMouseMove, 1, ox, oy});
  t.Handle({T::kMouseDown, 1, ox, oy, 2});
  EXPECT_FALSE(t.done());
  t.Handle({T::kMouseUp, 1, ox, oy, 2});  // the right button chooses too
  EXPECT_TRUE(t.chosen());
  EXPECT_EQ(t.command(), 31);
}

TEST(MenuTracker, APressOutsideCancelsAndPopupsStayInsideTheWindow) {
  TrackerFixture f;
  gui::MenuTracker t(f.table, f.painter);
  // Opened at the bottom-right corner: it goes to the left of and above the point.
  t.OpenPopup(1, 630, 470);
  t.Layout(640, 480);
  const platform::Rect r = t.popups()[0].rect;
  EXPECT_LE(r.x + r.w, 640);
  EXPECT_LE(r.y + r.h, 480);
  EXPECT_GE(r.x, 0);
  t.Handle({T::kMouseDown, 1, 2, 2, 1});
  EXPECT_TRUE(t.done());
  EXPECT_EQ(t.command(), 0);
}

}  // namespace
}  // namespace kr::windows
