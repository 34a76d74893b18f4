/*
 * LayerSpace operations on the shared object tree: screen setup, name resolution, node and record
 * creation, swapping, deletion and the set each window shows. Records are created here with new
 * and handed to payloads, which free them with their last reference. CreateBlankLayerSet and
 * SwapLayers mark damage themselves through MarkParents and MarkLayerArea. display_sets_ is
 * cleared of a node before the tree unlinks it, so no window slot points at a freed node.
 * DumpLayerTree renders a subtree as indented text.
 */
#include "graphics/layer_tree.h"

#include <utility>
#include <vector>

#include "base/format.h"
#include "core/error_report.h"
#include "core/tree_path.h"
#include "graphics/damage.h"

namespace kr::graphics {
namespace {

// The tree's linking primitives, for moving whole child lists between two
// nodes without freeing or re-creating them.
struct TreeLinks : core::TreeCore {
  using TreeCore::Link;
  using TreeCore::UnlinkNode;
};

// Walks the parent links upward from node, so a node is not its own ancestor and IsAncestor(a, a)
// is false.
bool IsAncestor(const LayerNode* maybe_ancestor, const LayerNode* node) {
  for (const LayerNode* n = node->parent(); n != nullptr; n = n->parent())
    if (n == maybe_ancestor) return true;
  return false;
}

// Takes first_child again after each unlink until none is left, so the loop empties the list even
// though unlinking changes it.
void MoveChildren(LayerNode* from, std::vector<LayerNode*>* out) {
  while (LayerNode* c = from->first_child()) {
    TreeLinks::UnlinkNode(c);
    out->push_back(c);
  }
}

}  // namespace

LayerSpace::LayerSpace(LayerTree& tree, core::ErrorReporter& errors) : tree_(tree), errors_(errors) {}

bool LayerSpace::CreateScreen(int32_t width, int32_t height) {
  LayerNode* root = tree_.root();
  // A root that already has a record keeps it, and only its size is overwritten.
  if (!root->payload) root->payload = LayerPayload(new LayerRecord());
  LayerRecord* r = root->payload.get();
  r->width = r->base_width = width;
  r->height = r->base_height = height;
  // CreateBlankLayerSet has already reported any failure, so a null result only ends start-up with
  // false.
  LayerRecord* w0 = CreateBlankLayerSet("W0", width, height, 1);
  if (w0 == nullptr) return false;
  // Binding through SetDisplaySet also sets W0's display_target to 1.
  SetDisplaySet(0, FindLayer("W0", LayerFind::kSet));
  return true;
}

bool LayerSpace::SetBasePath(std::string_view path) {
  // Example: a 256-byte path is refused, while a 255-byte path is accepted.
  if (path.size() > kMaxLayerBasePath) return false;
  // Setting a path drops any external source, so base_path() reads this copy from then on.
  base_source_ = nullptr;
  base_path_ = std::string(path);
  return true;
}

Result<ResolvedLayerPath> LayerSpace::ResolveLayerPath(std::string_view name, bool allow_space) const {
  Result<core::NormalisedPath> n = core::NormalisePath(name, base_path(), allow_space);
  if (!n.ok()) return n.error();
  return ResolvedLayerPath{std::move(n->path), n->group};
}

LayerNode* LayerSpace::FindLayer(std::string_view path, LayerFind mode) {
  // The enum is converted by its numeric value, so the order of LayerFind must stay in step with
  // core::FindMode.
  return tree_.Find(tree_.root(), path, static_cast<core::FindMode>(static_cast<int>(mode)));
}

Result<LayerNode*> LayerSpace::CreateLayerNode(std::string_view path, bool is_set, int64_t priority) {
  return tree_.Create(tree_.root(), path, is_set, priority);
}

LayerRecord* LayerSpace::CreateLayerRecord(LayerNode* node) {
  auto* r = new LayerRecord();
  // Assigning the payload drops the node's previous reference. The new record's ref_count of 1 is
  // the one the payload takes over.
  node->payload = LayerPayload(r);
  return r;
}

void LayerSpace::ShareLayerRecord(LayerNode* node, LayerRecord* record) { node->payload.Share(record); }

LayerRecord* LayerSpace::CreateBlankLayerSet(std::string_view path, int32_t width, int32_t height, int64_t priority) {
  Result<LayerNode*> node = CreateLayerNode(path, true, priority);
  if (!node.ok()) {
    errors_.Report(node.error(), false, true);
    return nullptr;
  }
  LayerRecord* r = CreateLayerRecord(*node);
  r->width = r->base_width = width;
  r->height = r->base_height = height;
  if (!core::AllocPixels(errors_, r->pixels, width, height)) {
    // The node owner that Unlink returns is discarded at once, so the node and its new record are
    // freed together.
    tree_.Unlink(*node);  // dropped at once: nothing stays linked
    return nullptr;
  }
  r->display_pixels = r->pixels.data();
  // The whole set is damaged and flagged resized so the first frame composes and uploads all of
  // it; for example, 640 x 480 gives damage 0,0-639,479.
  r->damage_present = 1;
  r->resized = 1;
  r->damage_rect = Rect{0, 0, int64_t{width} - 1, int64_t{height} - 1};
  MarkParents(*node);
  return r;
}

void LayerSpace::SetLayerPriority(LayerNode* node, int64_t priority) { tree_.Reorder(node, priority); }

bool LayerSpace::SwapLayers(LayerNode* a, LayerNode* b, int mode) {
  if (a == nullptr || b == nullptr || a == b) return false;
  // A layer with a set, or a node with its own ancestor or descendant, is refused before anything
  // is marked.
  if (a->is_group() != b->is_group() || IsAncestor(a, b) || IsAncestor(b, a)) return false;
  if (a->parent() == nullptr || b->parent() == nullptr) return false;
  // Marking before the exchange damages the old areas, and marking again at the end damages the
  // new ones.
  MarkLayerArea(a);
  MarkLayerArea(b);
  // The nodes keep their names and places; their pictures (records and,
  // for sets, children) change places, which is the same as the nodes
  // exchanging names and priorities.
  std::swap(a->payload, b->payload);
  // Both nodes are sets here because their kinds were checked equal. Both child lists are emptied
  // before any child is relinked, so no child is moved twice.
  if (a->is_group()) {
    std::vector<LayerNode*> from_a, from_b;
    MoveChildren(a, &from_a);
    MoveChildren(b, &from_b);
    for (LayerNode* c : from_a) TreeLinks::Link(b, c);
    for (LayerNode* c : from_b) TreeLinks::Link(a, c);
  }
  // A window keeps showing the picture it showed, now under the other name.
  for (LayerNode*& shown : display_sets_) {
    if (shown == a)
      shown = b;
    else if (shown == b)
      shown = a;
  }
  LayerRecord* ra = RecordOf(a);
  LayerRecord* rb = RecordOf(b);
  // After the payload swap, ra is the record b had. Example for mode 1: a's picture at 10,20 and
  // b's at 50,60 trade names, and swapping x and y leaves 10,20 with name a. A record shared by
  // both nodes is skipped.
  if (ra != nullptr && rb != nullptr && ra != rb && (mode == 1 || mode == 2)) {
    std::swap(ra->x, rb->x);
    std::swap(ra->y, rb->y);
    std::swap(ra->x_x100, rb->x_x100);
    std::swap(ra->y_x100, rb->y_x100);
    if (mode == 2) {
      std::swap(ra->visible, rb->visible);
      std::swap(ra->alpha, rb->alpha);
      std::swap(ra->mask_level, rb->mask_level);
      std::swap(ra->mask_softness, rb->mask_softness);
      std::swap(ra->blend_mode, rb->blend_mode);
    }
  }
  MarkLayerArea(a);
  MarkLayerArea(b);
  return true;
}

void LayerSpace::ReleaseNode(LayerNode* node) {
  if (LayerRecord* r = RecordOf(node)) {
    r->display_target = 0;
    // The player is released only for the last reference; a record still shared keeps its player
    // for the remaining nodes.
    if (r->ref_count == 1 && r->emote_player != nullptr && player_release_) player_release_(*r);
  }
  // Windows forget the node before it is unlinked and freed.
  for (LayerNode*& shown : display_sets_)
    if (shown == node) shown = nullptr;
  std::unique_ptr<LayerNode> gone = tree_.Unlink(node);
  // Dropping the node drops its reference; the record goes with the last.
}

void LayerSpace::DeleteLayer(LayerNode* node) {
  // A node without a parent, such as the root, is never deleted.
  if (node == nullptr || node->parent() == nullptr) return;
  // Children before their set, without recursion: descend to a node
  // without children, delete it, continue from its parent.
  LayerNode* cur = node;
  for (;;) {
    while (cur->first_child() != nullptr) cur = cur->first_child();
    // The parent and the last flag are read before ReleaseNode frees cur.
    LayerNode* parent = cur->parent();
    const bool last = cur == node;
    ReleaseNode(cur);
    if (last) break;
    cur = parent;
  }
}

LayerNode* LayerSpace::display_set(int window) const {
  // A window outside 0..3 gives null, and SetDisplaySet ignores it.
  if (window < 0 || window >= kLayerWindowCount) return nullptr;
  return display_sets_[static_cast<size_t>(window)];
}

void LayerSpace::SetDisplaySet(int window, LayerNode* node) {
  if (window < 0 || window >= kLayerWindowCount) return;
  LayerNode*& slot = display_sets_[static_cast<size_t>(window)];
  LayerNode* old = slot;
  slot = node;
  // The replaced set loses display_target only when no other window still shows it.
  if (old != nullptr && old != node) {
    bool still_shown = false;
    for (LayerNode* n : display_sets_) still_shown = still_shown || n == old;
    if (!still_shown && RecordOf(old) != nullptr) RecordOf(old)->display_target = 0;
  }
  // RecordOf(null) is null, so clearing a window marks nothing.
  if (RecordOf(node) != nullptr) RecordOf(node)->display_target = 1;
}

namespace {

// Recursive, with two spaces of indent per depth. Sets end in '/', and a property appears only
// when it differs from its default, e.g. "  bg p=0 640x480 at 0,0 alpha=128".
void DumpNode(const LayerNode* node, int depth, std::string* out) {
  const LayerRecord* r = RecordOf(node);
  std::string line(static_cast<size_t>(depth) * 2, ' ');
  line += node->parent() == nullptr ? std::string("(root)") : node->name();
  if (node->is_group()) line += '/';
  line += FormatPrintf(" p=%lld", static_cast<long long>(node->order()));
  if (r == nullptr) {
    line += " (no record)";
  } else {
    line += FormatPrintf(" %dx%d at %lld,%lld", r->width, r->height, static_cast<long long>(r->x),
                         static_cast<long long>(r->y));
    if (r->visible == 0) line += " hidden";
    if (r->alpha != 256) line += FormatPrintf(" alpha=%d", r->alpha);
    if (r->has_alpha != 0) line += " has_alpha";
    if (r->blend_mode != 0) line += FormatPrintf(" mode=%d", r->blend_mode);
    if (!r->mask_name.empty())
      line += FormatPrintf(" mask=%s level=%d soft=%d", r->mask_name.c_str(), r->mask_level, r->mask_softness);
    if (r->tone != kToneNeutral) line += FormatPrintf(" tone=%06X", static_cast<unsigned>(r->tone));
    if (r->saturation != kSaturationNeutral) line += FormatPrintf(" sat=%d", r->saturation);
    if (r->ref_count != 1) line += FormatPrintf(" shared=%lld", static_cast<long long>(r->ref_count));
    if (r->display_target != 0) line += " shown";
    // Damage is printed only for sets, and only while damage_present holds.
    if (node->is_group() && r->damage_present != 0) {
      line += FormatPrintf(" damage=%lld,%lld-%lld,%lld", static_cast<long long>(r->damage_rect.x0),
                           static_cast<long long>(r->damage_rect.y0), static_cast<long long>(r->damage_rect.x1),
                           static_cast<long long>(r->damage_rect.y1));
    }
  }
  *out += line;
  *out += '\n';
  for (const LayerNode* c : node->children()) DumpNode(c, depth + 1, out);
}

}  // namespace

// A null node gives an empty string.
std::string DumpLayerTree(const LayerNode* node) {
  std::string out;
  if (node != nullptr) DumpNode(node, 0, &out);
  return out;
}

}  // namespace kr::graphics
