#include "Orb/String.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Orb/Ptr.h"

namespace {

TEST(String8, ContentSemanticsAcrossInlineAndSharedForms) {
  struct Case {
    std::string text;
  } const cases[] = {{""},
                     {"a"},
                     {"fifteen bytes.."},
                     {"sixteen bytes..."},
                     {std::string(1000, 'x')},
                     {std::string("nul\0inside", 10)}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text.size());
    Orb::String8 a(c.text);
    Orb::String8 b(c.text.data(), c.text.size());
    EXPECT_EQ(a.size(), c.text.size());
    EXPECT_EQ(a.view(), c.text);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.c_str()[a.size()], '\0');
    Orb::String8 copy = a;
    EXPECT_EQ(copy, a);
    if (c.text.size() > Orb::String8::kInlineMax) {
      // Long texts are shared, not copied.
      ASSERT_NE(a.sharedData(), nullptr);
      EXPECT_EQ(copy.sharedData(), a.sharedData());
      EXPECT_EQ(a.sharedData()->refs, 2u);
      EXPECT_TRUE(*a.sharedData() == *b.sharedData());
    } else {
      EXPECT_EQ(a.sharedData(), nullptr);
    }
  }
}

// Inline texts are built word-wise from the source and compared word-wise: for every
// length, a slice of a longer buffer must equal the same bytes copied alone, whatever
// follows the slice, and differ from a text one byte apart.
TEST(String8, EveryInlineLengthBuildsAndComparesByContent) {
  std::string const src = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (std::size_t n = 0; n <= Orb::String8::kInlineMax + 2; ++n) {
    SCOPED_TRACE(n);
    std::string const text = src.substr(3, n);
    Orb::String8 slice(src.data() + 3, n);  // followed by more bytes of src
    Orb::String8 alone(text);
    EXPECT_EQ(slice.view(), text);
    EXPECT_EQ(slice.c_str()[n], '\0');
    EXPECT_EQ(slice, alone);
    EXPECT_EQ(slice.hash(), alone.hash());
    Orb::String8 viaInit;
    viaInit.init(src.c_str(), 3, n);
    EXPECT_EQ(viaInit, alone);
    for (std::size_t i = 0; i < n; ++i) {
      std::string other = text;
      other[i] ^= 1;
      EXPECT_FALSE(Orb::String8(other) == alone) << "byte " << i;
    }
    EXPECT_FALSE(Orb::String8(src.substr(3, n + 1)) == alone);
  }
}

TEST(String8, InitTakesASliceAndOrderingIsByBytes) {
  Orb::String8 s;
  s.init("hello, world", 7, 5);
  EXPECT_EQ(s, "world");
  EXPECT_LT(Orb::String8("abc"), Orb::String8("abd"));
  EXPECT_LT(Orb::String8("ab"), Orb::String8("abc"));
  EXPECT_LT(Orb::String8("Z"), Orb::String8("a"));
  EXPECT_LT(Orb::String8("\x7f"), Orb::String8("\x80"));  // unsigned bytes
  Orb::String8 longA(std::string(40, 'a') + "x"), longB(std::string(40, 'a') + "y");
  EXPECT_TRUE(*longA.sharedData() < *longB.sharedData());
}

TEST(String8, MovedFromIsEmptyAndAssignmentReleasesOldBlock) {
  Orb::String8 a(std::string(100, 'q'));
  Orb::String8 b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.size(), 100u);
  Orb::String8 c(std::string(50, 'r'));
  Orb::String8 keep = c;
  c = b;
  EXPECT_EQ(keep.sharedData()->refs, 1u);
  EXPECT_EQ(b.sharedData()->refs, 2u);
}

// assign overwrites a block only when no other string shares it and the new text needs
// a block of the same size; otherwise the string takes a new text as operator= would.
TEST(String8, AssignReusesOnlyAnUnsharedBlockOfTheSameSize) {
  std::string const a(20, 'a'), b(21, 'b'), c(200, 'c');
  Orb::String8 s(a);
  Orb::String8::Data const* block = s.sharedData();
  s.assign(b.data(), b.size());
  EXPECT_EQ(s.view(), b);
  EXPECT_EQ(s.sharedData(), block);
  EXPECT_EQ(s.c_str()[s.size()], '\0');

  Orb::String8 const other = s;
  s.assign(a.data(), a.size());
  EXPECT_EQ(other.view(), b);  // the shared block is left to the copy
  EXPECT_EQ(s.view(), a);
  EXPECT_NE(s.sharedData(), other.sharedData());

  for (std::string const& t : {c, std::string("short")}) {
    s.assign(t.data(), t.size());
    EXPECT_EQ(s.view(), t);
  }
}

