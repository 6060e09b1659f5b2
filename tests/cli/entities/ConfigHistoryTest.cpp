/*
 * Exercises a ConfigHistory entity through its setters, its ring of 128 history slots and the
 * notifications that changes send. The fixture attaches a Recorder to a fresh entity, so a test
 * makes a change, compares the recorder's log with the expected words and then checks the ring
 * through expectTable. Preparing the table with fill clears the log, so only the change under test
 * shows there. Refused changes are judged by three things together: the exception text, a log
 * without new words and a change counter that has not moved.
 */
#include "cli/entities/ConfigHistory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Orb/Type.h"
#include "cli/notify/ConfigHistoryNotifiee.h"
#include "cli/values/HistoryEventTableMetadata.h"

namespace {

using Cli::ConfigHistory;
using Entry = Cli::HistoryEventTableEntry;
using Index = Cli::HistoryEventTableIndex;
using Metadata = ConfigHistory::HistoryEventTableMetadata;

// Number, time and destination all derive from n, so entries for different n differ in three
// fields and a misplaced one is noticed. ev(3) carries 3, 1003.0 and a destination ending in 3.
Entry ev(std::uint32_t n) {
  return Entry(n, 1000.0 + n, Cli::HistoryEventCommandSource::commandLine,
               Cli::HistoryEventConfigMedium::commandSource, Cli::HistoryEventConfigMedium::running,
               "", "a-destination-scheme-" + std::to_string(n));
}

// Logs every handler call as one word, with the slot for table changes.
class Recorder : public ConfigHistory::Notifiee {
 public:
  using ConfigHistory::Notifiee::onHistoryEventTable;
  std::vector<std::string> log;
  // Runs from note() after the word is logged, so a handler that throws still leaves its word
  // behind. When empty, nothing more happens.
  std::function<void(std::string const&)> thrower;  // may throw from a handler

  void onHistoryEventCount() override { note("count"); }
  void onRunningConfigLastChanged() override { note("time"); }
  void onHistoryEventTableMetadata() override { note("metadata"); }
  void onHistoryEventTable(Index i) override { note("table " + std::to_string(i.value())); }
  // Writes to the log directly instead of through note(), because note() would run thrower again
  // and throw from the exception report too.
  void onNotificationException(Orb::AttributeId id) override {
    log.push_back("exception " + std::to_string(id));
  }

 private:
  void note(std::string s) {
    log.push_back(s);
    if (thrower) thrower(s);
  }
};

using Log = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so the entity, the recorder and the log
// never carry over from one test to the next.
class ConfigHistoryTest : public testing::Test {
 protected:
  // Attaches before the test body runs, so the log covers the first change a test makes.
  void SetUp() override {
    rec->isRegisteredNotifieeIs(true);
    rec->notifierIs(h);
  }
  // Detaches while both objects are still alive, which gives up the recorder's hold on the entity
  // before the members are destroyed.
  void TearDown() override { rec->notifierIs(nullptr); }

  // Entries ev(1)..ev(n) in slots head, head+1, ... with the log cleared afterwards.
  void fill(std::uint32_t head, std::uint32_t n) {
    // Zero members empties the ring and places its head, so the appends below start exactly at
    // that slot. fill(127, 2) puts ev(1) in slot 127 and ev(2) in slot 0.
    h->historyEventTableMetadataIs(Metadata(head, 0));
    for (std::uint32_t k = 1; k <= n; ++k) h->historyEventTableEnq(ev(k));
    rec->log.clear();
  }
  // The table's head, member count and every slot: the run holds `run` in order,
  // every other slot the default entry.
  void expectTable(std::uint32_t head, std::vector<Entry> const& run) {
    EXPECT_TRUE(h->historyEventTableMetadata() == Metadata(head, run.size()))
        << "head " << h->historyEventTableMetadata().head() << " members "
        << h->historyEventTableMetadata().members();
    // All 128 slots are compared, not just the run, so a stale entry left behind by a removal or
    // resize is caught.
    for (std::uint32_t s = 0; s < 128; ++s) {
      // Distance of slot s from the head, going round the ring; adding 128 keeps the difference
      // from dropping below zero. With head 126, slot 1 gives (1 + 128 - 126) % 128 = 3, the
      // fourth entry of the run.
      std::uint32_t k = (s + 128 - head) % 128;
      Entry want = k < run.size() ? run[k] : Entry();
      EXPECT_TRUE(h->historyEventTable(Index(s)) == want) << "slot " << s;
    }
  }
  // Compared before and after a call, this tells whether the table was touched, independently of
  // what the observers heard.
  std::uint32_t changes() const { return h->historyEventTable().changeCount(); }

