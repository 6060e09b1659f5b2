/*
 * Stores one time and notifies observers when it changes; the id in the attribute table, 258, is
 * the one the setter passes on, so attributeString names that change.
 */
#include "cli/entities/Status.h"

#include "cli/notify/StatusNotifiee.h"

namespace Cli {

namespace {
constexpr AttrDesc kStatusAttrs[] = {
    {258, "startupConfigLastWriteTime", AttrKind::Setting, &fwkTypeOf<double>},
};
}  // namespace

AttrTable Status::attrTable() { return kStatusAttrs; }

Status::Status(Orb::Name name) : EntityBase(std::move(name)) {}

Status::~Status() = default;

void Status::startupConfigLastWriteTimeIs(Orb::Seconds const& v) {
  settingIs(startupConfigLastWriteTime_, v, 258, &NotifieeConst::onStartupConfigLastWriteTime);
}

}  // namespace Cli
