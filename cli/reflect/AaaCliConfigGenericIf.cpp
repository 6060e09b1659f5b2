/*
 * Binds attribute 258 to the entity's getter and setter in one table and to its change reactor in
 * another; both tables are constant and handed out as spans without copying.
 */
#include "cli/reflect/AaaCliConfigGenericIf.h"

namespace Cli {

namespace {

using GI = AaaCliConfig::GenericIf_;

constexpr ReflectAttr<AaaCliConfig> kAttrs[] = {
    {258, &scalarOp<&AaaCliConfig::aaaProvider, &AaaCliConfig::aaaProviderIs>},
};

constexpr ReactorDesc<GI> kReactors[] = {
    {Orb::kIsNondestructingAttrId, &GI::onIsNondestructing, nullptr},
    {258, &GI::onAaaProvider, nullptr},
};

}  // namespace

std::span<ReflectAttr<AaaCliConfig> const> AaaCliConfig::GenericIf_::reflectAttrs() {
  return kAttrs;
}
std::span<ReactorDesc<GI> const> AaaCliConfig::GenericIf_::reactors() { return kReactors; }

}  // namespace Cli
