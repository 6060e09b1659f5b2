#include "Orb/ArrayQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/values/HistoryEventTableEntry.h"
#include "cli/values/HistoryEventTableIndex.h"

namespace {

using Entry = Cli::HistoryEventTableEntry;
using Index = Cli::HistoryEventTableIndex;
using Stack = Orb::ArrayQueueStack<Entry, Index, 128, false>;
using Queue = Orb::ArrayQueue<Entry, Index, 128>;

// A distinct, non-default entry per number; the long text lives in a shared block, so
// the leak checker sees any slot that keeps a removed entry alive.
Entry ev(std::uint32_t n) {
  return Entry(n, n * 0.5, Cli::HistoryEventCommandSource::snmp, Cli::HistoryEventConfigMedium::url,
               Cli::HistoryEventConfigMedium::running,
               "scheme-that-is-long-enough-" + std::to_string(n), "");
}

// A ring whose run starts at head and holds ev(1), ev(2), ... ev(members).
template <class Ring>
void fill(Ring& r, std::uint32_t head, std::uint32_t members) {
  r.positionIs(Index(head), 0);
  for (std::uint32_t k = 1; k <= members; ++k) r._memberEnq(ev(k));
}

bool inRun(std::uint32_t head, std::uint32_t members, std::uint32_t s) {
  return (s + 128 - head) % 128 < members;
}

// The ring's invariant: head/members as given, and every slot outside the run holds the
// default entry.
template <class Ring>
void audit(Ring const& r, std::uint32_t head, std::uint32_t members) {
  EXPECT_EQ(r.head().value(), head);
  EXPECT_EQ(r.members(), members);
  for (std::uint32_t s = 0; s < 128; ++s) {
    bool in = inRun(head, members, s);
    EXPECT_EQ(r.occupied(Index(s)), in) << "slot " << s;
    if (!in) {
      EXPECT_TRUE(r.at(Index(s)) == Entry()) << "free slot " << s << " not reset";
    }
  }
}

template <class Ring>
std::vector<int> walk(typename Ring::IteratorConst it) {
  std::vector<int> slots;
  for (; !it.done(); it.incr()) slots.push_back(it.index().value());
  return slots;
}

template <class Ring>
class ArrayQueueTest : public testing::Test {
 protected:
  Ring r;
};
using RingTypes = testing::Types<Stack, Queue>;
TYPED_TEST_SUITE(ArrayQueueTest, RingTypes);

TYPED_TEST(ArrayQueueTest, NewRingIsEmptyWithDefaultSlots) {
  EXPECT_EQ(this->r.changeCount(), 0u);
  audit(this->r, 0, 0);
  EXPECT_TRUE(typename TypeParam::IteratorConst(this->r).done());
  Entry e = this->r._memberDelIndexOne();
  EXPECT_TRUE(e == Entry());
  EXPECT_EQ(this->r.changeCount(), 0u);
  audit(this->r, 0, 0);
}

// Entries in slots 126, 127, 0, 1 (ev(1)..ev(4)); one removal each.
TYPED_TEST(ArrayQueueTest, RemovalAcrossTheWrap) {
  struct Case {
    int slot;  // may be an unchecked value above 127
    std::uint32_t head, members;
    std::uint32_t returned;  // ev number, 0 for the default entry
    std::uint32_t counterDelta;
    int blanked;  // slot left blank inside the run, or -1
  } const cases[] = {
      {1, 126, 3, 4, 1, -1},     // the newest
      {126, 127, 3, 1, 1, -1},   // the oldest
      {127, 126, 4, 2, 1, 127},  // middle: blanked in place
      {0, 126, 4, 3, 1, 0},      // middle just past the wrap
      {2, 126, 4, 0, 0, -1},     // the tail: not occupied
      {125, 126, 4, 0, 0, -1},   // before the head: not occupied
      {200, 126, 4, 0, 0, -1},   // beyond the slots (unchecked index)
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.slot);
    TypeParam r;
    fill(r, 126, 4);
    std::uint32_t before = r.changeCount();
    Index i = c.slot < 128 ? Index(c.slot) : Index(100) + Index(c.slot - 100);
    Entry got = r._memberDel(i);
    EXPECT_TRUE(got == (c.returned ? ev(c.returned) : Entry()));
    EXPECT_EQ(r.changeCount() - before, c.counterDelta);
    EXPECT_EQ(r.head().value(), c.head);
    EXPECT_EQ(r.members(), c.members);
    if (c.blanked >= 0) {
      EXPECT_TRUE(r.at(Index(c.blanked)) == Entry());
    }
    audit(r, c.head, c.members);
  }
}

