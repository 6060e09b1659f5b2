/*
 * Checks the history event table entry as a plain value: what a default entry holds, that the
 * constructor puts each argument in its own member, and how equality works. The comparison tests
 * start from sample() or its values and change one member at a time, so a member left out of
 * operator== shows up under its own name. The last test covers a time that is not a number, where
 * even a copy must compare unequal.
 */
#include "cli/values/HistoryEventTableEntry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using Cli::HistoryEventCommandSource;
using Cli::HistoryEventConfigMedium;
using Cli::HistoryEventTableEntry;

// No member here has its default value, and the two media and the two schemes differ from each
// other, so swapped or dropped constructor arguments are noticed. The second scheme is long enough
// that a string with a small inline buffer has to store it elsewhere.
HistoryEventTableEntry sample() {
  return HistoryEventTableEntry(7, 1234.5, HistoryEventCommandSource::snmp,
                                HistoryEventConfigMedium::url, HistoryEventConfigMedium::running,
                                "tftp", "a-scheme-longer-than-fifteen-bytes");
}

TEST(HistoryEventTableEntry, DefaultAndConstructedMembers) {
  HistoryEventTableEntry d;
  EXPECT_EQ(d.historyEventIndex(), 0u);
  EXPECT_EQ(d.historyEventTime(), 0.0);
  EXPECT_EQ(d.historyEventCommandSource(), HistoryEventCommandSource::commandLine);
  EXPECT_EQ(d.historyEventConfigSource(), HistoryEventConfigMedium::none);
  EXPECT_EQ(d.historyEventConfigDest(), HistoryEventConfigMedium::none);
  EXPECT_TRUE(d.historyEventConfigSourceURLScheme().empty());
  EXPECT_TRUE(d.historyEventConfigDestURLScheme().empty());
  // Two separately built default entries must be equal, which would fail if a member were left
  // uninitialised and happened to differ.
  EXPECT_TRUE(d == HistoryEventTableEntry());
  EXPECT_FALSE(d != HistoryEventTableEntry());

  HistoryEventTableEntry s = sample();
  EXPECT_EQ(s.historyEventIndex(), 7u);
  EXPECT_EQ(s.historyEventTime(), 1234.5);
  EXPECT_EQ(s.historyEventCommandSource(), HistoryEventCommandSource::snmp);
  EXPECT_EQ(s.historyEventConfigSource(), HistoryEventConfigMedium::url);
  EXPECT_EQ(s.historyEventConfigDest(), HistoryEventConfigMedium::running);
  EXPECT_EQ(s.historyEventConfigSourceURLScheme(), "tftp");
  EXPECT_EQ(s.historyEventConfigDestURLScheme(), "a-scheme-longer-than-fifteen-bytes");
}

TEST(HistoryEventTableEntry, AnyOneMemberDifferingMakesEntriesUnequal) {
  HistoryEventTableEntry const base = sample();
  auto const S = HistoryEventCommandSource::snmp;
  auto const U = HistoryEventConfigMedium::url;
  auto const R = HistoryEventConfigMedium::running;
  char const* const L = "a-scheme-longer-than-fifteen-bytes";
  struct Case {
    char const* member;
    // Each entry repeats the arguments of sample() with only the named one changed. Both 1234.5
    // and 1234.25 are exact in binary, so the time case does not depend on rounding, and the last
    // case differs from the base only in the final character of the long scheme.
    HistoryEventTableEntry other;
  } const cases[] = {
      {"historyEventIndex", HistoryEventTableEntry(8, 1234.5, S, U, R, "tftp", L)},
      {"historyEventTime", HistoryEventTableEntry(7, 1234.25, S, U, R, "tftp", L)},
      {"historyEventCommandSource",
       HistoryEventTableEntry(7, 1234.5, HistoryEventCommandSource::commandLine, U, R, "tftp", L)},
      {"historyEventConfigSource",
       HistoryEventTableEntry(7, 1234.5, S, HistoryEventConfigMedium::erase, R, "tftp", L)},
      {"historyEventConfigDest",
       HistoryEventTableEntry(7, 1234.5, S, U, HistoryEventConfigMedium::startup, "tftp", L)},
      {"historyEventConfigSourceURLScheme", HistoryEventTableEntry(7, 1234.5, S, U, R, "ftp", L)},
      {"historyEventConfigDestURLScheme",
       HistoryEventTableEntry(7, 1234.5, S, U, R, "tftp", "a-scheme-longer-than-fifteen-bytez")},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_FALSE(base == c.other);
    EXPECT_TRUE(base != c.other);
    // Equality is also asked with the operands swapped, so the answer may not depend on which side
    // holds the changed member.
    EXPECT_FALSE(c.other == base);
  }
  // Equal texts held in different string objects are equal.
  HistoryEventTableEntry copy(7, 1234.5, S, U, R, Orb::String8(std::string("tf") + "tp"),
                              Orb::String8(std::string(L)));
  EXPECT_TRUE(base == copy);
}

TEST(HistoryEventTableEntry, ATimeThatIsNotANumberIsUnequalToItself) {
  HistoryEventTableEntry e(1, std::numeric_limits<double>::quiet_NaN(),
                           HistoryEventCommandSource::commandLine, HistoryEventConfigMedium::none,
                           HistoryEventConfigMedium::none, "", "");
  // The copy has the same index, enumerators and texts, so the time alone makes the two unequal: a
  // NaN compares unequal to every number, itself included.
  HistoryEventTableEntry copy = e;
  EXPECT_TRUE(std::isnan(copy.historyEventTime()));
  EXPECT_FALSE(e == copy);
  EXPECT_TRUE(e != copy);
  // Comparing an object with itself rules out a shortcut that answers true for equal addresses
  // before looking at the time.
  EXPECT_FALSE(e == e);
}

}  // namespace
