// Small vocabulary types shared by every framework header.
#pragma once

#include <cstdint>

namespace Orb {

// Names an attribute of a type. Entity attributes start at 258, value members at 2,
// enumerators at 0; 5, 6 and 154 belong to the framework. Negative ids are reserved
// for framework-internal notifications.
using AttributeId = int;

// A time in seconds.
using Seconds = double;

inline constexpr AttributeId kZeroReferencesAttrId = 5;
inline constexpr AttributeId kIsNondestructingAttrId = 6;
inline constexpr AttributeId kOrbHasAttrLogInterfaceAttrId = 154;

}  // namespace Orb
