// The part every Cli entity shares: its notifiee list, the framework flags that notify
// (isNondestructing, zeroReferences), the setter procedure, and attributeString driven
// by the type's attribute table. X is the entity; it declares its NotifieeConst and
// holds its notifiee list, reached through X::notifieeList().
#pragma once

#include "Orb/Entity.h"
#include "Orb/ListRaw.h"
#include "Orb/StreamAdapter.h"
#include "cli/entities/AttrDesc.h"
#include "cli/notify/Dispatch.h"

namespace Cli {

template <class X>
class EntityBase : public Orb::Entity {
 public:
  using Orb_BitSet = Orb::PtrInterface::NotifieeConst::Orb_BitSet;

  void isNondestructingIs(bool b) override {
    if (b == isNondestructing()) return;
    Orb::Entity::isNondestructingIs(b);
    dispatchNotification(self().notifieeList(), Orb::kIsNondestructingAttrId,
                         &X::NotifieeConst::onIsNondestructing);
  }
  // A hook for the framework: the argument is not looked at.
  void zeroReferencesIs(bool) override {
    dispatchNotification(self().notifieeList(), Orb::kZeroReferencesAttrId,
                         &X::NotifieeConst::onZeroReferences);
  }
  bool orbHasAttrLogInterface() const override { return true; }

  // The attribute log's hold on the entity. orbNboAttrLogSaIs finds or makes the
  // X::OrbNboAttrLogSa bound to out (defined in cli/stream/StreamAdapterBase.h); the
  // lookups walk the notifiee list, where each adapter is present through its reactor.
  Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> orbNboAttrLogSaIs(
      Orb_BitSet flags, unsigned int n, Orb::Ptr<Orb::NboAttrLog::Out> const& out,
      Orb::PtrInterface* context) override;
  using Orb::Entity::orbNboAttrLogSa;
  Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> orbNboAttrLogSa(
      Orb::Ptr<Orb::NboAttrLog::Out const> const& out) override {
    return Orb::nboAttrLogSaFind(self().notifieeList(), this, out);
  }
  Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> orbNboAttrLogSaForMsgChannel(
      Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> const& other) const override {
    return Orb::nboAttrLogSaForMsgChannelFind(self().notifieeList(), other);
  }
  Orb::String8 attributeString(Orb::AttributeId id) const override {
    if (AttrDesc const* d = findAttr(X::attrTable(), id)) return d->name;
    return Orb::Entity::attributeString(id);
  }
  Orb::OrbType const* fwkType() const override { return X::_fwkType(); }

 protected:
  explicit EntityBase(Orb::Name name) : Orb::Entity(std::move(name)) {}

  // The setter procedure: compare, store, notify. Texts compare by content, numbers by
  // value (so a NaN time always counts as a change).
  template <class T, class H>
  void settingIs(T& member, T v, Orb::AttributeId id, H handler) {
    if (member == v) return;
    member = std::move(v);
    dispatchNotification(self().notifieeList(), id, handler);
  }

 private:
  X const& self() const { return static_cast<X const&>(*this); }
};

}  // namespace Cli
