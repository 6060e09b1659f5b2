// The entity base: a named, counted object whose attributes are observed by notifiees.
#pragma once

#include "Orb/Notifiee.h"
#include "Orb/Ptr.h"
#include "Orb/String.h"
#include "Orb/Type.h"
#include "Orb/Types.h"

namespace Orb {

namespace NboAttrLog {
class Out;  // Orb/NboAttrLog.h
}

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

  // The attribute log's hold on the entity (Orb/StreamAdapter.h). orbNboAttrLogSaIs finds
  // or creates the adapter bound to out (throws RangeException "null ValidPtr" for a null
  // out); orbNboAttrLogSa finds it (null if none); orbNboAttrLogSaDel removes it from its
  // demultiplexer and returns it; orbNboAttrLogSaForMsgChannel finds another adapter
  // sharing other's message channel. The base streams nothing: it creates no adapter
  // (returns null) and finds none.
  virtual Ptr<OrbNboAttrLogSa> orbNboAttrLogSaIs(PtrInterface::NotifieeConst::Orb_BitSet flags,
                                                 unsigned int n, Ptr<NboAttrLog::Out> const& out,
                                                 PtrInterface* context);
  virtual Ptr<OrbNboAttrLogSa> orbNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out);
  Ptr<OrbNboAttrLogSa const> orbNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const;
  virtual Ptr<OrbNboAttrLogSa> orbNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out);
  virtual Ptr<OrbNboAttrLogSa> orbNboAttrLogSaForMsgChannel(
      Ptr<OrbNboAttrLogSa> const& other) const;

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
