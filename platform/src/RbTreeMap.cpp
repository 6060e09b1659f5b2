// The compiled core of Orb::RbTreeMap: red-black insertion and removal on intrusive
// nodes. Nodes are relinked, never their contents swapped, so a node keeps its identity
// (an iterator's bookmark stays on the entry it was on). Every node in the tree is held
// by exactly one count, that of the link (or root) pointing at it; rotations and
// relinking only move such links, so counts change only when a node enters or leaves.
//
// The node algorithms are file-local (RbTreeNodes and the functions below) rather than
// members of the exported class, so that the compiler may inline them into the few
// entry points instead of calling each through the library's symbol table.
#include "Orb/RbTreeMap.h"

#include <utility>

namespace Orb {

// Access to a node's links for the algorithms of this file.
struct RbTreeNodes {
  std::size_t off;

  RbTreeLinks& at(PtrInterface const* n) const {
    return *reinterpret_cast<RbTreeLinks*>(reinterpret_cast<char*>(const_cast<PtrInterface*>(n)) +
                                           off);
  }
  static PtrInterface*& left(RbTreeLinks& l) { return l.left_; }
  static PtrInterface*& right(RbTreeLinks& l) { return l.right_; }
  static std::uintptr_t& parentWord(RbTreeLinks& l) { return l.parent_; }
  static void parentIs(RbTreeLinks& l, PtrInterface* p) {
    l.parent_ = reinterpret_cast<std::uintptr_t>(p) | (l.parent_ & RbTreeLinks::kRed);
  }
  static void redIs(RbTreeLinks& l, bool red) {
    l.parent_ = (l.parent_ & ~RbTreeLinks::kRed) | (red ? RbTreeLinks::kRed : 0);
  }
  static void clear(RbTreeLinks& l) {
    l.parent_ = 0;
    l.left_ = l.right_ = nullptr;
  }
  bool isRed(PtrInterface const* n) const { return n && at(n).red(); }
};

namespace {

// Points the link of parent (or the root) that held old at now; moves no count.
void replaceChild(RbTreeNodes t, PtrInterface*& root, PtrInterface* parent, PtrInterface* old,
                  PtrInterface* now) {
  if (!parent)
    root = now;
  else if (t.at(parent).left() == old)
    RbTreeNodes::left(t.at(parent)) = now;
  else
    RbTreeNodes::right(t.at(parent)) = now;
}

void rotateLeft(RbTreeNodes t, PtrInterface*& root, PtrInterface* x) {
  RbTreeLinks& lx = t.at(x);
  PtrInterface* y = lx.right();
  RbTreeLinks& ly = t.at(y);
  RbTreeNodes::right(lx) = ly.left();
  if (ly.left()) RbTreeNodes::parentIs(t.at(ly.left()), x);
  PtrInterface* p = lx.parent();
  RbTreeNodes::parentIs(ly, p);
  replaceChild(t, root, p, x, y);
  RbTreeNodes::left(ly) = x;
  RbTreeNodes::parentIs(lx, y);
}

void rotateRight(RbTreeNodes t, PtrInterface*& root, PtrInterface* x) {
  RbTreeLinks& lx = t.at(x);
  PtrInterface* y = lx.left();
  RbTreeLinks& ly = t.at(y);
  RbTreeNodes::left(lx) = ly.right();
  if (ly.right()) RbTreeNodes::parentIs(t.at(ly.right()), x);
  PtrInterface* p = lx.parent();
  RbTreeNodes::parentIs(ly, p);
  replaceChild(t, root, p, x, y);
  RbTreeNodes::right(ly) = x;
  RbTreeNodes::parentIs(lx, y);
}

void deleteFixup(RbTreeNodes t, PtrInterface*& root, PtrInterface* x, PtrInterface* xParent) {
  using N = RbTreeNodes;
  while (x != root && !t.isRed(x)) {
    RbTreeLinks& lp = t.at(xParent);
    if (x == lp.left()) {
      PtrInterface* w = lp.right();
      if (t.isRed(w)) {
        N::redIs(t.at(w), false);
        N::redIs(lp, true);
        rotateLeft(t, root, xParent);
        w = lp.right();
      }
      RbTreeLinks& lw = t.at(w);
      if (!t.isRed(lw.left()) && !t.isRed(lw.right())) {
        N::redIs(lw, true);
        x = xParent;
        xParent = lp.parent();
      } else {
        if (!t.isRed(lw.right())) {
          N::redIs(t.at(lw.left()), false);
          N::redIs(lw, true);
          rotateRight(t, root, w);
          w = lp.right();
        }
        RbTreeLinks& lw2 = t.at(w);
        N::redIs(lw2, lp.red());
        N::redIs(lp, false);
        N::redIs(t.at(lw2.right()), false);
        rotateLeft(t, root, xParent);
        x = root;
        break;
      }
    } else {
      PtrInterface* w = lp.left();
      if (t.isRed(w)) {
        N::redIs(t.at(w), false);
        N::redIs(lp, true);
        rotateRight(t, root, xParent);
        w = lp.left();
      }
      RbTreeLinks& lw = t.at(w);
      if (!t.isRed(lw.left()) && !t.isRed(lw.right())) {
        N::redIs(lw, true);
        x = xParent;
        xParent = lp.parent();
      } else {
        if (!t.isRed(lw.left())) {
          N::redIs(t.at(lw.right()), false);
          N::redIs(lw, true);
          rotateLeft(t, root, w);
          w = lp.left();
        }
        RbTreeLinks& lw2 = t.at(w);
        N::redIs(lw2, lp.red());
        N::redIs(lp, false);
        N::redIs(t.at(lw2.left()), false);
        rotateRight(t, root, xParent);
        x = root;
        break;
      }
    }
  }
  if (x) N::redIs(t.at(x), false);
}

std::uint32_t auditNode(RbTreeNodes t, PtrInterface const* n, PtrInterface const* parent,
                        std::uint32_t* blackHeight, std::uint32_t* count) {
  if (!n) {
    *blackHeight = 1;
    return 0;
  }
  ++*count;
  RbTreeLinks const& l = t.at(n);
  std::uint32_t errors = l.parent() != parent;
  if (l.red() && (t.isRed(l.left()) || t.isRed(l.right()))) ++errors;
  std::uint32_t hl = 0, hr = 0;
  errors += auditNode(t, l.left(), n, &hl, count);
  errors += auditNode(t, l.right(), n, &hr, count);
  if (hl != hr) ++errors;
  *blackHeight = hl + !l.red();
  return errors;
}

}  // namespace

void RbTreeMapGeneric::releaseRoot() {
  if (PtrInterface* r = root_) {
    root_ = nullptr;
    r->referencesDec();
  }
}

void RbTreeMapGeneric::deleteAllG() {
  releaseRoot();
  count_ = 0;
  ++changeCount_;
}

void RbTreeMapGeneric::swapContentG(RbTreeMapGeneric& o) {
  std::swap(root_, o.root_);
  std::swap(count_, o.count_);
  ++changeCount_;
  ++o.changeCount_;
}

void RbTreeMapGeneric::insertFixupG(std::size_t off, PtrInterface* z) {
  using N = RbTreeNodes;
  N t{off};
  while (t.isRed(t.at(z).parent())) {
    PtrInterface* p = t.at(z).parent();
    PtrInterface* g = t.at(p).parent();  // exists: a red node is never the root
    RbTreeLinks& lg = t.at(g);
    bool pIsLeft = lg.left() == p;
    PtrInterface* uncle = pIsLeft ? lg.right() : lg.left();
    if (t.isRed(uncle)) {
      N::redIs(t.at(p), false);
      N::redIs(t.at(uncle), false);
      N::redIs(lg, true);
      z = g;
      continue;
    }
    if (pIsLeft) {
      if (t.at(p).right() == z) {
        z = p;
        rotateLeft(t, root_, z);
        p = t.at(z).parent();
      }
      N::redIs(t.at(p), false);
      N::redIs(lg, true);
      rotateRight(t, root_, g);
    } else {
      if (t.at(p).left() == z) {
        z = p;
        rotateRight(t, root_, z);
        p = t.at(z).parent();
      }
      N::redIs(t.at(p), false);
      N::redIs(lg, true);
      rotateLeft(t, root_, g);
    }
  }
  N::redIs(t.at(root_), false);
}

void RbTreeMapGeneric::memberReplace(std::size_t off, int, PtrInterface* existing,
                                     PtrInterface* node) {
  using N = RbTreeNodes;
  N t{off};
  RbTreeLinks& le = t.at(existing);
  RbTreeLinks& ln = t.at(node);
  ORB_ASSERT(!ln.linked());
  node->referencesInc();
  N::parentWord(ln) = N::parentWord(le);
  N::left(ln) = le.left();
  N::right(ln) = le.right();
  if (ln.left()) N::parentIs(t.at(ln.left()), node);
  if (ln.right()) N::parentIs(t.at(ln.right()), node);
  replaceChild(t, root_, le.parent(), existing, node);
  N::clear(le);
  ++changeCount_;
  existing->referencesDec();
}

void RbTreeMapGeneric::_memberDelG(std::size_t off, int, PtrInterface* z) {
  using N = RbTreeNodes;
  N t{off};
  RbTreeLinks& lz = t.at(z);
  PtrInterface* x;        // the node that moves into the removed place (may be null)
  PtrInterface* xParent;  // its parent afterwards
  bool removedRed;
  if (!lz.left() || !lz.right()) {
    x = lz.left() ? lz.left() : lz.right();
    xParent = lz.parent();
    removedRed = lz.red();
    if (x) N::parentIs(t.at(x), xParent);
    replaceChild(t, root_, xParent, z, x);
  } else {
    // Two children: z's successor y takes z's place, colour and children.
    PtrInterface* y = leftmostG(lz.right(), off);
    RbTreeLinks& ly = t.at(y);
    removedRed = ly.red();
    x = ly.right();
    if (ly.parent() == z) {
      xParent = y;
    } else {
      xParent = ly.parent();
      if (x) N::parentIs(t.at(x), xParent);
      N::left(t.at(xParent)) = x;
      N::right(ly) = lz.right();
      N::parentIs(t.at(ly.right()), y);
    }
    N::left(ly) = lz.left();
    N::parentIs(t.at(ly.left()), y);
    replaceChild(t, root_, lz.parent(), z, y);
    N::parentWord(ly) = N::parentWord(lz);  // z's parent and colour
  }
  N::clear(lz);
  --count_;
  ++changeCount_;
  if (!removedRed) deleteFixup(t, root_, x, xParent);
  z->referencesDec();
}

std::uint32_t RbTreeMapGeneric::auditErrorsG(std::size_t off) const {
  RbTreeNodes t{off};
  std::uint32_t height = 0, count = 0;
  std::uint32_t errors = auditNode(t, root_, nullptr, &height, &count);
  if (t.isRed(root_)) ++errors;
  return errors + (count != count_);
}

}  // namespace Orb
