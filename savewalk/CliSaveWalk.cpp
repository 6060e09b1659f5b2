/*
 * Keeps a set of type names, each with a flag, in a hash map and answers the base walker's
 * question whether to take an entity. Lookups and changes by name go straight to the map; an
 * iterator can stand in for a name when removing. doFilter reads the same map during a walk, so
 * names have to be set before it starts to affect every entity.
 */
#include "savewalk/CliSaveWalk.h"

#include "Orb/Type.h"

namespace Cli {

CliSaveWalk::CliSaveWalk() = default;

CliSaveWalk::~CliSaveWalk() { handledTypeDelAll(); }

Orb::Ptr<CliSaveWalk> cliSaveWalkFactory() {
  return Orb::Ptr<CliSaveWalk>::adopt(new CliSaveWalk());
}

bool CliSaveWalk::handledType(Orb::String8 const& name) const {
  OrbHandledType const* m = handledType_[name];
  return m && m->fwkValue();
}

Orb::Ptr<CliSaveWalk::OrbHandledType> CliSaveWalk::newHandledType(Orb::String8 name, bool flag) {
  Orb::Ptr<OrbHandledType> m = Orb::make<OrbHandledType>(name, flag);
  handledType_.newMember(m.ptr());
  return m;
}

void CliSaveWalk::handledTypeIs(Orb::String8 name, bool flag) {
  if (OrbHandledType* m = handledType_[name]) {
    m->fwkValueIs(flag);
    return;
  }
  newHandledType(std::move(name), flag);
}

bool CliSaveWalk::handledTypeDel(Orb::String8 const& name) {
  OrbHandledType* m = handledType_[name];
  if (!m) return false;
  // Read before the removal, so the result does not depend on the member outliving it.
  bool const flag = m->fwkValue();
  handledType_.memberDel(m);
  return flag;
}

bool CliSaveWalk::handledTypeDel(HandledTypeIterator& it) {
  if (!it) return false;
  bool const flag = it->fwkValue();
  handledType_.memberDel(it.ptr());
  return flag;
}

void CliSaveWalk::handledTypeDelAll() {
  for (HandledTypeIterator it = handledType_.iterator(); it; ++it) handledTypeDel(it);
}

bool CliSaveWalk::doFilter(Orb::Ptr<Orb::Entity> const& e, unsigned int* take) {
  // A null entity has no type and is refused.
  Orb::OrbType const* t = e ? e->fwkType() : nullptr;
  *take = t && handledType_[t->fullTypeName()] ? 1 : 0;
  return *take != 0;
}

Orb::String8 CliSaveWalk::attributeString(Orb::AttributeId id) const {
  if (id == kHandledTypeAttrId) return "handledType";
  return Orb::EntityWalk::attributeString(id);
}

}  // namespace Cli
