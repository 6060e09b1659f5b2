// Orb::RbTreeMap: an intrusive ordered map of counted nodes, balanced as a red-black
// tree, iterated in ascending key order.
//
// An iterator holds a counted bookmark on its node. Its successor is the leftmost node
// of the bookmark's right subtree, or else the smallest key above the bookmark's found
// from the root, so iteration goes on correctly after the bookmark itself was removed
// or replaced (a node leaving the tree drops its links). While the map has not changed
// since the iterator's last step, the same node is reached through the parent links. Copying a map
// builds new nodes in the source's shape, sharing the values' counted texts. Lookup, insertion and
// removal cost O(log n).
//
// Re-entrance: no operation calls an observer. The only code not its own that one runs is
// a node's destructor, when the map lets go of its last count on a node, and the map
// is consistent by then. A map lives inside its owner, so an owner whose operation tells
// observers of a change and then goes on using the map must keep itself alive across the
// telling.
//
// A node type M derives (singly) from Orb::VFPtrInterface and provides
//   M(Key const&, Value const&);
//   Key const& fwkKey() const;   Value const& fwkValue() const;
//   void fwkValueIs(Value const&);                     (for valueIs only)
//   Orb::RbTreeLinks fwkRbLinks_;                      the tree's links, public
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "Orb/Assert.h"
#include "Orb/Ptr.h"

namespace Orb {

// A node's place in a tree: the raw parent pointer with the colour in its low bit, and
// the two children, each held with one count. A node out of any tree has none of them.
class RbTreeLinks {
 public:
  RbTreeLinks() = default;
  RbTreeLinks(RbTreeLinks const&) = delete;
  RbTreeLinks& operator=(RbTreeLinks const&) = delete;
  ~RbTreeLinks() {
    if (left_) left_->referencesDec();
    if (right_) right_->referencesDec();
  }

  PtrInterface* parent() const { return reinterpret_cast<PtrInterface*>(parent_ & ~kRed); }
  PtrInterface* left() const { return left_; }
  PtrInterface* right() const { return right_; }
  bool red() const { return parent_ & kRed; }
  bool linked() const { return parent_ != 0 || left_ || right_; }

 private:
  friend class RbTreeMapGeneric;
  friend struct RbTreeNodes;  // the node algorithms, in RbTreeMap.cpp
  static constexpr std::uintptr_t kRed = 1;

  // The parent holds no count: a child does not keep its parent alive.
  std::uintptr_t parent_ = 0;
  PtrInterface* left_ = nullptr;
  PtrInterface* right_ = nullptr;
};

// The compiled part of every ordered map: counters, the counted root and the red-black
// node algorithms. Nodes are passed as PtrInterface pointers; a node's links are found
// at linkOffset bytes from that pointer. The int argument is reserved and always 0.
class RbTreeMapGeneric {
 public:
  RbTreeMapGeneric(RbTreeMapGeneric const&) = delete;
  RbTreeMapGeneric& operator=(RbTreeMapGeneric const&) = delete;

  std::uint32_t changeCount() const { return changeCount_; }
  std::uint32_t members() const { return count_; }

  // Problems found in the tree's shape: a red root, a red node with a red child,
  // unequal black heights, a child whose parent link is wrong, a wrong node count.
  // 0 when sound. (Key order is checked by the typed map.)
  std::uint32_t auditErrorsG(std::size_t linkOffset) const;

 protected:
  RbTreeMapGeneric() = default;
  // Inline: most maps that die are empty (moved from, or never filled).
  ~RbTreeMapGeneric() {
    if (root_) releaseRoot();
  }

  PtrInterface* rootG() const { return root_; }
  static RbTreeLinks& links(PtrInterface const* n, std::size_t linkOffset) {
    return *reinterpret_cast<RbTreeLinks*>(reinterpret_cast<char*>(const_cast<PtrInterface*>(n)) +
                                           linkOffset);
  }
  static PtrInterface* leftmostG(PtrInterface* n, std::size_t linkOffset) {
    if (n)
      while (PtrInterface* l = links(n, linkOffset).left()) n = l;
    return n;
  }

