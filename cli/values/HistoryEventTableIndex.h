// The number of a slot of the configuration-history table (0 to 127).
//
// Construction checks the range; the arithmetic does not: sums are taken modulo 256,
// so an index can hold 128..255 after an addition (or when read unchecked off the
// wire). Every table operation that uses an index rejects such a value itself.
#pragma once

#include <cstdint>

#include "Orb/String.h"

namespace Orb {
class OrbType;
struct StreamBogon;
namespace NboAttrLog {
class In;
}
}  // namespace Orb

namespace Cli {

class HistoryEventTableIndex {
 public:
  class _Type;       // cli/types/Types.h
  class GenericIf_;  // cli/reflect/ValueGenericIf.h

  static constexpr std::uint8_t kMax = 127;

  HistoryEventTableIndex() = default;
  // Throws Orb::RangeException "HistoryEventTableIndex::value < 0 or > 127 not allowed"
  // for any v outside 0..127 (a wide or negative v is refused, not truncated).
  HistoryEventTableIndex(std::int64_t v);
  // Reads the text form at it and leaves it after the text consumed (cli/values/Strep.h).
  HistoryEventTableIndex(Orb::String8::IteratorConst& it, Orb::String8::IteratorConst const& end);
  // Reads the value off an attribute-log message (cli/stream/ValueStream.h).
  HistoryEventTableIndex(Orb::NboAttrLog::In* in, Orb::StreamBogon);

  std::uint8_t value() const { return value_; }

  // Adds other's value modulo 256; the range is not checked.
  HistoryEventTableIndex& operator+=(HistoryEventTableIndex other) {
    value_ = static_cast<std::uint8_t>(value_ + other.value_);
    return *this;
  }
  HistoryEventTableIndex operator+(HistoryEventTableIndex other) const {
    HistoryEventTableIndex r = *this;
    r += other;
    return r;
  }

  friend bool operator==(HistoryEventTableIndex, HistoryEventTableIndex) = default;

  // The type object (cli/types/Types.h).
  static Orb::OrbType* _fwkType();
  Orb::OrbType const* fwkType() const { return _fwkType(); }

 private:
  std::uint8_t value_ = 0;
};

}  // namespace Cli
