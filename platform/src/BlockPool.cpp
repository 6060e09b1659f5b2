// The chunks behind Orb::BlockPool's per-thread lists.
//
// A chunk is one block of the global allocator: a header, then blocks of one class cut
// in address order as they are first needed. A block being given back must find its
// chunk from its address alone (the object carries nothing more), so the pool keeps a
// table from 8 KiB pages to the chunk that starts in each. A chunk asks the global
// allocator for kChunkBytes - 8 bytes, which with the allocator's own 8-byte header is
// exactly one page's worth; two chunks never start in the same page, and a block lies
// in its chunk's first page or the page after. Blocks that copies took from the global
// allocator (BlockPool::allocateSingly) lie in no chunk and go back there.
#include <cstdint>
#include <mutex>
#include <new>

#include "Orb/Assert.h"
#include "Orb/Ptr.h"

namespace Orb {

constinit thread_local BlockPool BlockPool::local_ __attribute__((tls_model("initial-exec"))){};

namespace {

constexpr std::size_t kPageShift = 13;
static_assert(BlockPool::kChunkBytes == std::size_t{1} << kPageShift);
constexpr std::size_t kChunkRequest = BlockPool::kChunkBytes - 8;
constexpr std::size_t kBatch = BlockPool::kDepth / 2;

struct Chunk {
  Chunk* prev;
  Chunk* next;        // in its class's list of chunks with a block to give
  void* free;         // blocks given back
  char* uncut;        // the first block never handed out
  char* end;          // past the last whole block
  std::uint32_t out;  // blocks handed out: to objects or to a thread's list
  bool open;          // in the class's list

  char const* base() const { return reinterpret_cast<char const*>(this); }
  bool holds(void const* p) const {
    auto const* c = static_cast<char const*>(p);
    return c >= base() && c < end;
  }
  bool exhausted() const { return !free && uncut == end; }
};

// The chunks by the page each starts in. Open addressing with linear probing and
// deletion by shifting back, so no tombstones pile up as chunks come and go; a slot holds
// only the chunk, whose address gives its page.
class PageTable {
 public:
  static std::uintptr_t pageOf(void const* p) {
    return reinterpret_cast<std::uintptr_t>(p) >> kPageShift;
  }

