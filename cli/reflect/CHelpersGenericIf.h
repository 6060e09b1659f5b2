// Cli::CHelpers::GenericIf_: the reflective interface of a Cli::CHelpers, whose only
// attributes are the functions showAliases(config) and createAliases(config, count),
// called with an argument list (Orb::GenericIf::List_) as the key.
#pragma once

#include <span>

#include "cli/entities/CHelpers.h"
#include "cli/notify/CHelpersNotifiee.h"
#include "cli/reflect/GenericIfBase.h"

namespace Cli {

class CHelpers::GenericIf_ : public GenericIfOf<CHelpers, CHelpers::GenericIf_> {
 public:
  class GenericIf_Adapter_;

  GenericIf_(Orb::Ptr<CHelpers> const& entity, bool isConst) : GenericIfOf(entity, isConst) {}

  void onIsNondestructing() { reactSilent(Orb::kIsNondestructingAttrId); }

  static std::span<ReflectAttr<CHelpers> const> reflectAttrs();
  static std::span<ReactorDesc<GenericIf_> const> reactors();
};

class CHelpers::GenericIf_::GenericIf_Adapter_ : public GenericIfAdapterOf<CHelpers, GenericIf_> {
 public:
  using GenericIfAdapterOf::GenericIfAdapterOf;

  void onIsNondestructing() override { forward(&GenericIf_::onIsNondestructing); }
};

}  // namespace Cli
