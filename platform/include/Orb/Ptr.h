// Counted objects and the pointer that holds one reference.
//
// Every framework object derives from PtrInterface and carries one 32-bit word:
//   bits 0..28  reference count                      (kCountMask)
//   bit  29     notification active (notifiees)      (kNotificationActiveBit)
//   bit  30     marked for deletion                  (kMarkedForDeletionBit)
//   bit  31     framework flag: a dying notifiee leaves its list alone, a zombie
//               reflective interface, a collection member marked for deletion by a
//               replacement being received (kFrameworkBit, orbMarkedForDeletion)
// A non-destructing object carries the marker bits 0x1f000000 (an entity's top byte
// then reads 0x1f; a notifiee keeps its bit 29): its count is so large that it can never
// fall to zero. The count reaches "zero" when (word & 0x5fffffff) == 0, at which
// point handleZeroRef() runs (by default: delete this).
//
// Counts change with plain arithmetic unless VFPtrInterface::enableThreadSafePointers
// is set, in which case every change is an atomic read-modify-write. Flip the switch
// before any second thread touches shared objects.
//
// A new object starts with one reference; Ptr<T>::adopt (or Orb::make) takes that
// reference over. Ptr<T>(T*) takes a reference of its own.
//
//   Orb::Ptr<Cli::Config> c = Orb::make<Cli::Config>("cli");   // count 1
//   Orb::Ptr<Cli::Config> d = c;                               // count 2
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "Orb/Types.h"

namespace Orb {

class OrbType;

class PtrInterface {
 public:
  static constexpr std::uint32_t kCountMask = 0x1fffffff;
  static constexpr std::uint32_t kNotificationActiveBit = 0x20000000;
  static constexpr std::uint32_t kMarkedForDeletionBit = 0x40000000;
  static constexpr std::uint32_t kFrameworkBit = 0x80000000;
  static constexpr std::uint32_t kZeroMask = 0x5fffffff;
  static constexpr std::uint32_t kNondestructingTop = 0x1f000000;

  class NotifieeConst;  // Orb/Notifiee.h

  PtrInterface() = default;
  explicit PtrInterface(std::uint32_t word) : word_(word) {}
  PtrInterface(PtrInterface const&) = delete;
  PtrInterface& operator=(PtrInterface const&) = delete;
  // Inline: every counted object that dies runs it.
  virtual ~PtrInterface() = default;

  void referencesInc() const;
  void referencesDec() const;
  // Gives up a count that the caller knows is not the last (another holder keeps the
  // object): no zero test, so nothing out of line. With thread-safe pointers this is
  // referencesDec.
  void referencesDecNotLast() const;
  std::uint32_t references() const { return load() & kCountMask; }
  std::uint32_t referenceWord() const { return load(); }
  // The marked-for-deletion flag (bit 31): a collection's receiving side sets it on every
  // member when a replacement of the collection begins and clears it on each member the
  // replacement carries; the zero test above ignores it, so a marked member still dies
  // with its last reference.
  bool orbMarkedForDeletion() const { return (load() & kFrameworkBit) != 0; }
  void orbMarkedForDeletionIs(bool b) const {
    if (b)
      setBits(kFrameworkBit);
    else
      clearBits(kFrameworkBit);
  }

  bool isNondestructing() const { return (load() & kNondestructingTop) == kNondestructingTop; }
  // Sets the marker bits 0x1f000000 (true) or clears them (false); bits 29 and 31 keep
  // their meaning. Only the framework flag changes; derived classes that notify override
  // this.
  virtual void isNondestructingIs(bool b);
  virtual void zeroReferencesIs(bool) {}
  virtual OrbType const* fwkType() const;

 protected:
  // Called once the count falls to zero. The default deletes the object.
  virtual void handleZeroRef() const;

  std::uint32_t load() const {
    return std::atomic_ref<std::uint32_t>(word_).load(std::memory_order_relaxed);
  }
  void setBits(std::uint32_t bits) const;
  void clearBits(std::uint32_t bits) const;

