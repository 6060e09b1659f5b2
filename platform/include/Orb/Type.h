// Type objects: one per type, created on first use and never destroyed.
#pragma once

#include <cstdint>

#include "Orb/String.h"

namespace Orb {

class OrbType {
 public:
  // (short name, reserved (null), base type or null, flags).
  OrbType(char const* shortName, void const* reserved, OrbType const* base, std::uint32_t flags);
  OrbType(OrbType const&) = delete;
  OrbType& operator=(OrbType const&) = delete;

  String8 const& name() const { return name_; }
  OrbType const* base() const { return base_; }
  std::uint32_t flags() const { return flags_; }
  // True when this type is t or derives from it.
  bool isA(OrbType const* t) const;

 private:
  String8 name_;
  OrbType const* base_;
  std::uint32_t flags_;
};

}  // namespace Orb
