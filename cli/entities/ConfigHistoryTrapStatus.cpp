/*
 * Holds one time as a setting, stored and announced to observers through settingIs.
 */
#include "cli/entities/ConfigHistoryTrapStatus.h"

#include "cli/notify/ConfigHistoryTrapStatusNotifiee.h"

namespace Cli {

namespace {
constexpr AttrDesc kConfigHistoryTrapStatusAttrs[] = {
    {258, "lastTrapSentTime", AttrKind::Setting, &fwkTypeOf<double>},
};
}  // namespace

AttrTable ConfigHistoryTrapStatus::attrTable() { return kConfigHistoryTrapStatusAttrs; }

ConfigHistoryTrapStatus::ConfigHistoryTrapStatus(Orb::Name name) : EntityBase(std::move(name)) {}

ConfigHistoryTrapStatus::~ConfigHistoryTrapStatus() = default;

void ConfigHistoryTrapStatus::lastTrapSentTimeIs(Orb::Seconds const& v) {
  // 258 must match the id in the table above. An equal time notifies nobody; a NaN, unequal even
  // to itself, counts as a change.
  settingIs(lastTrapSentTime_, v, 258, &NotifieeConst::onLastTrapSentTime);
}

}  // namespace Cli
