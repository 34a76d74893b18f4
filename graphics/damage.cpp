#include "graphics/damage.h"

#include <algorithm>
#include <limits>

namespace kr::graphics {
namespace {

// Positions are script values: moving a rectangle saturates instead of
// overflowing.
int64_t AddSat(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

Rect Moved(const Rect& r, int64_t dx, int64_t dy) {
  return {AddSat(r.x0, dx), AddSat(r.y0, dy), AddSat(r.x1, dx), AddSat(r.y1, dy)};
}

bool IsRoot(const LayerNode* node) { return node->parent() == nullptr; }

// Walks from `node` up to the root, moving `rect` (in node's pixels) by each
// node's position and merging it into the parent, which must not be the root.
void MarkAncestors(LayerNode* node, Rect rect) {
  for (LayerNode* cur = node; cur->parent() != nullptr && !IsRoot(cur->parent()); cur = cur->parent()) {
    const LayerRecord* r = RecordOf(cur);
    if (r != nullptr) rect = Moved(rect, r->x, r->y);
    LayerRecord* parent = RecordOf(cur->parent());
    if (parent == nullptr) continue;
    if (!MergeDamage(*parent, rect)) return;  // outside: overlaps no ancestor
  }
}

bool Drawn(const LayerRecord& r) {
  return r.visible != 0 && r.alpha > 0 && !(!r.mask_name.empty() && r.mask_level == 0) && r.texture_mode == 0;
}

// MarkChildrenAreas; returns the bounding box of the areas added, in the
// set's pixels and clipped to it unless it has no size (then it only
// offsets its children), empty when nothing was added.
Rect ChildrenAreas(LayerNode* set) {
  LayerRecord* sr = RecordOf(set);
  Rect all{0, 0, -1, -1};
  if (sr == nullptr) return all;
  auto add = [&](Rect area) {
    if (area.empty()) return;
    all = all.empty() ? area
                      : Rect{std::min(all.x0, area.x0), std::min(all.y0, area.y0), std::max(all.x1, area.x1),
                             std::max(all.y1, area.y1)};
    MergeDamage(*sr, area);
  };
  for (LayerNode* child : set->children()) {
    const LayerRecord* cr = RecordOf(child);
    if (cr == nullptr) continue;
    if (child->is_group()) {
      Rect inner = ChildrenAreas(child);
      if (inner.empty() || cr->visible == 0 || cr->texture_mode != 0) continue;
      if (cr->width > 0 && cr->height > 0) {
        inner = {std::max<int64_t>(inner.x0, 0), std::max<int64_t>(inner.y0, 0),
                 std::min<int64_t>(inner.x1, cr->width - 1), std::min<int64_t>(inner.y1, cr->height - 1)};
      }
      add(Moved(inner, cr->x, cr->y));
    } else if (Drawn(*cr)) {
      add(Rect{cr->x, cr->y, AddSat(cr->x, int64_t{cr->width} - 1), AddSat(cr->y, int64_t{cr->height} - 1)});
    }
  }
  if (sr->width > 0 && sr->height > 0 && !all.empty()) {
    all = {std::max<int64_t>(all.x0, 0), std::max<int64_t>(all.y0, 0), std::min<int64_t>(all.x1, sr->width - 1),
           std::min<int64_t>(all.y1, sr->height - 1)};
  }
  return all;
}

}  // namespace

bool MergeDamage(LayerRecord& set, Rect& rect) {
  if (set.width <= 0 || set.height <= 0) return true;
  if (rect.empty() || rect.x0 >= set.width || rect.y0 >= set.height || rect.x1 < 0 || rect.y1 < 0) {
    rect = kOutside;
    return false;
  }
  rect.x0 = std::max<int64_t>(rect.x0, 0);
  rect.y0 = std::max<int64_t>(rect.y0, 0);
  rect.x1 = std::min<int64_t>(rect.x1, set.width - 1);
  rect.y1 = std::min<int64_t>(rect.y1, set.height - 1);
  set.needs_compose = 1;
  if (set.damage_count == 0 || set.damage_present == 0) {
    // The first rectangle of the frame replaces what is left of the last one.
    set.damage_rect = rect;
    set.damage_present = 1;
  } else {
    Rect& d = set.damage_rect;
    d = {std::min(d.x0, rect.x0), std::min(d.y0, rect.y0), std::max(d.x1, rect.x1), std::max(d.y1, rect.y1)};
  }
  ++set.damage_count;
  return true;
}

void MarkLayerArea(LayerNode* node) {
  const LayerRecord* r = RecordOf(node);
  if (r == nullptr || r->texture_mode != 0 || IsRoot(node)) return;
  MarkAncestors(node, Rect{0, 0, int64_t{r->width} - 1, int64_t{r->height} - 1});
}

void MarkParents(LayerNode* node) {
  LayerRecord* r = RecordOf(node);
  if (r == nullptr || r->texture_mode != 0 || IsRoot(node)) return;
  if (node->is_group()) MarkChildrenAreas(node);
  Rect rect = r->damage_rect;
  if (!MergeDamage(*r, rect)) return;
  MarkAncestors(node, rect);
}

void MarkChildrenAreas(LayerNode* set) { ChildrenAreas(set); }

}  // namespace kr::graphics
