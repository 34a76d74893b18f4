// Damage marking: which area of each layer set must be recomposed. A change
// is recorded as a rectangle in every ancestor set's own pixels, up to (not
// including) the tree's root; composition then rebuilds only that area.
#pragma once

#include "graphics/layer_tree.h"

namespace kr::graphics {

// Merges `rect` (in the set's pixels) into the set's damage:
//  1. a set of zero width or height is left alone (true: the walk goes on);
//  2. a rect that misses the set becomes kOutside (false: nothing further);
//  3. otherwise it is clipped to the set and needs_compose is set;
//  4. the first merge of a frame replaces damage_rect, later ones grow it to
//     the bounding box; damage_count counts the merges.
bool MergeDamage(LayerRecord& set, Rect& rect);

// Adds the node's whole area (0, 0, width - 1, height - 1), moved by the
// positions along the way, to every ancestor below the root. Used before a
// layer moves, hides or goes.
void MarkLayerArea(LayerNode* node);

// Adds the node's damage_rect to itself and then to every ancestor below the
// root. For a set, the areas of its drawn children are added first
// (MarkChildrenAreas). Used after a layer's pixels or properties changed.
void MarkParents(LayerNode* node);

// Adds to the set's damage the area of every child that is drawn: visible,
// alpha > 0, not masked with mask_level 0, composed in memory. A child set
// is handled recursively (its children's areas go into its own damage),
// and when it is visible the same areas also count for this set.
void MarkChildrenAreas(LayerNode* set);

}  // namespace kr::graphics
