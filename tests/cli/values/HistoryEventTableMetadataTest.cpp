/*
 * Checks that two metadata values are equal exactly when both head and members match, and that !=
 * gives the opposite answer for each pair.
 */
#include "cli/values/HistoryEventTableMetadata.h"

#include <gtest/gtest.h>

namespace {

using Metadata = Cli::ConfigHistory::HistoryEventTableMetadata;

TEST(HistoryEventTableMetadata, EqualOnlyWhenHeadAndMembersBothAre) {
  EXPECT_EQ(Metadata().head(), 0u);
  EXPECT_EQ(Metadata().members(), 0u);
  struct Case {
    Metadata a, b;
    bool equal;
  } const cases[] = {
      {{}, {0, 0}, true},      {{5, 3}, {5, 3}, true},      {{5, 3}, {5, 4}, false},
      {{5, 3}, {6, 3}, false}, {{0x100, 3}, {0, 3}, false},  // compared as 32-bit numbers, not as
                                                             // slots
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.head() << "/" << c.a.members() << " vs " << c.b.head()
                                    << "/" << c.b.members());
    // The pair with heads 0x100 and 0 agrees in its low eight bits, so a comparison narrowed to a
    // byte would fail here.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

}  // namespace
