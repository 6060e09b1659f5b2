#include "Orb/Ptr.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

}  // namespace
