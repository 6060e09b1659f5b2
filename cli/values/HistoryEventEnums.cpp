/*
 * Turns raw numbers into history event enumerators, refusing those past the last one; the argument
 * is unsigned, so -1 arrives as 4294967295 and is refused too.
 */
#include "cli/values/HistoryEventEnums.h"

#include "Orb/Exception.h"

namespace Cli {

HistoryEventCommandSource HistoryEventCommandSourceInstance(unsigned int n) {
  // The bound names the last enumerator, so one appended to the enumeration must replace it here.
  if (n > static_cast<unsigned int>(HistoryEventCommandSource::snmp))
    Orb::throwRangeException("HistoryEventCommandSource");
  return static_cast<HistoryEventCommandSource>(n);
}

HistoryEventConfigMedium HistoryEventConfigMediumInstance(unsigned int n) {
  if (n > static_cast<unsigned int>(HistoryEventConfigMedium::session))
    Orb::throwRangeException("HistoryEventConfigMedium");
  return static_cast<HistoryEventConfigMedium>(n);
}

}  // namespace Cli
