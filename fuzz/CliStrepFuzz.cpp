// The text readers of the Cli values against arbitrary input. Each reader either raises
// Orb::RangeException or yields a value whose own text reads back to the same value; a
// reader bounded short of the text's end reads as if the text stopped there; and any
// value built from the input bytes, written and read again, is the value it was.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cli/values/Strep.h"

namespace {

using Cli::HistoryEventCommandSource;
using Cli::HistoryEventConfigMedium;
using Cli::HistoryEventTableEntry;
using Cli::HistoryEventTableIndex;
using Alias = Cli::Config::Alias;
using Orb::StrepIterator;
using Orb::String8;

[[noreturn]] void fail(char const* what, String8 const& text) {
  std::fprintf(stderr, "%s: %s\n", what, Orb::valueToStrep(text).c_str());
  std::abort();
}

bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same(HistoryEventTableEntry const& a, HistoryEventTableEntry const& b) {
  return a.historyEventIndex() == b.historyEventIndex() &&
         sameDouble(a.historyEventTime(), b.historyEventTime()) &&
         a.historyEventCommandSource() == b.historyEventCommandSource() &&
         a.historyEventConfigSource() == b.historyEventConfigSource() &&
         a.historyEventConfigDest() == b.historyEventConfigDest() &&
         a.historyEventConfigSourceURLScheme() == b.historyEventConfigSourceURLScheme() &&
         a.historyEventConfigDestURLScheme() == b.historyEventConfigDestURLScheme();
}
template <class T>
bool same(T const& a, T const& b) {
  return a == b;
}

template <class T>
T read(String8 const& text) {
  return Orb::strepToValue(text, static_cast<T*>(nullptr));
}

// A value's text must read back to it and be written the same way again.
template <class T>
void writtenReadsBack(T const& v) {
  String8 written = Cli::valueToStrep(v);
  T back;
  try {
    back = read<T>(written);
  } catch (Orb::RangeException const&) {
    fail("written form not readable", written);
  }
  if (!same(v, back)) fail("written form reads back different", written);
  if (!(Cli::valueToStrep(back) == written)) fail("written form not stable", written);
}

template <class T>
void readerRoundTrip(String8 const& text) {
  std::optional<T> v;
  try {
    v = read<T>(text);
  } catch (Orb::RangeException const&) {
    return;
  }
  writtenReadsBack(*v);
}

// The parse constructor reading text up to an end iterator at `cut` must read as if the
// text stopped there.
template <class T>
void readerHonoursEnd(String8 const& text, std::size_t cut) {
  String8 const prefix(text.data(), cut);
  StrepIterator it(text, 0), pit(prefix, 0);
  StrepIterator const end(text, cut), pend(prefix, cut);
  std::optional<T> a, b;
  String8 ea, eb;
  try {
    a.emplace(it, end);
  } catch (Orb::RangeException const& e) {
    ea = e.text();
  }
  try {
    b.emplace(pit, pend);
  } catch (Orb::RangeException const& e) {
    eb = e.text();
  }
  if (a.has_value() != b.has_value() || !(ea == eb) || (a && !same(*a, *b)) ||
      (a && it.position() != pit.position()))
    fail("a bounded read looked past its end", text);
}

// Takes n bytes off the front of the input (fewer when it runs out).
struct Bytes {
  std::uint8_t const* p;
  std::size_t n;

  template <class T>
  T take() {
    T v{};
    std::size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
  String8 rest(std::size_t max) {
    std::size_t k = n < max ? n : max;
    String8 s(reinterpret_cast<char const*>(p), k);
    p += k;
    n -= k;
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  String8 text(reinterpret_cast<char const*>(data), size);

  readerRoundTrip<Alias>(text);
  readerRoundTrip<HistoryEventTableEntry>(text);
  readerRoundTrip<HistoryEventTableIndex>(text);
  readerRoundTrip<HistoryEventCommandSource>(text);
  readerRoundTrip<HistoryEventConfigMedium>(text);

  if (size > 0) {
    std::size_t cut = data[size - 1] % (size + 1);
    readerHonoursEnd<Alias>(text, cut);
    readerHonoursEnd<HistoryEventTableEntry>(text, cut);
    readerHonoursEnd<HistoryEventTableIndex>(text, cut);
  }

  // Values made of the input bytes.
  Bytes b{data, size};
  auto index = b.take<std::uint32_t>();
  auto time = std::bit_cast<double>(b.take<std::uint64_t>());
  auto source = static_cast<HistoryEventCommandSource>(b.take<std::uint8_t>() % 2);
  auto from = static_cast<HistoryEventConfigMedium>(b.take<std::uint8_t>() % 7);
  auto to = static_cast<HistoryEventConfigMedium>(b.take<std::uint8_t>() % 7);
  String8 s1 = b.rest(b.n / 2);
  String8 s2 = b.rest(b.n);
  writtenReadsBack(HistoryEventTableEntry(index, time, source, from, to, s1, s2));
  writtenReadsBack(Alias(text));
  writtenReadsBack(HistoryEventTableIndex(index % 128));
  return 0;
}
