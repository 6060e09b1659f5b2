// Small vocabulary types shared by every framework header.
#pragma once

#include <cstdint>

namespace Orb {

// Names an attribute of a type. Entity attributes start at 258, value members at 2,
// enumerators at 0; 1, 5, 6, 154 and 155 belong to the framework. Negative ids are reserved
// for framework-internal notifications.
using AttributeId = int;

// A time in seconds.
using Seconds = double;

inline constexpr AttributeId kNameAttrId = 1;
inline constexpr AttributeId kZeroReferencesAttrId = 5;
inline constexpr AttributeId kIsNondestructingAttrId = 6;
inline constexpr AttributeId kOrbHasAttrLogInterfaceAttrId = 154;
inline constexpr AttributeId kOrbNboAttrLogSaForMsgChannelAttrId = 155;

}  // namespace Orb
