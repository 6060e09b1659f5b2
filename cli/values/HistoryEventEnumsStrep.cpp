// Text forms of the history event enumerations: names by number, numbers by name.
#include <cstddef>
#include <iterator>

#include "cli/values/Strep.h"

namespace Cli {

namespace {

// Indexed by the enumerator's number.
constexpr char const* kCommandSourceNames[] = {"commandLine", "snmp"};
// The position is the number, so the order must follow the enumeration: "startup" stands at 4. An
// enumerator without a name here would be written in the fallback form, which the readers refuse.
constexpr char const* kConfigMediumNames[] = {"none",    "erase", "commandSource", "running",
                                              "startup", "url",   "session"};

template <std::size_t N>
Orb::String8 nameOf(char const* const (&names)[N], std::uint32_t n, char const* fallback) {
  // N comes from the array itself, so the bound follows the table when a name is added.
  if (n < N) return names[n];
  // The cast matches the %d in the fallback; a number above the int range therefore prints as
  // negative, 4294967295 as -1.
  return Orb::format(fallback, static_cast<int>(n));
}

// The number of the name, or N.
template <std::size_t N>
std::size_t numberOf(char const* const (&names)[N], Orb::String8 const& name) {
  // The bound is tested before the name, so names[N] is never read; running off the end leaves i
  // at N, the callers' sign for not found.
  std::size_t i = 0;
  while (i < N && !(name == names[i])) ++i;
  return i;
}

// An unformatted write by length: a width or fill set on the stream does not pad the name.
void write(std::ostream& os, Orb::String8 const& text) {
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

Orb::String8 stringValue(HistoryEventCommandSource v) {
  return nameOf(kCommandSourceNames, static_cast<std::uint32_t>(v),
                "HistoryEventCommandSource(%d)");
}

Orb::String8 stringValue(HistoryEventConfigMedium v) {
  return nameOf(kConfigMediumNames, static_cast<std::uint32_t>(v), "HistoryEventConfigMedium(%d)");
}

Orb::String8 valueToStrep(HistoryEventCommandSource v) {
  return Orb::format("'%s'", stringValue(v).c_str());
}

// The quotes go around the fallback as well: number 9 gives 'HistoryEventConfigMedium(9)', whose
// text is in no table and so is refused on reading.
Orb::String8 valueToStrep(HistoryEventConfigMedium v) {
  return Orb::format("'%s'", stringValue(v).c_str());
}

std::ostream& operator<<(std::ostream& os, HistoryEventCommandSource const& v) {
  write(os, stringValue(v));
  return os;
}

std::ostream& operator<<(std::ostream& os, HistoryEventConfigMedium const& v) {
  write(os, stringValue(v));
  return os;
}

HistoryEventCommandSource HistoryEventCommandSourceInstance(Orb::String8 name) {
  std::size_t n = numberOf(kCommandSourceNames, name);
  // N must be caught before the cast, which would otherwise yield an enumerator number that has no
  // name.
  if (n == std::size(kCommandSourceNames)) Orb::throwRangeException("HistoryEventCommandSource");
  return static_cast<HistoryEventCommandSource>(n);
}

HistoryEventConfigMedium HistoryEventConfigMediumInstance(Orb::String8 name) {
  std::size_t n = numberOf(kConfigMediumNames, name);
  if (n == std::size(kConfigMediumNames)) Orb::throwRangeException("HistoryEventConfigMedium");
  return static_cast<HistoryEventConfigMedium>(n);
}

// The framework's string reader takes the quoted text and the name lookup follows, so the iterator
// has already moved past the text when an unknown name throws.
HistoryEventCommandSource sequenceToValue(Orb::StrepIterator& it, Orb::StrepIterator const& end,
                                          HistoryEventCommandSource*) {
  return HistoryEventCommandSourceInstance(
      Orb::sequenceToValue(it, end, static_cast<Orb::String8*>(nullptr)));
}

HistoryEventConfigMedium sequenceToValue(Orb::StrepIterator& it, Orb::StrepIterator const& end,
                                         HistoryEventConfigMedium*) {
  return HistoryEventConfigMediumInstance(
      Orb::sequenceToValue(it, end, static_cast<Orb::String8*>(nullptr)));
}

}  // namespace Cli
