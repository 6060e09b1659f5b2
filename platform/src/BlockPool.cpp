// The chunks behind Orb::BlockPool's per-thread lists.
//
// A chunk is one block of the global allocator: a header, then blocks cut in address
// order by the one thread that owns it for cutting, of whatever classes that thread
// asks for (at most kChunkClasses of them, each with a slot for its given-back blocks).
// While owned, the chunk's count of blocks out is kept with a large bias, so the owner
// cuts without touching it (or the lock); when the owner lets go of the chunk, the
// blocks it cut are added and the bias taken away, and a chunk with none out goes back.
//
// A block being given back must find its chunk from its address alone (the object
// carries nothing more), so the pool keeps a table from 16 KiB pages to the chunks that
// start in each. A chunk asks the global allocator for kChunkBytes - 8 bytes, which
// with the allocator's own 8-byte header is exactly one page's worth, so a page mostly
// holds the start of one chunk (an allocator without headers may put two there: the
// search looks at every chunk of the page), and a block lies in its chunk's first page
// or the page after.
// Blocks that copies took from the global allocator (BlockPool::allocateSingly) lie in
// no chunk and go back there.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "Orb/Assert.h"
#include "Orb/Ptr.h"

namespace Orb {

constinit thread_local BlockPool BlockPool::local_ __attribute__((tls_model("initial-exec"))){};
std::atomic<bool> detail::blockPoolRecycled[BlockPool::kClasses] = {};

namespace {

constexpr std::size_t kPageShift = 14;
static_assert(BlockPool::kChunkBytes == std::size_t{1} << kPageShift);
constexpr std::size_t kChunkRequest = BlockPool::kChunkBytes - 8;
constexpr std::size_t kBatch = BlockPool::kDepth / 2;
constexpr std::uint32_t kOwnedBias = 1u << 30;

struct Chunk;

// The given-back blocks of one class in one chunk, and its place in the class's list of
// slots that have some.
struct Slot {
  void* free;
  Slot* prev;
  Slot* next;
  Chunk* chunk;
  bool listed;
};

struct Chunk {
  // (Where the owner cuts next and how many blocks it cut, it keeps in its BlockPool.)
  // Under the lock.
  std::uint32_t out;  // blocks out, plus kOwnedBias while owned
  bool owned;
  std::uint8_t classes[BlockPool::kChunkClasses];  // 0: slot unused; set by the owner
  Slot slots[BlockPool::kChunkClasses];

  char const* base() const { return reinterpret_cast<char const*>(this); }
  bool holds(void const* p) const {
    auto const* c = static_cast<char const*>(p);
    return c >= base() && c < base() + kChunkRequest;
  }
  // The slot of class k, or -1. A thread giving a block back reads the classes while the
  // owner may be filling an unused slot; the one it looks for was set before its block
  // was cut.
  int slotOf(std::size_t k) const {
    for (std::size_t i = 0; i < BlockPool::kChunkClasses; ++i)
      if (std::atomic_ref(const_cast<std::uint8_t&>(classes[i])).load(std::memory_order_relaxed) ==
          k)
        return static_cast<int>(i);
    return -1;
  }
  void classIs(int i, std::size_t k) {
    std::atomic_ref(classes[i]).store(static_cast<std::uint8_t>(k), std::memory_order_relaxed);
  }
};

// The chunks by the page each starts in. Open addressing with linear probing and
// deletion by shifting back, so no tombstones pile up as chunks come and go; a slot holds
// only the chunk, whose address gives its page.
class PageTable {
 public:
  static std::uintptr_t pageOf(void const* p) {
    return reinterpret_cast<std::uintptr_t>(p) >> kPageShift;
  }

