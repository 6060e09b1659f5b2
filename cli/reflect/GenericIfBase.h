// What every entity's reflective interface X::GenericIf_ shares, driven by a short
// description per type instead of a hand-written switch per type:
//   - Self::reflectAttrs(): one row per own attribute of X, the attribute id and the
//     operation procedure of its kind (constantOp, scalarOp, mapOp, queueOp, or a
//     function of X's own), instantiated from X's member pointers. attributeOp runs the
//     row of the id; the name in messages is the one in X::attrTable().
//   - Self::reactors(): X's reactors in slot order, which deferred delivery
//     (handleNotification) runs, one or all of them.
// GenericIfAdapterOf is the companion notifiee: a weak, registered member of the
// entity's notifiee list whose handler overrides (in X::GenericIf_::GenericIf_Adapter_,
// one line each) call the interface's reactor of the same name. The interface itself is
// never in the entity's list.
//
// Delivery: a setting's reactor tells the interface's observers onAttribute(id) unless
// the framework defers it (orbOnAttribute); a collection's reactor first stores the key
// in the adapter's last-key slot and counts the attribute's pending byte while deferred.
// isNondestructing (6) and the history metadata (260) tell no observer.
//
// The interface and its adapter stay in step: switching notification on either switches
// the other (the adapter skips that while it is a zombie), a zombie interface makes its
// adapter leave the list, and a dying interface detaches its adapter and clears its
// back-pointer, so an adapter that outlives it forwards nothing.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "Orb/Assert.h"
#include "Orb/GenericIf.h"
#include "cli/entities/AttrDesc.h"
#include "cli/reflect/AttrIterator.h"
#include "cli/reflect/ListArgs.h"
#include "cli/reflect/ValueIf.h"

