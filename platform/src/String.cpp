#include "Orb/String.h"

#include <atomic>
#include <cstddef>
#include <new>

#include "Orb/Assert.h"
#include "Orb/Ptr.h"

namespace Orb {

namespace {
std::size_t blockBytes(std::size_t n) { return offsetof(String8::Data, text) + n + 1; }
}  // namespace

void String8::assignShared(char const* s, std::size_t n) {
  ORB_ASSERT(n < 0xffffffffu);
  // Short texts (most names and values) come from the thread's block cache, as counted
  // objects do; release gives the block back by the same size.
  auto* d = static_cast<Data*>(BlockCache::allocate(blockBytes(n)));
  d->refs = 1;
  d->size = static_cast<std::uint32_t>(n);
  std::memcpy(d->text, s, n);
  d->text[n] = 0;
  wordsIs(reinterpret_cast<std::uintptr_t>(d), static_cast<std::uint64_t>(kHeapTag) << 56);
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
  if (after == 0) BlockCache::release(d, blockBytes(d->size));
}

}  // namespace Orb