  // Asks the memory system for the slot where the search for page starts.
  void prefetch(std::uintptr_t page) const {
    if (slots_) __builtin_prefetch(&slots_[home(page)]);
  }
  // The chunk that starts in page and holds p, or null.
  Chunk* holding(std::uintptr_t page, void const* p) const {
    if (!slots_) return nullptr;
    for (std::size_t i = home(page); slots_[i]; i = (i + 1) & mask_)
      if (pageOf(slots_[i]) == page && slots_[i]->holds(p)) return slots_[i];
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
  Slot* open[BlockPool::kClasses] = {};
  // recycled[k]: whether open[k] has a slot.
  std::atomic<bool>* const recycled = detail::blockPoolRecycled;
  std::size_t chunks = 0;
  PageTable pages;

  void list(std::size_t k, Slot* s) {
    s->prev = nullptr;
    s->next = open[k];
    if (open[k]) open[k]->prev = s;
    open[k] = s;
    s->listed = true;
    recycled[k].store(true, std::memory_order_relaxed);
  }
  void unlist(std::size_t k, Slot* s) {
    (s->prev ? s->prev->next : open[k]) = s->next;
    if (s->next) s->next->prev = s->prev;
    s->listed = false;
    if (!open[k]) recycled[k].store(false, std::memory_order_relaxed);
  }

  // A chunk for the calling thread to cut from.
  Chunk* newChunk() {
    void* raw = ::operator new(kChunkRequest);
    auto* c = static_cast<Chunk*>(raw);
    try {
      pages.insert(c);
    } catch (...) {
      ::operator delete(raw);
      throw;
    }
    c->out = kOwnedBias;
    c->owned = true;
    for (std::size_t i = 0; i < BlockPool::kChunkClasses; ++i) {
      c->classes[i] = 0;
      c->slots[i] = Slot{nullptr, nullptr, nullptr, c, false};
    }
    ++chunks;
    return c;
  }

  void drop(Chunk* c) {
    for (std::size_t i = 0; i < BlockPool::kChunkClasses; ++i)
      if (c->slots[i].listed) unlist(c->classes[i], &c->slots[i]);
    pages.erase(c);
    --chunks;
    ::operator delete(static_cast<void*>(c));
  }

  // The owner lets go of c, of which it cut `cut` blocks: those now count as out.
  void disown(Chunk* c, std::uint32_t cut) {
    c->owned = false;
    c->out = c->out - kOwnedBias + cut;
    if (c->out == 0) drop(c);
  }

  // A given-back block of class k, or null.
  void* takeRecycled(std::size_t k) {
    Slot* s = open[k];
    if (!s) return nullptr;
    void* p = s->free;
    s->free = *static_cast<void**>(p);
    if (!s->free) unlist(k, s);
    ++s->chunk->out;
    return p;
  }

  // The chunk holding p, or null for a block of the global allocator's own.
  Chunk* chunkOf(void const* p) const {
    std::uintptr_t const page = PageTable::pageOf(p);
    if (Chunk* c = pages.holding(page, p)) return c;
    return pages.holding(page - 1, p);
  }

  // Blocks back to their chunks. The table slots, then the chunk headers, of a whole
  // batch are asked for first: the blocks of a large collection dying in hash order lie
  // in chunks all over memory, and waiting for each in turn would cost a miss per step.
  // Blocks of a small collection mostly share a few chunks: a block in the chunk of
  // the one before it needs no search.
  void giveAll(std::size_t k, void* const* blocks, std::size_t n) {
    Chunk* found[kBatch + 1];
    ORB_ASSERT(n <= kBatch + 1);
    for (std::size_t i = 0; i < n; ++i) {
      std::uintptr_t const page = PageTable::pageOf(blocks[i]);
      pages.prefetch(page);
      pages.prefetch(page - 1);
    }
    Chunk* last = nullptr;
    for (std::size_t i = 0; i < n; ++i) {
      if (!last || !last->holds(blocks[i])) {
        last = chunkOf(blocks[i]);
        if (last) __builtin_prefetch(last);
      }
      found[i] = last;
    }
    for (std::size_t i = 0; i < n; ++i) give(k, blocks[i], found[i]);
  }

  // A block back to its chunk, which goes back when that was its last one out.
  void give(std::size_t k, void* p) { give(k, p, chunkOf(p)); }
  // The same for a block found in c (null: in none).
  void give(std::size_t k, void* p, Chunk* c) {
    if (!c) return ::operator delete(p);
    int const i = c->slotOf(k);
    ORB_ASSERT(i >= 0);
    Slot* s = &c->slots[i];
    *static_cast<void**>(p) = s->free;
    s->free = p;
    if (!s->listed) list(k, s);
    if (--c->out == 0) drop(c);
  }
};

// Never destroyed: objects may die during the program's own teardown.
Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

}  // namespace

// Gives a thread's lists and chunk back when it ends; releases after that go straight
// to the chunks.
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
  // A thread whose lists are gone cuts no more: a block of its own.
  if (c.state_ != kActive) return ::operator new(blockSize(k));
  Pool& pl = pool();
  if (pl.recycled[k].load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> g(pl.lock);
    if (void* first = pl.takeRecycled(k)) {
      std::size_t n = 0;
      while (n + 1 < kBatch) {
        void* p = pl.takeRecycled(k);
        if (!p) break;
        *static_cast<void**>(p) = c.head_[k];
        c.head_[k] = p;
        ++n;
      }
      c.depth_[k] = static_cast<std::uint8_t>(c.depth_[k] + n);
      return first;
    }
  }
  std::size_t const size = blockSize(k);
  auto* ch = static_cast<Chunk*>(c.cut_);
  int slot = ch ? ch->slotOf(k) : -1;
  if (!ch || size > static_cast<std::size_t>(c.cutEnd_ - c.uncut_) ||
      (slot < 0 && ch->slotOf(0) < 0)) {
    std::lock_guard<std::mutex> g(pl.lock);
    Chunk* fresh = pl.newChunk();
    if (ch) pl.disown(ch, c.cutCount_);
    c.cut_ = ch = fresh;
    c.uncut_ = reinterpret_cast<char*>(fresh) + (sizeof(Chunk) + 15) / 16 * 16;
    c.cutEnd_ = reinterpret_cast<char*>(fresh) + kChunkRequest;
    c.cutCount_ = 0;
    c.cutClasses_ = 0;
    slot = -1;
  }
  if (slot < 0) {
    ch->classIs(ch->slotOf(0), k);
    c.cutClasses_ |= 1u << k;
  }
  void* p = c.uncut_;
  c.uncut_ += size;
  ++c.cutCount_;
  return p;
}

void BlockPool::releaseSlow(void* p, std::size_t k) {
  BlockPool& c = local_;
  if (c.state_ == kFresh) {
    activate();
    return release(p, blockSize(k));
  }
  Pool& pl = pool();
  if (c.state_ != kActive) {
    std::lock_guard<std::mutex> g(pl.lock);
    return pl.give(k, p);
  }
  // A full list: half of it goes back with p, the rest stays for the next objects.
  void* batch[kBatch + 1];
  batch[0] = p;
  for (std::size_t i = 1; i <= kBatch; ++i) {
    batch[i] = c.head_[k];
    c.head_[k] = *static_cast<void**>(batch[i]);
  }
  c.depth_[k] = static_cast<std::uint8_t>(c.depth_[k] - kBatch);
  std::lock_guard<std::mutex> g(pl.lock);
  pl.giveAll(k, batch, kBatch + 1);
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
  if (c.cut_) {
    pl.disown(static_cast<Chunk*>(std::exchange(c.cut_, nullptr)), c.cutCount_);
    c.uncut_ = c.cutEnd_ = nullptr;
    c.cutCount_ = c.cutClasses_ = 0;
  }
}

std::size_t BlockPool::chunks() {
  Pool& pl = pool();
  std::lock_guard<std::mutex> g(pl.lock);
  return pl.chunks;
}

}  // namespace Orb
