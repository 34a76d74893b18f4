// Damage marking through nested sets.
#include "graphics/damage.h"

#include <gtest/gtest.h>

#include "tests/graphics/layer_fixture.h"

namespace kr::graphics {
namespace {

using testing::LayerFixture;

// A fixture whose sets start the frame without damage.
struct Nested : LayerFixture {
  LayerRecord* ui;
  Nested() {
    ui = space.CreateBlankLayerSet("W0/ui", 20, 10, 2);
    ui->x = 30;
    ui->y = 5;
    Clear();
  }
  void Clear() {
    for (LayerRecord* r : {&W0(), ui}) {
      r->damage_present = 0;
      r->damage_count = 0;
      r->needs_compose = 0;
    }
  }
};

TEST(Damage, LayerAreaReachesEveryAncestorMovedAndClipped) {
  Nested f;
  f.AddLayer("W0/ui/icon", 1, 8, 8, 0, 15, -2);
  EXPECT_EQ(f.ui->damage_rect, (Rect{15, 0, 19, 5}));  // clipped to the set
  EXPECT_EQ(f.ui->needs_compose, 1);
  EXPECT_EQ(f.W0().damage_rect, (Rect{45, 5, 49, 10}));  // moved by the set's position
  EXPECT_EQ(f.W0().damage_count, 1);
  EXPECT_EQ(RecordOf(f.space.root())->damage_count, 0);
}

TEST(Damage, MergesGrowTheBoundingBoxAndCount) {
  Nested f;
  f.AddLayer("W0/a", 1, 2, 2, 0, 1, 1);
  f.AddLayer("W0/b", 1, 2, 2, 0, 10, 20);
  EXPECT_EQ(f.W0().damage_rect, (Rect{1, 1, 11, 21}));
  EXPECT_EQ(f.W0().damage_count, 2);
  // A rectangle of the next frame replaces what was left of this one.
  f.W0().damage_present = 0;
  f.W0().damage_count = 0;
  MarkLayerArea(f.Node("W0/a"));
  EXPECT_EQ(f.W0().damage_rect, (Rect{1, 1, 2, 2}));
}

TEST(Damage, AnAreaOutsideTheParentMarksNothing) {
  Nested f;
  f.AddLayer("W0/ui/far", 1, 4, 4, 0, 20, 0);  // just right of the 20-wide set
  EXPECT_EQ(f.ui->damage_present, 0);
  EXPECT_EQ(f.ui->needs_compose, 0);
  EXPECT_EQ(f.W0().damage_present, 0);  // and nothing further up
  f.AddLayer("W0/ui/left", 1, 4, 4, 0, -4, 0);
  EXPECT_EQ(f.ui->damage_present, 0);
}

TEST(Damage, ASetWithoutSizeOnlyOffsets) {
  LayerFixture f;
  auto g = f.space.CreateLayerNode("W0/g", true, 1);
  LayerRecord* gr = f.space.CreateLayerRecord(*g);
  gr->width = gr->height = 0;
  gr->x = 10;
  gr->y = 3;
  f.W0().damage_present = 0;
  f.W0().damage_count = 0;
  f.AddLayer("W0/g/x", 1, 2, 2, 0, -9, 0);
  EXPECT_EQ(gr->damage_present, 0);
  EXPECT_EQ(f.W0().damage_rect, (Rect{1, 3, 2, 4}));
}

TEST(Damage, ParentsGetTheNodesOwnDamageAndASetsDrawnChildren) {
  Nested f;
  LayerRecord* shown = f.AddLayer("W0/ui/shown", 1, 2, 2, 0, 1, 1);
  LayerRecord* hidden = f.AddLayer("W0/ui/hidden", 2, 2, 2, 0, 15, 8);
  LayerRecord* masked = f.AddLayer("W0/ui/masked", 3, 2, 2, 0, 17, 0);
  hidden->visible = 0;
  masked->mask_name = "m";
  masked->mask_level = 0;
  f.Clear();
  // A layer's own damage rectangle, in its pixels.
  shown->damage_rect = Rect{1, 0, 1, 1};
  MarkParents(f.Node("W0/ui/shown"));
  EXPECT_EQ(f.ui->damage_rect, (Rect{2, 1, 2, 2}));
  EXPECT_EQ(f.W0().damage_rect, (Rect{32, 6, 32, 7}));
  // A set: the areas of the children that are drawn.
  f.Clear();
  f.ui->damage_rect = Rect{5, 5, 5, 5};
  MarkParents(f.Node("W0/ui", LayerFind::kSet));
  EXPECT_EQ(f.ui->damage_rect, (Rect{1, 1, 2, 2}));
  EXPECT_EQ(f.W0().damage_rect, (Rect{31, 6, 32, 7}));
  // Layers drawn on the graphics card are never marked.
  f.Clear();
  shown->texture_mode = 1;
  MarkLayerArea(f.Node("W0/ui/shown"));
  EXPECT_EQ(f.ui->damage_present, 0);
}

TEST(Damage, ChildrenOfNestedSetsCountForTheirAncestors) {
  Nested f;
  ASSERT_NE(f.space.CreateBlankLayerSet("W0/ui/inner", 5, 5, 1), nullptr);
  f.Record("W0/ui/inner", LayerFind::kSet)->x = 2;
  f.AddLayer("W0/ui/inner/dot", 1, 1, 1, 0, 3, 3);
  f.Clear();
  f.Record("W0/ui/inner", LayerFind::kSet)->damage_count = 0;
  MarkChildrenAreas(f.Node("W0/ui", LayerFind::kSet));
  EXPECT_EQ(f.Record("W0/ui/inner", LayerFind::kSet)->damage_rect, (Rect{3, 3, 3, 3}));
  EXPECT_EQ(f.ui->damage_rect, (Rect{5, 3, 5, 3}));
}

}  // namespace
}  // namespace kr::graphics
