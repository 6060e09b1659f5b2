/*
 * Supplies what named entities have in common: the names of the framework's attributes, the type
 * descriptor that lists some of them, and default answers for attribute log adapters, which are
 * null except on removal.
 */
#include "Orb/Entity.h"

#include "EntityRefs.h"
#include "Orb/Exception.h"
#include "Orb/NboAttrLog.h"
#include "Orb/StreamAdapter.h"

namespace Orb {

Entity::Entity(Name name) : name_(std::move(name)) {}

// The address may be reused by a later entity, so the reference table has to drop it now.
Entity::~Entity() { detail::entityReferenceForget(this); }

// An unknown id gives an empty string, not an exception. EntityWalk tries its own ids first and
// falls back to this switch, and GenericIf::attributeLabel replaces an empty name with the number.
String8 Entity::attributeString(AttributeId id) const {
  switch (id) {
    case kNameAttrId:
      return "name";
    case kZeroReferencesAttrId:
      return "zeroReferences";
    case kIsNondestructingAttrId:
      return "isNondestructing";
    case kOrbHasAttrLogInterfaceAttrId:
      return "orbHasAttrLogInterface";
    case kOrbNboAttrLogSaForMsgChannelAttrId:
      return "orbNboAttrLogSaForMsgChannel";
    default:
      return String8();
  }
}

namespace {

// The flag words of the framework's own entity attributes: the name a constant, the
// zero-references hook a framework flag, the adapter lookup a function.
OrbType* makeEntityType() {
  // Entity passes no base type here, whereas Dir and EntityWalk pass Entity's descriptor in that
  // place.
  auto* t = new OrbType("Entity", nullptr, nullptr, 0);
  t->isNondestructingIs(true);
  t->sizeIs(sizeof(Entity));
  t->isEntityIs(true);
  t->hasGenericIfSupportIs(true);
  OrbAttr* d = t->attrDescriptor();
  t->attributeQEnq(d->attrIs("name", Builtin<String8>::_fwkType(), nullptr, nullptr,
                             {0x220001, 0x40000410}, kNameAttrId));
  t->attributeQEnq(d->attrIs("zeroReferences", Builtin<bool>::_fwkType(), nullptr, nullptr,
                             {0x2043, 0x1000000}, kZeroReferencesAttrId));
  OrbAttr* sa = d->attrIs("orbNboAttrLogSaForMsgChannel", Builtin<void*>::_fwkType(), nullptr,
                          nullptr, {0x20001, 0x400}, kOrbNboAttrLogSaForMsgChannelAttrId);
  // The introspection flags are set on the attribute before it joins the type's queue.
  sa->introspectionFlagsIs(OrbAttr::OrbAttrIntrospectionFlags{8});
  t->attributeQEnq(sa);
  OrbType::typeNodeIs(t, "Orb::Entity");
  return t;
}

}  // namespace

OrbType* Entity::_fwkType() {
  // Built on the first call, so the descriptors of derived types can ask for it whatever the order
  // of static initialization.
  static OrbType* const type = makeEntityType();
  return type;
}

Ptr<Entity::OrbNboAttrLogSa> Entity::orbNboAttrLogSaIs(PtrInterface::NotifieeConst::Orb_BitSet,
                                                       unsigned int,
                                                       Ptr<NboAttrLog::Out> const& out,
                                                       PtrInterface*) {
  // A null channel is an error, while a valid one still gets no adapter from this base.
  if (!out) throwRangeException("null ValidPtr");
  return nullptr;
}

Ptr<Entity::OrbNboAttrLogSa> Entity::orbNboAttrLogSa(Ptr<NboAttrLog::Out const> const&) {
  return nullptr;
}

Ptr<Entity::OrbNboAttrLogSa const> Entity::orbNboAttrLogSa(
    Ptr<NboAttrLog::Out const> const& out) const {
  // Shares the lookup of the non-const overload; the result goes out as const again.
  return const_cast<Entity*>(this)->orbNboAttrLogSa(out);
}

Ptr<Entity::OrbNboAttrLogSa> Entity::orbNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out) {
  return nboAttrLogSaRemove(this, out);
}

Ptr<Entity::OrbNboAttrLogSa> Entity::orbNboAttrLogSaForMsgChannel(
    Ptr<OrbNboAttrLogSa> const&) const {
  return nullptr;
}

}  // namespace Orb