 private:
  mutable std::uint32_t word_ = 1;
};

// The framework's allocator for counted objects (VFPtrInterface::operator new/delete).
//
// Small objects (up to kMaxSize bytes) are taken from and given back to a short list of
// free blocks per size class and thread before the global allocator is asked: map
// nodes and members come and go on every insertion, copy and listing, and taking a
// block off a list costs a fraction of a malloc/free pair. Class k holds blocks of
// 16k + 8 bytes, the usable size a 64-bit glibc allocator gives every request of that
// class anyway, so a rounded block costs no space. At most kDepth blocks
// wait per class; further ones go back to the global allocator, releaseCached() gives
// this thread's back at once, and a thread's lists are emptied when the thread ends.
// (Deeper lists make a refill of a few thousand members cheaper, but hand out blocks
// in the scattered order they were freed in: a copy or a walk of the refilled map then
// misses the cache more often than one over members made in address order.) An object
// may die on another thread than the one that made it: its block joins that thread's
// list. Sized deallocation finds the class. Builds with a sanitizer, or with
// ORB_BLOCK_CACHE defined to 0, keep no lists, so
// that a use after free stays visible to the sanitizer.
#ifndef ORB_BLOCK_CACHE
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORB_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ORB_BLOCK_CACHE 0
#endif
#endif
#endif
#ifndef ORB_BLOCK_CACHE
#define ORB_BLOCK_CACHE 1
#endif

namespace detail {
// One thread's lists of free blocks, one per size class and at most Depth long: what
// BlockCache and BlockPool keep per thread.
template <std::size_t Classes, std::uint8_t Depth>
struct BlockLists {
  enum State : std::uint8_t { kFresh, kActive, kClosed };
  static constexpr std::size_t kClasses = Classes;
  static constexpr std::uint8_t kDepth = Depth;

  // A block of class k, or null when its list is empty.
  void* pop(std::size_t k) {
    void* p = head_[k];
    if (p) {
      head_[k] = *static_cast<void**>(p);
      --depth_[k];
    }
    return p;
  }
  // Puts p on the list of class k; false, keeping nothing, when that list is full or the
  // thread's lists are not (or no longer) in use.
  bool push(std::size_t k, void* p) {
    if (state_ != kActive || depth_[k] >= Depth) return false;
    *static_cast<void**>(p) = head_[k];
    head_[k] = p;
    ++depth_[k];
    return true;
  }

  void* head_[Classes];
  std::uint8_t depth_[Classes];
  State state_;
};
}  // namespace detail

class BlockCache : detail::BlockLists<248 / 16 + 1, 32> {
 public:
  static constexpr std::size_t kMaxSize = 248;
  using BlockLists::kClasses;
  using BlockLists::kDepth;
  static_assert(kClasses == kMaxSize / 16 + 1);
  static constexpr bool kEnabled = ORB_BLOCK_CACHE;

  static constexpr std::size_t classOf(std::size_t size) { return (size + 7) >> 4; }
  static constexpr std::size_t blockSize(std::size_t k) { return 16 * k + 8; }

  // Small blocks always have their class's size, cache or not, so that code built
  // with and without the cache may share objects.
  static void* allocate(std::size_t size) {
    if (size > kMaxSize) return ::operator new(size);
    std::size_t const k = classOf(size);
    if constexpr (kEnabled) {
      if (void* p = local_.pop(k)) return p;
    }
    return ::operator new(blockSize(k));
  }

  // Unsized global deletes: this header is compiled by users too, and clang declares the
  // sized global operator delete only under -fsized-deallocation.
  static void release(void* p, std::size_t size) {
    if (size > kMaxSize) return ::operator delete(p);
    std::size_t const k = classOf(size);
    if constexpr (kEnabled) {
      if (local_.push(k, p)) return;
      return releaseSlow(p, k);
    }
    ::operator delete(p);
  }

  // Gives every block waiting in this thread's lists back to the global allocator.
  static void releaseCached();

  // The blocks waiting in this thread's list for objects of size bytes.
  static std::size_t cached(std::size_t size) {
    return size <= kMaxSize ? local_.depth_[classOf(size)] : 0;
  }

 private:
  friend struct BlockCacheDrain;
  // A full list; the thread's first release, which arranges for its lists to be
  // emptied when it ends; or a release while or after they are.
  static void releaseSlow(void* p, std::size_t k);

