/*
 * Checks the conversion from plain numbers to the two history event enumerations. Numbers on each
 * list must give their enumerator, while the first number past each list and the largest 32-bit
 * one must raise a range error whose text is the enumeration's name. The last test fixes the
 * value-initialised enumerators and the four-byte size of both types.
 */
#include "cli/values/HistoryEventEnums.h"

#include <gtest/gtest.h>

#include "Orb/Exception.h"

namespace {

using Cli::HistoryEventCommandSource;
using Cli::HistoryEventConfigMedium;

TEST(HistoryEventEnums, EveryNumberMapsToItsEnumerator) {
  EXPECT_EQ(Cli::HistoryEventCommandSourceInstance(0), HistoryEventCommandSource::commandLine);
  EXPECT_EQ(Cli::HistoryEventCommandSourceInstance(1), HistoryEventCommandSource::snmp);
  // The position in this array is the number under test, so its order matters: media[5] is url,
  // and the loop checks both 5 to url and url back to 5.
  HistoryEventConfigMedium const media[] = {
      HistoryEventConfigMedium::none,          HistoryEventConfigMedium::erase,
      HistoryEventConfigMedium::commandSource, HistoryEventConfigMedium::running,
      HistoryEventConfigMedium::startup,       HistoryEventConfigMedium::url,
      HistoryEventConfigMedium::session,
  };
  for (unsigned n = 0; n < std::size(media); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Cli::HistoryEventConfigMediumInstance(n), media[n]);
    EXPECT_EQ(static_cast<unsigned>(media[n]), n);
  }
}

TEST(HistoryEventEnums, NumbersOutsideTheListAreRangeErrorsNamingTheEnumeration) {
  struct Case {
    char const* what;
    // Lambdas without captures convert to this plain function pointer, so both conversions fit one
    // table despite their different return types.
    void (*convert)();
    char const* text;
  } const cases[] = {
      {"source 2", [] { Cli::HistoryEventCommandSourceInstance(2); }, "HistoryEventCommandSource"},
      {"source max", [] { Cli::HistoryEventCommandSourceInstance(0xffffffffu); },
       "HistoryEventCommandSource"},
      {"medium 7", [] { Cli::HistoryEventConfigMediumInstance(7); }, "HistoryEventConfigMedium"},
      {"medium max", [] { Cli::HistoryEventConfigMediumInstance(0xffffffffu); },
       "HistoryEventConfigMedium"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.convert();
      // Reached only if convert returned normally; it records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << "no exception";
    } catch (Orb::RangeException const& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(HistoryEventEnums, DefaultsAreTheEnumeratorsNumberedZero) {
  EXPECT_EQ(HistoryEventCommandSource{}, HistoryEventCommandSource::commandLine);
  EXPECT_EQ(HistoryEventConfigMedium{}, HistoryEventConfigMedium::none);
  static_assert(sizeof(HistoryEventCommandSource) == 4 && sizeof(HistoryEventConfigMedium) == 4);
}

}  // namespace
