/*
 * Checks the range rule of the table index and where it applies. Construction from a number
 * accepts 0 to 127 and throws otherwise, while adding two indexes skips that check and may leave a
 * value above 127.
 */
#include "cli/values/HistoryEventTableIndex.h"

#include <gtest/gtest.h>

#include "Orb/Exception.h"

namespace {

using Cli::HistoryEventTableIndex;

TEST(HistoryEventTableIndex, ConstructionAcceptsExactlyZeroTo127) {
  EXPECT_EQ(HistoryEventTableIndex().value(), 0);
  EXPECT_EQ(HistoryEventTableIndex(0).value(), 0);
  EXPECT_EQ(HistoryEventTableIndex(127).value(), 127);
  // Wide values are refused, not truncated into range (300 would otherwise be 44).
  for (std::int64_t v : {128LL, 255LL, 256LL, 300LL, -1LL, 0x100000000LL}) {
    // The value 0x100000000 has only zeros in its low 32 bits, so a range check made after
    // narrowing to 32 bits would accept it as 0.
    SCOPED_TRACE(v);
    try {
      HistoryEventTableIndex i(v);
      ADD_FAILURE() << "accepted as " << int(i.value());
    } catch (Orb::RangeException const& e) {
      EXPECT_STREQ(e.what(), "HistoryEventTableIndex::value < 0 or > 127 not allowed");
    }
  }
}

TEST(HistoryEventTableIndex, ArithmeticIsModulo256AndUnchecked) {
  struct Case {
    int a, b, sum;
  } const cases[] = {{100, 100, 200}, {127, 127, 254}, {127, 1, 128}, {0, 0, 0}, {5, 7, 12}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "+" << c.b);
    HistoryEventTableIndex a(c.a);
    HistoryEventTableIndex sum = a + HistoryEventTableIndex(c.b);
    EXPECT_EQ(sum.value(), c.sum);
    EXPECT_EQ(a.value(), c.a) << "operator+ must not change its left side";
  }
  // Past 255 the sum wraps modulo 256, not 128.
  HistoryEventTableIndex i = HistoryEventTableIndex(100) + HistoryEventTableIndex(100);
  HistoryEventTableIndex& r = (i += HistoryEventTableIndex(100));
  // The compound form must return the object itself, not a copy, and 200 + 100 = 300 leaves 300 -
  // 256 = 44 in it.
  EXPECT_EQ(&r, &i);
  EXPECT_EQ(i.value(), 44);
}

}  // namespace
