// The framework's text readers against arbitrary input. Every reader either raises
// Orb::RangeException or yields a value whose text form reads back equal; and every
// string, integer and double, written and read again, is the value it was.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Orb/Strep.h"

namespace {

using Orb::String8;

[[noreturn]] void fail(char const* what, String8 const& text) {
  std::fprintf(stderr, "%s: %s\n", what, Orb::valueToStrep(text).c_str());
  std::abort();
}

template <class T>
T read(String8 const& text) {
  return Orb::strepToValue(text, static_cast<T*>(nullptr));
}

bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Reads text as T; on success the value's own text must read back to it.
template <class T, class Eq>
void readerRoundTrip(String8 const& text, Eq eq) {
  T v;
  try {
    v = read<T>(text);
  } catch (Orb::RangeException const&) {
    return;
  }
  String8 written = Orb::valueToStrep(v);
  T back;
  try {
    back = read<T>(written);
  } catch (Orb::RangeException const&) {
    fail("written form not readable", written);
  }
  if (!eq(v, back)) fail("written form reads back different", written);
}

void writerRoundTrip(String8 const& value) {
  String8 text = Orb::valueToStrep(value);
  if (read<String8>(text) != value) fail("string does not round-trip", value);
}

void doubleRoundTrip(double v) {
  String8 text = Orb::valueToStrep(v);
  if (!sameDouble(read<double>(text), v)) fail("double does not round-trip", text);
  if (!sameDouble(static_cast<double>(read<long double>(text)), v))
    fail("double does not round-trip through long double", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  // One live entity with a reference, so that reference texts can resolve.
  static Orb::Ptr<Orb::Entity> const known = Orb::make<Orb::Entity>("fz");
  static String8 const knownRef = Orb::valueToStrepOfRawPtr(known.ptr(), typeid(Orb::Entity));

  String8 text(reinterpret_cast<char const*>(data), size);

  readerRoundTrip<String8>(text, [](auto const& a, auto const& b) { return a == b; });
  readerRoundTrip<long long>(text, [](auto a, auto b) { return a == b; });
  readerRoundTrip<unsigned long long>(text, [](auto a, auto b) { return a == b; });
  readerRoundTrip<bool>(text, [](auto a, auto b) { return a == b; });
  readerRoundTrip<double>(text, sameDouble);
  try {
    // The extended reader feeds doubles: what it reads, as a double, must survive.
    doubleRoundTrip(static_cast<double>(read<long double>(text)));
  } catch (Orb::RangeException const&) {
  }
  try {
    Orb::Ptr<Orb::Entity> e = read<Orb::Ptr<Orb::Entity>>(text);
    if (e && e != known) fail("reference resolved to an unknown entity", text);
    String8 again = Orb::valueToStrepOfRawPtr(e.ptr(), typeid(Orb::Entity));
    if (e ? again != knownRef : again != "None") fail("reference written differently", text);
  } catch (Orb::RangeException const&) {
  }

  writerRoundTrip(text);
  if (size >= 8) {
    std::uint64_t bits;
    std::memcpy(&bits, data, 8);
    doubleRoundTrip(std::bit_cast<double>(bits));
    if (read<long long>(Orb::valueToStrep(static_cast<long long>(bits))) !=
        static_cast<long long>(bits))
      fail("integer does not round-trip", text);
    if (read<unsigned long long>(Orb::valueToStrep(static_cast<unsigned long long>(bits))) != bits)
      fail("unsigned integer does not round-trip", text);
  }
  return 0;
}
