#include "Orb/Type.h"

namespace Orb {

OrbType::OrbType(char const* shortName, void const*, OrbType const* base, std::uint32_t flags)
    : name_(shortName), base_(base), flags_(flags) {}

bool OrbType::isA(OrbType const* t) const {
  for (OrbType const* p = this; p; p = p->base_)
    if (p == t) return true;
  return false;
}

}  // namespace Orb
