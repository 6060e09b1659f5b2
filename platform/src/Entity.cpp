#include "Orb/Entity.h"

#include "EntityRefs.h"
#include "Orb/StreamAdapter.h"

namespace Orb {

Entity::Entity(Name name) : name_(std::move(name)) {}

Entity::~Entity() { detail::entityReferenceForget(this); }

String8 Entity::attributeString(AttributeId id) const {
  switch (id) {
    case kZeroReferencesAttrId:
      return "zeroReferences";
    case kIsNondestructingAttrId:
      return "isNondestructing";
    case kOrbHasAttrLogInterfaceAttrId:
      return "orbHasAttrLogInterface";
    default:
      return String8();
  }
}

OrbType const* Entity::_fwkType() {
  static OrbType const* const type = new OrbType("Entity", nullptr, nullptr, 0);
  return type;
}

StreamAdapter::~StreamAdapter() = default;
Entity::OrbNboAttrLogSa::~OrbNboAttrLogSa() = default;

}  // namespace Orb
