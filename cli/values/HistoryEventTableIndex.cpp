/*
 * Checks a slot number at its full 64-bit width before narrowing it, so 256 is refused, not stored
 * as 0.
 */
#include "cli/values/HistoryEventTableIndex.h"

#include "Orb/Exception.h"

namespace Cli {

HistoryEventTableIndex::HistoryEventTableIndex(std::int64_t v) {
  if (v < 0 || v > kMax)
    Orb::throwRangeException("HistoryEventTableIndex::value < 0 or > 127 not allowed");
  value_ = static_cast<std::uint8_t>(v);
}

}  // namespace Cli
