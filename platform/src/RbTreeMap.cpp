// The compiled core of Orb::RbTreeMap: red-black insertion and removal on intrusive
// nodes. Nodes are relinked, never their contents swapped, so a node keeps its identity
// (an iterator's bookmark stays on the entry it was on). Every node in the tree is held
// by exactly one count, that of the link (or root) pointing at it; rotations and
// relinking only move such links, so counts change only when a node enters or leaves.
#include "Orb/RbTreeMap.h"

#include <utility>

namespace Orb {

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

// Each copy is linked before its children are made, so that if clone throws, the
// partial tree is still held by the map and released with it.
void RbTreeMapGeneric::copySubtree(std::size_t off, PtrInterface const* n, PtrInterface* parent,
                                   PtrInterface** slot,
                                   PtrInterface* (*clone)(PtrInterface const*)) {
  if (!n) return;
  RbTreeLinks const& ln = links(n, off);
  PtrInterface* c = clone(n);
  *slot = c;
  ++count_;
  RbTreeLinks& lc = links(c, off);
  parentIs(lc, parent);
  redIs(lc, ln.red());
  copySubtree(off, ln.left_, c, &lc.left_, clone);
  copySubtree(off, ln.right_, c, &lc.right_, clone);
}

void RbTreeMapGeneric::copyG(std::size_t off, RbTreeMapGeneric const& o,
                             PtrInterface* (*clone)(PtrInterface const*)) {
  ORB_ASSERT(root_ == nullptr);
  ++changeCount_;
  copySubtree(off, o.root_, nullptr, &root_, clone);
}

// Points the link of parent (or the root) that held old at now; moves no count.
void RbTreeMapGeneric::replaceChild(std::size_t off, PtrInterface* parent, PtrInterface* old,
                                    PtrInterface* now) {
  if (!parent)
    root_ = now;
  else if (links(parent, off).left_ == old)
    links(parent, off).left_ = now;
  else
    links(parent, off).right_ = now;
}

void RbTreeMapGeneric::rotateLeft(std::size_t off, PtrInterface* x) {
  RbTreeLinks& lx = links(x, off);
  PtrInterface* y = lx.right_;
  RbTreeLinks& ly = links(y, off);
  lx.right_ = ly.left_;
  if (ly.left_) parentIs(links(ly.left_, off), x);
  PtrInterface* p = lx.parent();
  parentIs(ly, p);
  replaceChild(off, p, x, y);
  ly.left_ = x;
  parentIs(lx, y);
}

void RbTreeMapGeneric::rotateRight(std::size_t off, PtrInterface* x) {
  RbTreeLinks& lx = links(x, off);
  PtrInterface* y = lx.left_;
  RbTreeLinks& ly = links(y, off);
  lx.left_ = ly.right_;
  if (ly.right_) parentIs(links(ly.right_, off), x);
  PtrInterface* p = lx.parent();
  parentIs(ly, p);
  replaceChild(off, p, x, y);
  ly.right_ = x;
  parentIs(lx, y);
}

void RbTreeMapGeneric::memberNewChild(std::size_t off, int, PtrInterface* parent,
                                      PtrInterface* node, bool left) {
  RbTreeLinks& ln = links(node, off);
  ORB_ASSERT(!ln.linked());
  node->referencesInc();
  parentIs(ln, parent);
  redIs(ln, true);
  if (!parent) {
    ORB_ASSERT(root_ == nullptr);
    root_ = node;
  } else {
    PtrInterface*& slot = left ? links(parent, off).left_ : links(parent, off).right_;
    ORB_ASSERT(slot == nullptr);
    slot = node;
  }
  ++count_;
  ++changeCount_;
  insertFixup(off, node);
}

void RbTreeMapGeneric::insertFixup(std::size_t off, PtrInterface* z) {
  while (isRed(links(z, off).parent(), off)) {
    PtrInterface* p = links(z, off).parent();
    PtrInterface* g = links(p, off).parent();  // exists: a red node is never the root
    RbTreeLinks& lg = links(g, off);
    bool pIsLeft = lg.left_ == p;
    PtrInterface* uncle = pIsLeft ? lg.right_ : lg.left_;
    if (isRed(uncle, off)) {
      redIs(links(p, off), false);
      redIs(links(uncle, off), false);
      redIs(lg, true);
      z = g;
      continue;
    }
    if (pIsLeft) {
      if (links(p, off).right_ == z) {
        z = p;
        rotateLeft(off, z);
        p = links(z, off).parent();
      }
      redIs(links(p, off), false);
      redIs(lg, true);
      rotateRight(off, g);
    } else {
      if (links(p, off).left_ == z) {
        z = p;
        rotateRight(off, z);
        p = links(z, off).parent();
      }
      redIs(links(p, off), false);
      redIs(lg, true);
      rotateLeft(off, g);
    }
  }
  redIs(links(root_, off), false);
}

void RbTreeMapGeneric::memberReplace(std::size_t off, int, PtrInterface* existing,
                                     PtrInterface* node) {
  RbTreeLinks& le = links(existing, off);
  RbTreeLinks& ln = links(node, off);
  ORB_ASSERT(!ln.linked());
  node->referencesInc();
  ln.parent_ = le.parent_;
  ln.left_ = le.left_;
  ln.right_ = le.right_;
  if (ln.left_) parentIs(links(ln.left_, off), node);
  if (ln.right_) parentIs(links(ln.right_, off), node);
  replaceChild(off, le.parent(), existing, node);
  le.parent_ = 0;
  le.left_ = le.right_ = nullptr;
  ++changeCount_;
  existing->referencesDec();
}

void RbTreeMapGeneric::_memberDelG(std::size_t off, int, PtrInterface* z) {
  RbTreeLinks& lz = links(z, off);
  PtrInterface* x;        // the node that moves into the removed place (may be null)
  PtrInterface* xParent;  // its parent afterwards
  bool removedRed;
  if (!lz.left_ || !lz.right_) {
    x = lz.left_ ? lz.left_ : lz.right_;
    xParent = lz.parent();
    removedRed = lz.red();
    if (x) parentIs(links(x, off), xParent);
    replaceChild(off, xParent, z, x);
  } else {
    // Two children: z's successor y takes z's place, colour and children.
    PtrInterface* y = leftmostG(lz.right_, off);
    RbTreeLinks& ly = links(y, off);
    removedRed = ly.red();
    x = ly.right_;
    if (ly.parent() == z) {
      xParent = y;
    } else {
      xParent = ly.parent();
      if (x) parentIs(links(x, off), xParent);
      links(xParent, off).left_ = x;
      ly.right_ = lz.right_;
      parentIs(links(ly.right_, off), y);
    }
    ly.left_ = lz.left_;
    parentIs(links(ly.left_, off), y);
    PtrInterface* zp = lz.parent();
    replaceChild(off, zp, z, y);
    ly.parent_ = lz.parent_;  // z's parent and colour
  }
  lz.parent_ = 0;
  lz.left_ = lz.right_ = nullptr;
  --count_;
  ++changeCount_;
  if (!removedRed) deleteFixup(off, x, xParent);
  z->referencesDec();
}

void RbTreeMapGeneric::deleteFixup(std::size_t off, PtrInterface* x, PtrInterface* xParent) {
  while (x != root_ && !isRed(x, off)) {
    RbTreeLinks& lp = links(xParent, off);
    if (x == lp.left_) {
      PtrInterface* w = lp.right_;
      if (isRed(w, off)) {
        redIs(links(w, off), false);
        redIs(lp, true);
        rotateLeft(off, xParent);
        w = lp.right_;
      }
      RbTreeLinks& lw = links(w, off);
      if (!isRed(lw.left_, off) && !isRed(lw.right_, off)) {
        redIs(lw, true);
        x = xParent;
        xParent = lp.parent();
      } else {
        if (!isRed(lw.right_, off)) {
          redIs(links(lw.left_, off), false);
          redIs(lw, true);
          rotateRight(off, w);
          w = lp.right_;
        }
        RbTreeLinks& lw2 = links(w, off);
        redIs(lw2, lp.red());
        redIs(lp, false);
        redIs(links(lw2.right_, off), false);
        rotateLeft(off, xParent);
        x = root_;
        break;
      }
    } else {
      PtrInterface* w = lp.left_;
      if (isRed(w, off)) {
        redIs(links(w, off), false);
        redIs(lp, true);
        rotateRight(off, xParent);
        w = lp.left_;
      }
      RbTreeLinks& lw = links(w, off);
      if (!isRed(lw.left_, off) && !isRed(lw.right_, off)) {
        redIs(lw, true);
        x = xParent;
        xParent = lp.parent();
      } else {
        if (!isRed(lw.left_, off)) {
          redIs(links(lw.right_, off), false);
          redIs(lw, true);
          rotateLeft(off, w);
          w = lp.left_;
        }
        RbTreeLinks& lw2 = links(w, off);
        redIs(lw2, lp.red());
        redIs(lp, false);
        redIs(links(lw2.left_, off), false);
        rotateRight(off, xParent);
        x = root_;
        break;
      }
    }
  }
  if (x) redIs(links(x, off), false);
}

std::uint32_t RbTreeMapGeneric::auditNode(std::size_t off, PtrInterface const* n,
                                          PtrInterface const* parent, std::uint32_t* blackHeight,
                                          std::uint32_t* count) const {
  if (!n) {
    *blackHeight = 1;
    return 0;
  }
  ++*count;
  RbTreeLinks const& l = links(n, off);
  std::uint32_t errors = l.parent() != parent;
  if (l.red() && (isRed(l.left_, off) || isRed(l.right_, off))) ++errors;
  std::uint32_t hl = 0, hr = 0;
  errors += auditNode(off, l.left_, n, &hl, count);
  errors += auditNode(off, l.right_, n, &hr, count);
  if (hl != hr) ++errors;
  *blackHeight = hl + !l.red();
  return errors;
}

std::uint32_t RbTreeMapGeneric::auditErrorsG(std::size_t off) const {
  std::uint32_t height = 0, count = 0;
  std::uint32_t errors = auditNode(off, root_, nullptr, &height, &count);
  if (isRed(root_, off)) ++errors;
  return errors + (count != count_);
}

}  // namespace Orb
