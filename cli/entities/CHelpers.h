// Cli::CHelpers: an entity with no state of its own that carries the bulk alias
// operations (showAliases, createAliases) as function attributes. It has no name.
#pragma once

#include "cli/entities/EntityBase.h"

namespace Cli {

class CHelpers : public EntityBase<CHelpers> {
 public:
  class NotifieeConst;
  class Notifiee;
  class GenericIf_;  // cli/reflect/CHelpersGenericIf.h

  CHelpers();
  ~CHelpers() override;

  Orb::ListRaw<NotifieeConst>& notifieeList() const { return notifiees_; }
  static AttrTable attrTable();
  static Orb::OrbType const* _fwkType();

 private:
  mutable Orb::ListRaw<NotifieeConst> notifiees_;
};

}  // namespace Cli
