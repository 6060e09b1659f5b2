// Type object of Cli::ConfigHistory: created on first use, never destroyed.
#include "Orb/Type.h"
#include "cli/entities/ConfigHistory.h"

namespace Cli {

Orb::OrbType const* ConfigHistory::_fwkType() {
  static Orb::OrbType const* const type =
      new Orb::OrbType("ConfigHistory", nullptr, Orb::Entity::_fwkType(), 0);
  return type;
}

}  // namespace Cli
