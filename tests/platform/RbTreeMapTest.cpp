#include "Orb/RbTreeMap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Orb/String.h"

namespace {

int liveNodes = 0;
// The number of constructions that still succeed: 2 lets two nodes through and the third throws.
// The throwing check also steps it from 0 to -1, so later constructions work until it is set
// again.
int constructionsBeforeThrow = -1;  // -1: never throw

class Node : public Orb::VFPtrInterface {
 public:
  Node(unsigned key, Orb::String8 const& v) : key_(key), value_(v) {
    // Must come before the increment of liveNodes: a constructor that throws gets no destructor
    // call, so counting first would leave the total one too high.
    if (constructionsBeforeThrow >= 0 && constructionsBeforeThrow-- == 0)
      throw std::runtime_error("no node");
    ++liveNodes;
  }
  ~Node() override { --liveNodes; }
  unsigned const& fwkKey() const { return key_; }
  Orb::String8 const& fwkValue() const { return value_; }

  Orb::RbTreeLinks fwkRbLinks_;

 private:
  unsigned key_;
  Orb::String8 value_;
};

using Tree = Orb::RbTreeMap<Node, unsigned, Orb::String8>;

std::map<unsigned, std::string> contents(Tree const& t) {
  std::map<unsigned, std::string> out;
  unsigned prev = 0;
  // Key 0 is legal and would fail a comparison with the initial prev of 0, so the first node skips
  // the order check.
  bool first = true;
  for (Tree::IteratorConst it(t); it; ++it) {
    EXPECT_TRUE(first || prev < it->fwkKey()) << "not ascending at " << it->fwkKey();
    prev = it->fwkKey();
    first = false;
    out.emplace(it->fwkKey(), it->fwkValue().str());
  }
  return out;
}

class RbTreeMapTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are destroyed, so a positive count is a leaked node and a
  // negative one a node destroyed twice.
  void TearDown() override { EXPECT_EQ(liveNodes, 0); }
};

// Random insertions, replacements and removals against std::map, auditing the
// red-black invariants after every change.
TEST_F(RbTreeMapTest, StaysBalancedAndOrderedUnderRandomChanges) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Tree t;
    std::map<unsigned, std::string> ref;
    unsigned const range = seed == 3 ? 0xffffffffu : 300;  // dense keys: many replacements
    for (int step = 0; step < 4000; ++step) {
      unsigned k = rng() % range;
      if (rng() % 3) {
        std::string v = "v" + std::to_string(step);
        t.newMember(k, Orb::String8(v));
        ref[k] = v;
      } else {
        // Both containers drop the same key, and memberDel must report whether it was there. With
        // the wide range of seed 3 nearly every removal misses.
        EXPECT_EQ(t.memberDel(k), ref.erase(k) == 1);
      }
      ASSERT_EQ(t.auditErrors(), 0u) << "after step " << step;
      ASSERT_EQ(t.members(), ref.size());
    }
    EXPECT_EQ(contents(t), ref);
    for (auto const& [k, v] : ref) ASSERT_EQ(t[k]->fwkValue().str(), v);
    // Drain from the smallest key: the tree stays sound down to empty.
    while (Node* n = t.first()) {
      t.nodeDel(n);
      ASSERT_EQ(t.auditErrors(), 0u);
    }
    EXPECT_EQ(t.members(), 0u);
  }
}

TEST_F(RbTreeMapTest, AscendingAndDescendingInsertionStayShallow) {
  Tree up, down;
  // Sorted input would turn an unbalanced tree into a chain 1024 deep. Depth is not measured here;
  // the red-black rules that the audit checks bound it.
  for (unsigned i = 0; i < 1024; ++i) up.newMember(i, "x"), down.newMember(1023 - i, "x");
  EXPECT_EQ(up.auditErrors(), 0u);
  EXPECT_EQ(down.auditErrors(), 0u);
  EXPECT_EQ(contents(up), contents(down));
}