  // Attaches node (out of any tree) as the left or right child of parent, whose slot
  // must be free (parent null: as the root of an empty tree), takes a count on it and
  // rebalances. Inline up to the rebalancing, which a black parent does not need.
  void memberNewChild(std::size_t linkOffset, int, PtrInterface* parent, PtrInterface* node,
                      bool left) {
    node->referencesInc();
    linkNewChild(linkOffset, parent, node, left);
  }
  // memberNewChild for a node whose one count the tree takes over from the caller.
  void linkNewChild(std::size_t linkOffset, PtrInterface* parent, PtrInterface* node, bool left) {
    RbTreeLinks& ln = links(node, linkOffset);
    ORB_ASSERT(!ln.linked());
    ++count_;
    ++changeCount_;
    if (!parent) {
      ORB_ASSERT(root_ == nullptr);
      root_ = node;  // black
      return;
    }
    RbTreeLinks& lp = links(parent, linkOffset);
    PtrInterface*& slot = left ? lp.left_ : lp.right_;
    ORB_ASSERT(slot == nullptr);
    slot = node;
    ln.parent_ = reinterpret_cast<std::uintptr_t>(parent) | RbTreeLinks::kRed;
    if (lp.red()) insertFixupG(linkOffset, node);
  }
  // Puts node (out of any tree) in existing's place with existing's colour and
  // children, then releases the tree's count on existing, which leaves with no links.
  void memberReplace(std::size_t linkOffset, int, PtrInterface* existing, PtrInterface* node);
  // Removes node, rebalances, clears node's links and releases the tree's count on it.
  void _memberDelG(std::size_t linkOffset, int, PtrInterface* node);
  // Releases the root (and so every node) and empties the map.
  void deleteAllG();
  // Exchanges the nodes of two maps; both change counters move.
  void swapContentG(RbTreeMapGeneric& o);
  // The nodes of o, which is left empty, for an empty map being made: what swapContentG
  // does there, inline, since every alias moved into a map member moves its map.
  void takeContentG(RbTreeMapGeneric& o) {
    root_ = o.root_;
    count_ = o.count_;
    o.root_ = nullptr;
    o.count_ = 0;
    ++changeCount_;
    ++o.changeCount_;
  }
  // The typed copy's steps (RbTreeMap::copyFrom). An empty map starts a copy and gets
  // its root slot; each new node c, holding the one count the map takes over, is put
  // in a slot under parent with the colour of the node it copies.
  PtrInterface** copyStartG() {
    ORB_ASSERT(root_ == nullptr);
    ++changeCount_;
    return &root_;
  }
  void copiedG(PtrInterface** slot, RbTreeLinks& lc, PtrInterface* c, PtrInterface* parent,
               bool red) {
    *slot = c;
    ++count_;
    lc.parent_ = reinterpret_cast<std::uintptr_t>(parent) | (red ? RbTreeLinks::kRed : 0);
  }
  static PtrInterface** leftSlotG(RbTreeLinks& l) { return &l.left_; }
  static PtrInterface** rightSlotG(RbTreeLinks& l) { return &l.right_; }
  // The root with its count, the map left empty (the typed release's first step).
  PtrInterface* takeRootG() {
    count_ = 0;
    return std::exchange(root_, nullptr);
  }
  // The children of a node about to die, with their counts; its links are left empty,
  // so its destructor releases nothing.
  static void takeChildrenG(RbTreeLinks& l, PtrInterface** left, PtrInterface** right) {
    *left = std::exchange(l.left_, nullptr);
    *right = std::exchange(l.right_, nullptr);
    l.parent_ = 0;
  }

 private:
  // Restores the red-black rules after z, red, was attached under a red parent.
  void insertFixupG(std::size_t linkOffset, PtrInterface* z);
  void releaseRoot();