namespace Cli {

// --- Attribute operations ---------------------------------------------------------------

// One attribute operation as a row's procedure sees it.
struct ReflectCall {
  char const* name;  // the attribute's name, for messages
  bool isConst;      // values handed out carry it
  Orb::GenericIf::AttributeOp const& op;
  Orb::Ptr<Orb::GenericIf const> const& index;  // key, index or argument list
  Orb::Ptr<Orb::GenericIf> const& value;        // value of a write or enqueue
};

template <class X>
struct ReflectAttr {
  Orb::AttributeId id;
  Orb::Ptr<Orb::GenericIf> (*run)(X& entity, ReflectCall const& c);
};

namespace reflect {

// The entity class, value type and key type of an accessor `V X::f() const` or
// `V X::f(K) const`.
template <class M>
struct Accessor;
template <class R, class C>
struct Accessor<R (C::*)() const> {
  using Entity = C;
  using Value = std::remove_cvref_t<R>;
};
template <class R, class C, class K>
struct Accessor<R (C::*)(K) const> {
  using Entity = C;
  using Value = std::remove_cvref_t<R>;
  using Key = std::remove_cvref_t<K>;
};
template <auto Get>
using EntityOf = typename Accessor<decltype(Get)>::Entity;
template <auto Get>
using ValueOf = typename Accessor<decltype(Get)>::Value;
template <auto Get>
using KeyOf = typename Accessor<decltype(Get)>::Key;

[[noreturn]] inline void notSupported(ReflectCall const& c) {
  Orb::GenericIf::throwOpNotSupportedException(c.name, c.op.op, false);
}

// The value argument: present (else the type error naming the attribute) and of type T
// (else the argument's own type error).
template <class T>
T const& valueArg(ReflectCall const& c) {
  if (!c.value) Orb::GenericIf::throwTypeException(c.name);
  return valueOf<T>(*c.value);
}

// The key or index argument: present (else the type error with `missing`) and of type K.
template <class K>
K const& keyArg(ReflectCall const& c, char const* missing) {
  if (!c.index) Orb::GenericIf::throwTypeException(missing);
  return valueOf<K>(*c.index);
}

template <class T>
Orb::Ptr<Orb::GenericIf> wrap(T const& v, ReflectCall const& c) {
  return wrapValue(v, c.isConst);
}

}  // namespace reflect

// A constant: read only, no key.
template <auto Get>
Orb::Ptr<Orb::GenericIf> constantOp(reflect::EntityOf<Get>& x, ReflectCall const& c) {
  if (c.index) Orb::GenericIf::throwBadIndexAttrException(c.name);
  if (c.op.op != Orb::GenericIf::AttributeOp::kRead) reflect::notSupported(c);
  return reflect::wrap((x.*Get)(), c);
}

// A setting: read, and write through the entity's setter; no key.
template <auto Get, auto Set>
Orb::Ptr<Orb::GenericIf> scalarOp(reflect::EntityOf<Get>& x, ReflectCall const& c) {
  using Op = Orb::GenericIf::AttributeOp;
  if (c.index) Orb::GenericIf::throwBadIndexAttrException(c.name);
  switch (c.op.op) {
    case Op::kRead:
      return reflect::wrap((x.*Get)(), c);
    case Op::kWrite:
      (x.*Set)(reflect::valueArg<reflect::ValueOf<Get>>(c));
      return nullptr;
    default:
      reflect::notSupported(c);
  }
}

// A keyed map (alias, comment): Map gives the map, Get/Set/Del the entity's lookup,
// <attr>Is(key, value) and <attr>Del(key). A missing key is "orb_index".
template <auto Map, auto Get, auto Set, auto Del>
Orb::Ptr<Orb::GenericIf> mapOp(reflect::EntityOf<Get>& x, ReflectCall const& c) {
  using Op = Orb::GenericIf::AttributeOp;
  using K = reflect::KeyOf<Get>;
  using V = reflect::ValueOf<Get>;
  constexpr char const* kMissing = "orb_index";
  switch (c.op.op) {
    case Op::kRead:
      return reflect::wrap((x.*Get)(reflect::keyArg<K>(c, kMissing)), c);
    case Op::kCount:
      return reflect::wrap(static_cast<unsigned int>((x.*Map)().members()), c);
    case Op::kChangeCounter:
      return reflect::wrap(static_cast<unsigned int>((x.*Map)().changeCount()), c);
    case Op::kMembership:
      return reflect::wrap((x.*Map)()[reflect::keyArg<K>(c, kMissing)] != nullptr, c);
    case Op::kWrite: {
      K const& k = reflect::keyArg<K>(c, kMissing);
      (x.*Set)(k, reflect::valueArg<V>(c));
      return nullptr;
    }
    case Op::kDelete:
      return reflect::wrap((x.*Del)(reflect::keyArg<K>(c, kMissing)), c);
    default:
      reflect::notSupported(c);
  }
}

// The history ring: Table gives the ring, Get/Set/Del the slot operations, Enq/Deq the
// queue's. A missing index is "orbIndex". Reading a slot does not ask whether it is
// occupied; membership does (the occupied run from the head, wrapping at the end).
template <auto Table, auto Get, auto Set, auto Del, auto Enq, auto Deq>
Orb::Ptr<Orb::GenericIf> queueOp(reflect::EntityOf<Get>& x, ReflectCall const& c) {
  using Op = Orb::GenericIf::AttributeOp;
  using K = reflect::KeyOf<Get>;
  using V = reflect::ValueOf<Get>;
  constexpr char const* kMissing = "orbIndex";
  switch (c.op.op) {
    case Op::kRead:
      return reflect::wrap((x.*Get)(reflect::keyArg<K>(c, kMissing)), c);
    case Op::kCount:
      return reflect::wrap(static_cast<unsigned int>((x.*Table)().members()), c);
    case Op::kChangeCounter:
      return reflect::wrap(static_cast<unsigned int>((x.*Table)().changeCount()), c);
    case Op::kMembership:
      return reflect::wrap((x.*Table)().occupied(reflect::keyArg<K>(c, kMissing)), c);
    case Op::kWrite: {
      K const& k = reflect::keyArg<K>(c, kMissing);
      (x.*Set)(k, reflect::valueArg<V>(c));
      return nullptr;
    }
    case Op::kDelete:
      return reflect::wrap((x.*Del)(reflect::keyArg<K>(c, kMissing)), c);
    case Op::kEnqueue:
      (x.*Enq)(reflect::valueArg<V>(c));
      return nullptr;
    case Op::kDequeue:
      return reflect::wrap((x.*Deq)(), c);
    default:
      reflect::notSupported(c);
  }
}

// --- Reactors ----------------------------------------------------------------------------

// Where a collection's reactor keeps its last key and its pending byte (in the adapter).
template <class K>
struct KeySlot {
  K* last;
  unsigned char* pending;
};

// One reactor of Self, in slot order: a setting's or framework reactor (react), or a
// collection's deferred delivery (deliver).
template <class Self>
struct ReactorDesc {
  Orb::AttributeId id;
  void (Self::*react)();
  void (*deliver)(Self& self, Orb::AttributeId id, bool keyless);
};

// Deferred delivery of a collection: the pending byte is read and reset; one key pending
// runs the keyed reactor with the last key, several (or keyless delivery, whatever the
// byte) tell onAttribute(id) without a key, none tells nothing.
template <class Self, class K, KeySlot<K> (Self::*Slot)(), void (Self::*React)(K)>
void deliverKeyed(Self& self, Orb::AttributeId id, bool keyless) {
  KeySlot<K> slot = (self.*Slot)();
  unsigned char const pending = std::exchange(*slot.pending, 0);
  if (keyless || pending >= 2)
    self.onAttribute(id);
  else if (pending == 1)
    (self.*React)(K(*slot.last));
}

template <class X, class Self>
class GenericIfOf;

// The companion notifiee of an interface. X::GenericIf_::GenericIf_Adapter_ derives from
// it and overrides each of X's handlers with forward(&Self::onFoo, args...).
template <class X, class Self>
class GenericIfAdapterOf : public X::Notifiee {
 public:
  using Interface = GenericIfOf<X, Self>;

