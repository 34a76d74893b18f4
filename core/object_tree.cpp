#include "core/object_tree.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/hash.h"
#include "base/sjis.h"

namespace kr::core {

namespace {

constexpr uint32_t kGroupBit = 0x80000000u;
constexpr int kBuckets = 256;

int TopByte(uint32_t key) { return static_cast<int>(key >> 24); }

bool SameName(const NodeCore* node, std::string_view name) {
  const std::string& n = node->name();
  return n.size() == name.size() && std::memcmp(n.data(), name.data(), name.size()) == 0;
}

// End of the path component starting at `pos`: the next '/' or the end. A
// Shift-JIS lead byte takes its trail byte along.
size_t ComponentEnd(std::string_view path, size_t pos) {
  while (pos < path.size() && path[pos] != '/') {
    pos += (sjis::IsLeadByte(path[pos]) && pos + 1 < path.size()) ? 2 : 1;
  }
  return pos;
}

}  // namespace

uint32_t TreeNodeKey(std::string_view name, bool group) {
  return (group ? kGroupBit : 0u) | (MurmurHash2(name, 0) & 0x7FFFFFFFu);
}

// The children's keys sorted ascending, with the child for each key. Entries
// sharing the top byte b of their key form one run; start[b] is 1 + the index
// of the run's first entry (0 = no entry with that top byte) and count[b] its
// length. The vectors grow with the children instead of holding room for all
// kMaxTreeChildren from the start.
struct NodeCore::NameIndex {
  std::vector<uint32_t> keys;
  std::vector<NodeCore*> nodes;
  std::array<uint16_t, kBuckets> start{};
  std::array<uint16_t, kBuckets> count{};
};

NodeCore::NodeCore(std::string_view name, bool group, int64_t order)
    : name_(name), key_(TreeNodeKey(name, group)), order_(order), group_(group) {}

NodeCore::~NodeCore() { DestroyChildren(); }

void NodeCore::DestroyChildren() {
  // Frees the subtree without recursion, so a deep tree cannot exhaust the
  // stack: descend to a leaf, detach it from the front of its parent's list,
  // free it, go on from the parent. The name indexes of nodes being freed are
  // left stale; nothing reads them again.
  NodeCore* cur = this;
  for (;;) {
    while (cur->first_child_ != nullptr) cur = cur->first_child_;
    if (cur == this) break;
    NodeCore* parent = cur->parent_;
    parent->first_child_ = cur->next_;
    if (cur->next_ != nullptr) {
      cur->next_->prev_ = nullptr;
    } else {
      parent->last_child_ = nullptr;
    }
    cur->next_ = nullptr;
    cur->parent_ = nullptr;
    delete cur;  // has no children left, so this does not come back here
    cur = parent;
  }
  child_count_ = 0;
  index_.reset();
}

NodeCore* NodeCore::ChildAt(int i) const {
  if (i < 1 || i > child_count_) return nullptr;
  NodeCore* node = first_child_;
  while (--i > 0) node = node->next_;
  return node;
}

std::string NodeCore::Path() const {
  size_t size = 0;
  int parts = 0;
  for (const NodeCore* n = this; n->parent_ != nullptr; n = n->parent_) {
    size += n->name_.size();
    ++parts;
  }
  if (parts == 0) return std::string();
  std::string path(size + parts - 1, '/');
  size_t end = path.size();
  for (const NodeCore* n = this; n->parent_ != nullptr; n = n->parent_) {
    end -= n->name_.size();
    std::memcpy(path.data() + end, n->name_.data(), n->name_.size());
    if (end > 0) --end;  // the '/' before it
  }
  return path;
}

bool NameIndexIsConsistent(const NodeCore& node) {
  const NodeCore::NameIndex* index = node.index_.get();
  if (index == nullptr) return node.child_count_ == 0 && node.first_child_ == nullptr;
  const size_t n = index->keys.size();
  if (index->nodes.size() != n || n != static_cast<size_t>(node.child_count_)) return false;
  if (n > static_cast<size_t>(kMaxTreeChildren)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && index->keys[i - 1] > index->keys[i]) return false;
    const NodeCore* child = index->nodes[i];
    if (child == nullptr || child->parent_ != &node || child->key_ != index->keys[i]) return false;
  }
  // Bucket tables, rebuilt from the keys.
  std::array<uint16_t, kBuckets> start{};
  std::array<uint16_t, kBuckets> count{};
  for (size_t i = 0; i < n; ++i) {
    const int b = TopByte(index->keys[i]);
    if (count[b]++ == 0) start[b] = static_cast<uint16_t>(i + 1);
  }
  if (start != index->start || count != index->count) return false;
  // The ordered list: linked both ways, ascending, and holding exactly the
  // indexed children (each indexed child appears once since counts match).
  int listed = 0;
  const NodeCore* prev = nullptr;
  for (const NodeCore* c = node.first_child_; c != nullptr; c = c->next_) {
    if (c->prev_ != prev || c->parent_ != &node) return false;
    if (prev != nullptr && prev->order_ > c->order_) return false;
    bool found = false;
    for (size_t i = 0; i < n && !found; ++i) found = index->nodes[i] == c;
    if (!found) return false;
    prev = c;
    if (++listed > node.child_count_) return false;
  }
  return listed == node.child_count_ && node.last_child_ == prev;
}

