#include "Orb/Ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

// Counts the global allocator's releases of watched blocks on threads that ask for it,
// to see when the framework's block cache hands blocks back.
namespace {
thread_local std::vector<void*> const* tWatched = nullptr;
thread_local int tReleases = 0;
void countedFree(void* p) {
  if (p && tWatched && std::find(tWatched->begin(), tWatched->end(), p) != tWatched->end())
    ++tReleases;
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
#pragma GCC diagnostic pop

namespace {

struct Counted : Orb::VFPtrInterface {
  static inline int destroyed = 0;
  ~Counted() override { ++destroyed; }
};

TEST(Ptr, NewObjectHasOneReferenceAndDiesAtZero) {
  Counted::destroyed = 0;
  {
    auto p = Orb::make<Counted>();
    EXPECT_EQ(p->references(), 1u);
    {
      Orb::Ptr<Counted> q = p;
      EXPECT_EQ(p->references(), 2u);
      Orb::Ptr<Counted> r = std::move(q);
      EXPECT_EQ(p->references(), 2u);
      EXPECT_FALSE(q);
    }
    EXPECT_EQ(p->references(), 1u);
    EXPECT_EQ(Counted::destroyed, 0);
  }
  EXPECT_EQ(Counted::destroyed, 1);
}

TEST(Ptr, NondestructingTopByteKeepsObjectAlive) {
  Counted::destroyed = 0;
  Counted* raw = new Counted;  // count 1
  raw->isNondestructingIs(true);
  EXPECT_TRUE(raw->isNondestructing());
  EXPECT_EQ(raw->referenceWord() >> 24, 0x1fu);
  raw->referencesDec();  // would have destroyed it
  raw->referencesInc();
  raw->referencesDec();
  EXPECT_EQ(Counted::destroyed, 0);
  raw->isNondestructingIs(false);
  EXPECT_FALSE(raw->isNondestructing());
  EXPECT_EQ(raw->referenceWord() >> 24, 0u);
  raw->referencesInc();
  raw->referencesDec();  // count back to 0
  EXPECT_EQ(Counted::destroyed, 1);
}

// A step from an object another holder keeps: the new one gains a count, the old one
// loses one and lives on; from or to nothing, only the other side changes.
TEST(Ptr, StepFromHeldMovesOneCount) {
  for (bool atomic : {false, true}) {
    SCOPED_TRACE(atomic);
    Orb::VFPtrInterface::enableThreadSafePointers = atomic;
    Counted::destroyed = 0;
    {
      auto a = Orb::make<Counted>();
      auto b = Orb::make<Counted>();
      Orb::Ptr<Counted> walk;
      walk.stepFromHeld(a.ptr());
      EXPECT_EQ(a->references(), 2u);
      walk.stepFromHeld(b.ptr());
      EXPECT_EQ(walk.ptr(), b.ptr());
      EXPECT_EQ(a->references(), 1u);
      EXPECT_EQ(b->references(), 2u);
      walk.stepFromHeld(b.ptr());
      EXPECT_EQ(b->references(), 2u);
      walk.stepFromHeld(nullptr);
      EXPECT_FALSE(walk);
      EXPECT_EQ(b->references(), 1u);
      EXPECT_EQ(Counted::destroyed, 0);
    }
    EXPECT_EQ(Counted::destroyed, 2);
    Orb::VFPtrInterface::enableThreadSafePointers = false;
  }
}

// Without the atomic path concurrent increments and decrements lose updates; the count
// must be exact after every thread is done.
TEST(Ptr, ThreadSafePointersKeepTheCountExact) {
  Orb::VFPtrInterface::enableThreadSafePointers = true;
  Counted::destroyed = 0;
  {
    auto shared = Orb::make<Counted>();
    constexpr int kThreads = 8, kRounds = 200000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        std::vector<Orb::Ptr<Counted>> held;
        held.reserve(4);
        for (int i = 0; i < kRounds; ++i) {
          held.push_back(shared);
          if (held.size() == 4) held.clear();
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared->references(), 1u);
    EXPECT_EQ(Counted::destroyed, 0);
  }
  EXPECT_EQ(Counted::destroyed, 1);
  Orb::VFPtrInterface::enableThreadSafePointers = false;
}

// An object of 56 bytes and one of 50: both in the class of 56-byte blocks.
struct Small : Orb::VFPtrInterface {
  char pad[40];
};
struct Smaller : Orb::VFPtrInterface {
  char pad[34];
};
static_assert(sizeof(Small) == 56 &&
              Orb::BlockCache::classOf(sizeof(Smaller)) == Orb::BlockCache::classOf(sizeof(Small)));

TEST(BlockCache, AFreedBlockServesTheNextObjectOfItsClass) {
  if (!Orb::BlockCache::kEnabled) GTEST_SKIP() << "built without the cache (sanitizer)";
  std::size_t const before = Orb::BlockCache::cached(sizeof(Small));
  Small* a = new Small;
  void* const block = a;
  a->referencesDec();
  EXPECT_EQ(Orb::BlockCache::cached(sizeof(Small)), before + 1);
  Smaller* b = new Smaller;
  EXPECT_EQ(static_cast<void*>(b), block);
  EXPECT_EQ(Orb::BlockCache::cached(sizeof(Small)), before);
  b->referencesDec();
}

// A list holds at most kDepth blocks; the rest go back at once, the list when the
// thread ends. An object that dies on another thread goes to that thread's list.
TEST(BlockCache, ListsAreBoundedPerThreadAndEmptiedWhenTheThreadEnds) {
  if (!Orb::BlockCache::kEnabled) GTEST_SKIP() << "built without the cache (sanitizer)";
  constexpr int kDepth = Orb::BlockCache::kDepth, kExtra = 10;
  std::vector<Small*> made;
  std::vector<void*> blocks;
  for (int i = 0; i < kDepth + kExtra; ++i)
    made.push_back(new Small), blocks.push_back(made.back());
  std::size_t const mainBefore = Orb::BlockCache::cached(sizeof(Small));
  int releasedWhileRunning = -1, releasedAtExit = -1;
  std::size_t cachedInThread = 0;
  std::thread t([&] {
    tWatched = &blocks;
    // Made before the thread's first release registers the cache's drain, so it is
    // destroyed after the drain ran: it sees every block the thread handed back.
    struct AtExit {
      int* out;
      ~AtExit() { *out = tReleases; }
    };
    static thread_local AtExit atExit{&releasedAtExit};
    for (Small* s : made) s->referencesDec();
    cachedInThread = Orb::BlockCache::cached(sizeof(Small));
    releasedWhileRunning = tReleases;
  });
  t.join();
  EXPECT_EQ(cachedInThread, static_cast<std::size_t>(kDepth));
  EXPECT_EQ(releasedWhileRunning, kExtra);
  EXPECT_EQ(releasedAtExit, kDepth + kExtra);
  EXPECT_EQ(Orb::BlockCache::cached(sizeof(Small)), mainBefore);
}

// 120 bytes: a class of the pool no other object of this program uses, so the chunk
// counts below are this test's own.
struct Pooled final : Orb::VFPtrInterface {
  static void* operator new(std::size_t size) { return Orb::BlockPool::allocate(size); }
  static void operator delete(void* p, std::size_t size) { Orb::BlockPool::release(p, size); }
  explicit Pooled(unsigned seed) {
    for (unsigned i = 0; i < sizeof words / sizeof *words; ++i) words[i] = seed * 131 + i;
  }
  // False when another object's bytes were written over this one's.
  bool intact(unsigned seed) const {
    for (unsigned i = 0; i < sizeof words / sizeof *words; ++i)
      if (words[i] != seed * 131 + i) return false;
    return true;
  }
  unsigned words[26];
};
static_assert(sizeof(Pooled) == 120);

// The chunks that objects of 120 bytes, back to back, need: what the pool may hold for
// n of them once they are made (one chunk more for a list's batch beyond the last).
std::size_t chunksFor(std::size_t n) {
  std::size_t const perChunk = (Orb::BlockPool::kChunkBytes - 64) / sizeof(Pooled);
  return (n + perChunk - 1) / perChunk + 1;
}

TEST(BlockPool, BlocksLieBackToBackAndEveryChunkGoesBackWhenItsObjectsDie) {
  if (!Orb::BlockPool::kEnabled) GTEST_SKIP() << "built without the pool (sanitizer)";
  Orb::BlockPool::releaseCached();
  std::size_t const before = Orb::BlockPool::chunks();
  constexpr unsigned kObjects = 6000;  // some 45 chunks
  std::vector<Pooled*> made;
  for (unsigned i = 0; i < kObjects; ++i) made.push_back(new Pooled(i));
  std::size_t const held = Orb::BlockPool::chunks() - before;
  EXPECT_GE(held, chunksFor(kObjects) - 2);
  EXPECT_LE(held, chunksFor(kObjects));
  // A freed block serves the next object of its class.
  void* const block = made[17];
  made[17]->referencesDec();
  made[17] = new Pooled(17);
  EXPECT_EQ(static_cast<void*>(made[17]), block);
  // In an order unrelated to the addresses, so that chunks empty in any order.
  std::vector<unsigned> order(kObjects);
  for (unsigned i = 0; i < kObjects; ++i) order[i] = i * 2671 % kObjects;
  for (unsigned i : order) {
    EXPECT_TRUE(made[i]->intact(i)) << i;
    made[i]->referencesDec();
  }
  EXPECT_LE(Orb::BlockPool::cached(sizeof(Pooled)), Orb::BlockPool::kDepth);
  Orb::BlockPool::releaseCached();
  EXPECT_EQ(Orb::BlockPool::cached(sizeof(Pooled)), 0u);
  EXPECT_EQ(Orb::BlockPool::chunks(), before);
}

// Objects made on one thread die on another, whose list goes back when it ends; threads
// making and dropping objects at once never get the same block.
TEST(BlockPool, ObjectsMayDieOnAnyThreadAndAThreadsListGoesBackWhenItEnds) {
  if (!Orb::BlockPool::kEnabled) GTEST_SKIP() << "built without the pool (sanitizer)";
  Orb::BlockPool::releaseCached();
  std::size_t const before = Orb::BlockPool::chunks();
  std::vector<Pooled*> made;
  for (unsigned i = 0; i < 1000; ++i) made.push_back(new Pooled(i));
  std::size_t cachedInThread = 0;
  std::thread t([&] {
    for (unsigned i = 0; i < made.size(); ++i) made[i]->referencesDec();
    cachedInThread = Orb::BlockPool::cached(sizeof(Pooled));
  });
  t.join();
  EXPECT_GT(cachedInThread, 0u);
  EXPECT_LE(cachedInThread, Orb::BlockPool::kDepth);
  // What this thread's list still holds of the last batch it took.
  Orb::BlockPool::releaseCached();
  EXPECT_EQ(Orb::BlockPool::chunks(), before);

  constexpr unsigned kThreads = 4, kRounds = 300;
  std::vector<int> faults(kThreads, 0);
  std::vector<std::vector<Pooled*>> handedOver(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::pair<Pooled*, unsigned>> mine;
      for (unsigned r = 0; r < kRounds; ++r) {
        for (unsigned i = 0; i < 40 + r % 50; ++i) {
          unsigned const seed = (t << 24) | (r << 8) | i;
          mine.emplace_back(new Pooled(seed), seed);
        }
        // Drops all but a few, newest first, then some of the oldest.
        while (mine.size() > 5) {
          auto [p, seed] = mine.back();
          faults[t] += !p->intact(seed);
          p->referencesDec();
          mine.pop_back();
        }
      }
      for (auto [p, seed] : mine) {
        faults[t] += !p->intact(seed);
        handedOver[t].push_back(p);
      }
    });
  for (auto& th : threads) th.join();
  for (unsigned t = 0; t < kThreads; ++t) {
    EXPECT_EQ(faults[t], 0) << t;
    // The objects outlived their thread; they die here.
    for (Pooled* p : handedOver[t]) p->referencesDec();
  }
  Orb::BlockPool::releaseCached();
  EXPECT_EQ(Orb::BlockPool::chunks(), before);
}

// A copy's block comes from the global allocator when the list is empty, waits in the
// list like any other, and goes back to the global allocator, not to a chunk.
TEST(BlockPool, ABlockTakenSinglyGoesBackToTheGlobalAllocator) {
  if (!Orb::BlockPool::kEnabled) GTEST_SKIP() << "built without the pool (sanitizer)";
  Orb::BlockPool::releaseCached();
  std::size_t const before = Orb::BlockPool::chunks();
  void* const p = Orb::BlockPool::allocateSingly(sizeof(Pooled));
  EXPECT_EQ(Orb::BlockPool::chunks(), before);
  std::vector<void*> watched{p};
  tWatched = &watched;
  tReleases = 0;
  Orb::BlockPool::release(p, sizeof(Pooled));
  EXPECT_EQ(Orb::BlockPool::cached(sizeof(Pooled)), 1u);
  EXPECT_EQ(tReleases, 0);
  Orb::BlockPool::releaseCached();
  EXPECT_EQ(tReleases, 1);
  tWatched = nullptr;
  EXPECT_EQ(Orb::BlockPool::chunks(), before);
}

}  // namespace
