#include "graphics/damage.h"

namespace kr::graphics {
namespace {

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

// MarkChildrenAreas; returns the bounding box of the areas added, in the
// set's pixels and clipped to it unless it has no size (then it only
// offsets its children), empty when nothing was added.
Rect ChildrenAreas(LayerNode* set) {
  LayerRecord* sr = RecordOf(set);
  Rect all{0, 0, -1, -1};
  if (sr == nullptr) return all;
  auto add = [&](Rect area) {
    if (area.empty()) return;
    all = Union(all, area);
    MergeDamage(*sr, area);
  };
  for (LayerNode* child : set->children()) {
    const LayerRecord* cr = RecordOf(child);
    if (cr == nullptr) continue;
    if (child->is_group()) {
      Rect inner = ChildrenAreas(child);
      // A hidden set's children still show in a window's flattened picture,
      // so their areas reach the parent whatever the set's own visibility.
      if (inner.empty() || cr->texture_mode != 0) continue;
      if (cr->width > 0 && cr->height > 0) inner = Intersect(inner, Whole(*cr));
      add(Moved(inner, cr->x, cr->y));
    } else if (IsDrawn(*cr)) {
      add(Placed(*cr));
    }
  }
  if (sr->width > 0 && sr->height > 0 && !all.empty()) all = Intersect(all, Whole(*sr));
  return all;
}

}  // namespace

bool MergeDamage(LayerRecord& set, Rect& rect) {
  if (set.width <= 0 || set.height <= 0) return true;
  if (rect.empty() || rect.x0 >= set.width || rect.y0 >= set.height || rect.x1 < 0 || rect.y1 < 0) {
    rect = kOutside;
    return false;
  }
  rect = Intersect(rect, Whole(set));
  set.needs_compose = 1;
  if (set.damage_count == 0 || set.damage_present == 0) {
    // The first rectangle of the frame replaces what is left of the last one.
    set.damage_rect = rect;
    set.damage_present = 1;
  } else {
    set.damage_rect = Union(set.damage_rect, rect);
  }
  ++set.damage_count;
  return true;
}

void MarkLayerArea(LayerNode* node) {
  const LayerRecord* r = RecordOf(node);
  if (r == nullptr || r->texture_mode != 0 || IsRoot(node)) return;
  MarkAncestors(node, Whole(*r));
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