  Orb::Ptr<ConfigHistory> h = Orb::make<ConfigHistory>("history");
  Orb::Ptr<Recorder> rec = Orb::make<Recorder>();
};

TEST_F(ConfigHistoryTest, NewEntityAndItsAttributeNames) {
  EXPECT_EQ(h->historyEventCount(), 0u);
  EXPECT_EQ(h->runningConfigLastChanged(), 0.0);
  expectTable(0, {});
  EXPECT_TRUE(h->historyEventTableIteratorConst().done());
  EXPECT_EQ(h->name(), "history");
  EXPECT_EQ(h->fwkType()->name(), "ConfigHistory");
  EXPECT_TRUE(h->fwkType()->isA(Orb::Entity::_fwkType()));
  EXPECT_TRUE(h->orbHasAttrLogInterface());

  EXPECT_EQ(h->attributeString(258), "historyEventCount");
  EXPECT_EQ(h->attributeString(259), "runningConfigLastChanged");
  EXPECT_EQ(h->attributeString(261), "historyEventTable");
  // The metadata is the framework's to name, like every id the entity does not own.
  for (Orb::AttributeId id : {260, 5, 6, 154, 262, 0}) {
    SCOPED_TRACE(id);
    // The qualified call bypasses the entity's own override, so the test compares with whatever
    // the base answers instead of fixing that text here.
    EXPECT_EQ(h->attributeString(id), h->Orb::Entity::attributeString(id));
  }
}

TEST_F(ConfigHistoryTest, SettingsNotifyOnlyOnChange) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // Both calls store what a new entity already holds, so neither may notify.
  h->historyEventCountIs(0);
  h->runningConfigLastChangedIs(0.0);
  EXPECT_EQ(rec->log, Log{});
  h->historyEventCountIs(3);
  h->historyEventCountIs(3);
  h->runningConfigLastChangedIs(12.5);
  h->runningConfigLastChangedIs(12.5);
  EXPECT_EQ(rec->log, (Log{"count", "time"}));
  EXPECT_EQ(h->historyEventCount(), 3u);
  EXPECT_EQ(h->runningConfigLastChanged(), 12.5);
  rec->log.clear();
  // A time that is not a number never equals the stored one.
  h->runningConfigLastChangedIs(nan);
  // The second NaN counts as a change too, since NaN compares unequal even to itself; hence two
  // words in the log.
  h->runningConfigLastChangedIs(nan);
  EXPECT_EQ(rec->log, (Log{"time", "time"}));
  // An equality check would fail here for the same reason, so the stored value is tested with
  // isnan.
  EXPECT_TRUE(std::isnan(h->runningConfigLastChanged()));
}

