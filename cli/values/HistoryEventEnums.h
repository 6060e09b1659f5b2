// The two enumerations that describe a configuration-history event: where the command
// came from, and which configuration medium the event read or wrote. Both are held as
// 32-bit numbers; the conversions from a number refuse any number outside the list.
#pragma once

#include <cstdint>

namespace Orb {
class OrbType;
}

namespace Cli {

enum class HistoryEventCommandSource : std::uint32_t {
  commandLine = 0,
  snmp = 1,
};

enum class HistoryEventConfigMedium : std::uint32_t {
  none = 0,
  erase = 1,
  commandSource = 2,
  running = 3,
  startup = 4,
  url = 5,
  session = 6,
};

// The enumerator numbered n. Throws Orb::RangeException "HistoryEventCommandSource"
// when n is above 1.
HistoryEventCommandSource HistoryEventCommandSourceInstance(unsigned int n);
// The enumerator numbered n. Throws Orb::RangeException "HistoryEventConfigMedium"
// when n is above 6.
HistoryEventConfigMedium HistoryEventConfigMediumInstance(unsigned int n);

// The type objects of the two enumerations (cli/types/Types.h).
class HistoryEventCommandSource__Type;
class HistoryEventConfigMedium__Type;
// Their reflective wrappers (cli/reflect/ValueGenericIf.h).
class HistoryEventCommandSource_GenericIf_;
class HistoryEventConfigMedium_GenericIf_;
Orb::OrbType* _fwkType_HistoryEventCommandSource();
Orb::OrbType* _fwkType_HistoryEventConfigMedium();

}  // namespace Cli