// Scans the children in order for a node whose key, under `key_mask`, equals
// `key` and whose name is `name`.
NodeCore* TreeCore::ScanChildren(NodeCore* parent, std::string_view name, uint32_t key, uint32_t key_mask) {
  for (NodeCore* c = parent->first_child_; c != nullptr; c = c->next_) {
    ++stats_.probes;
    if ((c->key_ & key_mask) != key) continue;
    if (SameName(c, name)) return c;
    ++stats_.collisions;
  }
  return nullptr;
}

// Looks a leaf up in the name index: only the run of entries sharing the
// key's top byte is scanned.
NodeCore* TreeCore::LookUpLeaf(NodeCore* parent, std::string_view name) {
  const NodeCore::NameIndex* index = parent->index_.get();
  if (index == nullptr) return nullptr;
  const uint32_t key = TreeNodeKey(name, false);
  const int b = TopByte(key);
  const size_t first = index->start[b] == 0 ? 0 : index->start[b] - 1u;
  const size_t end = first + index->count[b];
  for (size_t i = first; i < end; ++i) {
    ++stats_.probes;
    if (index->keys[i] != key) continue;
    if (SameName(index->nodes[i], name)) return index->nodes[i];
    ++stats_.collisions;
  }
  return nullptr;
}

NodeCore* TreeCore::FindNode(NodeCore* start, std::string_view path, FindMode mode) {
  ++stats_.lookups;
  if (start == nullptr || path.empty()) return nullptr;
  NodeCore* node = start;
  size_t pos = 0;
  for (;;) {
    const size_t end = ComponentEnd(path, pos);
    const std::string_view part = path.substr(pos, end - pos);
    if (end == path.size()) {
      switch (mode) {
        case FindMode::kLeaf:
          return LookUpLeaf(node, part);
        case FindMode::kGroup:
          return ScanChildren(node, part, TreeNodeKey(part, true), 0xFFFFFFFFu);
        case FindMode::kAny:
          return ScanChildren(node, part, TreeNodeKey(part, false), 0x7FFFFFFFu);
      }
      return nullptr;
    }
    node = ScanChildren(node, part, TreeNodeKey(part, true), 0xFFFFFFFFu);
    if (node == nullptr) return nullptr;
    pos = end + 1;
  }
}

Result<NodeCore*> TreeCore::PrepareCreate(NodeCore* start, std::string_view path, std::string_view* last) {
  ++stats_.lookups;
  if (path.empty()) return Error(kErrorTreeNoPath);
  if (start == nullptr || !start->group_) {
    return Error(kErrorTreeNoGroup, {start == nullptr ? std::string() : start->name_});
  }
  NodeCore* parent = start;
  size_t pos = 0;
  for (;;) {
    const size_t end = ComponentEnd(path, pos);
    const std::string_view part = path.substr(pos, end - pos);
    if (end == path.size()) {
      *last = part;
      break;
    }
    parent = ScanChildren(parent, part, TreeNodeKey(part, true), 0xFFFFFFFFu);
    if (parent == nullptr) return Error(kErrorTreeNoGroup, {std::string(part)});
    pos = end + 1;
  }
  // The index has room for kMaxTreeChildren entries (the bucket tables count
  // in 16 bits); one more child is refused before anything is allocated.
  if (parent->child_count_ >= kMaxTreeChildren) return Error(kErrorTreeTooManyChildren);
  return parent;
}