TEST_F(RbTreeMapTest, CopySemantics) {
  Tree src;
  for (unsigned k : {5u, 1u, 9u, 3u})
    src.newMember(k, Orb::String8("a text too long to be inline " + std::to_string(k)));
  Tree dst;
  dst.newMember(7, "old");
  dst.newMember(1, "old");
  std::uint32_t before = dst.changeCount();
  dst = src;
  EXPECT_NE(dst.changeCount(), before);
  EXPECT_EQ(contents(dst), contents(src));
  EXPECT_EQ(dst.auditErrors(), 0u);
  // New nodes, shared texts.
  EXPECT_NE(dst[5], src[5]);
  // The same address shows that the copy shares the text. This needs values too long for inline
  // storage.
  EXPECT_EQ(dst[5]->fwkValue().sharedData(), src[5]->fwkValue().sharedData());
  // Independent afterwards.
  dst.newMember(2, "two");
  dst.memberDel(9);
  EXPECT_EQ(src.members(), 4u);
  EXPECT_TRUE(src[9]);
  EXPECT_FALSE(src[2]);

  auto const self = contents(src);
  Node* root5 = src[5];
  Tree& alias = src;
  src = alias;
  EXPECT_EQ(contents(src), self);
  EXPECT_EQ(src[5], root5);  // untouched, not rebuilt

  Tree copied(src);
  EXPECT_EQ(contents(copied), self);
  Tree empty;
  copied = empty;
  EXPECT_EQ(copied.members(), 0u);
  EXPECT_FALSE(Tree::IteratorConst(copied));
}

// A node constructor that throws part-way through a copy: the nodes made so far are
// released, and an assignment leaves its target as it was.
TEST_F(RbTreeMapTest, ACopyThatThrowsLeavesNothingBehind) {
  Tree src;
  // Multiplying by 7 modulo 23 gives 20 distinct keys in scattered order (7, 14, 21, 5, ...), so
  // src holds 20 nodes and, with the one in dst, 21 are live.
  for (unsigned k = 1; k <= 20; ++k) src.newMember(k * 7 % 23, "v" + std::to_string(k));
  Tree dst;
  dst.newMember(1, "kept");
  auto const srcBefore = contents(src), dstBefore = contents(dst);
  // The nodes built before the failure: 0 fails on the first of the 20, 19 on the last.
  for (int made : {0, 1, 9, 19}) {
    SCOPED_TRACE(made);
    constructionsBeforeThrow = made;
    EXPECT_THROW(Tree copy(src), std::runtime_error);
    EXPECT_EQ(liveNodes, 21);
    // Set again because the previous throw left the countdown at -1.
    constructionsBeforeThrow = made;
    EXPECT_THROW(dst = src, std::runtime_error);
    EXPECT_EQ(liveNodes, 21);
    EXPECT_EQ(contents(dst), dstBefore);
    EXPECT_EQ(dst.auditErrors(), 0u);
  }
  constructionsBeforeThrow = -1;
  EXPECT_EQ(contents(src), srcBefore);
  Tree copy(src);
  EXPECT_EQ(contents(copy), srcBefore);
  EXPECT_EQ(copy.auditErrors(), 0u);
}

TEST_F(RbTreeMapTest, IteratorSurvivesRemovalAndReplacementOfItsNode) {
  Tree t;
  for (unsigned k = 10; k <= 100; k += 10) t.newMember(k, "x");
  {
    Tree::Iterator it(t);
    ++it;
    ++it;  // at 30
    ASSERT_EQ(it->fwkKey(), 30u);
    t.memberDel(30);
    // The successor goes too, so the iterator cannot rely on a neighbour remembered from 30; it
    // must land on the next key still present, 50.
    t.memberDel(40);
    ++it;
    EXPECT_EQ(it->fwkKey(), 50u);
    t.newMember(50, "replaced");  // the bookmark leaves the tree
    t.newMember(55, "new");
    ++it;
    EXPECT_EQ(it->fwkKey(), 55u);
    ++it;
    EXPECT_EQ(it->fwkKey(), 60u);
  }
  EXPECT_EQ(t[50]->fwkValue().str(), "replaced");
  EXPECT_EQ(t.auditErrors(), 0u);
}

