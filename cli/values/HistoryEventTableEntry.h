// One configuration-history event: its number, its time, where the command came from
// and which configuration media it read and wrote. An immutable value: built whole,
// read through accessors. The default entry is what an empty history slot holds.
#pragma once

#include <cstdint>

#include "Orb/String.h"
#include "Orb/Types.h"
#include "cli/values/HistoryEventEnums.h"

namespace Orb {
struct StreamBogon;
namespace NboAttrLog {
class In;
}
}  // namespace Orb

namespace Cli {

class HistoryEventTableEntry {
 public:
  class _Type;       // cli/types/Types.h
  class GenericIf_;  // cli/reflect/ValueGenericIf.h

  HistoryEventTableEntry() = default;
  HistoryEventTableEntry(std::uint32_t historyEventIndex, Orb::Seconds historyEventTime,
                         HistoryEventCommandSource historyEventCommandSource,
                         HistoryEventConfigMedium historyEventConfigSource,
                         HistoryEventConfigMedium historyEventConfigDest,
                         Orb::String8 historyEventConfigSourceURLScheme,
                         Orb::String8 historyEventConfigDestURLScheme);
  // Reads the text form at it and leaves it after the text consumed (cli/values/Strep.h).
  HistoryEventTableEntry(Orb::String8::IteratorConst& it, Orb::String8::IteratorConst const& end);
  // Reads the value off an attribute-log message (cli/stream/ValueStream.h).
  HistoryEventTableEntry(Orb::NboAttrLog::In* in, Orb::StreamBogon);

  std::uint32_t historyEventIndex() const { return historyEventIndex_; }
  Orb::Seconds historyEventTime() const { return historyEventTime_; }
  HistoryEventCommandSource historyEventCommandSource() const { return historyEventCommandSource_; }
  HistoryEventConfigMedium historyEventConfigSource() const { return historyEventConfigSource_; }
  HistoryEventConfigMedium historyEventConfigDest() const { return historyEventConfigDest_; }
  Orb::String8 const& historyEventConfigSourceURLScheme() const {
    return historyEventConfigSourceURLScheme_;
  }
  Orb::String8 const& historyEventConfigDestURLScheme() const {
    return historyEventConfigDestURLScheme_;
  }

  // Member by member, texts by content. Times compare as doubles: an entry whose time
  // is not a number equals nothing, not even itself.
  bool operator==(HistoryEventTableEntry const& o) const;
  bool operator!=(HistoryEventTableEntry const& o) const { return !(*this == o); }

  // The type object (cli/types/Types.h).
  static Orb::OrbType* _fwkType();
  Orb::OrbType const* fwkType() const { return _fwkType(); }

 private:
  std::uint32_t historyEventIndex_ = 0;
  Orb::Seconds historyEventTime_ = 0.0;
  HistoryEventCommandSource historyEventCommandSource_ = HistoryEventCommandSource::commandLine;
  HistoryEventConfigMedium historyEventConfigSource_ = HistoryEventConfigMedium::none;
  HistoryEventConfigMedium historyEventConfigDest_ = HistoryEventConfigMedium::none;
  Orb::String8 historyEventConfigSourceURLScheme_;
  Orb::String8 historyEventConfigDestURLScheme_;
};

}  // namespace Cli
