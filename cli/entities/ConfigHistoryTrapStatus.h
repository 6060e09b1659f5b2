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
  class GenericIf_;  // cli/reflect/ConfigHistoryTrapStatusGenericIf.h

  explicit ConfigHistoryTrapStatus(Orb::Name name);
  ~ConfigHistoryTrapStatus() override;

  Orb::Seconds lastTrapSentTime() const { return lastTrapSentTime_; }
  void lastTrapSentTimeIs(Orb::Seconds const& v);

  Orb::ListRaw<NotifieeConst>& notifieeList() const { return notifiees_; }
  static AttrTable attrTable();
  static Orb::OrbType const* _fwkType();

 private:
  Orb::Seconds lastTrapSentTime_ = 0.0;
  mutable Orb::ListRaw<NotifieeConst> notifiees_;
};

}  // namespace Cli
