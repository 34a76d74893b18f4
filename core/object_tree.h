// Named object trees: the node type shared by the layer, task, sound and menu
// trees, with an ordered child list and a name index per group.
//
// Representation. Every tree has one root node: a group with an empty name
// that no path names. Paths handed to Create and Find are normalised tree
// paths (see core/tree_path.h) resolved from a start node, normally the
// root: in the layer tree the root holds the group "W0" and a layer is found
// as "W0/bg/chara"; the task tree's root is itself the empty-named root group
// and holds "SYSTEM" directly, found as "SYSTEM"; the sound and menu trees
// hold "S0" and "M0" under their roots. The root carries a payload like any
// other node (the layer tree keeps its screen-sized root record there).
//
// Children are kept in ascending 64-bit order; equal orders keep creation
// order. Names need not be unique among siblings: the name index (mode
// kLeaf) finds the most recently created of several equal names, the scans
// (kGroup, kAny and the group components of a path) find the first in order.
//
// Ownership. A tree owns its nodes, and a node owns its children and its
// payload; destroying a node frees its subtree depth-first, children before
// their parent. Unlink hands the detached subtree to the caller. The payload
// type is the user's choice: a plain record, a std::unique_ptr, or a
// std::shared_ptr when one record is shared by several nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace kr::core {

inline constexpr int32_t kErrorTreeNoPath = 900020;        // create without a path
inline constexpr int32_t kErrorTreeNoGroup = 100230;       // a group on the path is missing
inline constexpr int32_t kErrorTreeTooManyChildren = 100010;  // the parent holds kMaxTreeChildren
inline constexpr int kMaxTreeChildren = 4096;

// What the last component of a path may name.
enum class FindMode : int {
  kLeaf = 0,   // a leaf, through the name index (the normal lookup)
  kGroup = 1,  // a group, by scanning the children
  kAny = 2,    // a leaf or a group, by scanning the children
};

// (group << 31) | (MurmurHash2(name, seed 0) & 0x7FFFFFFF).
uint32_t TreeNodeKey(std::string_view name, bool group);

// Developer statistics of one tree.
struct TreeStats {
  uint64_t lookups = 0;     // path resolutions (Find and the parent search of Create)
  uint64_t probes = 0;      // children and name-index entries compared
  uint64_t collisions = 0;  // compared entries with the searched key but another name
};

// The payload-free part of a node. All links point at nodes of the same tree.
class NodeCore {
 public:
  NodeCore(const NodeCore&) = delete;
  NodeCore& operator=(const NodeCore&) = delete;
  virtual ~NodeCore();

  const std::string& name() const { return name_; }
  uint32_t key() const { return key_; }
  int64_t order() const { return order_; }
  bool is_group() const { return group_; }
  int child_count() const { return child_count_; }

  NodeCore* parent() const { return parent_; }
  NodeCore* first_child() const { return first_child_; }
  NodeCore* last_child() const { return last_child_; }
  NodeCore* prev() const { return prev_; }
  NodeCore* next() const { return next_; }
  // The child at 1-based position `i` in order, null when out of range.
  NodeCore* ChildAt(int i) const;
  // Grows whenever a child is linked, unlinked or reordered: while it stays
  // the same, positions among the children stay the same.
  uint64_t child_changes() const { return child_changes_; }
  // The names from below the topmost ancestor down to this node, joined by
  // '/' ("W0/bg/chara"); empty for the root.
  std::string Path() const;

 protected:
  NodeCore(std::string_view name, bool group, int64_t order);
  // Frees the subtree below this node depth-first, children before their
  // parent. Every node's destructor calls it before its payload goes.
  void DestroyChildren();

 private:
  friend class TreeCore;
  friend bool NameIndexIsConsistent(const NodeCore& node);
  struct NameIndex;

  NodeCore* first_child_ = nullptr;
  NodeCore* last_child_ = nullptr;
  NodeCore* prev_ = nullptr;
  NodeCore* next_ = nullptr;
  NodeCore* parent_ = nullptr;
  std::string name_;
  uint32_t key_ = 0;
  std::unique_ptr<NameIndex> index_;  // allocated with the first child
  int child_count_ = 0;
  uint64_t child_changes_ = 0;
  int64_t order_ = 0;
  bool group_ = false;
};

// Checks a group's name index against its child list: every child indexed
// once under its key, keys sorted, bucket tables matching. For tests and
// debugging.
bool NameIndexIsConsistent(const NodeCore& node);

// Tree operations that do not depend on the payload type.
class TreeCore {
 public:
  const TreeStats& stats() const { return stats_; }
  void ResetStats() { stats_ = TreeStats(); }

 protected:
  TreeCore() = default;
  ~TreeCore() = default;

