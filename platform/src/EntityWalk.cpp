/*
 * Walks a tree of entities depth first from a root and collects those that doFilter accepts in an
 * indexed list of matches. The walk runs in handleRoot over an explicit stack: shouldWalkAttr
 * decides whether a directory is entered and iterateAttr stacks its entries. The second half
 * offers root, attribute and match by id through a reflective interface, whose calls end in the
 * walker's own methods.
 */
#include "Orb/EntityWalk.h"

#include <algorithm>

#include "Orb/Exception.h"
#include "Orb/Type.h"

namespace Orb {

namespace {
constexpr char const* kEntityAttr = "entity";

// The names of the walker's own attributes; null for another id.
char const* walkAttrName(AttributeId id) {
  switch (id) {
    case EntityWalk::kRootAttrId:
      return "root";
    case EntityWalk::kAttributeAttrId:
      return "attribute";
    case EntityWalk::kMatchAttrId:
      return "match";
    default:
      return nullptr;
  }
}
}  // namespace

EntityWalk::EntityWalk(Name name) : Entity(std::move(name)), attribute_(kEntityAttr) {}

EntityWalk::~EntityWalk() = default;

// Only stores the root; the matches of an earlier walk stay until handleRoot runs.
void EntityWalk::rootIs(Ptr<Entity> const& root) { root_ = root; }

void EntityWalk::attributeIs(String8 attr) { attribute_ = std::move(attr); }

// Visits a directory before its entries. For a root r with entries a and b, where a holds x, the
// order is r, a, x, b. A null root just leaves the match list empty.
void EntityWalk::handleRoot() {
  matchDelAll();
  // A filter that throws leaves the loop with entries still stacked, and these must not leak into
  // the next walk.
  pending_.clear();
  if (!root_) return;
  pending_.push_back({root_, nullptr});
  while (!pending_.empty()) {
    Pending p = std::move(pending_.back());
    pending_.pop_back();
    // matchEnq records this directory beside the entity. It is null for the root and is reset
    // after the filter, so a match queued outside the walk gets no directory.
    current_ = p.dir;
    unsigned int take = 0;
    if (doFilter(p.entity, &take)) matchEnq(p.entity);
    current_ = nullptr;
    // Entered whether or not the filter took the directory itself, so a refused directory can
    // still contribute matches from below.
    if (Ptr<Dir> d = ptr_dynamic_cast<Dir>(p.entity); d && shouldWalkAttr(d, attribute_))
      iterateAttr(d, attribute_);
  }
}

bool EntityWalk::doFilter(Ptr<Entity> const&, unsigned int* take) {
  *take = 1;
  return true;
}

bool EntityWalk::shouldWalkAttr(Ptr<Dir> const&, String8 const& attr) const {
  // With attribute_ set to anything but "entity" no directory is entered, and only the root
  // reaches the filter.
  return attr == attribute_ && attr == kEntityAttr;
}

void EntityWalk::iterateAttr(Ptr<Dir> const& dir, String8 const&) {
  // The snapshot holds references, so entries removed from the directory later in the walk are
  // still visited.
  std::vector<Ptr<Entity>> entries = dir->entitySnapshot();
  // The stack pops the last pushed first: push in reverse name order.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) pending_.push_back({*it, dir});
}

// Later matches move down by one, so an index kept by the caller names a different match
// afterwards. An index past the end gives null.
Ptr<Entity> EntityWalk::matchDel(std::uint32_t i) {
  if (i >= matches()) return nullptr;
  Ptr<Entity> e = std::move(matches_[i].entity);
  matches_.erase(matches_.begin() + i);
  return e;
}

// The iterator's index is not moved on; it now stands for the match that followed the removed one.
Ptr<Entity> EntityWalk::matchDel(MatchIterator& it) { return matchDel(it.index()); }

void EntityWalk::matchEnq(Ptr<Entity> const& e) {
  if (!e) throwRangeException("null entity");
  matches_.push_back({e, current_});
}

Ptr<Entity> EntityWalk::matchDeq() { return matchDel(0u); }

// With three matches, indexes 0 to 2 replace the entity but keep the directory recorded with it, 3
// appends a match without a directory, and 4 throws.
void EntityWalk::matchIs(std::uint32_t i, Ptr<Entity> const& e) {
  if (!e) throwRangeException("null entity");
  if (i > matches()) throwRangeException("outside of queue");
  if (i == matches())
    matches_.push_back({e, nullptr});
  else
    matches_[i].entity = e;
}

String8 EntityWalk::attributeString(AttributeId id) const {
  if (char const* n = walkAttrName(id)) return n;
  return Entity::attributeString(id);
}

namespace {

// Makes the walker's reflective interface over a walker (none over another object).
class EntityWalkType : public OrbType {
 public:
  EntityWalkType() : OrbType("EntityWalk", nullptr, Entity::_fwkType(), 0) {}
  using OrbType::genericIf;
  Ptr<GenericIf> genericIf_(PtrInterface* p, bool isConst) const override {
    auto* w = dynamic_cast<EntityWalk*>(p);
    if (!w) return nullptr;
    Ptr<GenericIf> g = make<EntityWalk::GenericIf_>(Ptr<EntityWalk>(w), isConst);
    g->hasNotificationActiveIs(true);
    return g;
  }
};

OrbType* makeEntityWalkType() {
  // The subclass is needed here, since its genericIf_ is what creates interfaces that know the
  // walker's attributes.
  auto* t = new EntityWalkType;
  t->isNondestructingIs(true);
  t->sizeIs(sizeof(EntityWalk));
  t->hasGenericIfSupportIs(true);
  OrbAttr* d = t->attrDescriptor();
  t->attributeQEnq(d->attrIs("root", Entity::_fwkType(), nullptr, nullptr, {0x220143, 0x1000400},
                             EntityWalk::kRootAttrId));
  t->attributeQEnq(d->attrIs("attribute", Builtin<String8>::_fwkType(), nullptr, nullptr,
                             {0x220143, 0x1000400}, EntityWalk::kAttributeAttrId));
  t->attributeQEnq(d->attrIs("match", Entity::_fwkType(), Builtin<unsigned int>::_fwkType(),
                             nullptr, {0x5a20143, 0x1000400}, EntityWalk::kMatchAttrId));
  OrbType::typeNodeIs(t, "Orb::EntityWalk");
  return t;
}

template <class T>
Ptr<GenericIf> wrapBuiltin(T const& v, bool isConst) {
  // Passes the address of the caller's value, which is only sure to exist during this call.
  return Builtin<T>::_fwkType()->genericIf(&v, isConst);
}
}  // namespace

OrbType* EntityWalk::_fwkType() {
  static OrbType* const type = makeEntityWalkType();
  return type;
}

// --- The reflective interface ---------------------------------------------------------------

// Names need no walker: an interface over none (read from "None") still knows them.
AttributeId EntityWalk::GenericIf_::attributeId(String8 name) const {
  for (AttributeId id : {kRootAttrId, kAttributeAttrId, kMatchAttrId})
    if (name == walkAttrName(id)) return id;
  return GenericIfPtrInterface::attributeId(name);
}

String8 EntityWalk::GenericIf_::attributeString(AttributeId id) const {
  // The walker also knows the names of the entity attributes; without one, only the three names of
  // walkAttrName are left.
  if (walk()) return walk()->attributeString(id);
  char const* n = walkAttrName(id);
  return n ? String8(n) : String8();
}

Ptr<GenericIf> EntityWalk::GenericIf_::attributeOp(AttributeOp const& op,
                                                   Ptr<GenericIf const> const& index,
                                                   Ptr<GenericIf> const& value) {
  // Checked before the attribute is looked at, so a const interface refuses a modifying operation
  // even for an id it does not know.
  if (op.isModifying() && isConst()) throwConstException("attempting to modify a const instance");
  EntityWalk* w = walk();
  if (op.attr != kRootAttrId && op.attr != kAttributeAttrId && op.attr != kMatchAttrId)
    return GenericIfPtrInterface::attributeOp(op, index, value);
  if (!w) throwTypeException("EntityWalk");
  String8 const name = w->attributeString(op.attr);
  if (op.attr == kMatchAttrId) {
    // Counting ignores the index; reading a match requires one, and other operations on match are
    // refused.
    if (op.op == AttributeOp::kCount) return wrapBuiltin(w->matches(), isConst());
    if (op.op != AttributeOp::kRead) throwOpNotSupportedException(name.c_str(), op.op, false);
    if (!index) throwTypeException("orbIndex");
    auto i = *static_cast<unsigned int const*>(index->voidPtrIs(Builtin<unsigned int>::_fwkType()));
    return OrbType::genericIf(Ptr<PtrInterface>(w->match(i)), isConst());
  }
  // Root and attribute hold a single value, so an index is an error whatever the operation.
  if (index) throwBadIndexAttrException(name.c_str());
  switch (op.op) {
    case AttributeOp::kRead:
      if (op.attr == kAttributeAttrId) return wrapBuiltin(w->attribute(), isConst());
      return OrbType::genericIf(Ptr<PtrInterface>(w->root()), isConst());
    case AttributeOp::kWrite:
      if (!value) throwTypeException(name.c_str());
      if (op.attr == kAttributeAttrId) {
        w->attributeIs(
            *static_cast<String8 const*>(value->voidPtrIs(Builtin<String8>::_fwkType())));
      } else {
        // A GenericIfEntity over no entity yields null here, which leaves the walker without a
        // root. The const is cast away because voidPtrIs gives out only const pointers.
        auto const* e = static_cast<Entity const*>(value->voidPtrIs(Entity::_fwkType()));
        w->rootIs(Ptr<Entity>(const_cast<Entity*>(e)));
      }
      return nullptr;
    default:
      throwOpNotSupportedException(name.c_str(), op.op, false);
  }
}

// Makes a second interface over the same walker with the same constness; the walker is not copied.
Ptr<GenericIf> EntityWalk::GenericIf_::clone() {
  Ptr<GenericIf> g = make<GenericIf_>(Ptr<EntityWalk>(walk()), isConst());
  g->hasNotificationActiveIs(true);
  return g;
}

Ptr<GenericIf const> EntityWalk::GenericIf_::clone() const {
  return const_cast<GenericIf_*>(this)->clone();
}

}  // namespace Orb
