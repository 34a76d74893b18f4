/*
 * Tests ObjectTree with int, unique_ptr and shared_ptr payloads. The cases cover sibling order by
 * order value with ties kept in sequence, path lookup in leaf, group and any modes, creation
 * errors, a key collision in the name index, the per-parent child limit, a long random run checked
 * against a std::map model, and the order in which subtrees are freed. NameIndexIsConsistent
 * checks after changes that a parent's index agrees with its children.
 */
#include "core/object_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace kr::core {
namespace {

using IntTree = ObjectTree<int>;

// Child names in list order, which the tests compare to the expected sort.
std::vector<std::string> ChildNames(const IntTree::Node* node) {
  std::vector<std::string> names;
  for (IntTree::Node* c : node->children()) names.push_back(c->name());
  return names;
}

// Reports a failed Create with its path and error number, and returns nullptr so the test can go
// on.
IntTree::Node* MustCreate(IntTree& tree, std::string_view path, bool group, int64_t order, int payload = 0) {
  Result<IntTree::Node*> r = tree.Create(path, group, order, payload);
  EXPECT_TRUE(r.ok()) << path << ": error " << r.error().number;
  return r.ok() ? *r : nullptr;
}

TEST(ObjectTreeOrder, EqualOrdersKeepCreationOrderAndLowerGoesFirst) {
  IntTree tree;
  IntTree::Node* w0 = MustCreate(tree, "W0", true, 1);
  MustCreate(tree, "W0/a", false, 5);
  MustCreate(tree, "W0/b", false, 5);
  MustCreate(tree, "W0/c", false, 4);
  // c has order 4 and goes first. a and b both have 5, so they keep their creation order.
  EXPECT_EQ(ChildNames(w0), (std::vector<std::string>{"c", "a", "b"}));
  MustCreate(tree, "W0/d", false, 5);
  MustCreate(tree, "W0/e", false, -1);
  // d has 5 and lands after b, the last existing 5. e has -1 and goes to the front.
  EXPECT_EQ(ChildNames(w0), (std::vector<std::string>{"e", "c", "a", "b", "d"}));
  EXPECT_EQ(w0->child_count(), 5);
  // ChildAt counts from 1, so 0 and one past the count give nullptr.
  EXPECT_EQ(w0->ChildAt(1)->name(), "e");
  EXPECT_EQ(w0->ChildAt(5)->name(), "d");
  EXPECT_EQ(w0->ChildAt(0), nullptr);
  EXPECT_EQ(w0->ChildAt(6), nullptr);
  EXPECT_TRUE(NameIndexIsConsistent(*w0));
}

TEST(ObjectTreeOrder, ReorderMovesAfterEqualOrders) {
  IntTree tree;
  IntTree::Node* w0 = MustCreate(tree, "W0", true, 1);
  IntTree::Node* a = MustCreate(tree, "W0/a", false, 1);
  MustCreate(tree, "W0/b", false, 2);
  IntTree::Node* c = MustCreate(tree, "W0/c", false, 3);
  // A reordered node goes after all siblings that already have the new order.
  tree.Reorder(a, 3);  // after c, which already has 3
  EXPECT_EQ(ChildNames(w0), (std::vector<std::string>{"b", "c", "a"}));
  tree.Reorder(c, 0);
  EXPECT_EQ(ChildNames(w0), (std::vector<std::string>{"c", "b", "a"}));
  tree.Reorder(c, 0);  // the same order again: stays first, being alone there
  EXPECT_EQ(ChildNames(w0), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(w0->first_child(), c);
  EXPECT_EQ(w0->last_child(), a);
  EXPECT_EQ(a->order(), 3);
  // The name index does not depend on the order.
  EXPECT_EQ(tree.Find("W0/a"), a);
  EXPECT_TRUE(NameIndexIsConsistent(*w0));
}

// W0 is a group holding leaf bg and group set. set holds leaf x.
class ObjectTreeFind : public ::testing::Test {
 protected:
  void SetUp() override {
    w0_ = MustCreate(tree_, "W0", true, 1);
    bg_ = MustCreate(tree_, "W0/bg", false, 1);
    set_ = MustCreate(tree_, "W0/set", true, 2);
    x_ = MustCreate(tree_, "W0/set/x", false, 1);
  }
  IntTree tree_;
  IntTree::Node* w0_ = nullptr;
  IntTree::Node* bg_ = nullptr;
  IntTree::Node* set_ = nullptr;
  IntTree::Node* x_ = nullptr;
};

TEST_F(ObjectTreeFind, ModesTellLeavesFromGroups) {
  EXPECT_EQ(tree_.Find("W0/bg", FindMode::kLeaf), bg_);
  EXPECT_EQ(tree_.Find("W0/set/x", FindMode::kLeaf), x_);
  // Leaves and groups of one name have different keys, so a mode matches only its own kind.
  EXPECT_EQ(tree_.Find("W0/set", FindMode::kLeaf), nullptr);  // a group's key has bit 31
  EXPECT_EQ(tree_.Find("W0/set", FindMode::kGroup), set_);
  EXPECT_EQ(tree_.Find("W0/bg", FindMode::kGroup), nullptr);
  EXPECT_EQ(tree_.Find("W0/set", FindMode::kAny), set_);
  EXPECT_EQ(tree_.Find("W0/bg", FindMode::kAny), bg_);
  EXPECT_EQ(tree_.Find("W0", FindMode::kGroup), w0_);
  // The path is resolved below the given node instead of the root.
  EXPECT_EQ(tree_.Find(w0_, "set/x"), x_);  // from another start node
  EXPECT_EQ(tree_.Find("W0/nothing"), nullptr);
  EXPECT_EQ(tree_.Find(""), nullptr);
  EXPECT_EQ(x_->Path(), "W0/set/x");
  // The root's path is empty.
  EXPECT_EQ(tree_.root()->Path(), "");
}

TEST_F(ObjectTreeFind, LeafIsNoGroupOnThePath) {
  EXPECT_EQ(tree_.Find("W0/bg/y", FindMode::kLeaf), nullptr);
  EXPECT_EQ(tree_.Find("W0/bg/y", FindMode::kAny), nullptr);
  // Creating below a leaf fails with kErrorTreeNoGroup. The offending segment "bg" is the only
  // argument, and bg gains no child.
  Result<IntTree::Node*> r = tree_.Create("W0/bg/y", false, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().number, kErrorTreeNoGroup);
  ASSERT_EQ(r.error().args.size(), 1u);
  EXPECT_EQ(std::get<std::string>(r.error().args[0]), "bg");
  EXPECT_EQ(bg_->child_count(), 0);
}

TEST_F(ObjectTreeFind, CreateErrors) {
  // An empty path fails with kErrorTreeNoPath. A missing first segment fails with
  // kErrorTreeNoGroup naming "W9".
  Result<IntTree::Node*> r = tree_.Create("", false, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().number, kErrorTreeNoPath);
  r = tree_.Create("W9/a", false, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().number, kErrorTreeNoGroup);
  EXPECT_EQ(std::get<std::string>(r.error().args.at(0)), "W9");
  r = tree_.Create(bg_, "z", false, 0);  // a leaf cannot hold children
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().number, kErrorTreeNoGroup);
}

TEST_F(ObjectTreeFind, LeafAndGroupOfTheSameNameCoexist) {
  IntTree::Node* leaf = MustCreate(tree_, "W0/set2", false, 0);
  IntTree::Node* group = MustCreate(tree_, "W0/set2", true, 0);
  // Path segments before the last are looked up as groups, so "in" goes under the group and not
  // the leaf.
  IntTree::Node* inner = MustCreate(tree_, "W0/set2/in", false, 0);
  EXPECT_EQ(tree_.Find("W0/set2", FindMode::kLeaf), leaf);
  EXPECT_EQ(tree_.Find("W0/set2", FindMode::kGroup), group);
  EXPECT_EQ(tree_.Find("W0/set2", FindMode::kAny), leaf);  // first in order
  EXPECT_EQ(tree_.Find("W0/set2/in"), inner);
  EXPECT_EQ(inner->parent(), group);
}

TEST_F(ObjectTreeFind, RepeatedLeafNameFindsTheNewest) {
  IntTree::Node* first = MustCreate(tree_, "W0/dup", false, 0, 1);
  IntTree::Node* second = MustCreate(tree_, "W0/dup", false, 0, 2);
  // With two leaves of one name, Find returns the newer. Once that one is unlinked, the older is
  // found again.
  EXPECT_EQ(tree_.Find("W0/dup"), second);
  // Unlink hands ownership back: the unique_ptr holds the detached node.
  std::unique_ptr<IntTree::Node> gone = tree_.Unlink(second);
  EXPECT_EQ(gone.get(), second);
  EXPECT_EQ(tree_.Find("W0/dup"), first);
  EXPECT_TRUE(NameIndexIsConsistent(*w0_));
}

// "n98833" and "n100718" hash to the same key.
TEST(ObjectTreeIndex, CollidingKeysAreBothFound) {
  ASSERT_EQ(TreeNodeKey("n98833", false), TreeNodeKey("n100718", false));
  IntTree tree;
  IntTree::Node* g = MustCreate(tree, "g", true, 0);
  IntTree::Node* a = MustCreate(tree, "g/n98833", false, 0);
  IntTree::Node* b = MustCreate(tree, "g/n100718", false, 0);
  // Neighbours in the same top-byte run, on both sides where possible.
  const int top = static_cast<int>(a->key() >> 24);
  std::vector<IntTree::Node*> same_run;
  // Scans m0, m1 and so on, keeping only names whose key has the same top byte.
  for (int i = 0; same_run.size() < 6; ++i) {
    std::string name = "m" + std::to_string(i);
    if (static_cast<int>(TreeNodeKey(name, false) >> 24) == top) {
      same_run.push_back(MustCreate(tree, "g/" + name, false, 0));
    }
  }
  ASSERT_TRUE(NameIndexIsConsistent(*g));
  // Counting starts here, so only the two lookups below are counted.
  tree.ResetStats();
  EXPECT_EQ(tree.Find("g/n98833"), a);
  EXPECT_EQ(tree.Find("g/n100718"), b);
  EXPECT_EQ(tree.stats().lookups, 2u);
  EXPECT_EQ(tree.stats().collisions, 1u);  // whichever sits second met the other
  for (IntTree::Node* n : same_run) EXPECT_EQ(tree.Find("g/" + n->name()), n);
  // Removing one of the pair must not hide the other.
  tree.Unlink(b);
  EXPECT_EQ(tree.Find("g/n100718"), nullptr);
  EXPECT_EQ(tree.Find("g/n98833"), a);
  EXPECT_TRUE(NameIndexIsConsistent(*g));
}

TEST(ObjectTreeIndex, ChildBeyondTheLimitIsRefused) {
  IntTree tree;
  IntTree::Node* g = MustCreate(tree, "g", true, 0);
  for (int i = 0; i < kMaxTreeChildren; ++i) {
    // The order rises with i, so the last created is last in the list. Even i gives a group, which
    // is why c4094 is found in kGroup mode.
    ASSERT_TRUE(tree.Create(g, "c" + std::to_string(i), i % 2 == 0, i).ok()) << i;
  }
  Result<IntTree::Node*> r = tree.Create("g/one_more", false, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().number, kErrorTreeTooManyChildren);
  EXPECT_EQ(g->child_count(), kMaxTreeChildren);
  EXPECT_TRUE(NameIndexIsConsistent(*g));
  EXPECT_EQ(tree.Find("g/c4095"), g->last_child());
  EXPECT_EQ(tree.Find("g/c4094", FindMode::kGroup), g->last_child()->prev());
  // Room again after one leaves.
  tree.Unlink(tree.Find("g/c7"));
  ASSERT_TRUE(tree.Create("g/one_more", false, 0).ok());
  EXPECT_TRUE(NameIndexIsConsistent(*g));
}

// Random creates, unlinks and reorders under a few groups, checked against a
// plain model after every step.
TEST(ObjectTreeIndex, RandomOperationsMatchModel) {
  IntTree tree;
  std::vector<IntTree::Node*> groups = {tree.root()};
  for (const char* path : {"W0", "W0/s", "M0"}) groups.push_back(MustCreate(tree, path, true, 0));

  // Names whose keys share top bytes, plus the colliding pair.
  std::vector<std::string> pool = {"n98833", "n100718"};
  for (int i = 0; pool.size() < 120; ++i) {
    std::string name = "k" + std::to_string(i);
    if ((TreeNodeKey(name, false) >> 24) % 16 == 3) pool.push_back(name);
  }

  struct Entry {
    IntTree::Node* node;
    int64_t order;
    // A new serial on each create and reorder, because a reordered node goes after its equal-order
    // siblings, just as a new one does.
    int64_t serial;  // creation or reorder sequence: ties in order keep it
  };
  // model[parent][(name, group)]
  std::map<IntTree::Node*, std::map<std::pair<std::string, bool>, Entry>> model;
  std::mt19937 rng(12345);
  int64_t serial = 0;

  for (int step = 0; step < 6000; ++step) {
    // The root is one of the parents. Groups created at random are never chosen as parents.
    IntTree::Node* parent = groups[rng() % groups.size()];
    const std::string& name = pool[rng() % pool.size()];
    const bool group = rng() % 4 == 0;
    auto& siblings = model[parent];
    auto key = std::make_pair(name, group);
    auto it = siblings.find(key);
    const int op = static_cast<int>(rng() % 3);
    // An absent pair is created unless op is 2. A present one is unlinked when op is 0 and it has
    // no children, and is reordered otherwise.
    if (it == siblings.end()) {
      if (op == 2) continue;
      const int64_t order = static_cast<int64_t>(rng() % 5);
      Result<IntTree::Node*> r = tree.Create(parent, name, group, order, step);
      ASSERT_TRUE(r.ok());
      siblings[key] = Entry{*r, order, serial++};
    } else if (op == 0 && it->second.node->child_count() == 0) {
      ASSERT_NE(tree.Unlink(it->second.node), nullptr);
      siblings.erase(it);
    } else {
      const int64_t order = static_cast<int64_t>(rng() % 5);
      tree.Reorder(it->second.node, order);
      it->second.order = order;
      it->second.serial = serial++;
    }

    ASSERT_TRUE(NameIndexIsConsistent(*parent)) << "step " << step;
    // The ordered list: by order, ties in sequence. The fixture's groups are
    // children too and stay out of the comparison.
    std::vector<Entry> expected;
    for (auto& [k, e] : siblings) expected.push_back(e);
    std::sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.order, a.serial) < std::tie(b.order, b.serial);
    });
    std::vector<IntTree::Node*> want;
    for (const Entry& e : expected) want.push_back(e.node);
    std::vector<IntTree::Node*> got;
    for (IntTree::Node* c : parent->children()) {
      // The fixture groups W0, s and M0 are children of root or W0 but are not in the model, so
      // they are skipped.
      if (std::find(groups.begin(), groups.end(), c) == groups.end()) got.push_back(c);
    }
    ASSERT_EQ(got, want) << "step " << step;

    // Lookups of the whole pool under this parent in every mode.
    for (const std::string& n : pool) {
      auto leaf = siblings.find({n, false});
      auto grp = siblings.find({n, true});
      IntTree::Node* want_leaf = leaf == siblings.end() ? nullptr : leaf->second.node;
      IntTree::Node* want_group = grp == siblings.end() ? nullptr : grp->second.node;
      // kAny must give whichever of the leaf and group comes first in list order.
      IntTree::Node* want_any = nullptr;  // whichever comes first in order
      for (IntTree::Node* c : want) {
        if (c == want_leaf || c == want_group) {
          want_any = c;
          break;
        }
      }
      ASSERT_EQ(tree.Find(parent, n, FindMode::kLeaf), want_leaf) << n << " step " << step;
      ASSERT_EQ(tree.Find(parent, n, FindMode::kGroup), want_group) << n << " step " << step;
      ASSERT_EQ(tree.Find(parent, n, FindMode::kAny), want_any) << n << " step " << step;
    }
  }
}

