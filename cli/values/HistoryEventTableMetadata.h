// The position and fill of the configuration-history table as one value: the slot of
// the oldest entry and the number of entries. It is the value of the
// historyEventTableMetadata attribute and is not a registered type of its own.
#pragma once

#include <cstdint>

#include "cli/entities/ConfigHistory.h"

namespace Orb {
struct StreamBogon;
namespace NboAttrLog {
class In;
}
}  // namespace Orb

namespace Cli {

class ConfigHistory::HistoryEventTableMetadata {
 public:
  HistoryEventTableMetadata() = default;
  HistoryEventTableMetadata(std::uint32_t head, std::uint32_t members)
      : head_(head), members_(members) {}
  // Reads the value off an attribute-log message (cli/stream/ValueStream.h).
  HistoryEventTableMetadata(Orb::NboAttrLog::In* in, Orb::StreamBogon);

  // Slot of the oldest entry; only 0..127 names a slot.
  std::uint32_t head() const { return head_; }
  std::uint32_t members() const { return members_; }

  bool operator==(HistoryEventTableMetadata const&) const = default;

 private:
  std::uint32_t head_ = 0;
  std::uint32_t members_ = 0;
};

}  // namespace Cli
