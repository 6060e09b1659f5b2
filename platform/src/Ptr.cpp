#include "Orb/Ptr.h"

namespace Orb {

bool VFPtrInterface::enableThreadSafePointers = false;

PtrInterface::~PtrInterface() = default;

void PtrInterface::handleZeroRef() const { delete const_cast<PtrInterface*>(this); }

void PtrInterface::isNondestructingIs(bool b) {
  if (b) {
    clearBits(0xff000000u & ~kNondestructingTop);
    setBits(kNondestructingTop);
  } else {
    clearBits(0xff000000u);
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
