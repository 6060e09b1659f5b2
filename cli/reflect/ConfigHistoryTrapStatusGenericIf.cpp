/*
 * Supplies the two tables behind the shared interface template: an attribute operation runs the
 * row whose id matches, and deferred delivery of all attributes walks the reactors in table order,
 * so isNondestructing comes before 258.
 */
#include "cli/reflect/ConfigHistoryTrapStatusGenericIf.h"

namespace Cli {

namespace {

using GI = ConfigHistoryTrapStatus::GenericIf_;

constexpr ReflectAttr<ConfigHistoryTrapStatus> kAttrs[] = {
    {258, &scalarOp<&ConfigHistoryTrapStatus::lastTrapSentTime,
                    &ConfigHistoryTrapStatus::lastTrapSentTimeIs>},
};

constexpr ReactorDesc<GI> kReactors[] = {
    {Orb::kIsNondestructingAttrId, &GI::onIsNondestructing, nullptr},
    {258, &GI::onLastTrapSentTime, nullptr},
};

}  // namespace

std::span<ReflectAttr<ConfigHistoryTrapStatus> const>
ConfigHistoryTrapStatus::GenericIf_::reflectAttrs() {
  return kAttrs;
}
std::span<ReactorDesc<GI> const> ConfigHistoryTrapStatus::GenericIf_::reactors() {
  return kReactors;
}

}  // namespace Cli
