// The layer tree: layer sets (groups) and layers (leaves) of a named object
// tree whose payload is a reference to a LayerRecord. Children are drawn in
// ascending priority (the node order), later ones on top among equals.
//
// LayerSpace bundles the tree with what its operations need: the error
// reporter, the layer base path that relative script names start from, and
// the layer set each window displays.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/object_tree.h"
#include "graphics/layer_record.h"

namespace kr::core {
class ErrorReporter;
}

namespace kr::graphics {

using LayerTree = core::ObjectTree<LayerPayload>;
using LayerNode = LayerTree::Node;

inline LayerRecord* RecordOf(const LayerNode* node) { return node != nullptr ? node->payload.get() : nullptr; }

// What a layer lookup may find (the modes of FindLayer).
enum class LayerFind : int { kLayer = 0, kSet = 1, kEither = 2 };

struct ResolvedLayerPath {
  std::string path;     // from below the root, e.g. "W0/bg"
  bool is_set = false;  // the name ended with '/'
};

inline constexpr int kLayerWindowCount = 4;
inline constexpr size_t kMaxLayerBasePath = 255;

class LayerSpace {
 public:
  LayerSpace(LayerTree& tree, core::ErrorReporter& errors);
  LayerSpace(const LayerSpace&) = delete;
  LayerSpace& operator=(const LayerSpace&) = delete;

  LayerTree& tree() { return tree_; }
  LayerNode* root() const { return tree_.root(); }
  core::ErrorReporter& errors() { return errors_; }

  // Start-up: the root record with the screen size (never drawn) and the set
  // "W0" (priority 1) of the same size, cleared, fully damaged, shown by
  // window 0. False after the failure was reported.
  bool CreateScreen(int32_t width, int32_t height);

  // The layer base path (text system variable 128), "W0" at start-up. A
  // text longer than 255 bytes is refused and the path stays as it was.
  const std::string& base_path() const { return base_source_ != nullptr ? *base_source_ : base_path_; }
  bool SetBasePath(std::string_view path);
  // Reads the base path from `source` (the script machine's text system
  // variable) instead of the own copy; null goes back to the own copy.
  void SetBasePathSource(const std::string* source) { base_source_ = source; }

  // A script name normalised against the base path. Errors (not reported):
  // 100242 for a blank in a name unless allowed.
  Result<ResolvedLayerPath> ResolveLayerPath(std::string_view name, bool allow_space) const;
  LayerNode* FindLayer(std::string_view path, LayerFind mode);
  // Inserts a node without a record. Errors (not reported): 900020 empty
  // path, 100230 missing parent set, 100010 parent full.
  Result<LayerNode*> CreateLayerNode(std::string_view path, bool is_set, int64_t priority);
  // Attaches a new record with the defaults (ref_count 1), replacing any.
  LayerRecord* CreateLayerRecord(LayerNode* node);
  // Attaches an existing record to another node (ref_count + 1).
  void ShareLayerRecord(LayerNode* node, LayerRecord* record);
  // A new set with a cleared picture of width x height, fully damaged, its
  // area marked in its parents. Reports every failure; null then, and no
  // node is left behind.
  LayerRecord* CreateBlankLayerSet(std::string_view path, int32_t width, int32_t height, int64_t priority);
  // Moves the node above its siblings of equal or lower priority.
  void SetLayerPriority(LayerNode* node, int64_t priority);
  // Each picture takes the other's name and stacking place (mode 1 also
  // exchanges x and y; mode 2 also visible, alpha, mask_level,
  // mask_softness and blend_mode). Both areas are marked before and after.
  // Refused (false) for a layer with a set, or a set with one inside it.
  bool SwapLayers(LayerNode* a, LayerNode* b, int mode);
  // Deletes the node, children first (depth-first for nested sets). Windows
  // that display a deleted set forget it. The root is never deleted.
  void DeleteLayer(LayerNode* node);

  // The set window `window` (0..3) displays, or null.
  LayerNode* display_set(int window) const;
  void SetDisplaySet(int window, LayerNode* node);

  // Called for a record that carries an E-mote player just before its last
  // node goes, so the player is released with it.
  void SetPlayerRelease(std::function<void(LayerRecord&)> release) { player_release_ = std::move(release); }

 private:
  void ReleaseNode(LayerNode* node);

  LayerTree& tree_;
  core::ErrorReporter& errors_;
  std::string base_path_ = "W0";
  const std::string* base_source_ = nullptr;
  std::array<LayerNode*, kLayerWindowCount> display_sets_{};
  std::function<void(LayerRecord&)> player_release_;
};

// A readable dump of the subtree below `node` (the node itself first), one
// line per node: name, kind, priority, size, position and the drawing
// properties that differ from their defaults. For tests and debugging.
std::string DumpLayerTree(const LayerNode* node);

}  // namespace kr::graphics
