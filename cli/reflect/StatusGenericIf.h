// Cli::Status::GenericIf_: the reflective interface of a Cli::Status: the time the startup
// configuration was last written, read and written by attribute id, with change delivery to the
// interface's own observers (see cli/reflect/GenericIfBase.h).
#pragma once

#include <span>

#include "cli/entities/Status.h"
#include "cli/notify/StatusNotifiee.h"
#include "cli/reflect/GenericIfBase.h"

namespace Cli {

class Status::GenericIf_ : public GenericIfOf<Status, Status::GenericIf_> {
 public:
  class GenericIf_Adapter_;

  GenericIf_(Orb::Ptr<Status> const& entity, bool isConst) : GenericIfOf(entity, isConst) {}

  // Reactors, called by the adapter as the entity notifies.
  void onIsNondestructing() { reactSilent(Orb::kIsNondestructingAttrId); }
  void onStartupConfigLastWriteTime() { reactScalar(258); }

  static std::span<ReflectAttr<Status> const> reflectAttrs();
  static std::span<ReactorDesc<GenericIf_> const> reactors();
};

class Status::GenericIf_::GenericIf_Adapter_ : public GenericIfAdapterOf<Status, GenericIf_> {
 public:
  using GenericIfAdapterOf::GenericIfAdapterOf;

  void onIsNondestructing() override { forward(&GenericIf_::onIsNondestructing); }
  void onStartupConfigLastWriteTime() override {
    forward(&GenericIf_::onStartupConfigLastWriteTime);
  }
};

}  // namespace Cli
