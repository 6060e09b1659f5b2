// Cli::Status: the device's CLI status, the time the startup configuration was last
// written. An entity like Cli::Config: same setter procedure, same observers.
#pragma once

#include "Orb/Types.h"
#include "cli/entities/EntityBase.h"

namespace Cli {

class Status : public EntityBase<Status> {
 public:
  class NotifieeConst;
  class Notifiee;
  class _Type;       // cli/types/Types.h
  class GenericIf_;  // cli/reflect/StatusGenericIf.h
  class OrbNboAttrLogSa;  // cli/stream/StatusStream.h

  explicit Status(Orb::Name name);
  ~Status() override;

  Orb::Seconds startupConfigLastWriteTime() const { return startupConfigLastWriteTime_; }
  void startupConfigLastWriteTimeIs(Orb::Seconds const& v);

  Orb::ListRaw<NotifieeConst>& notifieeList() const { return notifiees_; }
  static AttrTable attrTable();
  static Orb::OrbType* _fwkType();

 private:
  Orb::Seconds startupConfigLastWriteTime_ = 0.0;
  mutable Orb::ListRaw<NotifieeConst> notifiees_;
};

// A new Status named name, holding its only reference.
Orb::Ptr<Status> statusFactory(Orb::Name name);

}  // namespace Cli
