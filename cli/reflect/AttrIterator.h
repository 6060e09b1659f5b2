// Reflective iteration over the collection attributes by attribute id: one short row per
// collection (Owner::iterAttrs(): the id, the name used when a key is missing, where
// iteration starts and the container iterator's operations), and the slots of
// Orb::GenericIf that run the row of a record's attribute (IteratingGenericIf).
//
// A record (Orb::GenericIf::AttributeIteratorConst) owns a container iterator made on the
// heap: a hash-map or ordered-map iterator, which holds a counted bookmark on its member
// and so survives removal of that member (Orb/HashMap.h, Orb/RbTreeMap.h), or a ring
// iterator, which holds a slot (Orb/ArrayQueue.h). The record holds its owner, which holds
// the entity (or, for a value wrapper, the copy the iteration runs over).
// Keys come out const; members carry the owner's isConst. Ids without a row go to the base.
#pragma once

#include <span>
#include <type_traits>

#include "Orb/GenericIf.h"
#include "cli/reflect/ValueIf.h"

namespace Cli {

// The operations on one container iterator type, type-erased.
struct IterOps {
  bool (*nonNull)(void const* it);
  void (*inc)(void* it);
  Orb::Ptr<Orb::GenericIf const> (*key)(void const* it);
  Orb::Ptr<Orb::GenericIf> (*obj)(void const* it, bool isConst);
  void* (*clone)(void const* it);
  void (*del)(void* it);
};

namespace iter {

// A hash-map or ordered-map iterator (members with fwkKey and fwkValue), or a ring
// iterator (done, index, operator*).
template <class It>
struct Ops {
  static It const& self(void const* p) { return *static_cast<It const*>(p); }
  static bool nonNull(void const* p) {
    if constexpr (requires(It const& i) { i.done(); })
      return !self(p).done();
    else
      return static_cast<bool>(self(p));
  }
  static void inc(void* p) { ++*static_cast<It*>(p); }
  static Orb::Ptr<Orb::GenericIf const> key(void const* p) {
    if (!nonNull(p)) return nullptr;
    if constexpr (requires(It const& i) { i.index(); })
      return wrapValue(self(p).index(), true);
    else
      return wrapValue(self(p)->fwkKey(), true);
  }
  static Orb::Ptr<Orb::GenericIf> obj(void const* p, bool isConst) {
    if (!nonNull(p)) return nullptr;
    if constexpr (requires(It const& i) { i.index(); })
      return wrapValue(*self(p), isConst);
    else
      return wrapValue(self(p)->fwkValue(), isConst);
  }
  static void* clone(void const* p) { return new It(self(p)); }
  static void del(void* p) { delete static_cast<It*>(p); }

  static constexpr IterOps kOps{&nonNull, &inc, &key, &obj, &clone, &del};
};

}  // namespace iter

template <class It>
constexpr IterOps const* iterOpsOf() {
  return &iter::Ops<It>::kOps;
}

// A map iterator at the member with key k, or at the end (which refers to no map).
template <class Map, class K>
void* mapIteratorAt(Map const& m, K const& k) {
  using It = typename Map::IteratorConst;
  return m[k] ? new It(m.iteratorConst(k)) : new It();
}

template <class Owner>
struct IterAttr {
  Orb::AttributeId id;
  char const* missingKey;  // "orb_index" or "orbIndex"
  void* (*begin)(Owner const& owner);
  void* (*at)(Owner const& owner, Orb::GenericIf const& key);
  IterOps const* ops;
};

// Base with the iterator slots of Orb::GenericIf, driven by Owner::iterAttrs() when Owner
// has one; otherwise every slot is the base's.
template <class Owner, class Base>
class IteratingGenericIf : public Base {
 public:
  using AttributeIteratorConst = Orb::GenericIf::AttributeIteratorConst;

  AttributeIteratorConst attributeIteratorConst(Orb::AttributeId id) const override {
    if (IterAttr<Owner> const* r = row(id))
      return AttributeIteratorConst(this, id, r->begin(owner()));
    return Base::attributeIteratorConst(id);
  }
  AttributeIteratorConst attributeIteratorKeyConst(
      Orb::AttributeId id, Orb::Ptr<Orb::GenericIf const> const& key) const override {
    if (IterAttr<Owner> const* r = row(id)) {
      if (!key) Orb::GenericIf::throwTypeException(r->missingKey);
      return AttributeIteratorConst(this, id, r->at(owner(), *key));
    }
    return Base::attributeIteratorKeyConst(id, key);
  }
  bool attributeIterator_nonNull(AttributeIteratorConst const& it) const override {
    if (IterAttr<Owner> const* r = row(it.attributeId())) return r->ops->nonNull(it.iter());
    return Base::attributeIterator_nonNull(it);
  }
  void attributeIterator_iterInc(AttributeIteratorConst const& it) const override {
    if (IterAttr<Owner> const* r = row(it.attributeId()))
      r->ops->inc(it.iter());
    else
      Base::attributeIterator_iterInc(it);
  }
  Orb::Ptr<Orb::GenericIf const> attributeIterator_iterKey(
      AttributeIteratorConst const& it) const override {
    if (IterAttr<Owner> const* r = row(it.attributeId())) return r->ops->key(it.iter());
    return Base::attributeIterator_iterKey(it);
  }
  Orb::Ptr<Orb::GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it) override {
    if (IterAttr<Owner> const* r = row(it.attributeId()))
      return r->ops->obj(it.iter(), this->isConst());
    return Base::attributeIterator_iterObj(it);
  }
  using Base::attributeIterator_iterObj;
  void* attributeIterator_iterClone(AttributeIteratorConst const& it) const override {
    if (IterAttr<Owner> const* r = row(it.attributeId())) return r->ops->clone(it.iter());
    return Base::attributeIterator_iterClone(it);
  }
  void attributeIterator_iterDel(AttributeIteratorConst const& it) const override {
    if (IterAttr<Owner> const* r = row(it.attributeId()))
      r->ops->del(it.iter());
    else
      Base::attributeIterator_iterDel(it);
  }

 protected:
  using Base::Base;

 private:
  Owner const& owner() const { return static_cast<Owner const&>(*this); }
  static IterAttr<Owner> const* row(Orb::AttributeId id) {
    if constexpr (requires { Owner::iterAttrs(); }) {
      for (IterAttr<Owner> const& r : Owner::iterAttrs())
        if (r.id == id) return &r;
    }
    return nullptr;
  }
};

}  // namespace Cli