  // Initial-exec: the library is loaded with the program (or within the static TLS
  // reserve), and every allocation reaches the lists without a call to find them.
  static constinit thread_local BlockCache local_ __attribute__((tls_model("initial-exec")));
};

namespace detail {
// Whether any chunk of BlockPool has given-back blocks of class k, for a look without
// the pool's lock: a stale answer costs one cut block or one needless locking.
extern std::atomic<bool> blockPoolRecycled[128 / 8 + 1];
}  // namespace detail

// Exact-size blocks for the counted objects that keyed collections hold by the
// thousand (hash-map members, ordered-map nodes, comments): a type opts in with its own
// operator new/delete calling allocate/release with its size.
//
// A general-purpose allocator puts a header in front of every block and rounds the
// block up to its size class; for an object of 56 or 80 bytes that is 8 to 16 bytes
// more, a sixth of what an alias costs. Here blocks (multiples of 8 bytes) are cut
// back to back out of chunks of kChunkBytes taken from the global allocator, so a block
// costs its size. Each thread cuts from a chunk of its own, whatever the class, so the
// objects it makes one after another (a member and the nodes of its value) lie side by
// side, as a walk reads them. Each thread also keeps a short list of free blocks per
// class, as BlockCache does; a full list gives kDepth / 2 blocks back to their chunks
// at once, and an empty one takes a batch of given-back blocks before it cuts new
// ones. A chunk knows its given-back blocks (for up to kChunkClasses classes) and how
// many it has out, and goes back to the global allocator as soon as none is out and no
// thread cuts from it. So the pool holds no more than the live objects' chunks, the
// threads' short lists and the chunk each thread cuts from: releaseCached() gives this
// thread's lists and chunk back, and they go back when the thread ends. An object may
// die on any thread: its block joins that thread's list. Given-back blocks are shared
// by all threads under one lock, taken once per batch; cutting takes no lock. Builds
// without the block cache (sanitizers) take every object from the global allocator.
class BlockPool : detail::BlockLists<128 / 8 + 1, 32> {
 public:
  static constexpr std::size_t kMaxSize = 128;
  using BlockLists::kClasses;
  using BlockLists::kDepth;
  static_assert(kClasses == kMaxSize / 8 + 1);
  static constexpr std::size_t kChunkBytes = 16384;
  static constexpr std::size_t kChunkClasses = 3;
  static constexpr bool kEnabled = ORB_BLOCK_CACHE;

  static constexpr std::size_t classOf(std::size_t size) { return (size + 7) >> 3; }
  static constexpr std::size_t blockSize(std::size_t k) { return 8 * k; }

  static void* allocate(std::size_t size) {
    if constexpr (kEnabled) {
      if (size <= kMaxSize) {
        std::size_t const k = classOf(size);
        if (void* p = local_.pop(k)) return p;
        // Cutting from the thread's chunk, while it has room and a slot for the class
        // and no given-back blocks wait (refill takes those first): a filling map cuts
        // every block it makes, so this stays inline.
        BlockPool& c = local_;
        if ((c.cutClasses_ >> k & 1) &&
            blockSize(k) <= static_cast<std::size_t>(c.cutEnd_ - c.uncut_) &&
            !detail::blockPoolRecycled[k].load(std::memory_order_relaxed)) {
          void* p = c.uncut_;
          c.uncut_ += blockSize(k);
          ++c.cutCount_;
          return p;
        }
        return refill(k);
      }
    }
    return ::operator new(size);
  }

  static void release(void* p, std::size_t size) {
    if constexpr (kEnabled) {
      if (size <= kMaxSize) {
        std::size_t const k = classOf(size);
        if (local_.push(k, p)) return;
        return releaseSlow(p, k);
      }
    }
    ::operator delete(p);
  }

  // For an object a copy makes: a block from this thread's list, else one of its own
  // from the global allocator. A copy (a lookup's value, a listing's) mostly dies soon
  // and opens no chunk, and a copy that runs out of memory fails at the block it could
  // not get, as it would without the pool. Such a block is given back like any other:
  // one found in no chunk goes back to the global allocator.
  struct Singly {};
  static void* allocateSingly(std::size_t size) {
    if constexpr (kEnabled) {
      if (size <= kMaxSize) {
        std::size_t const k = classOf(size);
        if (void* p = local_.pop(k)) return p;
        return ::operator new(blockSize(k));
      }
    }
    return ::operator new(size);
  }

  // Gives every block waiting in this thread's lists back to its chunk.
  static void releaseCached();
  // The blocks waiting in this thread's list for objects of size bytes.
  static std::size_t cached(std::size_t size) {
    return size <= kMaxSize ? local_.depth_[classOf(size)] : 0;
  }
  // The chunks held, over all threads.
  static std::size_t chunks();

