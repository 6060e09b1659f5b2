/*
 * Builds a history entry from its seven members and compares two entries. The values are stored as
 * given, with no check that they fit together.
 */
#include "cli/values/HistoryEventTableEntry.h"

namespace Cli {

// Source and destination share their types, medium with medium and scheme with scheme, so the
// compiler does not notice swapped arguments. The two scheme texts are taken by value and moved
// into the members.
HistoryEventTableEntry::HistoryEventTableEntry(std::uint32_t historyEventIndex,
                                               Orb::Seconds historyEventTime,
                                               HistoryEventCommandSource historyEventCommandSource,
                                               HistoryEventConfigMedium historyEventConfigSource,
                                               HistoryEventConfigMedium historyEventConfigDest,
                                               Orb::String8 historyEventConfigSourceURLScheme,
                                               Orb::String8 historyEventConfigDestURLScheme)
    : historyEventIndex_(historyEventIndex),
      historyEventTime_(historyEventTime),
      historyEventCommandSource_(historyEventCommandSource),
      historyEventConfigSource_(historyEventConfigSource),
      historyEventConfigDest_(historyEventConfigDest),
      historyEventConfigSourceURLScheme_(std::move(historyEventConfigSourceURLScheme)),
      historyEventConfigDestURLScheme_(std::move(historyEventConfigDestURLScheme)) {}

bool HistoryEventTableEntry::operator==(HistoryEventTableEntry const& o) const {
  // The numbers come first and the comparison stops at the first difference, so the texts are
  // compared only when the five other members are equal. A member added to the class has to be
  // added here by hand.
  return historyEventIndex_ == o.historyEventIndex_ && historyEventTime_ == o.historyEventTime_ &&
         historyEventCommandSource_ == o.historyEventCommandSource_ &&
         historyEventConfigSource_ == o.historyEventConfigSource_ &&
         historyEventConfigDest_ == o.historyEventConfigDest_ &&
         historyEventConfigSourceURLScheme_ == o.historyEventConfigSourceURLScheme_ &&
         historyEventConfigDestURLScheme_ == o.historyEventConfigDestURLScheme_;
}

}  // namespace Cli
