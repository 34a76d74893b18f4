// A layer tree with a 64 x 48 "W0" and helpers that add layers with
// pictures, for the layer, damage and composition tests.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "graphics/damage.h"
#include "graphics/layer_tree.h"
#include "platform/test_platform.h"
#include "tests/support/recorded_reports.h"

namespace kr::graphics::testing {

inline uint32_t PixelAt(const LayerRecord& r, int x, int y) {
  return core::PixelAt(r.pixels.data(), r.width, x, y);
}

// The reports (errors, dialogs, lines, HasError) come from RecordedReports.
struct LayerFixture : kr::testing::RecordedReports {
  LayerTree tree;
  LayerSpace space{tree, errors};

  explicit LayerFixture(int width = 64, int height = 48) { space.CreateScreen(width, height); }

  LayerNode* Node(const std::string& path, LayerFind mode = LayerFind::kLayer) { return space.FindLayer(path, mode); }
  LayerRecord* Record(const std::string& path, LayerFind mode = LayerFind::kLayer) { return RecordOf(Node(path, mode)); }
  LayerRecord& W0() { return *Record("W0", LayerFind::kSet); }

  // A layer with a width x height picture of one colour (0xAARRGGBB), placed
  // at (x, y) and marked as a script command would.
  LayerRecord* AddLayer(const std::string& path, int64_t priority, int width, int height, uint32_t colour, int64_t x = 0,
                        int64_t y = 0, bool has_alpha = false) {
    auto node = space.CreateLayerNode(path, false, priority);
    if (!node.ok()) return nullptr;
    LayerRecord* r = space.CreateLayerRecord(*node);
    r->width = r->base_width = width;
    r->height = r->base_height = height;
    r->x = x;
    r->y = y;
    r->has_alpha = has_alpha ? 1 : 0;
    if (!core::AllocPixels(errors, r->pixels, width, height)) return nullptr;
    r->display_pixels = r->pixels.data();
    for (int i = 0; i < width * height; ++i) std::memcpy(r->pixels.data() + i * 4, &colour, 4);
    MarkLayerArea(*node);
    return r;
  }
};

}  // namespace kr::graphics::testing