 private:
  friend struct BlockPoolDrain;
  static void activate();
  // An empty list: a batch of given-back blocks, else a block cut from the thread's
  // chunk (a new one when it has no room or no place for one more class).
  static void* refill(std::size_t k);
  // A full list; the thread's first release, which arranges for its lists to go back
  // when it ends; or a release while or after they do.
  static void releaseSlow(void* p, std::size_t k);

  // The chunk this thread cuts from, while it owns it: where its uncut bytes begin and
  // end, how many blocks it has cut, and the classes it has a slot for (bit k).
  void* cut_;
  char* uncut_;
  char* cutEnd_;
  std::uint32_t cutCount_;
  std::uint32_t cutClasses_;

  static constinit thread_local BlockPool local_ __attribute__((tls_model("initial-exec")));
};

class VFPtrInterface : public PtrInterface {
 public:
  using PtrInterface::PtrInterface;
  // Counted objects come from the framework's allocator (BlockCache above); every one
  // is freed with the size it was allocated with.
  static void* operator new(std::size_t size) { return BlockCache::allocate(size); }
  static void operator delete(void* p, std::size_t size) { BlockCache::release(p, size); }

  // Makes every reference-count change atomic. Off by default: a process with one
  // thread per entity pays nothing for counts.
  static bool enableThreadSafePointers;
};

// A counted object of a kind that collections hold by the thousand (map members, tree
// nodes): its blocks come from BlockPool, exact size, instead of BlockCache. Self is the
// derived class. An object a copy makes is made with new (BlockPool::Singly{}) Self(...),
// so that a copy takes its blocks one by one.
template <class Self>
class PooledInterface : public VFPtrInterface {
 public:
  using VFPtrInterface::VFPtrInterface;
  static void* operator new(std::size_t size) { return BlockPool::allocate(size); }
  static void* operator new(std::size_t size, BlockPool::Singly) {
    return BlockPool::allocateSingly(size);
  }
  static void operator delete(void* p, std::size_t size) { BlockPool::release(p, size); }
  // For a constructor that throws under new (BlockPool::Singly{}).
  static void operator delete(void* p, BlockPool::Singly) { BlockPool::release(p, sizeof(Self)); }
};

inline void PtrInterface::referencesInc() const {
  if (VFPtrInterface::enableThreadSafePointers)
    std::atomic_ref<std::uint32_t>(word_).fetch_add(1, std::memory_order_relaxed);
  else
    ++word_;
}

inline void PtrInterface::referencesDec() const {
  std::uint32_t after;
  if (VFPtrInterface::enableThreadSafePointers)
    after = std::atomic_ref<std::uint32_t>(word_).fetch_sub(1, std::memory_order_acq_rel) - 1;
  else
    after = --word_;
  if ((after & kZeroMask) == 0) handleZeroRef();
}

inline void PtrInterface::referencesDecNotLast() const {
  if (VFPtrInterface::enableThreadSafePointers)
    referencesDec();
  else
    --word_;
}

template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* p) : p_(p) {
    if (p_) p_->referencesInc();
  }
  Ptr(Ptr const& o) : Ptr(o.p_) {}
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ptr(Ptr<U> const& o) : Ptr(o.ptr()) {}
  template <class U>
  Ptr(Ptr<U>&& o) : p_(o.release()) {}
  ~Ptr() {
    if (p_) p_->referencesDec();
  }

  Ptr& operator=(Ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Takes over the reference a freshly created object starts with.
  static Ptr adopt(T* p) {
    Ptr r;
    r.p_ = p;
    return r;
  }
  // Gives up the reference without releasing it.
  T* release() { return std::exchange(p_, nullptr); }
  // Holds p (with a count of its own) instead of the object held now, whose count the
  // caller knows is not its last (referencesDecNotLast): a walk's step to the next node
  // of a collection that still holds the one it leaves.
  void stepFromHeld(T* p) {
    if (p) p->referencesInc();
    if (p_) p_->referencesDecNotLast();
    p_ = p;
  }

  T* ptr() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  template <class U>
  bool operator==(Ptr<U> const& o) const {
    return p_ == o.ptr();
  }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
Ptr<T> make(A&&... a) {
  return Ptr<T>::adopt(new T(std::forward<A>(a)...));
}

template <class T, class U>
Ptr<T> ptr_dynamic_cast(Ptr<U> const& p) {
  return Ptr<T>(dynamic_cast<T*>(p.ptr()));
}

}  // namespace Orb