  NodeCore* FindNode(NodeCore* start, std::string_view path, FindMode mode);
  // Finds the group that will hold `path` and checks it has room; `last`
  // receives the final component.
  Result<NodeCore*> PrepareCreate(NodeCore* start, std::string_view path, std::string_view* last);
  // Enters `node` into the name index and the ordered list of `parent`,
  // which PrepareCreate has checked.
  static void Link(NodeCore* parent, NodeCore* node);
  static void UnlinkNode(NodeCore* node);
  static void ReorderNode(NodeCore* node, int64_t order);

 private:
  NodeCore* ScanChildren(NodeCore* parent, std::string_view name, uint32_t key, uint32_t key_mask);
  NodeCore* LookUpLeaf(NodeCore* parent, std::string_view name);
  static void ListInsert(NodeCore* parent, NodeCore* node);
  static void ListRemove(NodeCore* node);

  TreeStats stats_;
};

// Iterates the children of a node in order. Take next() before unlinking the
// current child.
template <class Node>
class ChildRange {
 public:
  class Iterator {
   public:
    explicit Iterator(Node* node) : node_(node) {}
    Node* operator*() const { return node_; }
    Iterator& operator++() {
      node_ = node_->next();
      return *this;
    }
    bool operator==(const Iterator& other) const { return node_ == other.node_; }

   private:
    Node* node_;
  };

  explicit ChildRange(Node* first) : first_(first) {}
  Iterator begin() const { return Iterator(first_); }
  Iterator end() const { return Iterator(nullptr); }

 private:
  Node* first_;
};

template <class Payload>
class ObjectTree;

// A node carrying a payload of the tree's type.
template <class Payload>
class TreeNode final : public NodeCore {
 public:
  Payload payload;

  ~TreeNode() override { DestroyChildren(); }  // children go before this payload

  TreeNode* parent() const { return Cast(NodeCore::parent()); }
  TreeNode* first_child() const { return Cast(NodeCore::first_child()); }
  TreeNode* last_child() const { return Cast(NodeCore::last_child()); }
  TreeNode* prev() const { return Cast(NodeCore::prev()); }
  TreeNode* next() const { return Cast(NodeCore::next()); }
  TreeNode* ChildAt(int i) const { return Cast(NodeCore::ChildAt(i)); }
  ChildRange<TreeNode> children() const { return ChildRange<TreeNode>(first_child()); }

 private:
  friend class ObjectTree<Payload>;
  TreeNode(std::string_view name, bool group, int64_t order, Payload p)
      : NodeCore(name, group, order), payload(std::move(p)) {}
  // Every node of an ObjectTree<Payload> is a TreeNode<Payload>.
  static TreeNode* Cast(NodeCore* node) { return static_cast<TreeNode*>(node); }
};

template <class Payload>
class ObjectTree : public TreeCore {
 public:
  using Node = TreeNode<Payload>;

  explicit ObjectTree(Payload root_payload = Payload())
      : root_(new Node(std::string_view(), /*group=*/true, 0, std::move(root_payload))) {}

  Node* root() const { return root_.get(); }

  // Creates a node at `path` below `start` (a group): the components before
  // the last must name existing groups. Errors: kErrorTreeNoPath for an empty
  // path, kErrorTreeNoGroup (with the missing component) when a group is
  // missing, kErrorTreeTooManyChildren when the parent is full.
  Result<Node*> Create(Node* start, std::string_view path, bool group, int64_t order, Payload payload = Payload()) {
    std::string_view last;
    Result<NodeCore*> parent = PrepareCreate(start, path, &last);
    if (!parent.ok()) return parent.error();
    std::unique_ptr<Node> node(new Node(last, group, order, std::move(payload)));
    Link(*parent, node.get());
    return node.release();  // now owned by its parent
  }
  Result<Node*> Create(std::string_view path, bool group, int64_t order, Payload payload = Payload()) {
    return Create(root(), path, group, order, std::move(payload));
  }

  // The node at `path` below `start`, or null. Allocates nothing.
  Node* Find(Node* start, std::string_view path, FindMode mode = FindMode::kLeaf) {
    return static_cast<Node*>(FindNode(start, path, mode));
  }
  Node* Find(std::string_view path, FindMode mode = FindMode::kLeaf) { return Find(root(), path, mode); }

  // Detaches `node` (with its subtree) from its parent's name index and
  // ordered list and hands it to the caller, who frees it by dropping the
  // pointer or keeps it alive, e.g. while a task's handler still runs. Null
  // for a node without a parent (the root, or one already unlinked).
  std::unique_ptr<Node> Unlink(Node* node) {
    if (node == nullptr || node->parent() == nullptr) return nullptr;
    UnlinkNode(node);
    return std::unique_ptr<Node>(node);
  }

  // Gives `node` a new order and moves it among its siblings; it goes after
  // the siblings of equal order.
  void Reorder(Node* node, int64_t order) { ReorderNode(node, order); }

 private:
  std::unique_ptr<Node> root_;
};

}  // namespace kr::core