TEST_F(ConfigHistoryTest, The129thAppendIsRefusedAndChangesNothing) {
  // Appends directly instead of using fill(), which would clear the 128 notifications that are
  // checked next.
  for (std::uint32_t k = 1; k <= 128; ++k) h->historyEventTableEnq(ev(k));
  ASSERT_EQ(rec->log.size(), 128u);
  EXPECT_EQ(rec->log.front(), "table 0");
  EXPECT_EQ(rec->log.back(), "table 127");
  rec->log.clear();
  std::uint32_t before = changes();
  try {
    h->historyEventTableEnq(ev(999));
    // Reached only when no exception came. It records a failure without stopping, so the checks
    // below still show what state the table is in.
    ADD_FAILURE() << "a full table took an entry";
  } catch (Orb::RangeException const& e) {
    EXPECT_STREQ(e.what(), "ArrayQueueStack full");
  }
  EXPECT_EQ(rec->log, Log{});
  EXPECT_EQ(changes(), before);
  std::vector<Entry> all;
  for (std::uint32_t k = 1; k <= 128; ++k) all.push_back(ev(k));
  expectTable(0, all);

  // One dequeue frees slot 0, which the next append takes.
  EXPECT_TRUE(h->historyEventTableDeq() == ev(1));
  EXPECT_TRUE(h->historyEventTableMetadata() == Metadata(1, 127));
  // With head 1 and 127 members the next free slot is (1 + 127) % 128 = 0, the one just vacated.
  h->historyEventTableEnq(ev(129));
  // The first word comes from the dequeue and the second from the append, both on slot 0.
  EXPECT_EQ(rec->log, (Log{"table 0", "table 0"}));
  EXPECT_TRUE(h->historyEventTableMetadata() == Metadata(1, 128));
  EXPECT_TRUE(h->historyEventTable(Index(0)) == ev(129));
}

TEST_F(ConfigHistoryTest, DequeueWrapsHeadAndIsQuietWhenEmpty) {
  // The two entries lie in slots 127 and 0, so the first dequeue has to carry the head from 127
  // round to 0.
  fill(127, 2);
  EXPECT_TRUE(h->historyEventTableDeq() == ev(1));
  EXPECT_EQ(rec->log, Log{"table 127"});
  expectTable(0, {ev(2)});
  EXPECT_TRUE(h->historyEventTableDeq() == ev(2));
  rec->log.clear();
  std::uint32_t before = changes();
  // Dequeuing from an empty table returns a default entry instead of throwing, and leaves the log,
  // the counter and the head as they were.
  EXPECT_TRUE(h->historyEventTableDeq() == Entry());
  EXPECT_EQ(rec->log, Log{});
  EXPECT_EQ(changes(), before);
  expectTable(1, {});
}

