#include "Orb/String.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "Orb/Assert.h"
#include "Orb/Ptr.h"

namespace Orb {

void String8::assignShared(char const* s, std::size_t n) {
  ORB_ASSERT(n < 0xffffffffu);
  // Short texts (most names and values) come from the thread's block cache, as counted
  // objects do; freeShared gives the block back by the same size.
  auto* d = static_cast<Data*>(BlockCache::allocate(blockBytes(n)));
  d->refs = 1;
  d->size = static_cast<std::uint32_t>(n);
  std::memcpy(d->text, s, n);
  d->text[n] = 0;
  wordsIs(reinterpret_cast<std::uintptr_t>(d), static_cast<std::uint64_t>(kHeapTag) << 56);
}

void String8::freeShared(Data* d) { BlockCache::release(d, blockBytes(d->size)); }

// The blocks of a string being assembled are always beyond the block cache's sizes when
// adopted, so String8::freeShared hands them back to the global allocator, as here.
void String8::Iterator::freeBlock(Data* d) { ::operator delete(d); }

String8::Iterator::Iterator(Iterator const& o)
    : cap_(o.size_), size_(o.size_), total_(o.total_), started_(o.started_) {
  if (cap_) {
    buf_ = static_cast<Data*>(::operator new(blockBytes(cap_)));
    std::memcpy(buf_->text, o.buf_->text, size_);
  }
}

void String8::Iterator::reserveFor(std::size_t total, std::size_t n, std::size_t paid) {
  // A few times what will have arrived, within the announced length: a peer pays for
  // what we reserve by sending it, and a long string is copied on growth only twice or
  // so (a megabyte in 32 KB pieces: at 32 KB to 256 KB, at 256 KB to the whole). The
  // bytes already arrived behind the piece pay only for the whole length at once: short
  // of it, the growth stays what it was (a larger first step would make the one copy to
  // the whole length larger).
  std::size_t const need = size_ + n;
  std::size_t const cap = kReserveFactor * (need + paid) >= total ? total : kReserveFactor * need;
  auto* d = static_cast<Data*>(::operator new(blockBytes(cap)));
  if (size_) std::memcpy(d->text, buf_->text, size_);
  freeBlock(buf_);
  buf_ = d;
  cap_ = cap;
}

String8 String8::Iterator::take() {
  String8 r;
  if (size_ > kInlineMax && blockBytes(size_) > BlockCache::kMaxSize) {
    ORB_ASSERT(size_ < 0xffffffffu);
    buf_->refs = 1;
    buf_->size = static_cast<std::uint32_t>(size_);
    buf_->text[size_] = 0;
    r.adoptShared(buf_);
    buf_ = nullptr;
  } else if (size_) {
    r = String8(buf_->text, size_);
  }
  clear();
  return r;
}

}  // namespace Orb
