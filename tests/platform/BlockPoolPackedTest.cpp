// The pool over a global allocator that packs its blocks with no header in between, so
// that two chunks can start in one 16 KiB page: every block must still find its chunk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "Orb/Ptr.h"

namespace {

constexpr std::size_t kChunkRequest = Orb::BlockPool::kChunkBytes - 8;
constexpr std::size_t kArenaChunks = 40;
alignas(16384) char arena[(kArenaChunks + 1) * Orb::BlockPool::kChunkBytes];
// The first chunk starts 100 bytes into a page; each next one 8 bytes earlier in its page,
// so the 14th starts in the same page as the 13th.
std::size_t arenaUsed = 100;
bool packing = false;
std::vector<void*>* chunkStarts = nullptr;
int strayReleases = 0;  // a pointer into the arena that no chunk starts at

bool inArena(void const* p) {
  auto const* c = static_cast<char const*>(p);
  return c >= arena && c < arena + sizeof arena;
}

}  // namespace

void* operator new(std::size_t n) {
  if (packing && n == kChunkRequest && arenaUsed + n <= sizeof arena) {
    void* p = arena + arenaUsed;
    arenaUsed += n;
    chunkStarts->push_back(p);
    return p;
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
namespace {
// The replaced operator new allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void release(void* p) {
  if (!inArena(p)) return std::free(p);
  bool start = false;
  for (void* s : *chunkStarts) start = start || s == p;
  if (!start) ++strayReleases;  // the arena is never reused: nothing to free
}
#pragma GCC diagnostic pop
}  // namespace
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace {

struct Pooled final : Orb::VFPtrInterface {
  static void* operator new(std::size_t size) { return Orb::BlockPool::allocate(size); }
  static void operator delete(void* p, std::size_t size) { Orb::BlockPool::release(p, size); }
  explicit Pooled(unsigned seed) : seed(seed) {}
  unsigned seed;
  unsigned pad[27];
};

TEST(BlockPoolPacked, BlocksFindTheirChunkWhenTwoChunksStartInOnePage) {
  if (!Orb::BlockPool::kEnabled) GTEST_SKIP() << "built without the pool (sanitizer)";
  Orb::BlockPool::releaseCached();
  std::size_t const before = Orb::BlockPool::chunks();
  std::vector<void*> starts;
  starts.reserve(kArenaChunks);
  chunkStarts = &starts;
  packing = true;
  std::vector<Pooled*> made;
  for (unsigned i = 0; i < 3500; ++i) made.push_back(new Pooled(i));  // some 27 chunks
  packing = false;
  ASSERT_GE(starts.size(), 15u);
  bool shared = false;
  for (std::size_t i = 1; i < starts.size(); ++i)
    shared =
        shared || reinterpret_cast<std::uintptr_t>(starts[i]) / Orb::BlockPool::kChunkBytes ==
                      reinterpret_cast<std::uintptr_t>(starts[i - 1]) / Orb::BlockPool::kChunkBytes;
  ASSERT_TRUE(shared) << "the arena did not put two chunks in one page";
  for (unsigned i = 0; i < made.size(); ++i) {
    EXPECT_EQ(made[i]->seed, i);
    made[i]->referencesDec();
  }
  Orb::BlockPool::releaseCached();
  EXPECT_EQ(strayReleases, 0);
  EXPECT_EQ(Orb::BlockPool::chunks(), before);
}

}  // namespace
