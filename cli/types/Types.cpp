// Type objects of the Cli types: created on first use, never destroyed.
#include "Orb/Type.h"
#include "cli/entities/Config.h"

namespace Cli {

Orb::OrbType const* Config::_fwkType() {
  static Orb::OrbType const* const type =
      new Orb::OrbType("Config", nullptr, Orb::Entity::_fwkType(), 0);
  return type;
}

}  // namespace Cli