TYPED_TEST(ArrayQueueTest, RemovingAMiddleEntryTwiceChangesNothingTheSecondTime) {
  fill(this->r, 10, 3);
  EXPECT_TRUE(this->r._memberDel(Index(11)) == ev(2));
  std::uint32_t after = this->r.changeCount();
  EXPECT_TRUE(this->r._memberDel(Index(11)) == Entry());
  EXPECT_EQ(this->r.changeCount(), after);
  audit(this->r, 10, 3);
  // The blank stays inside the run and is removed like any entry once it is the oldest.
  this->r._memberDelIndexOne();
  EXPECT_TRUE(this->r._memberDelIndexOne() == Entry());
  audit(this->r, 12, 1);
}

TYPED_TEST(ArrayQueueTest, OldestRemovalWrapsHeadFrom127To0) {
  fill(this->r, 127, 2);
  EXPECT_TRUE(this->r._memberDelIndexOne() == ev(1));
  audit(this->r, 0, 1);
  EXPECT_TRUE(this->r._memberDelIndexOne() == ev(2));
  audit(this->r, 1, 0);  // an empty ring keeps a head
}

TYPED_TEST(ArrayQueueTest, ClearingAWrappedRunResetsBothPiecesAndKeepsHead) {
  fill(this->r, 120, 10);  // slots 120..127 and 0..1
  std::uint32_t before = this->r.changeCount();
  this->r._memberDelAll();
  EXPECT_EQ(this->r.changeCount(), before + 1);
  audit(this->r, 120, 0);
  this->r._memberDelAll();  // nothing left: no change
  EXPECT_EQ(this->r.changeCount(), before + 1);
}

TYPED_TEST(ArrayQueueTest, AppendAndPrependAtTheLimits) {
  fill(this->r, 0, 127);
  this->r._memberPrepend(ev(500));  // before slot 0 lies slot 127
  audit(this->r, 127, 128);
  EXPECT_TRUE(this->r.at(Index(127)) == ev(500));
  std::uint32_t before = this->r.changeCount();
  for (auto op : {+[](TypeParam& r) { r._memberEnq(ev(9)); },
                  +[](TypeParam& r) { r._memberPrepend(ev(9)); }}) {
    try {
      op(this->r);
      ADD_FAILURE() << "a full ring took an entry";
    } catch (Orb::RangeException const& e) {
      EXPECT_STREQ(e.what(), "ArrayQueueStack full");
    }
  }
  EXPECT_EQ(this->r.changeCount(), before);
  audit(this->r, 127, 128);
  EXPECT_TRUE(this->r.at(Index(126)) == ev(127));
}

TYPED_TEST(ArrayQueueTest, ResizingResetsExactlyTheSlotsOutsideTheNewRun) {
  struct Case {
    std::uint32_t head, n;
  } const cases[] = {{10, 5}, {0, 0}, {0, 128}, {100, 40}, {127, 1}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "head " << c.head << " n " << c.n);
    TypeParam r;
    fill(r, c.head, 128);
    std::uint32_t before = r.changeCount();
    r.membersIs(c.n);
    EXPECT_EQ(r.changeCount(), before) << "resizing does not count as a change";
    audit(r, c.head, c.n);
    for (std::uint32_t k = 0; k < c.n; ++k)
      EXPECT_TRUE(r.at(Index((c.head + k) % 128)) == ev(k + 1)) << "kept slot " << k;
  }
}

