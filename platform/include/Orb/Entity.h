// The entity base: a named, counted object whose attributes are observed by notifiees.
#pragma once

#include "Orb/Notifiee.h"
#include "Orb/Ptr.h"
#include "Orb/String.h"
#include "Orb/Type.h"
#include "Orb/Types.h"

namespace Orb {

class Entity : public VFPtrInterface {
 public:
  class NotifieeConst;
  class OrbNboAttrLogSa;  // Orb/StreamAdapter.h

  explicit Entity(Name name);
  ~Entity() override;

  virtual Name name() const { return name_; }
  // Names of the ids the framework owns: 1, 5, 6, 154 and 155; the empty string otherwise.
  virtual String8 attributeString(AttributeId id) const;
  virtual bool orbHasAttrLogInterface() const { return false; }

  // The base of every entity type. Its attribute queue holds the attributes every entity
  // inherits: name (1), zeroReferences (5) and orbNboAttrLogSaForMsgChannel (155).
  static OrbType* _fwkType();
  OrbType const* fwkType() const override { return _fwkType(); }

 private:
  Name name_;
};

class Entity::NotifieeConst : public PtrInterface::NotifieeConst {
 public:
  virtual void onParent() {}
  virtual void onVersion() {}
};

}  // namespace Orb