// The size classes' edges are where a wrong test would write past a block: 31 and 32
// bytes of text (blocks of 40 and 41 bytes), 32 and 33 (the inline moves and the copy
// call), the largest cached class (texts of 224 to 239 bytes) and the blocks beyond the
// cache, which have exactly their size. A block another string shares is never taken.
// Counts plain and atomic.
TEST(String8, AssignKeepsToTheSizeClassAtItsEdges) {
  struct Case {
    std::size_t from, to;
    bool reused;
  } const cases[] = {{16, 31, true},    {31, 16, true},    {31, 32, false},   {32, 31, false},
                     {47, 32, true},    {32, 33, true},    {33, 47, true},    {48, 47, false},
                     {224, 239, true},  {239, 224, true},  {239, 240, false}, {240, 246, false},
                     {246, 240, false}, {1000, 1000, false}};
  for (bool atomic : {false, true}) {
    Orb::VFPtrInterface::enableThreadSafePointers = atomic;
    for (auto const& c : cases) {
      for (bool shared : {false, true}) {
        SCOPED_TRACE(testing::Message() << "atomic " << atomic << " from " << c.from << " to "
                                        << c.to << " shared " << shared);
        std::string const was(c.from, 'w');
        std::string now(c.to, 'n');
        now.back() = 'z';  // the last byte moves too
        Orb::String8 s(was);
        Orb::String8::Data const* block = s.sharedData();
        Orb::String8 other;
        if (shared) other = s;
        s.assign(now.data(), now.size());
        EXPECT_EQ(s.view(), now);
        EXPECT_EQ(s.c_str()[now.size()], '\0');
        EXPECT_EQ(s.sharedData() == block, c.reused && !shared);
        EXPECT_EQ(s.sharedData()->refs, 1u);
        if (shared) {
          EXPECT_EQ(other.view(), was);
        }
      }
    }
  }
  Orb::VFPtrInterface::enableThreadSafePointers = false;
}

// With the switch on, copies made and dropped on several threads at once keep the count
// exact, and the last release gives the block back to the cache of its size (a lost
// update would leak the block or free it under a live copy).
TEST(String8, ThreadSafeCountsStayExactAndTheLastReleaseFrees) {
  Orb::VFPtrInterface::enableThreadSafePointers = true;
  std::string const text(40, 's');
  std::size_t const bytes = offsetof(Orb::String8::Data, text) + text.size() + 1;
  Orb::BlockCache::releaseCached();
  {
    Orb::String8 const shared(text);
    constexpr int kThreads = 8, kRounds = 200000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        std::vector<Orb::String8> held;
        held.reserve(4);
        for (int i = 0; i < kRounds; ++i) {
          held.push_back(shared);
          if (held.size() == 4) held.clear();
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.sharedData()->refs, 1u);
    EXPECT_EQ(shared.view(), text);
    EXPECT_EQ(Orb::BlockCache::cached(bytes), 0u);
  }
  EXPECT_EQ(Orb::BlockCache::cached(bytes), Orb::BlockCache::kEnabled ? 1u : 0u);
  Orb::VFPtrInterface::enableThreadSafePointers = false;
}

// The low bits feed table buckets directly: nearby keys must spread over them.
TEST(String8, HashLowBitsAreWellMixed) {
  constexpr int kKeys = 1 << 14, kBuckets = 256;
  int counts[kBuckets] = {};
  std::set<std::uint32_t> distinct;
  for (int i = 0; i < kKeys; ++i) {
    std::uint32_t h = Orb::String8("alias" + std::to_string(i)).hash();
    ++counts[h & (kBuckets - 1)];
    distinct.insert(h);
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kKeys));
  int expected = kKeys / kBuckets;  // 64
  for (int c : counts) {
    EXPECT_GT(c, expected / 2);
    EXPECT_LT(c, expected * 2);
  }
}

// A string in pieces reserves in proportion to what arrived, never to what a peer
// announces, and hands its bytes over whole once complete.
TEST(String8Iterator, ReservesByWhatArrivedAndHandsOverTheText) {
  using It = Orb::String8::Iterator;
  It hostile;
  ASSERT_TRUE(hostile.pieceIs(64u << 20, 0, "x", 1));
  EXPECT_LE(hostile.capacity(), It::kReserveFactor);

  std::string const text(300000, 'p');
  for (std::size_t piece : {std::size_t{1}, std::size_t{7000}, std::size_t{32768}}) {
    SCOPED_TRACE(piece);
    It partial;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      std::size_t n = std::min(piece, text.size() - at);
      ASSERT_TRUE(partial.pieceIs(text.size(), at, text.data() + at, n));
      EXPECT_LE(partial.capacity(), std::min(text.size(), It::kReserveFactor * partial.size()));
      if (at == 2 * piece) {
        It copy = partial;  // a copy owns its bytes
        EXPECT_EQ(copy.string().view(), text.substr(0, partial.size()));
        EXPECT_FALSE(copy.pieceIs(text.size(), 0, "p", 1));  // out of place: refused
        EXPECT_EQ(copy.size(), partial.size());
      }
    }
    ASSERT_TRUE(partial.complete());
    Orb::String8 const whole = partial.take();
    EXPECT_EQ(whole.view(), text);
    EXPECT_EQ(whole.sharedData()->refs, 1u);
    EXPECT_FALSE(partial.started());
    EXPECT_EQ(partial.size(), 0u);
  }
  // Texts short enough for the inline form or the block cache are copied out.
  for (std::string const& small : {std::string(), std::string("short"), std::string(200, 's')}) {
    It partial;
    ASSERT_TRUE(partial.pieceIs(small.size(), 0, small.data(), small.size()));
    EXPECT_EQ(partial.take().view(), small);
  }
}

}  // namespace