// Nodes reachable from n through its links, n included.
int subtreeSize(Node const* n) {
  if (!n) return 0;
  return 1 + subtreeSize(static_cast<Node const*>(n->fwkRbLinks_.left())) +
         subtreeSize(static_cast<Node const*>(n->fwkRbLinks_.right()));
}

// The root, found from the first node up.
Node const* root(Tree const& t) {
  Node const* n = t.first();
  if (n)
    while (Node const* p = static_cast<Node const*>(n->fwkRbLinks_.parent())) n = p;
  return n;
}

// Whether a and b have the same shape: at each place the same key and colour.
bool sameShape(Node const* a, Node const* b) {
  if (!a || !b) return a == b;
  auto left = [](Node const* n) { return static_cast<Node const*>(n->fwkRbLinks_.left()); };
  auto right = [](Node const* n) { return static_cast<Node const*>(n->fwkRbLinks_.right()); };
  return a->fwkKey() == b->fwkKey() && a->fwkRbLinks_.red() == b->fwkRbLinks_.red() &&
         sameShape(left(a), left(b)) && sameShape(right(a), right(b));
}

// A copy is the source's shape and colours, made of new nodes, whatever the shape:
// the small trees of one to a few entries and deep ones with long left and right turns.
TEST_F(RbTreeMapTest, ACopyHasTheSourcesShape) {
  std::mt19937 rng(11);
  for (unsigned size : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 100u, 3000u}) {
    for (int fill : {0, 1, 2}) {  // ascending, descending, random keys
      SCOPED_TRACE(testing::Message() << size << " " << fill);
      Tree src;
      for (unsigned i = 0; i < size; ++i)
        src.newMember(fill == 0 ? i : fill == 1 ? size - i : static_cast<unsigned>(rng()), "v");
      Tree copy(src);
      ASSERT_EQ(copy.auditErrors(), 0u);
      EXPECT_EQ(copy.members(), src.members());
      EXPECT_EQ(contents(copy), contents(src));
      EXPECT_TRUE(sameShape(root(copy), root(src)));
      for (Tree::IteratorConst a(copy), b(src); a && b; ++a, ++b) ASSERT_NE(a.ptr(), b.ptr());
    }
  }
}

// A map that dies releases only its own counts: a node held elsewhere outlives it with
// its subtree, which goes when the node does.
TEST_F(RbTreeMapTest, ANodeHeldElsewhereKeepsItsSubtreeWhenTheMapDies) {
  for (unsigned held : {1u, 4u, 6u}) {
    SCOPED_TRACE(held);
    Orb::Ptr<Node> keep;
    int below = 0;
    {
      Tree t;
      for (unsigned k = 1; k <= 15; ++k) t.newMember(k, "x");
      keep = t[held];
      // Measured from the real tree while the map lives, so the test assumes no particular shape.
      below = subtreeSize(keep.ptr());
      ASSERT_GT(below, 0);
    }
    EXPECT_EQ(liveNodes, below);
    EXPECT_EQ(subtreeSize(keep.ptr()), below);
    keep = nullptr;
    EXPECT_EQ(liveNodes, 0);
  }
}

// A node type that says it only deletes itself at zero is deleted by the tree directly
// when the tree held it alone, with plain counts; a node held elsewhere and its subtree
// stay, and under atomic counts every node goes through its count as before.
int directDeletes = 0;
class DirectNode : public Orb::VFPtrInterface {
 public:
  DirectNode(unsigned key, Orb::String8 const& v) : key_(key), value_(v) { ++liveNodes; }
  ~DirectNode() override { --liveNodes; }
  unsigned const& fwkKey() const { return key_; }
  Orb::String8 const& fwkValue() const { return value_; }
  static void fwkDelete(DirectNode* n) {
    ++directDeletes;
    delete n;
  }

  Orb::RbTreeLinks fwkRbLinks_;

 private:
  unsigned key_;
  Orb::String8 value_;
};

