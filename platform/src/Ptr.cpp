#include "Orb/Ptr.h"

namespace Orb {

bool VFPtrInterface::enableThreadSafePointers = false;

constinit thread_local BlockCache BlockCache::local_ __attribute__((tls_model("initial-exec"))){};

void BlockCache::releaseCached() {
  BlockCache& c = local_;
  for (std::size_t k = 0; k < kClasses; ++k) {
    while (void* p = c.head_[k]) {
      c.head_[k] = *static_cast<void**>(p);
      ::operator delete(p, blockSize(k));
    }
    c.depth_[k] = 0;
  }
}

// Empties the thread's lists when the thread ends; releases after that go straight to
// the global allocator.
struct BlockCacheDrain {
  ~BlockCacheDrain() {
    BlockCache::local_.state_ = BlockCache::kClosed;
    BlockCache::releaseCached();
  }
};

void BlockCache::releaseSlow(void* p, std::size_t k) {
  if (local_.state_ == kFresh) {
    static thread_local BlockCacheDrain drain;
    local_.state_ = kActive;
    release(p, blockSize(k));
    return;
  }
  ::operator delete(p, blockSize(k));
}

void PtrInterface::handleZeroRef() const { delete const_cast<PtrInterface*>(this); }

void PtrInterface::isNondestructingIs(bool b) {
  // Only the marker, both ways: a notifiee's notification-active bit and the framework
  // bit live in the same byte. An entity has neither set, so its top byte reads 0x1f.
  if (b) {
    clearBits(kMarkedForDeletionBit);
    setBits(kNondestructingTop);
  } else if (isNondestructing()) {
    clearBits(kNondestructingTop);
  }
}

OrbType const* PtrInterface::fwkType() const { return nullptr; }

void PtrInterface::setBits(std::uint32_t bits) const {
  if (VFPtrInterface::enableThreadSafePointers)
    std::atomic_ref<std::uint32_t>(word_).fetch_or(bits, std::memory_order_relaxed);
  else
    word_ |= bits;
}

void PtrInterface::clearBits(std::uint32_t bits) const {
  if (VFPtrInterface::enableThreadSafePointers)
    std::atomic_ref<std::uint32_t>(word_).fetch_and(~bits, std::memory_order_relaxed);
  else
    word_ &= ~bits;
}

}  // namespace Orb