  // The chunk that starts in page, or null.
  Chunk* at(std::uintptr_t page) const {
    if (!slots_) return nullptr;
    for (std::size_t i = home(page); slots_[i]; i = (i + 1) & mask_)
      if (pageOf(slots_[i]) == page) return slots_[i];
    return nullptr;
  }
  // Throws std::bad_alloc, changing nothing, when the table cannot grow.
  void insert(Chunk* c) {
    if (2 * (used_ + 1) > capacity()) grow();
    place(c);
    ++used_;
  }
  void erase(Chunk* c) {
    std::size_t i = home(pageOf(c));
    while (slots_[i] != c) i = (i + 1) & mask_;
    // Moves later chunks of the probe run into the hole where their home allows.
    for (std::size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
      std::size_t const h = home(pageOf(slots_[j]));
      if (((j - h) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = nullptr;
    --used_;
  }

 private:
  std::size_t capacity() const { return slots_ ? mask_ + 1 : 0; }
  std::size_t home(std::uintptr_t page) const {
    return static_cast<std::size_t>((page * 0x9e3779b97f4a7c15ull) >> shift_);
  }
  void place(Chunk* c) {
    std::size_t i = home(pageOf(c));
    while (slots_[i]) i = (i + 1) & mask_;
    slots_[i] = c;
  }
  void grow() {
    std::size_t const n = capacity() ? 2 * capacity() : 64;
    Chunk** const old = slots_;
    std::size_t const oldCapacity = capacity();
    slots_ = new Chunk*[n]();
    mask_ = n - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(n));
    for (std::size_t i = 0; i < oldCapacity; ++i)
      if (old[i]) place(old[i]);
    delete[] old;
  }

  Chunk** slots_ = nullptr;
  std::size_t mask_ = 0;
  unsigned shift_ = 63;
  std::size_t used_ = 0;
};

struct Pool {
  std::mutex lock;
  Chunk* open[BlockPool::kClasses] = {};
  std::size_t chunks[BlockPool::kClasses] = {};
  PageTable pages;

  void list(std::size_t k, Chunk* c) {
    c->prev = nullptr;
    c->next = open[k];
    if (open[k]) open[k]->prev = c;
    open[k] = c;
    c->open = true;
  }
  void unlist(std::size_t k, Chunk* c) {
    (c->prev ? c->prev->next : open[k]) = c->next;
    if (c->next) c->next->prev = c->prev;
    c->open = false;
  }

  Chunk* newChunk(std::size_t k) {
    void* raw = ::operator new(kChunkRequest);
    auto* c = static_cast<Chunk*>(raw);
    try {
      pages.insert(c);
    } catch (...) {
      ::operator delete(raw);
      throw;
    }
    std::size_t const size = BlockPool::blockSize(k);
    char* first = static_cast<char*>(raw) + (sizeof(Chunk) + 15) / 16 * 16;
    c->free = nullptr;
    c->uncut = first;
    c->end = first + (kChunkRequest - static_cast<std::size_t>(first - c->base())) / size * size;
    c->out = 0;
    list(k, c);
    ++chunks[k];
    return c;
  }

  // One block for class k, from the first chunk with one to give.
  void* take(std::size_t k) {
    Chunk* c = open[k] ? open[k] : newChunk(k);
    void* p;
    if (c->free) {
      p = c->free;
      c->free = *static_cast<void**>(p);
    } else {
      p = c->uncut;
      c->uncut += BlockPool::blockSize(k);
    }
    ++c->out;
    if (c->exhausted()) unlist(k, c);
    return p;
  }

  // The chunk holding p, or null for a block of the global allocator's own.
  Chunk* chunkOf(void const* p) const {
    std::uintptr_t const page = PageTable::pageOf(p);
    if (Chunk* c = pages.at(page); c && c->holds(p)) return c;
    if (Chunk* c = pages.at(page - 1); c && c->holds(p)) return c;
    return nullptr;
  }

  // A block back to its chunk, which goes back when that was its last one out.
  void give(std::size_t k, void* p) {
    Chunk* c = chunkOf(p);
    if (!c) return ::operator delete(p);
    *static_cast<void**>(p) = c->free;
    c->free = p;
    if (!c->open) list(k, c);
    if (--c->out == 0) {
      unlist(k, c);
      pages.erase(c);
      --chunks[k];
      ::operator delete(static_cast<void*>(c));
    }
  }
};

// Never destroyed: objects may die during the program's own teardown.
Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

}  // namespace

// Gives a thread's lists back when it ends; releases after that go straight to the
// chunks.
struct BlockPoolDrain {
  ~BlockPoolDrain() {
    BlockPool::local_.state_ = BlockPool::kClosed;
    BlockPool::releaseCached();
  }
};

// The thread's first use arranges for its lists to go back when it ends.
void BlockPool::activate() {
  static thread_local BlockPoolDrain drain;
  local_.state_ = kActive;
}

void* BlockPool::refill(std::size_t k) {
  BlockPool& c = local_;
  if (c.state_ == kFresh) activate();
  Pool& pl = pool();
  std::lock_guard<std::mutex> g(pl.lock);
  void* const first = pl.take(k);
  if (c.state_ != kActive) return first;
  // More from chunks that have them (no chunk is made for the list alone), in address
  // order from the head, so that objects made one after another lie one after another.
  void** tail = &c.head_[k];
  void* const rest = c.head_[k];
  std::size_t n = 0;
  for (; n + 1 < kBatch && pl.open[k]; ++n) {
    void* p = pl.take(k);
    *tail = p;
    tail = static_cast<void**>(p);
  }
  *tail = rest;
  c.depth_[k] = static_cast<std::uint8_t>(c.depth_[k] + n);
  return first;
}

void BlockPool::releaseSlow(void* p, std::size_t k) {
  BlockPool& c = local_;
  if (c.state_ == kFresh) {
    activate();
    return release(p, blockSize(k));
  }
  Pool& pl = pool();
  std::lock_guard<std::mutex> g(pl.lock);
  pl.give(k, p);
  if (c.state_ != kActive) return;
  // A full list: half of it goes back with p, the rest stays for the next objects.
  for (std::size_t i = 0; i < kBatch; ++i) {
    void* q = c.head_[k];
    c.head_[k] = *static_cast<void**>(q);
    pl.give(k, q);
  }
  c.depth_[k] = static_cast<std::uint8_t>(c.depth_[k] - kBatch);
}

void BlockPool::releaseCached() {
  BlockPool& c = local_;
  Pool& pl = pool();
  std::lock_guard<std::mutex> g(pl.lock);
  for (std::size_t k = 0; k < kClasses; ++k) {
    while (void* p = c.head_[k]) {
      c.head_[k] = *static_cast<void**>(p);
      pl.give(k, p);
    }
    c.depth_[k] = 0;
  }
}

std::size_t BlockPool::chunks(std::size_t size) {
  if (size > kMaxSize) return 0;
  Pool& pl = pool();
  std::lock_guard<std::mutex> g(pl.lock);
  return pl.chunks[classOf(size)];
}

}  // namespace Orb