  // Attaches to the entity as a registered, weak notifiee.
  GenericIfAdapterOf(Orb::Ptr<X> const& entity, Interface* iface) : iface_(iface) {
    this->isRegisteredNotifieeIs(true);
    this->notifierIs(entity);
    this->isWeakReferenceIs(true);
  }

  // The interface, or null once it is gone.
  Self* orbReactorAdapter() const { return static_cast<Self*>(iface_); }
  void orbReactorAdapterIs(Orb::Ptr<Self> const& g) { iface_ = g.ptr(); }

  void hasNotificationActiveIs(bool b) override {
    if (b == this->hasNotificationActive()) return;
    X::Notifiee::hasNotificationActiveIs(b);
    if (iface_ && !(this->referenceWord() & Orb::PtrInterface::kFrameworkBit))
      iface_->hasNotificationActiveIs(b);
  }
  Orb::Ptr<Orb::PtrInterface const> orbReactor() const override {
    return Orb::Ptr<Orb::PtrInterface const>(iface_);
  }
  Orb::PtrInterface const* orbRawReactor() const override { return iface_; }
  void onNotificationException(Orb::AttributeId id) override {
    if (iface_) iface_->onNotificationException(id);
  }
  void onZeroReferences() override {
    if (iface_) iface_->onZeroReferences();
    hasNotificationActiveIs(false);
  }
  // Zombie: out of the entity's list while bit 31 is set.
  virtual void orbDoZombieReactors(bool b) {
    bool const zombie = (this->referenceWord() & Orb::PtrInterface::kFrameworkBit) != 0;
    if (b != zombie && this->notifier()) hasNotificationActiveIs(!b);
    if (b)
      this->setBits(Orb::PtrInterface::kFrameworkBit);
    else
      this->clearBits(Orb::PtrInterface::kFrameworkBit);
  }

 protected:
  // Calls the interface's reactor, holding the interface for the call: one of its
  // observers may release the last outside reference.
  template <class... A>
  void forward(void (Self::*reactor)(A...), A const&... args) const {
    if (!iface_) return;
    Orb::Ptr<Self> hold(static_cast<Self*>(iface_));
    (hold.ptr()->*reactor)(args...);
  }

 private:
  Interface* iface_;
};

// --- The interface -----------------------------------------------------------------------

template <class X, class Self>
class GenericIfOf : public IteratingGenericIf<Self, Orb::GenericIfEntity> {
  using Base = IteratingGenericIf<Self, Orb::GenericIfEntity>;