// Records the order in which payloads are freed.
struct Tracked {
  std::vector<std::string>* log;
  std::string name;
  ~Tracked() { log->push_back(name); }
};

TEST(ObjectTreeOwnership, SubtreesAreFreedChildrenFirst) {
  std::vector<std::string> log;
  {
    ObjectTree<std::unique_ptr<Tracked>> tree;
    auto make = [&](const char* name) { return std::make_unique<Tracked>(&log, name); };
    ASSERT_TRUE(tree.Create("W0", true, 0, make("W0")).ok());
    ASSERT_TRUE(tree.Create("W0/a", true, 0, make("a")).ok());
    ASSERT_TRUE(tree.Create("W0/a/a1", false, 0, make("a1")).ok());
    ASSERT_TRUE(tree.Create("W0/b", false, 0, make("b")).ok());
    ASSERT_TRUE(tree.Create("S0", true, 0, make("S0")).ok());

    // Unlink detaches the subtree and returns its owner. Its root loses its parent, nothing is
    // freed yet, and its descendants can no longer be found.
    auto unlinked = tree.Unlink(tree.Find("W0/a", FindMode::kGroup));
    ASSERT_NE(unlinked, nullptr);
    EXPECT_EQ(unlinked->parent(), nullptr);
    EXPECT_TRUE(log.empty());  // unlinking frees nothing
    EXPECT_EQ(tree.Find("W0/a/a1"), nullptr);
    unlinked.reset();
    // Resetting the returned pointer frees children before their parent: a1, then a.
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "a"}));
    log.clear();
    // Unlinking the root gives nullptr and leaves the tree as it is.
    EXPECT_EQ(tree.Unlink(tree.root()), nullptr);  // the root stays with its tree
  }
  // W0, b and S0 are freed when the tree goes out of scope. Only b before W0 is checked.
  ASSERT_EQ(log.size(), 3u);
  auto pos = [&](const char* n) { return std::find(log.begin(), log.end(), n) - log.begin(); };
  EXPECT_LT(pos("b"), pos("W0"));
}