  std::uint32_t changeCount_ = 0;
  std::uint32_t count_ = 0;
  PtrInterface* root_ = nullptr;  // holds one count
};

template <class Member, class Key, class Value>
class RbTreeMap : public RbTreeMapGeneric {
  template <class M>
  class IteratorT;

 public:
  using IteratorConst = IteratorT<Member const>;
  using Iterator = IteratorT<Member>;

  RbTreeMap() = default;
  RbTreeMap(RbTreeMap const& o) : RbTreeMapGeneric() { copyFrom(o); }
  RbTreeMap(RbTreeMap&& o) noexcept : RbTreeMapGeneric() { takeContentG(o); }
  ~RbTreeMap() {
    if (rootG()) releaseSubtree(static_cast<Member*>(takeRootG()));
  }

  // Replaces the content by new nodes with o's keys and (shared) values. The copy is
  // built first, so a failed allocation leaves the map as it was.
  RbTreeMap& operator=(RbTreeMap const& o) {
    if (this == &o) return *this;
    RbTreeMap copy(o);
    swapContentG(copy);
    return *this;
  }
  RbTreeMap& operator=(RbTreeMap&& o) noexcept {
    if (this != &o) swapContentG(o);
    return *this;
  }

  // The node with key k, or null.
  Member* operator[](Key const& k) const {
    Member* n = root();
    while (n && !(n->fwkKey() == k)) n = k < n->fwkKey() ? left(n) : right(n);
    return n;
  }

  // Puts t (a node out of any tree) in the map: in place of the node with its key if
  // there is one, else as a new leaf.
  void memberIs(Member* t) {
    Key const& k = t->fwkKey();
    Member* parent = nullptr;
    bool goLeft = false;
    for (Member* n = root(); n; n = goLeft ? left(n) : right(n)) {
      if (n->fwkKey() == k) {
        memberReplace(linkOffset(), 0, n, t);
        return;
      }
      parent = n;
      goLeft = k < n->fwkKey();
    }
    memberNewChild(linkOffset(), 0, parent, t, goLeft);
  }

  // Sets the value of the node with key k, or makes a node for (k, v): one search. A
  // value passed as an rvalue is moved into the node.
  void valueIs(Key const& k, Value const& v) { setValue(k, v); }
  void valueIs(Key const& k, Value&& v) { setValue(k, std::move(v)); }

  // Creates a node for (k, v) and puts it in the map.
  Ptr<Member> newMember(Key const& k, Value const& v) {
    Ptr<Member> t = Ptr<Member>::adopt(new Member(k, v));
    memberIs(t.ptr());
    return t;
  }

  // Removes the node with key k; false when there is none.
  bool memberDel(Key const& k) {
    Member* n = (*this)[k];
    if (!n) return false;
    _memberDelG(linkOffset(), 0, n);
    return true;
  }
  // Removes n, which must be a node of this map.
  void nodeDel(Member* n) { _memberDelG(linkOffset(), 0, n); }

  Member* first() const { return static_cast<Member*>(leftmostG(rootG(), linkOffset())); }

  // The node after n, which must be in this map, found through the parent links: no key
  // comparisons and no counts, for walks during which the map does not change.
  static Member* nextInTree(Member const* n) {
    if (Member* r = right(n)) {
      while (Member* l = left(r)) r = l;
      return r;
    }
    Member const* c = n;
    Member* p = parent(c);
    while (p && right(p) == c) {
      c = p;
      p = parent(p);
    }
    return p;
  }

  // True when both maps hold the same keys with values equal under eq, compared in
  // ascending key order (the first difference ends the walk). Neither map may change
  // while eq runs.
  template <class Eq>
  bool sameEntries(RbTreeMap const& o, Eq eq) const {
    if (members() != o.members()) return false;
    Member const* a = first();
    Member const* b = o.first();
    for (; a && b; a = nextInTree(a), b = nextInTree(b))
      if (!(a->fwkKey() == b->fwkKey()) || !eq(a->fwkValue(), b->fwkValue())) return false;
    return !a && !b;
  }