 public:
  // The base is a template of Self: name what is used of Orb::GenericIfEntity.
  using AttributeOp = Orb::GenericIf::AttributeOp;
  using Orb::GenericIf::kAllAttributes;
  using Orb::GenericIf::kAllAttributesKeyless;
  using Orb::GenericIf::kNoPendingAttribute;
  using Orb::GenericIfEntity::actsm;
  using Orb::GenericIfEntity::hasNotificationActive;
  using Orb::GenericIfEntity::isConst;
  using Orb::GenericIfEntity::isRegisteredNotifieeIs;
  using Orb::GenericIfEntity::isWeakReferenceIs;
  using Orb::GenericIfEntity::onAttribute;
  using Orb::GenericIfEntity::orbMarkedForDeletion;
  using Orb::GenericIfEntity::orbMarkedForDeletionIs;
  using Orb::GenericIfEntity::orbOnAttribute;
  using Orb::GenericIfEntity::orbPendingAttribute;
  using Orb::GenericIfEntity::orbPendingAttributeIs;
  using Orb::GenericIfEntity::redispatch;
  using Orb::GenericIfEntity::throwConstException;
  using Orb::GenericIfEntity::throwTypeException;

  using Adapter = GenericIfAdapterOf<X, Self>;

  // A new interface with notification on.
  static Orb::Ptr<Self> GenericIf_Is(Orb::Ptr<X> const& entity, bool isConst) {
    Orb::Ptr<Self> g = Orb::make<Self>(entity, isConst);
    g->hasNotificationActiveIs(true);
    return g;
  }
  // A new adapter over entity for iface, with notification on.
  // (Self::GenericIf_Adapter_ is complete only where this is called.)
  static auto GenericIf_Adapter_Is(Orb::Ptr<X> const& entity, GenericIfOf* iface) {
    auto a = Orb::make<typename Self::GenericIf_Adapter_>(entity, iface);
    a->hasNotificationActiveIs(true);
    return a;
  }

  // A new entity from the argument list: its name (an Orb::String8) for the named types,
  // nothing for CHelpers. Made by the type's factory, returned as its interface (not const,
  // notification on).
  static Orb::Ptr<Orb::GenericIf> genericIfListConstructor(
      Orb::Ptr<Orb::GenericIf const> const& args) {
    ListArgs a(args.ptr());
    char const* const shortName = X::_fwkType()->name().c_str();
    Orb::Ptr<X> x;
    if constexpr (std::is_constructible_v<X, Orb::Name>) {
      Orb::Name name(a.get<Orb::String8>(0, "name"));
      a.noneAfter(1, shortName);
      x = Orb::make<X>(std::move(name));
    } else {
      a.noneAfter(0, shortName);
      x = Orb::make<X>();
    }
    return Orb::OrbType::genericIf(Orb::Ptr<Orb::PtrInterface>(x), false);
  }

  // The entity, or null.
  X* entityX() const { return const_cast<X*>(static_cast<X const*>(this->entity())); }
  // The entity; over no entity, the type error naming the type.
  X& entityRef() const {
    X* x = entityX();
    if (!x) throwTypeException(X::_fwkType()->name().c_str());
    return *x;
  }
  auto* adapter() const { return static_cast<typename Self::GenericIf_Adapter_*>(adapter_.ptr()); }

  Orb::OrbType const* type() const override { return X::_fwkType(); }

  // The type's catalogue attributes (present once the library registered them with
  // introspection active), then its own attribute description, then the framework's.
  Orb::AttributeId attributeId(Orb::String8 name) const override {
    if (Orb::OrbAttr const* a = X::_fwkType()->attrDescriptor()->attr(name)) return a->id();
    for (AttrDesc const& d : X::attrTable())
      if (d.kind != AttrKind::Metadata && name == d.name) return d.id;
    return Orb::GenericIfEntity::attributeId(name);
  }

