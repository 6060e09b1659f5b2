// Alias copy assignment gives the strong guarantee: when the copy of originalCmd cannot be
// made, the alias keeps its text and entries, and a Config that was updating a stored alias
// keeps it and tells nobody.
#include <gtest/gtest.h>

#include <string>

#include "cli/entities/Config.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/values/Alias.h"
#include "tests/support/FailingAllocator.h"

namespace {

using Alias = Cli::Config::Alias;

// More entries than the framework allocator keeps spare blocks for, so that copying them
// must reach operator new.
Alias manyEntries(const char* text, int n) {
  Alias a{Orb::String8(text)};
  for (int k = 1; k <= n; ++k) a.originalCmdIs(k, "cmd" + std::to_string(k));
  return a;
}

TEST(AliasAssign, FailedCopyLeavesTheTargetAsItWas) {
  Alias target{Orb::String8("old")};
  target.originalCmdIs(1, "one");
  Alias const before = target;
  Alias const source = manyEntries("new", 200);
  for (long allowed : {0L, 1L, 50L}) {
    SCOPED_TRACE(allowed);
    bool threw = false;
    try {
      failalloc::Limit limit(allowed);
      target = source;
    } catch (std::bad_alloc const&) {
      threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(target, before);
    EXPECT_EQ(target.cmdAlias().str(), "old");
  }
  target = source;  // and with memory, it is assigned
  EXPECT_EQ(target, source);
}

struct Counter : Cli::Config::Notifiee {
  int calls = 0;
  void onAlias(Orb::String8) override { ++calls; }
};

TEST(AliasAssign, ConfigKeepsTheStoredAliasWhenAnUpdateCannotBeCopied) {
  auto config = Cli::configFactory("cli");
  config->aliasIs("x", Alias(Orb::String8("old")));
  auto counter = Orb::make<Counter>();
  counter->isRegisteredNotifieeIs(true);
  counter->notifierIs(config);
  Alias const update = manyEntries("new", 200);
  bool threw = false;
  try {
    failalloc::Limit limit(0);
    config->aliasIs("x", update);
  } catch (std::bad_alloc const&) {
    threw = true;
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(config->alias("x"), Alias(Orb::String8("old")));
  EXPECT_EQ(counter->calls, 0);
  config->aliasIs("x", update);
  EXPECT_EQ(config->alias("x"), update);
  EXPECT_EQ(counter->calls, 1);
  counter->notifierIs(nullptr);
}

}  // namespace
