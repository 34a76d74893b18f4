// The layer tree: start-up screen, priorities, shared records, swapping,
// copying properties, deletion and the delete command.
#include "graphics/layer_tree.h"

#include <gtest/gtest.h>

#include "graphics/layer_commands.h"
#include "tests/graphics/layer_fixture.h"

namespace kr::graphics {
namespace {

using testing::LayerFixture;

TEST(LayerTree, StartUpCreatesTheRootAndW0ShownByWindowZero) {
  LayerFixture f(320, 200);
  // The root record has the screen's size but no pixels. W0 is its set at order 1, shown by window
  // 0.
  const LayerRecord* root = RecordOf(f.space.root());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->width, 320);
  EXPECT_EQ(root->pixels.data(), nullptr);  // never drawn
  LayerNode* w0 = f.Node("W0", LayerFind::kSet);
  ASSERT_NE(w0, nullptr);
  EXPECT_EQ(w0->order(), 1);
  EXPECT_EQ(f.space.display_set(0), w0);
  const LayerRecord& r = f.W0();
  EXPECT_EQ(r.display_target, 1);
  EXPECT_EQ(r.damage_present, 1);
  EXPECT_EQ(r.resized, 1);
  EXPECT_EQ(r.damage_rect, (Rect{0, 0, 319, 199}));
  // 320 * 4 * 200 + 320 * 4 + 4 = 257284 bytes: the picture plus one extra row and four more
  // bytes.
  EXPECT_EQ(r.pixels.bytes(), 320u * 4 * 200 + 320 * 4 + 4);
  // Marking W0's whole area at start-up does not reach the root.
  EXPECT_EQ(RecordOf(f.space.root())->damage_count, 0);  // marking stops below the root
  EXPECT_EQ(f.space.base_path(), "W0");
}

TEST(LayerTree, EqualPrioritiesKeepCreationOrderAndAReorderGoesOnTop) {
  LayerFixture f;
  f.AddLayer("W0/a", 5, 1, 1, 0);
  f.AddLayer("W0/b", 5, 1, 1, 0);
  LayerNode* w0 = f.Node("W0", LayerFind::kSet);
  EXPECT_EQ(w0->ChildAt(1)->name(), "a");
  // Giving "a" its own priority again moves it above "b", its equal.
  f.space.SetLayerPriority(f.Node("W0/a"), 5);
  EXPECT_EQ(w0->ChildAt(1)->name(), "b");
  EXPECT_EQ(w0->ChildAt(2)->name(), "a");
}

TEST(LayerTree, ResolvesNamesAgainstTheBasePath) {
  LayerFixture f;
  // Plain names resolve under the base path W0. A trailing slash makes the path a set and is
  // dropped from the path.
  auto p = f.space.ResolveLayerPath("bg", false);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->path, "W0/bg");
  EXPECT_FALSE(p->is_set);
  p = f.space.ResolveLayerPath("ui/", false);
  EXPECT_TRUE(p->is_set);
  EXPECT_EQ(p.value().path, "W0/ui");
  EXPECT_EQ(f.space.ResolveLayerPath("a b", false).error().number, 100242);
  // A 256-character base path is refused. With base W0/ui, "../bg" resolves one level up, to
  // W0/bg.
  EXPECT_FALSE(f.space.SetBasePath(std::string(256, 'x')));
  EXPECT_TRUE(f.space.SetBasePath("W0/ui"));
  EXPECT_EQ(f.space.ResolveLayerPath("../bg", false)->path, "W0/bg");
}

TEST(LayerTree, ASharedRecordLivesUntilItsLastNodeGoes) {
  LayerFixture f;
  LayerRecord* a = f.AddLayer("W0/a", 1, 2, 2, 0xFF112233);
  auto b = f.space.CreateLayerNode("W0/b", false, 2);
  ASSERT_TRUE(b.ok());
  // The second node takes the same record, so ref_count becomes 2.
  f.space.ShareLayerRecord(*b, a);
  EXPECT_EQ(a->ref_count, 2);
  // Deleting one node only drops the count to 1, and the pixels stay readable through "b".
  // Deleting "b" as well leaves W0 with no children.
  f.space.DeleteLayer(f.Node("W0/a"));
  EXPECT_EQ(f.Node("W0/a"), nullptr);
  ASSERT_EQ(f.Record("W0/b"), a);  // still alive (ASan checks the rest)
  EXPECT_EQ(a->ref_count, 1);
  EXPECT_EQ(testing::PixelAt(*a, 1, 1), 0xFF112233u);
  f.space.DeleteLayer(f.Node("W0/b"));
  EXPECT_EQ(f.Node("W0", LayerFind::kSet)->child_count(), 0);
}

