// Cli::AaaCliConfig: which AAA provider the command-line interface uses. An entity like
// Cli::Config: same setter procedure (the provider compares by content), same observers.
#pragma once

#include "Orb/String.h"
#include "cli/entities/EntityBase.h"

namespace Cli {

class AaaCliConfig : public EntityBase<AaaCliConfig> {
 public:
  class NotifieeConst;
  class Notifiee;
  class _Type;       // cli/types/Types.h
  class GenericIf_;  // cli/reflect/AaaCliConfigGenericIf.h
  class OrbNboAttrLogSa;  // cli/stream/AaaCliConfigStream.h

  explicit AaaCliConfig(Orb::Name name);
  ~AaaCliConfig() override;

  Orb::String8 const& aaaProvider() const { return aaaProvider_; }
  void aaaProviderIs(Orb::String8 v);

  Orb::ListRaw<NotifieeConst>& notifieeList() const { return notifiees_; }
  static AttrTable attrTable();
  static Orb::OrbType* _fwkType();

 private:
  Orb::String8 aaaProvider_;
  mutable Orb::ListRaw<NotifieeConst> notifiees_;
};

// A new AaaCliConfig named name, holding its only reference.
Orb::Ptr<AaaCliConfig> aaaCliConfigFactory(Orb::Name name);

}  // namespace Cli