// Entries in slots 5, 6, 7 (members 3); one historyEventTableIs each.
TEST_F(ConfigHistoryTest, SettingASlotAppendsPrependsReplacesOrRefuses) {
  struct Case {
    char const* what;
    // The rows give plain numbers, which convert to Index. The slot above 127 is made by addition,
    // 100 + 100 = 200, so that the setter itself has to refuse it.
    Index slot;
    Entry entry;
    // Expected head afterwards. Only the prepend moves it, from 5 to 4.
    std::uint32_t head;
    std::vector<Entry> run;  // expected afterwards
    Log log;
    char const* error;  // null when accepted
  } const cases[] = {
      {"after the newest appends", 8, ev(8), 5, {ev(1), ev(2), ev(3), ev(8)}, {"table 8"}, nullptr},
      {"before the oldest prepends",
       4,
       ev(4),
       4,
       {ev(4), ev(1), ev(2), ev(3)},
       {"table 4"},
       nullptr},
      {"occupied replaces", 6, ev(60), 5, {ev(1), ev(60), ev(3)}, {"table 6"}, nullptr},
      // Slot 6 is not below the member count (3), so its own entry is stored again.
      {"occupied, equal entry, slot >= members",
       6,
       ev(2),
       5,
       {ev(1), ev(2), ev(3)},
       {"table 6"},
       nullptr},
      {"a gap after the newest", 9, ev(9), 5, {ev(1), ev(2), ev(3)}, {}, "outside of queue"},
      {"far away", 100, ev(9), 5, {ev(1), ev(2), ev(3)}, {}, "outside of queue"},
      {"an unchecked index above 127",
       Index(100) + Index(100),
       ev(9),
       5,
       {ev(1), ev(2), ev(3)},
       {},
       "HistoryEventTableIndex::value < 0 or > 127 not allowed"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    h->historyEventTableDelAll();
    // Each case starts again from ev(1) to ev(3) in slots 5 to 7. The log is cleared inside
    // fill(), so the clean-up above is not counted.
    fill(5, 3);
    std::uint32_t before = changes();
    try {
      h->historyEventTableIs(c.slot, c.entry);
      EXPECT_EQ(c.error, nullptr) << "accepted";
      // An accepted call moves the counter by exactly one, also when the stored entry equals the
      // old one.
      EXPECT_EQ(changes(), before + 1);
    } catch (Orb::RangeException const& e) {
      // A row that should have been accepted ends the test here and prints the message it got.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
      EXPECT_EQ(changes(), before);
    }
    EXPECT_EQ(rec->log, c.log);
    expectTable(c.head, c.run);
  }
}

TEST_F(ConfigHistoryTest, SettingAnEqualEntryBelowTheMemberCountIsANoOp) {
  fill(0, 3);
  std::uint32_t before = changes();
  // The call is skipped only because the entry is equal and the slot number itself, not its
  // position in the run, is below the member count. The equal entry for slot 6 in the previous
  // test fails the second condition and is stored again.
  h->historyEventTableIs(1, ev(2));  // slot 1 < members 3
  EXPECT_EQ(rec->log, Log{});
  EXPECT_EQ(changes(), before);
  h->historyEventTableIs(1, ev(20));
  EXPECT_EQ(rec->log, Log{"table 1"});
  expectTable(0, {ev(1), ev(20), ev(3)});
}

TEST_F(ConfigHistoryTest, SettingIntoAnEmptyTableStartsItThere) {
  // An empty table has no neighbouring slots to respect, so slot 5 is accepted and becomes the
  // head.
  h->historyEventTableIs(5, ev(1));
  EXPECT_EQ(rec->log, Log{"table 5"});
  expectTable(5, {ev(1)});
  // Prepending from slot 0 wraps to 127.
  h->historyEventTableDelAll();
  h->historyEventTableIs(0, ev(1));
  // The slot before head 0 is (0 + 127) % 128 = 127, so ev(2) becomes the oldest entry although it
  // was added last.
  h->historyEventTableIs(127, ev(2));
  expectTable(127, {ev(2), ev(1)});
}

TEST_F(ConfigHistoryTest, RemovalAtASlotNotifiesOnlyWhenSomethingWent) {
  struct Case {
    int slot;
    Entry returned;
    // Removing the oldest advances the head and removing the newest shortens the run. A middle
    // slot can do neither, so it is blanked and the member count stays at 4.
    std::uint32_t head;
    std::vector<Entry> run;
    Log log;
  } const cases[] = {
      {126, ev(1), 127, {ev(2), ev(3), ev(4)}, {"table 126"}},           // oldest
      {1, ev(4), 126, {ev(1), ev(2), ev(3)}, {"table 1"}},               // newest
      {127, ev(2), 126, {ev(1), Entry(), ev(3), ev(4)}, {"table 127"}},  // middle: blanked
      {2, Entry(), 126, {ev(1), ev(2), ev(3), ev(4)}, {}},               // free
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.slot);
    h->historyEventTableDelAll();
    // Occupies slots 126, 127, 0 and 1 with ev(1) to ev(4), so the removals also work across the
    // wrap.
    fill(126, 4);
    EXPECT_TRUE(h->historyEventTableDel(c.slot) == c.returned);
    EXPECT_EQ(rec->log, c.log);
    expectTable(c.head, c.run);
  }
  // A second removal of the blanked middle slot removes nothing and tells nobody.
  rec->log.clear();
  h->historyEventTableDelAll();
  fill(126, 4);
  h->historyEventTableDel(127);
  // Drops the word from the first removal, so the log below speaks for the second one alone.
  rec->log.clear();
  EXPECT_TRUE(h->historyEventTableDel(127) == Entry());
  EXPECT_EQ(rec->log, Log{});
}

TEST_F(ConfigHistoryTest, RemovalThroughAnIterator) {
  fill(10, 2);
  ConfigHistory::HistoryEventTableIterator it = h->historyEventTableIterator();
  // Steps from slot 10 to slot 11, the newest entry.
  it.incr();
  EXPECT_TRUE(h->historyEventTableDel(it) == ev(2));
  EXPECT_EQ(rec->log, Log{"table 11"});
  EXPECT_EQ(it.index().value(), 11) << "the iterator stays on the removed slot";
  expectTable(10, {ev(1)});

  rec->log.clear();
  // Slot 12 lies just past the newest entry in slot 11, so the iterator is done from the start and
  // removing through it takes nothing.
  ConfigHistory::HistoryEventTableIterator end = h->historyEventTableIterator(12);
  ASSERT_TRUE(end.done());
  EXPECT_TRUE(h->historyEventTableDel(end) == Entry());
  EXPECT_EQ(rec->log, Log{});
  expectTable(10, {ev(1)});
}

