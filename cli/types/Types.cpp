// Type objects of the Cli types: created on first use, never destroyed.
#include "Orb/Type.h"
#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/CHelpers.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistoryTrapStatus.h"
#include "cli/entities/Status.h"

namespace Cli {

namespace {
Orb::OrbType const* newEntityType(char const* shortName) {
  return new Orb::OrbType(shortName, nullptr, Orb::Entity::_fwkType(), 0);
}
}  // namespace

Orb::OrbType const* Config::_fwkType() {
  static Orb::OrbType const* const type = newEntityType("Config");
  return type;
}

Orb::OrbType const* Status::_fwkType() {
  static Orb::OrbType const* const type = newEntityType("Status");
  return type;
}

Orb::OrbType const* ConfigHistoryTrapStatus::_fwkType() {
  static Orb::OrbType const* const type = newEntityType("ConfigHistoryTrapStatus");
  return type;
}

Orb::OrbType const* AaaCliConfig::_fwkType() {
  static Orb::OrbType const* const type = newEntityType("AaaCliConfig");
  return type;
}

Orb::OrbType const* CHelpers::_fwkType() {
  static Orb::OrbType const* const type = newEntityType("CHelpers");
  return type;
}

}  // namespace Cli
