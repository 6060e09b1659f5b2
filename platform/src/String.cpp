#include "Orb/String.h"

#include <atomic>
#include <cstddef>
#include <new>

#include "Orb/Assert.h"
#include "Orb/Ptr.h"

namespace Orb {

namespace {
inline std::uint64_t load64(char const* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t load32(char const* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ull;
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ull;
  h ^= h >> 32;
  return h;
}
}  // namespace

// Eight bytes per step through a multiply-xorshift; the final mix spreads every input
// bit over the low bits, which hash tables use first. Tails are read with overlapping
// word loads rather than copied byte by byte, which would stall on store forwarding.
std::uint32_t stringHash(char const* p, std::size_t n) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (n * 0xff51afd7ed558ccdull);
  if (n >= 8) {
    char const* const last = p + n - 8;
    for (; p < last; p += 8) {
      h = (h ^ load64(p)) * 0xbf58476d1ce4e5b9ull;
      h ^= h >> 31;
    }
    h = (h ^ load64(last)) * 0x94d049bb133111ebull;
  } else if (n >= 4) {
    std::uint64_t t = load32(p) | (static_cast<std::uint64_t>(load32(p + n - 4)) << 32);
    h = (h ^ t) * 0x94d049bb133111ebull;
  } else if (n) {
    auto byte = [p](std::size_t i) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
    };
    h = (h ^ (byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16)) * 0x94d049bb133111ebull;
  }
  return static_cast<std::uint32_t>(mix(h));
}

void String8::assign(char const* s, std::size_t n) {
  if (n <= kInlineMax) {
    if (n) std::memcpy(raw_, s, n);
    raw_[n] = 0;
    raw_[kInlineMax] = static_cast<unsigned char>(kInlineMax - n);
    return;
  }
  ORB_ASSERT(n < 0xffffffffu);
  auto* d = static_cast<Data*>(::operator new(offsetof(Data, text) + n + 1));
  d->refs = 1;
  d->size = static_cast<std::uint32_t>(n);
  std::memcpy(d->text, s, n);
  d->text[n] = 0;
  std::memcpy(raw_, &d, sizeof d);
  raw_[kInlineMax] = kHeapTag;
}

void String8::retain(Data* d) {
  if (VFPtrInterface::enableThreadSafePointers)
    std::atomic_ref<std::uint32_t>(d->refs).fetch_add(1, std::memory_order_relaxed);
  else
    ++d->refs;
}

void String8::release(Data* d) {
  std::uint32_t after;
  if (VFPtrInterface::enableThreadSafePointers)
    after = std::atomic_ref<std::uint32_t>(d->refs).fetch_sub(1, std::memory_order_acq_rel) - 1;
  else
    after = --d->refs;
  if (after == 0) ::operator delete(d);
}

}  // namespace Orb
