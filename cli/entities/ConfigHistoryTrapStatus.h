// Cli::ConfigHistoryTrapStatus: when the last configuration-history trap was sent. An
// entity like Cli::Config: same setter procedure, same observers.
#pragma once

#include "Orb/Types.h"
#include "cli/entities/EntityBase.h"

namespace Cli {

class ConfigHistoryTrapStatus : public EntityBase<ConfigHistoryTrapStatus> {
 public:
  class NotifieeConst;
  class Notifiee;
  class _Type;       // cli/types/Types.h
  class GenericIf_;  // cli/reflect/ConfigHistoryTrapStatusGenericIf.h
  class OrbNboAttrLogSa;  // cli/stream/ConfigHistoryTrapStatusStream.h

  explicit ConfigHistoryTrapStatus(Orb::Name name);
  ~ConfigHistoryTrapStatus() override;

  Orb::Seconds lastTrapSentTime() const { return lastTrapSentTime_; }
  void lastTrapSentTimeIs(Orb::Seconds const& v);

  Orb::ListRaw<NotifieeConst>& notifieeList() const { return notifiees_; }
  static AttrTable attrTable();
  static Orb::OrbType* _fwkType();

 private:
  Orb::Seconds lastTrapSentTime_ = 0.0;
  mutable Orb::ListRaw<NotifieeConst> notifiees_;
};

// A new ConfigHistoryTrapStatus named name, holding its only reference.
Orb::Ptr<ConfigHistoryTrapStatus> configHistoryTrapStatusFactory(Orb::Name name);

}  // namespace Cli