TYPED_TEST(ArrayQueueTest, RefusedResizeOrRepositionChangesNothing) {
  fill(this->r, 10, 5);
  auto expectRefused = [&](auto op, char const* text) {
    try {
      op();
      ADD_FAILURE() << "accepted";
    } catch (Orb::RangeException const& e) {
      EXPECT_STREQ(e.what(), text);
    }
    audit(this->r, 10, 5);
    EXPECT_TRUE(this->r.at(Index(14)) == ev(5));
  };
  expectRefused([&] { this->r.membersIs(129); }, "bad size");
  // The size is refused before the head moves.
  expectRefused([&] { this->r.positionIs(Index(50), 129); }, "bad size");
  expectRefused([&] { this->r.positionIs(Index(100) + Index(100), 3); },
                "HistoryEventTableIndex::value < 0 or > 127 not allowed");
  this->r.positionIs(Index(12), 2);
  audit(this->r, 12, 2);
  EXPECT_TRUE(this->r.at(Index(13)) == ev(4));
}

TYPED_TEST(ArrayQueueTest, IteratorsWalkTheRunFromTheirStart) {
  using It = typename TypeParam::IteratorConst;
  TypeParam& r = this->r;
  fill(r, 126, 4);
  r._memberDel(Index(127));  // a blank in the middle is still visited
  EXPECT_EQ(walk<TypeParam>(It(r)), (std::vector<int>{126, 127, 0, 1}));
  EXPECT_TRUE(*It(r, 127) == Entry());
  EXPECT_TRUE(*It(r, Index(0)) == ev(3));

  struct Case {
    std::int64_t start;
    std::vector<int> slots;
  } const cases[] = {
      {126, {126, 127, 0, 1}}, {0, {0, 1}}, {1, {1}}, {2, {}}, {125, {}}, {128, {}}, {129, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(walk<TypeParam>(It(r, c.start)), c.slots);
  }
}

TYPED_TEST(ArrayQueueTest, IteratorSurvivesChangesUnderIt) {
  using It = typename TypeParam::Iterator;
  TypeParam& r = this->r;
  fill(r, 126, 4);
  It it(r);
  EXPECT_EQ(it.index().value(), 126);
  r._memberDelIndexOne();
  r._memberDelIndexOne();  // the next slot (127) is gone: the walk finds slot 0
  ++it;
  ASSERT_FALSE(it.done());
  EXPECT_EQ(it.index().value(), 0);
  EXPECT_TRUE(*it == ev(3));
  // Standing on the newest entry while it goes: the next step starts over at the oldest.
  It atNewest(r, 1);
  r._memberDel(Index(1));
  ++atNewest;
  ASSERT_FALSE(atNewest.done());
  EXPECT_EQ(atNewest.index().value(), 0);
  r._memberDelAll();  // nothing occupied: the walk ends after one full turn
  ++it;
  EXPECT_TRUE(it.done());
  ++it;  // stays at its end
  EXPECT_TRUE(it.done());
}

using ArrayQueueDeathTest = testing::Test;

TEST_F(ArrayQueueDeathTest, StartingBeyondSlotCountPlusOneIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Stack r;
  char const* const text =
      "/usr/include/Orb/ArrayQueue:440: .*: Assertion `CollUtil::orbS64Value\\(startK\\)>=0 && "
      "CollUtil::orbS64Value\\(startK\\)<=N\\+1' failed";
  EXPECT_DEATH(Stack::IteratorConst(r, 130), text);
  EXPECT_DEATH(Stack::IteratorConst(r, -1), text);
  EXPECT_DEATH(Stack::IteratorConst(r, Index(100) + Index(100)), text);
}

}  // namespace