TEST(LayerTree, DeletingASetDeletesItsSubtreeAndWindowsForgetIt) {
  LayerFixture f;
  ASSERT_NE(f.space.CreateBlankLayerSet("W0/ui", 10, 10, 3), nullptr);
  ASSERT_NE(f.space.CreateBlankLayerSet("W0/ui/inner", 4, 4, 1), nullptr);
  f.AddLayer("W0/ui/inner/x", 1, 1, 1, 0);
  f.AddLayer("W0/ui/y", 2, 1, 1, 0, 3, 4);
  f.AddLayer("W0/z", 9, 1, 1, 0);
  LayerNode* inner = f.Node("W0/ui/inner", LayerFind::kSet);
  f.space.SetDisplaySet(1, inner);
  // Each dump line shows the name (with a slash for sets), the priority, the size and the
  // position. "shown" marks sets a window displays, and each set's damage rectangle follows.
  EXPECT_EQ(DumpLayerTree(f.space.root()),
            "(root)/ p=0 64x48 at 0,0\n"
            "  W0/ p=1 64x48 at 0,0 shown damage=0,0-63,47\n"
            "    ui/ p=3 10x10 at 0,0 damage=0,0-9,9\n"
            "      inner/ p=1 4x4 at 0,0 shown damage=0,0-3,3\n"
            "        x p=1 1x1 at 0,0\n"
            "      y p=2 1x1 at 3,4\n"
            "    z p=9 1x1 at 0,0\n");
  // Deleting "ui" removes its whole subtree and clears window 1, which showed "inner". Window 0
  // keeps W0.
  f.space.DeleteLayer(f.Node("W0/ui", LayerFind::kSet));
  EXPECT_EQ(f.space.display_set(1), nullptr);
  EXPECT_EQ(f.space.display_set(0), f.Node("W0", LayerFind::kSet));
  EXPECT_EQ(DumpLayerTree(f.Node("W0", LayerFind::kSet)),
            "W0/ p=1 64x48 at 0,0 shown damage=0,0-63,47\n"
            "  z p=9 1x1 at 0,0\n");
  // The root cannot be deleted, so W0 survives.
  f.space.DeleteLayer(f.space.root());  // refused
  EXPECT_NE(f.Node("W0", LayerFind::kSet), nullptr);
}

TEST(LayerTree, DeleteCommand) {
  LayerFixture f;
  f.AddLayer("W0/chara.3", 1, 4, 4, 0xFFFFFFFF, 8, 8);
  f.AddLayer("W0/chara", 2, 4, 4, 0xFFFFFFFF);
  ASSERT_NE(f.space.CreateBlankLayerSet("W0/ui", 10, 10, 3), nullptr);
  f.AddLayer("W0/ui/button", 1, 2, 2, 0);
  f.W0().damage_present = 0;
  f.W0().damage_count = 0;

  // A name with a number names the layer "chara.3"; its area is marked.
  EXPECT_EQ(DeleteLayerCommand(f.space, "chara", 3), 0);
  EXPECT_EQ(f.Node("W0/chara.3"), nullptr);
  EXPECT_NE(f.Node("W0/chara"), nullptr);
  EXPECT_EQ(f.W0().damage_rect, (Rect{8, 8, 11, 11}));
  // A trailing slash names a set, which goes with its children.
  EXPECT_EQ(DeleteLayerCommand(f.space, "ui/", std::nullopt), 0);
  EXPECT_EQ(f.Node("W0/ui", LayerFind::kSet), nullptr);
  // Missing names end quietly; a blank in a name is an error.
  EXPECT_EQ(DeleteLayerCommand(f.space, "nothing", std::nullopt), 0);
  // "chara/" asks for a set. The layer "chara" is not one, so nothing is deleted and the command
  // returns 0.
  EXPECT_EQ(DeleteLayerCommand(f.space, "chara/", std::nullopt), 0);  // not a set
  EXPECT_NE(f.Node("W0/chara"), nullptr);
  // Only a blank in the name fails, with -1 and error 100242.
  EXPECT_EQ(DeleteLayerCommand(f.space, "a b", std::nullopt), -1);
  EXPECT_TRUE(f.HasError(100242));
}