// Puts `node` into the ordered list of `parent` before the first child with a
// greater order, or at the end, so that equal orders keep insertion order.
void TreeCore::ListInsert(NodeCore* parent, NodeCore* node) {
  ++parent->child_changes_;
  NodeCore* before = nullptr;
  // Appending is the common case (creation in ascending order): no scan.
  if (parent->last_child_ != nullptr && parent->last_child_->order_ > node->order_) {
    before = parent->first_child_;
    while (before->order_ <= node->order_) before = before->next_;
  }
  node->next_ = before;
  node->prev_ = before != nullptr ? before->prev_ : parent->last_child_;
  if (node->prev_ != nullptr) {
    node->prev_->next_ = node;
  } else {
    parent->first_child_ = node;
  }
  if (before != nullptr) {
    before->prev_ = node;
  } else {
    parent->last_child_ = node;
  }
}

void TreeCore::ListRemove(NodeCore* node) {
  NodeCore* parent = node->parent_;
  ++parent->child_changes_;
  if (node->prev_ != nullptr) {
    node->prev_->next_ = node->next_;
  } else {
    parent->first_child_ = node->next_;
  }
  if (node->next_ != nullptr) {
    node->next_->prev_ = node->prev_;
  } else {
    parent->last_child_ = node->prev_;
  }
  node->prev_ = nullptr;
  node->next_ = nullptr;
}

void TreeCore::Link(NodeCore* parent, NodeCore* node) {
  // Name index: insert before the first entry of the key's run whose key is
  // not below the new key, then move the later runs up by one.
  if (parent->index_ == nullptr) parent->index_ = std::make_unique<NodeCore::NameIndex>();
  NodeCore::NameIndex& index = *parent->index_;
  const uint32_t key = node->key_;
  const int b = TopByte(key);
  size_t pos;
  if (index.start[b] != 0) {
    pos = index.start[b] - 1u;
    const size_t end = pos + index.count[b];
    while (pos < end && index.keys[pos] < key) ++pos;
  } else {
    // A new run goes where the next non-empty run starts, or at the end.
    pos = index.keys.size();
    for (int later = b + 1; later < kBuckets; ++later) {
      if (index.start[later] != 0) {
        pos = index.start[later] - 1u;
        break;
      }
    }
    index.start[b] = static_cast<uint16_t>(pos + 1);
  }
  index.keys.insert(index.keys.begin() + static_cast<ptrdiff_t>(pos), key);
  index.nodes.insert(index.nodes.begin() + static_cast<ptrdiff_t>(pos), node);
  ++index.count[b];
  for (int later = b + 1; later < kBuckets; ++later) {
    if (index.start[later] != 0) ++index.start[later];
  }

  node->parent_ = parent;
  ListInsert(parent, node);
  ++parent->child_count_;
}

void TreeCore::UnlinkNode(NodeCore* node) {
  NodeCore* parent = node->parent_;
  if (parent == nullptr) return;
  // Name index: the entry with this key and this node (names may repeat).
  NodeCore::NameIndex& index = *parent->index_;
  const int b = TopByte(node->key_);
  const size_t first = index.start[b] - 1u;  // the node is indexed, so the run exists
  const size_t end = first + index.count[b];
  for (size_t i = first; i < end; ++i) {
    if (index.nodes[i] != node) continue;
    index.keys.erase(index.keys.begin() + static_cast<ptrdiff_t>(i));
    index.nodes.erase(index.nodes.begin() + static_cast<ptrdiff_t>(i));
    if (--index.count[b] == 0) index.start[b] = 0;
    for (int later = b + 1; later < kBuckets; ++later) {
      if (index.start[later] != 0) --index.start[later];
    }
    break;
  }
  ListRemove(node);
  --parent->child_count_;
  node->parent_ = nullptr;
}

void TreeCore::ReorderNode(NodeCore* node, int64_t order) {
  NodeCore* parent = node->parent_;
  if (parent == nullptr) {
    node->order_ = order;
    return;
  }
  ListRemove(node);
  node->order_ = order;
  ListInsert(parent, node);
}

}  // namespace kr::core