  // Asks the memory system for the root and the lines beside it, where the nodes of a
  // small map made one after another lie, before a walk or a copy reads them.
  void prefetchNodes() const {
    if (char const* r = reinterpret_cast<char const*>(rootG())) {
      __builtin_prefetch(r - sizeof(Member));
      __builtin_prefetch(r);
      __builtin_prefetch(r + 64);
      __builtin_prefetch(r + 2 * sizeof(Member) - 1);
    }
  }

  IteratorConst iteratorConst() const { return IteratorConst(*this); }
  // At the node with key k, or at the end when there is none.
  IteratorConst iteratorConst(Key const& k) const { return IteratorConst(*this, k); }
  Iterator iterator() { return Iterator(*this); }

  // Structure problems (see auditErrorsG) plus keys out of ascending order.
  std::uint32_t auditErrors() const {
    std::uint32_t errors = auditErrorsG(linkOffset());
    Member const* prev = nullptr;
    for (IteratorConst it(*this); it; ++it) {
      if (prev && !(prev->fwkKey() < it->fwkKey())) ++errors;
      prev = it.ptr();
    }
    return errors;
  }

 private:
  static std::size_t linkOffset() {
    // Nodes are not standard-layout (they have a vtable); with single inheritance from
    // PtrInterface the offset is still fixed, which is all the core relies on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(Member, fwkRbLinks_);
#pragma GCC diagnostic pop
  }
  Member* root() const { return static_cast<Member*>(rootG()); }
  static Member* left(Member const* n) { return static_cast<Member*>(n->fwkRbLinks_.left()); }
  static Member* right(Member const* n) { return static_cast<Member*>(n->fwkRbLinks_.right()); }
  static Member* parent(Member const* n) { return static_cast<Member*>(n->fwkRbLinks_.parent()); }

  template <class V>
  void setValue(Key const& k, V&& v) {
    Member* parent = nullptr;
    bool goLeft = false;
    for (Member* n = root(); n; n = goLeft ? left(n) : right(n)) {
      if (n->fwkKey() == k) {
        n->fwkValueIs(std::forward<V>(v));
        return;
      }
      parent = n;
      goLeft = k < n->fwkKey();
    }
    // The new node's first count becomes the tree's.
    linkNewChild(linkOffset(), parent, new Member(k, std::forward<V>(v)), goLeft);
  }

  // New nodes with o's keys and counted copies of its values, in o's shape and colours:
  // a copy of a sound tree is sound and needs no comparisons or rebalancing. Typed and
  // inline because listing copies every alias's map; each copy is linked and counted
  // before its children are made, so that if a constructor throws the partial tree is
  // held by the map and released with it.
  void copyFrom(RbTreeMap const& o) { copySubtree(o.root(), nullptr, copyStartG()); }
  void copySubtree(Member const* n, Member* parent, PtrInterface** slot) {
    while (n) {
      Member* c = copyNode(n, parent, slot);
      RbTreeLinks& lc = c->fwkRbLinks_;
      if (Member const* l = left(n)) {
        // A leaf, as the left child of most nodes of a small tree is, needs no frame.
        if (!left(l) && !right(l))
          copyNode(l, c, leftSlotG(lc));
        else
          copySubtree(l, c, leftSlotG(lc));
      }
      // Down the right spine in this frame: a frame per left turn only.
      n = right(n);
      parent = c;
      slot = rightSlotG(lc);
    }
  }
  Member* copyNode(Member const* n, Member* parent, PtrInterface** slot) {
    Member* c = newCopy(n);
    copiedG(slot, c->fwkRbLinks_, c, parent, n->fwkRbLinks_.red());
    return c;
  }