TEST_F(RbTreeMapTest, NodesTheTreeHeldAloneAreDeletedDirectly) {
  using DirectTree = Orb::RbTreeMap<DirectNode, unsigned, Orb::String8>;
  auto below = [](DirectNode const* n, auto& self) -> int {
    if (!n) return 0;
    return 1 + self(static_cast<DirectNode const*>(n->fwkRbLinks_.left()), self) +
           self(static_cast<DirectNode const*>(n->fwkRbLinks_.right()), self);
  };
  for (bool atomic : {false, true}) {
    for (unsigned held : {0u, 1u, 4u, 8u}) {
      SCOPED_TRACE(testing::Message() << "atomic " << atomic << " held " << held);
      Orb::VFPtrInterface::enableThreadSafePointers = atomic;
      directDeletes = 0;
      Orb::Ptr<DirectNode> keep;
      int kept = 0;
      {
        DirectTree t;
        for (unsigned k = 1; k <= 15; ++k) t.newMember(k, "x");
        DirectTree copy(t);  // a copy's nodes go the same way
        keep = t[held];
        kept = below(keep.ptr(), below);
      }
      EXPECT_EQ(liveNodes, kept);
      EXPECT_EQ(directDeletes, atomic ? 0 : 30 - kept);
      keep = nullptr;
      EXPECT_EQ(liveNodes, 0);
      Orb::VFPtrInterface::enableThreadSafePointers = false;
    }
  }
}

// A walk holds a count on its bookmark only. Stepping through a map that does not
// change gives each node it leaves back to its other holders, plain or atomic counts;
// a bookmark removed from the map dies when the walk moves on from it.
TEST_F(RbTreeMapTest, AWalkHoldsACountOnItsBookmarkOnly) {
  for (bool atomic : {false, true}) {
    SCOPED_TRACE(testing::Message() << "atomic " << atomic);
    Orb::VFPtrInterface::enableThreadSafePointers = atomic;
    {
      Tree t;
      for (unsigned k = 1; k <= 7; ++k) t.newMember(k, "x");
      Orb::Ptr<Node> held(t[4]);
      std::vector<unsigned> order;
      for (Tree::IteratorConst it(t); it; ++it) {
        order.push_back(it->fwkKey());
        for (unsigned k = 1; k <= 7; ++k)
          EXPECT_EQ(t[k]->references(), 1u + (k == it->fwkKey()) + (k == 4)) << k;
      }
      EXPECT_EQ(order, (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7}));
      for (unsigned k = 1; k <= 7; ++k) EXPECT_EQ(t[k]->references(), 1u + (k == 4)) << k;

      Tree::IteratorConst it(t, 5);
      t.memberDel(5);
      EXPECT_EQ(liveNodes, 7);
      ++it;
      EXPECT_EQ(it->fwkKey(), 6u);
      EXPECT_EQ(liveNodes, 6);
      EXPECT_EQ(t[6]->references(), 2u);
    }
    Orb::VFPtrInterface::enableThreadSafePointers = false;
  }
}

TEST_F(RbTreeMapTest, HasBookmark) {
  Tree t;
  EXPECT_FALSE(Tree::IteratorConst(t).hasBookmark());
  t.newMember(0, "zero");
  t.newMember(4, "four");
  Tree::IteratorConst it(t);
  EXPECT_TRUE(it);
  // A valid iterator at key 0 answers like one past the end, so only its conversion to bool tells
  // whether it has a node.
  EXPECT_FALSE(it.hasBookmark());  // key 0
  ++it;
  EXPECT_TRUE(it.hasBookmark());
  ++it;
  EXPECT_FALSE(it);
  EXPECT_FALSE(it.hasBookmark());
}

TEST_F(RbTreeMapTest, ExtremeKeysOrderAsUnsigned) {
  Tree t;
  // Compared as signed, 0x80000000 and 0xffffffff would be negative and come before 0.
  for (unsigned k : {0xffffffffu, 0u, 0x80000000u, 1u}) t.newMember(k, "x");
  std::vector<unsigned> keys;
  for (Tree::IteratorConst it(t); it; ++it) keys.push_back(it->fwkKey());
  EXPECT_EQ(keys, (std::vector<unsigned>{0u, 1u, 0x80000000u, 0xffffffffu}));
}

}  // namespace