  Orb::Ptr<Orb::GenericIf> attributeOp(AttributeOp const& op,
                                       Orb::Ptr<Orb::GenericIf const> const& index,
                                       Orb::Ptr<Orb::GenericIf> const& value) override {
    if (op.isModifying() && isConst()) throwConstException("attempting to modify a const instance");
    for (ReflectAttr<X> const& row : Self::reflectAttrs()) {
      if (row.id != op.attr) continue;
      X* x = entityX();
      if (!x) throwTypeException(X::_fwkType()->name().c_str());
      AttrDesc const* d = findAttr(X::attrTable(), row.id);
      ORB_ASSERT(d && "every reflected attribute is in the type's attribute table");
      return row.run(*x, ReflectCall{d->name, isConst(), op, index, value});
    }
    return Orb::GenericIfEntity::attributeOp(op, index, value);
  }

  Orb::Ptr<Orb::GenericIf> clone() override {
    return GenericIf_Is(Orb::Ptr<X>(entityX()), isConst());
  }
  Orb::Ptr<Orb::GenericIf const> clone() const override {
    return GenericIf_Is(Orb::Ptr<X>(entityX()), isConst());
  }

  // The adapter follows the notifier; the interface itself never joins the list.
  void notifierIs(Orb::Ptr<Orb::PtrInterface const> const& n) override {
    if (adapter_) adapter_->notifierIs(n);
    Orb::GenericIfEntity::notifierIs(n);
    isRegisteredNotifieeIs(false);
  }

  void hasNotificationActiveIs(bool b) override {
    if (b == hasNotificationActive()) return;
    Orb::GenericIfEntity::hasNotificationActiveIs(b);
    if (adapter_) adapter_->hasNotificationActiveIs(b);
  }

  void orbDoZombieReactors(bool b) override {
    if (b == orbMarkedForDeletion()) return;
    if (adapter_) adapter_->orbDoZombieReactors(b);
    orbMarkedForDeletionIs(b);
  }

  // The pending attribute: one reactor, a collection's pending key(s), or every reactor
  // in slot order (kAllAttributes; kAllAttributesKeyless delivers collections without a
  // key) with redispatch between two. An id that is none of X's goes to the base.
  void handleNotification(Orb::ActivityConfig* cfg) override {
    Orb::AttributeId const id = orbPendingAttribute();
    orbPendingAttributeIs(kNoPendingAttribute);
    Orb::ActivitySm* const activity = actsm();
    if (id == kAllAttributes || id == kAllAttributesKeyless) {
      orbPendingAttributeIs(id);
      Orb::GenericIfEntity::handleNotification(cfg);
      bool first = true;
      for (ReactorDesc<Self> const& r : Self::reactors()) {
        if (!first) redispatch(activity);
        first = false;
        run(r, id == kAllAttributesKeyless);
      }
      return;
    }
    for (ReactorDesc<Self> const& r : Self::reactors())
      if (r.id == id) return run(r, false);
    orbPendingAttributeIs(id);
    Orb::GenericIfEntity::handleNotification(cfg);
  }

  // --- Reactor bodies, called by Self's reactors ---
  void reactScalar(Orb::AttributeId id) {
    if (orbOnAttribute(id, nullptr)) return;
    actsm();
    onAttribute(id);
  }
  void reactSilent(Orb::AttributeId id) {
    if (!orbOnAttribute(id, nullptr)) actsm();
  }
  template <class K>
  void reactKeyed(Orb::AttributeId id, K const& key, KeySlot<K> slot) {
    *slot.last = key;
    if (orbOnAttribute(id, slot.pending)) return;
    actsm();
    onAttribute(id, wrapValue(key, isConst()));
  }

 protected:
  GenericIfOf(Orb::Ptr<X> const& entity, bool isConst) : Base(isConst) {
    adapter_ = GenericIf_Adapter_Is(entity, this);
    isRegisteredNotifieeIs(false);
    notifierIs(entity);
  }
  ~GenericIfOf() override {
    isWeakReferenceIs(false);
    adapter_->notifierIs(nullptr);
    adapter_->orbReactorAdapterIs(nullptr);
    adapter_ = nullptr;
  }

 private:
  void run(ReactorDesc<Self> const& r, bool keyless) {
    Self& self = static_cast<Self&>(*this);
    if (r.react)
      (self.*r.react)();
    else
      r.deliver(self, r.id, keyless);
  }

  Orb::Ptr<Adapter> adapter_;
};

}  // namespace Cli