  // A node type that takes its blocks from Orb::BlockPool says how a copy's node is
  // allocated (BlockPool::allocateSingly).
  static Member* newCopy(Member const* n) {
    if constexpr (requires { Member::operator new (sizeof(Member), BlockPool::Singly{}); })
      return new (BlockPool::Singly{}) Member(n->fwkKey(), n->fwkValue());
    else
      return new Member(n->fwkKey(), n->fwkValue());
  }

  // Releases the count held on n and, when that was its last, the counts n held on its
  // subtrees: the nodes that die are those the nodes' own destructors would release,
  // without a virtual call for each one. A node someone else still holds keeps its
  // subtree, as it would through its links.
  // A node type whose handleZeroRef only deletes it says so with a static
  // fwkDelete(Member*) doing the same; a node the tree held alone is then deleted
  // without the count's decrement and the virtual call (with plain counts: under atomic
  // ones the decrement orders the other threads' last writes before the deletion).
  static void releaseSubtree(Member* n) {
    while (n) {
      if (!heldAlone(n)) {
        n->referencesDec();
        return;
      }
      PtrInterface *l, *r;
      takeChildrenG(n->fwkRbLinks_, &l, &r);
      deleteHeldAlone(n);
      if (Member* lm = static_cast<Member*>(l)) {
        // A leaf the tree held alone, as the left child of most nodes of a small tree
        // is, needs no frame; it has no children to take.
        if (heldAlone(lm) && !left(lm) && !right(lm))
          deleteHeldAlone(lm);
        else
          releaseSubtree(lm);
      }
      n = static_cast<Member*>(r);
    }
  }
  static bool heldAlone(Member const* n) {
    return (n->referenceWord() & PtrInterface::kZeroMask) == 1;
  }
  // Releases the one count on n, whose children have been taken (or that has none).
  static void deleteHeldAlone(Member* n) {
    if constexpr (requires { Member::fwkDelete(n); }) {
      if (!VFPtrInterface::enableThreadSafePointers)
        Member::fwkDelete(n);
      else
        n->referencesDec();
    } else {
      n->referencesDec();
    }
  }

  // The node after n in ascending order, whether or not n is still in the map.
  Member* successor(Member const* n) const {
    if (Member* r = right(n)) return static_cast<Member*>(leftmostG(r, linkOffset()));
    Member* best = nullptr;
    for (Member* p = root(); p;) {
      if (n->fwkKey() < p->fwkKey()) {
        best = p;
        p = left(p);
      } else {
        p = right(p);
      }
    }
    return best;
  }

  template <class M>
  class IteratorT {
   public:
    IteratorT() = default;
    // At the smallest key.
    explicit IteratorT(RbTreeMap const& map)
        : map_(&map), changeCount_(map.changeCount()), cur_(map.first()) {}
    IteratorT(RbTreeMap const& map, Key const& k)
        : map_(&map), changeCount_(map.changeCount()), cur_(map[k]) {}

    M* ptr() const { return cur_.ptr(); }
    M* operator->() const { return cur_.ptr(); }
    M& operator*() const { return *cur_; }
    explicit operator bool() const { return static_cast<bool>(cur_); }
    // A current node whose key is not 0 (the key type's default).
    bool hasBookmark() const { return cur_ && !(cur_->fwkKey() == Key()); }

    // While the map has not changed since the last step the bookmark is still where it
    // was, and its parent links lead to the same node the search from the root finds;
    // the tree still holds it too, so the count given up on it is not its last.
    IteratorT& operator++() {
      if (!cur_) return *this;
      if (map_->changeCount() == changeCount_) {
        cur_.stepFromHeld(nextInTree(cur_.ptr()));
      } else {
        cur_ = map_->successor(cur_.ptr());
        changeCount_ = map_->changeCount();
      }
      return *this;
    }

   private:
    RbTreeMap const* map_ = nullptr;
    std::uint32_t changeCount_ = 0;
    Ptr<M> cur_;
  };
};

}  // namespace Orb