TEST(LayerTree, SwappingExchangesNamesAndPlacesOfThePictures) {
  LayerFixture f;
  LayerRecord* a = f.AddLayer("W0/a", 1, 2, 2, 0xFFFF0000, 0, 0);
  LayerRecord* b = f.AddLayer("W0/b", 2, 2, 2, 0xFF0000FF, 10, 5);
  a->alpha = 100;
  // Mode 0 exchanges the records between the names. Record a now sits under "b" at b's stacking
  // place and keeps its own x, 0.
  ASSERT_TRUE(f.space.SwapLayers(f.Node("W0/a"), f.Node("W0/b"), 0));
  EXPECT_EQ(f.Record("W0/b"), a);  // picture a is now called b and stacked at b's place
  EXPECT_EQ(f.Record("W0/a"), b);
  EXPECT_EQ(f.Node("W0", LayerFind::kSet)->ChildAt(2)->name(), "b");
  EXPECT_EQ(a->x, 0);
  // Mode 1 exchanges the records back and also their positions: a gets x 10 and b gets y 0. Alpha
  // is untouched.
  ASSERT_TRUE(f.space.SwapLayers(f.Node("W0/a"), f.Node("W0/b"), 1));
  EXPECT_EQ(f.Record("W0/a"), a);
  EXPECT_EQ(a->x, 10);
  EXPECT_EQ(b->y, 0);
  EXPECT_EQ(a->alpha, 100);
  // Mode 2 exchanges the alpha values, 100 and 256.
  ASSERT_TRUE(f.space.SwapLayers(f.Node("W0/a"), f.Node("W0/b"), 2));
  EXPECT_EQ(a->alpha, 256);
  EXPECT_EQ(b->alpha, 100);
  // Sets take their children along; a set never swaps with a layer or its own member.
  ASSERT_NE(f.space.CreateBlankLayerSet("W0/s1", 4, 4, 5), nullptr);
  ASSERT_NE(f.space.CreateBlankLayerSet("W0/s2", 4, 4, 6), nullptr);
  f.AddLayer("W0/s1/only", 1, 1, 1, 0);
  // Swapping two sets moves the children along with them, and the name index of the receiving set
  // stays consistent.
  ASSERT_TRUE(f.space.SwapLayers(f.Node("W0/s1", LayerFind::kSet), f.Node("W0/s2", LayerFind::kSet), 0));
  EXPECT_EQ(f.Node("W0/s1/only"), nullptr);
  EXPECT_NE(f.Node("W0/s2/only"), nullptr);
  EXPECT_TRUE(core::NameIndexIsConsistent(*f.Node("W0/s2", LayerFind::kSet)));
  // A set cannot swap with a plain layer or with W0, the set that contains it.
  EXPECT_FALSE(f.space.SwapLayers(f.Node("W0/s2", LayerFind::kSet), f.Node("W0/a"), 0));
  EXPECT_FALSE(f.space.SwapLayers(f.Node("W0/s2", LayerFind::kSet), f.Node("W0", LayerFind::kSet), 0));
}

TEST(LayerTree, AWindowKeepsShowingItsPictureWhenItsSetIsSwapped) {
  LayerFixture f;
  LayerRecord* s1 = f.space.CreateBlankLayerSet("W0/s1", 4, 4, 5);
  LayerRecord* s2 = f.space.CreateBlankLayerSet("W0/s2", 4, 4, 6);
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  f.space.SetDisplaySet(1, f.Node("W0/s1", LayerFind::kSet));
  // After the swap, the node named s2 holds record s1. Window 1 follows that record, and
  // display_target stays with s1.
  ASSERT_TRUE(f.space.SwapLayers(f.Node("W0/s1", LayerFind::kSet), f.Node("W0/s2", LayerFind::kSet), 0));
  // Picture s1 is now called s2; window 1 still shows it, and its flag
  // went along with it.
  EXPECT_EQ(f.space.display_set(1), f.Node("W0/s2", LayerFind::kSet));
  EXPECT_EQ(RecordOf(f.space.display_set(1)), s1);
  EXPECT_EQ(s1->display_target, 1);
  EXPECT_EQ(s2->display_target, 0);
  // Swapped back, from the other side.
  ASSERT_TRUE(f.space.SwapLayers(f.Node("W0/s1", LayerFind::kSet), f.Node("W0/s2", LayerFind::kSet), 0));
  EXPECT_EQ(f.space.display_set(1), f.Node("W0/s1", LayerFind::kSet));
  EXPECT_EQ(RecordOf(f.space.display_set(1)), s1);
  // Showing another set clears the flag of the one no window shows any more.
  f.space.SetDisplaySet(1, f.Node("W0/s2", LayerFind::kSet));
  EXPECT_EQ(s1->display_target, 0);
  EXPECT_EQ(s2->display_target, 1);
}

TEST(LayerTree, CopyingPropertiesLeavesPicturesAndSizes) {
  LayerRecord from, to;
  from.visible = 0;
  from.alpha = 12;
  from.x = 5;
  from.y = 6;
  from.offset_x = 7;
  from.mask_name = "m";
  from.effect_name = "e";
  from.blend_mode = 3;
  from.has_alpha = 1;
  from.angle2 = 4.5f;
  from.gpu_level = 9;
  from.width = 300;
  from.tone = 0;
  // Properties are copied from "from" into "to", but the width and the tone are not. "to" keeps
  // width 1, not 300, and keeps kToneNeutral even though the source's tone is 0.
  CopyLayerProperties(from, to);
  EXPECT_EQ(to.visible, 0);
  EXPECT_EQ(to.alpha, 12);
  EXPECT_EQ(to.x, 5);
  EXPECT_EQ(to.offset_x, 7);
  EXPECT_EQ(to.mask_name, "m");
  EXPECT_EQ(to.effect_name, "e");
  EXPECT_EQ(to.blend_mode, 3);
  EXPECT_EQ(to.has_alpha, 1);
  EXPECT_EQ(to.angle2, 4.5f);
  EXPECT_EQ(to.gpu_level, 9);
  EXPECT_EQ(to.width, 1);
  EXPECT_EQ(to.tone, kToneNeutral);
}

}  // namespace
}  // namespace kr::graphics
