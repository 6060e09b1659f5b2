// Cli::AaaCliConfig::GenericIf_: the reflective interface of a Cli::AaaCliConfig: the AAA provider,
// read and written by attribute id, with change delivery to the interface's own
// observers (see cli/reflect/GenericIfBase.h).
#pragma once

#include <span>

#include "cli/entities/AaaCliConfig.h"
#include "cli/notify/AaaCliConfigNotifiee.h"
#include "cli/reflect/GenericIfBase.h"

namespace Cli {

class AaaCliConfig::GenericIf_ : public GenericIfOf<AaaCliConfig, AaaCliConfig::GenericIf_> {
 public:
  class GenericIf_Adapter_;

  GenericIf_(Orb::Ptr<AaaCliConfig> const& entity, bool isConst) : GenericIfOf(entity, isConst) {}

  // Reactors, called by the adapter as the entity notifies.
  void onIsNondestructing() { reactSilent(Orb::kIsNondestructingAttrId); }
  void onAaaProvider() { reactScalar(258); }

  static std::span<ReflectAttr<AaaCliConfig> const> reflectAttrs();
  static std::span<ReactorDesc<GenericIf_> const> reactors();
};

class AaaCliConfig::GenericIf_::GenericIf_Adapter_
    : public GenericIfAdapterOf<AaaCliConfig, GenericIf_> {
 public:
  using GenericIfAdapterOf::GenericIfAdapterOf;

  void onIsNondestructing() override { forward(&GenericIf_::onIsNondestructing); }
  void onAaaProvider() override { forward(&GenericIf_::onAaaProvider); }
};

}  // namespace Cli
