// Cli::ConfigHistoryTrapStatus::GenericIf_: the reflective interface of a
// Cli::ConfigHistoryTrapStatus: the time the last configuration-history trap was sent, read and
// written by attribute id, with change delivery to the interface's own observers (see
// cli/reflect/GenericIfBase.h).
#pragma once

#include <span>

#include "cli/entities/ConfigHistoryTrapStatus.h"
#include "cli/notify/ConfigHistoryTrapStatusNotifiee.h"
#include "cli/reflect/GenericIfBase.h"

namespace Cli {

class ConfigHistoryTrapStatus::GenericIf_
    : public GenericIfOf<ConfigHistoryTrapStatus, ConfigHistoryTrapStatus::GenericIf_> {
 public:
  class GenericIf_Adapter_;

  GenericIf_(Orb::Ptr<ConfigHistoryTrapStatus> const& entity, bool isConst)
      : GenericIfOf(entity, isConst) {}

  // Reactors, called by the adapter as the entity notifies.
  void onIsNondestructing() { reactSilent(Orb::kIsNondestructingAttrId); }
  void onLastTrapSentTime() { reactScalar(258); }

  static std::span<ReflectAttr<ConfigHistoryTrapStatus> const> reflectAttrs();
  static std::span<ReactorDesc<GenericIf_> const> reactors();
};

class ConfigHistoryTrapStatus::GenericIf_::GenericIf_Adapter_
    : public GenericIfAdapterOf<ConfigHistoryTrapStatus, GenericIf_> {
 public:
  using GenericIfAdapterOf::GenericIfAdapterOf;

  void onIsNondestructing() override { forward(&GenericIf_::onIsNondestructing); }
  void onLastTrapSentTime() override { forward(&GenericIf_::onLastTrapSentTime); }
};

}  // namespace Cli
