// Orb::EntityWalk: visits the entities of a directory tree (Orb/Dir.h) below a root and
// keeps, in its match queue, those its filter takes. Subclasses replace the filter
// (doFilter) and, if they like, which directories are entered (shouldWalkAttr,
// iterateAttr).
//
//   auto w = Orb::make<MyWalk>();
//   w->rootIs(sys);
//   w->handleRoot();                     // the matches are w->match(0) .. match(n-1)
//
// Order: depth first, pre-order. The root is offered first; a directory is offered before
// its entries, and its entries are offered in ascending byte order of their names, a
// subdirectory's whole subtree at the subdirectory's place in that order. So for
//   /  { a, b/ { x, y }, c }       the order is  /, a, b, b/x, b/y, c.
// Each directory's entries are taken as they stand when the walk reaches it (a filter
// that changes the tree does not disturb the walk). The walk keeps its own stack, so the
// depth of the tree is not bounded by the call stack.
//
// Attribute selection: a directory's entries are its attribute "entity"; the walk
// enters a directory when shouldWalkAttr agrees for attribute(), which is "entity"
// unless set otherwise (any other selection walks the root alone).
//
// The match queue is indexed from 0 (oldest). handleRoot empties it before it walks.
// The walker has no observers: nothing here notifies (matchNotify does nothing).
//
// A walker is an entity (named, empty name by default) so that it can be named in text
// like one; it is not marked as an entity in its type object and is not device state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Orb/Dir.h"
#include "Orb/Entity.h"
#include "Orb/GenericIf.h"
#include "Orb/Ptr.h"
#include "Orb/String.h"

namespace Orb {

class EntityWalk : public Entity {
 public:
  class GenericIf_;

  static constexpr AttributeId kRootAttrId = 2;
  static constexpr AttributeId kAttributeAttrId = 3;
  static constexpr AttributeId kMatchAttrId = 4;

  // A position in the match queue: an index that matchDel(iterator&) keeps in place.
  class MatchIterator {
   public:
    explicit MatchIterator(EntityWalk const& w, std::uint32_t i = 0) : walk_(&w), index_(i) {}
    bool done() const { return index_ >= walk_->matches(); }
    std::uint32_t index() const { return index_; }
    Ptr<Entity> operator*() const { return walk_->match(index_); }
    MatchIterator& operator++() {
      ++index_;
      return *this;
    }

   private:
    EntityWalk const* walk_;
    std::uint32_t index_;
  };

  explicit EntityWalk(Name name = Name());
  ~EntityWalk() override;

  Ptr<Entity> root() const { return root_; }
  virtual void rootIs(Ptr<Entity> const& root);
  String8 const& attribute() const { return attribute_; }
  virtual void attributeIs(String8 attr);

  // Empties the match queue and walks the tree below root() (nothing without a root).
  virtual void handleRoot();
  // Whether to take e: writes 1 or 0 to *take and returns the same. The base takes all.
  virtual bool doFilter(Ptr<Entity> const& e, unsigned int* take);
  // Whether to enter dir by attribute attr: attr is attribute() and is "entity".
  virtual bool shouldWalkAttr(Ptr<Dir> const& dir, String8 const& attr) const;
  // Schedules the entries of dir (by attribute attr) to be offered next, in name order.
  virtual void iterateAttr(Ptr<Dir> const& dir, String8 const& attr);

  // --- The match queue ---
  std::uint32_t matches() const { return static_cast<std::uint32_t>(matches_.size()); }
  // The match at i, or null past the end.
  Ptr<Entity> match(std::uint32_t i) const { return i < matches() ? matches_[i].entity : nullptr; }
  // The directory match i was found in (null for the root or a match not found by a walk).
  Ptr<Dir> matchDir(std::uint32_t i) const { return i < matches() ? matches_[i].dir : nullptr; }
  MatchIterator matchIterator() const { return MatchIterator(*this); }
  // Removes match i and returns it; null (nothing removed) past the end.
  virtual Ptr<Entity> matchDel(std::uint32_t i);
  // Removes the match at it; it stays at the same index, now the next match.
  virtual Ptr<Entity> matchDel(MatchIterator& it);
  virtual void matchNotify(std::uint32_t) {}
  // Appends e (during a walk, with the directory being walked).
  virtual void matchEnq(Ptr<Entity> const& e);
  // Removes and returns the oldest match; null when there is none.
  virtual Ptr<Entity> matchDeq();
  // Replaces match i, or appends when i is the queue's length. Throws "outside of queue"
  // for a larger i and "null entity" for a null e.
  virtual void matchIs(std::uint32_t i, Ptr<Entity> const& e);
  void matchDelAll() { matches_.clear(); }

  // Type "EntityWalk", filed as "Orb::EntityWalk"; its attributes are root (2),
  // attribute (3) and match (4).
  static OrbType* _fwkType();
  OrbType const* fwkType() const override { return _fwkType(); }
  String8 attributeString(AttributeId id) const override;

 private:
  struct Match {
    Ptr<Entity> entity;
    Ptr<Dir> dir;
  };
  struct Pending {
    Ptr<Entity> entity;
    Ptr<Dir> dir;
  };

  Ptr<Entity> root_;
  String8 attribute_;
  std::vector<Match> matches_;
  std::vector<Pending> pending_;  // the walk's stack
  Ptr<Dir> current_;              // the directory whose entry is being offered
};

// The walker's reflective interface: root (2) read and write (an entity's reflective
// interface or null; a write takes any entity's value), attribute (3) read and write,
// match (4) read at an unsigned index (an entity's interface, null past the end) and
// count (1). Other ids go to the base (no such attribute).
class EntityWalk::GenericIf_ : public GenericIfPtrInterface {
 public:
  GenericIf_(Ptr<EntityWalk> const& walk, bool isConst) : GenericIfPtrInterface(walk, isConst) {}

  EntityWalk* walk() const { return static_cast<EntityWalk*>(object()); }
  AttributeId attributeId(String8 name) const override;
  String8 attributeString(AttributeId id) const override;
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                             Ptr<GenericIf> const& value) override;
  Ptr<GenericIf> clone() override;
  Ptr<GenericIf const> clone() const override;
};

}  // namespace Orb
