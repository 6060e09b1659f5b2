/*
 * Ties one string setting to its table entry: the setter passes the member, id and handler to the
 * shared settingIs.
 */
#include "cli/entities/AaaCliConfig.h"

#include "cli/notify/AaaCliConfigNotifiee.h"

namespace Cli {

namespace {
constexpr AttrDesc kAaaCliConfigAttrs[] = {
    {258, "aaaProvider", AttrKind::Setting, &fwkTypeOf<Orb::String8>},
};
}  // namespace

AttrTable AaaCliConfig::attrTable() { return kAaaCliConfigAttrs; }

AaaCliConfig::AaaCliConfig(Orb::Name name) : EntityBase(std::move(name)) {}

AaaCliConfig::~AaaCliConfig() = default;

void AaaCliConfig::aaaProviderIs(Orb::String8 v) {
  // The id must match the one in kAaaCliConfigAttrs, so change both together.
  settingIs(aaaProvider_, std::move(v), 258, &NotifieeConst::onAaaProvider);
}

}  // namespace Cli
