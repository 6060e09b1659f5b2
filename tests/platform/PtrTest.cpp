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

}  // namespace