TEST_F(ConfigHistoryTest, RemovingAllNotifiesEverySlotOldestFirst) {
  fill(126, 3);
  h->historyEventTableDel(127);  // a blank in the middle still counts as a slot to clear
  rec->log.clear();
  h->historyEventTableDelAll();
  // The head goes 126, 127, 0 and ends at 1 as the oldest slot is removed three times. The blank
  // in slot 127 gets its word like the others.
  EXPECT_EQ(rec->log, (Log{"table 126", "table 127", "table 0"}));
  expectTable(1, {});  // head follows the last removal
  rec->log.clear();
  h->historyEventTableDelAll();
  EXPECT_EQ(rec->log, Log{});
}

TEST_F(ConfigHistoryTest, MetadataMovesAndResizesAndAlwaysNotifies) {
  fill(10, 5);
  // Slots 10 to 14 hold ev(1) to ev(5). Head 11 with 3 members keeps slots 11 to 13, and entries
  // stay in their slots instead of moving with the head.
  h->historyEventTableMetadataIs(Metadata(11, 3));
  // Nothing differs this time, yet the observer is told again. The log holds no table words for
  // the slots that were dropped.
  h->historyEventTableMetadataIs(Metadata(11, 3));
  EXPECT_EQ(rec->log, (Log{"metadata", "metadata"}));
  expectTable(11, {ev(2), ev(3), ev(4)});  // slot 10 and 14 are reset
}

// A refused metadata change must leave the table exactly as it was: the head is not
// moved before the size is found bad.
TEST_F(ConfigHistoryTest, RefusedMetadataChangesNothing) {
  struct Case {
    Metadata m;
    char const* error;
  } const cases[] = {
      {{50, 129}, "bad size"},
      {{0, 0xffffffffu}, "bad size"},
      {{128, 3}, "HistoryEventTableIndex::value < 0 or > 127 not allowed"},
      // Only the low byte would name slot 0: a head of 256 or more is refused, not reduced.
      {{256, 3}, "HistoryEventTableIndex::value < 0 or > 127 not allowed"},
  };
  // Filled once, outside the loop: each refusal must leave the table whole for the next case.
  fill(10, 5);
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m.head() << "/" << c.m.members());
    std::uint32_t before = changes();
    try {
      h->historyEventTableMetadataIs(c.m);
      ADD_FAILURE() << "accepted";
    } catch (Orb::RangeException const& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(rec->log, Log{});
    EXPECT_EQ(changes(), before);
    expectTable(10, {ev(1), ev(2), ev(3), ev(4), ev(5)});
  }
}

TEST_F(ConfigHistoryTest, AThrowingHandlerGetsTheTableIdAndOthersStillHear) {
  auto second = Orb::make<Recorder>();
  second->isRegisteredNotifieeIs(true);
  second->notifierIs(h);
  // Throws from each handler that goes through note(). The entity reports the failure back to the
  // same recorder with the attribute's id, 261 for the table and 260 for the metadata.
  rec->thrower = [](std::string const&) { throw std::runtime_error("observer failed"); };
  h->historyEventTableEnq(ev(1));
  h->historyEventTableMetadataIs(Metadata(0, 1));
  EXPECT_EQ(rec->log, (Log{"table 0", "exception 261", "metadata", "exception 260"}));
  // The second recorder has no thrower and attached later, so it shows that a failure in an
  // earlier observer does not end the round.
  EXPECT_EQ(second->log, (Log{"table 0", "metadata"}));
  expectTable(0, {ev(1)});
  // TearDown detaches only rec, so this local observer has to be detached here.
  second->notifierIs(nullptr);
}

}  // namespace