TEST(ObjectTreeOwnership, SharedPayloadOutlivesOneOfItsNodes) {
  struct Record {
    int value = 0;
  };
  ObjectTree<std::shared_ptr<Record>> tree;
  auto record = std::make_shared<Record>();
  ASSERT_TRUE(tree.Create("a", false, 0, record).ok());
  ASSERT_TRUE(tree.Create("b", false, 0, record).ok());
  // One count for the local pointer and one for each node.
  EXPECT_EQ(record.use_count(), 3);
  // The returned owner is dropped at once, so a's node and its copy of the pointer are freed.
  tree.Unlink(tree.Find("a"));
  EXPECT_EQ(record.use_count(), 2);
  EXPECT_EQ(tree.Find("b")->payload, record);
}

TEST(ObjectTreeOwnership, DeepTreeIsFreedWithoutRecursion) {
  IntTree tree;
  IntTree::Node* node = tree.root();
  // A chain of 200000 nested groups, each named "g", each a child of the one before.
  for (int i = 0; i < 200000; ++i) {
    Result<IntTree::Node*> r = tree.Create(node, "g", true, 0);
    ASSERT_TRUE(r.ok());
    node = *r;
  }
  // Leaving the scope frees 200000 levels; recursion would overflow the stack.
}

}  // namespace
}  // namespace kr::core
