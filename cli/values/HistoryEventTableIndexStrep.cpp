// Text form of the history table index: a plain number.
#include "cli/values/Strep.h"

namespace Cli {

// The range check is the number constructor's, outside the attribute wrapping: an index
// out of range is reported with the index's own text.
HistoryEventTableIndex::HistoryEventTableIndex(Orb::StrepIterator& it,
                                               Orb::StrepIterator const& end)
    : HistoryEventTableIndex(static_cast<std::int64_t>(
          Orb::deserializeAttr(it, end, static_cast<long long*>(nullptr), "value"))) {}

Orb::String8 valueToStrep(HistoryEventTableIndex v) {
  return Orb::valueToStrep(static_cast<unsigned long long>(v.value()));
}

std::ostream& operator<<(std::ostream& os, HistoryEventTableIndex const& v) {
  Orb::String8 text = valueToStrep(v);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
  return os;
}

}  // namespace Cli
