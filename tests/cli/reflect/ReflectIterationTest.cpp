// Reflective iteration by attribute id: alias and comment of a Config, the history table,
// originalCmd of an alias wrapper. Map order, const keys, members with the interface's
// isConst, keyed starts, records that survive removal of their member, clones, and
// records destroyed without touching the collection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/reflect/ConfigGenericIf.h"
#include "cli/reflect/ConfigHistoryGenericIf.h"
#include "cli/reflect/ValueGenericIf.h"
#include "cli/values/Strep.h"

namespace {

using Cli::Config;
using Cli::ConfigHistory;
using Orb::GenericIf;
using Orb::Ptr;
using Orb::String8;
using It = GenericIf::AttributeIteratorConst;

// The argument's C++ type picks the wrapped type, so callers choose it by literal: val(7) wraps an
// int and val(1u) an unsigned. The wrapper is made non-const.
template <class T>
Ptr<GenericIf> val(T const& v) {
  return Cli::wrapValue(v, false);
}

// Runs f and returns the subject carried by the GenericIfException it throws, so a caller can
// check which argument or object was blamed. Any exception of another type passes through and
// fails the calling test.
std::string subject(std::function<void()> const& f) {
  try {
    f();
  } catch (Orb::GenericIfException const& e) {
    return std::string(e.subject().view());
  }
  return "no error";
}

// Takes the iterator by value, so the caller's own stays where it was. Collection starts at the
// current position, not at the first member, which lets callers check what remains. The keys must
// be strings.
std::vector<std::string> keysOf(It it) {
  std::vector<std::string> out;
  for (; it.nonNull(); it.inc()) out.emplace_back(Cli::valueOf<String8>(*it.key()).view());
  return out;
}

// Five aliases and one comment. mapOrder is read back through the typed iterator, because the
// order follows the map and not the insertions; the tests index into it instead of naming keys.
class ConfigIteration : public ::testing::Test {
 protected:
  void SetUp() override {
    for (char const* k : {"sv", "si", "wr", "cl", "sh"}) config->aliasIs(k, Config::Alias(k));
    config->commentIs("motd", "hello");
    for (auto it = config->aliasIteratorConst(); it; ++it)
      mapOrder.emplace_back(it->fwkKey().view());
  }
  Ptr<Config> config = Cli::configFactory("cli");
  std::vector<std::string> mapOrder;
};

TEST_F(ConfigIteration, AliasesComeInMapOrderWithConstKeysAndTheInterfacesIsConst) {
  // Both values of isConst run, since the flag must reach the members while the keys stay const
  // either way.
  for (bool isConst : {false, true}) {
    SCOPED_TRACE(isConst);
    Ptr<GenericIf> g = Config::_fwkType()->genericIf_(config.ptr(), isConst);
    It it = g->attributeIteratorConst(264);
    std::vector<std::string> keys;
    for (; it.nonNull(); it.inc()) {
      Ptr<GenericIf const> key = it.key();
      EXPECT_TRUE(key->isConst());
      Ptr<GenericIf> obj = it.obj();
      EXPECT_EQ(obj->isConst(), isConst);
      EXPECT_EQ(obj->type(), Config::Alias::_fwkType());
      // SetUp gave each alias its own key as cmdAlias, so equality here shows that key() and obj()
      // speak of the same member.
      EXPECT_EQ(Cli::valueOf<Config::Alias>(*obj).cmdAlias(), Cli::valueOf<String8>(*key));
      keys.emplace_back(Cli::valueOf<String8>(*key).view());
    }
    EXPECT_EQ(keys, mapOrder);
    EXPECT_EQ(it.key(), nullptr);  // at the end
    EXPECT_EQ(it.obj(), nullptr);
  }
}

TEST_F(ConfigIteration, IterationSurvivesRemovalOfTheCurrentMember) {
  Ptr<GenericIf> g = Config::_fwkType()->genericIf_(config.ptr(), false);
  It it = g->attributeIteratorConst(264);
  it.inc();
  it.inc();  // at the third member
  std::string const current(Cli::valueOf<String8>(*it.key()).view());
  // Removes the member through the entity, behind the iterator's back, while the iterator stands
  // on it.
  config->aliasDel(String8(current));
  EXPECT_EQ(Cli::valueOf<String8>(*it.key()), String8(current));  // still its bookmark
  it.inc();
  std::vector<std::string> rest = keysOf(it);
  // Of five aliases the one at position 2 was removed; stepping on from it must give positions 3
  // and 4, with none skipped or repeated.
  EXPECT_EQ(rest, std::vector<std::string>(mapOrder.begin() + 3, mapOrder.end()));
  // The same through the history table: removing the oldest slot while standing on it.
  auto history = Cli::configHistoryFactory("h");
  for (unsigned i = 0; i < 3; ++i)
    history->historyEventTableEnq(Cli::HistoryEventTableEntry(
        i, 0.0, Cli::HistoryEventCommandSource::commandLine, Cli::HistoryEventConfigMedium::none,
        Cli::HistoryEventConfigMedium::none, "", ""));
  Ptr<GenericIf> h = ConfigHistory::_fwkType()->genericIf_(history.ptr(), false);
  It r = h->attributeIteratorConst(261);
  // Slots 0 to 2 are filled and r stands on slot 0, which this takes away. The step after it must
  // land on slot 1.
  history->historyEventTableDeq();
  r.inc();
  std::vector<unsigned> slots;
  for (; r.nonNull(); r.inc())
    slots.push_back(Cli::valueOf<Cli::HistoryEventTableIndex>(*r.key()).value());
  EXPECT_EQ(slots, (std::vector<unsigned>{1, 2}));
}

TEST_F(ConfigIteration, KeyedStartsClonesAndDeletion) {
  Ptr<GenericIf> g = Config::_fwkType()->genericIf_(config.ptr(), false);
  It at = g->attributeIteratorKeyConst(264, val(String8(mapOrder[1])));
  EXPECT_EQ(keysOf(at), std::vector<std::string>(mapOrder.begin() + 1, mapOrder.end()));
  // A well-typed key that is absent gives an iterator already at its end, whereas a null key is an
  // error.
  EXPECT_FALSE(g->attributeIteratorKeyConst(265, val(String8("absent"))).nonNull());
  EXPECT_EQ(subject([&] { g->attributeIteratorKeyConst(265, nullptr); }), "orb_index");
  // A key of another type raises that value's own type error.
  EXPECT_EQ(subject([&] { g->attributeIteratorKeyConst(264, val(7)); }), "I32");

  It a = g->attributeIteratorConst(264);
  // Moves to position 1 before the copy is taken, so the later step takes a to position 2 and must
  // leave copy at 1.
  a.inc();
  It copy = a;  // clones the container iterator: both move on their own
  a.inc();
  EXPECT_EQ(Cli::valueOf<String8>(*copy.key()), String8(mapOrder[1]));
  EXPECT_EQ(Cli::valueOf<String8>(*a.key()), String8(mapOrder[2]));
  { It gone = g->attributeIteratorConst(265); }  // destroyed: the map is untouched
  EXPECT_EQ(config->commentMap().members(), 1u);
  EXPECT_EQ(config->aliasMap().members(), mapOrder.size());

  // Ids without a collection are the base's.
  EXPECT_THROW(g->attributeIteratorConst(259), Orb::UnknownAttrException);
  // An interface can be made over no Config; the error comes only when iteration is asked for, and
  // its subject is the type's name.
  Ptr<GenericIf> none = Config::_fwkType()->genericIf_(nullptr, false);
  EXPECT_EQ(subject([&] { none->attributeIteratorConst(264); }), "Config");
}

TEST(HistoryIteration, StartsAtTheHeadAndKnowsItsOccupiedRange) {
  auto history = Cli::configHistoryFactory("h");
  Ptr<GenericIf> g = ConfigHistory::_fwkType()->genericIf_(history.ptr(), true);
  // An empty queue gives an iterator that is at its end from the start.
  EXPECT_FALSE(g->attributeIteratorConst(261).nonNull());
  for (unsigned i = 0; i < 4; ++i)
    history->historyEventTableEnq(Cli::HistoryEventTableEntry(
        10 + i, 0.0, Cli::HistoryEventCommandSource::snmp, Cli::HistoryEventConfigMedium::url,
        Cli::HistoryEventConfigMedium::running, "tftp", ""));
  // Events 10 to 13 went into slots 0 to 3; dropping the oldest leaves slots 1 to 3, which hold
  // events 11 to 13.
  history->historyEventTableDeq();  // head at 1
  std::vector<unsigned> events;
  for (It it = g->attributeIteratorConst(261); it.nonNull(); it.inc()) {
    EXPECT_TRUE(it.obj()->isConst());
    events.push_back(Cli::valueOf<Cli::HistoryEventTableEntry>(*it.obj()).historyEventIndex());
  }
  EXPECT_EQ(events, (std::vector<unsigned>{11, 12, 13}));
  auto idx = [](int i) { return Cli::wrapValue(Cli::HistoryEventTableIndex(i), false); };
  EXPECT_TRUE(g->attributeIteratorKeyConst(261, idx(2)).nonNull());
  EXPECT_FALSE(g->attributeIteratorKeyConst(261, idx(0)).nonNull());  // left the queue
  // Slot 4 is the first one after the tail and has not been filled yet.
  EXPECT_FALSE(g->attributeIteratorKeyConst(261, idx(4)).nonNull());
  // An index past the last slot, made by an unchecked sum, is no member.
  Ptr<GenericIf> big =
      Cli::wrapValue(Cli::HistoryEventTableIndex(127) + Cli::HistoryEventTableIndex(100), false);
  EXPECT_FALSE(g->attributeIteratorKeyConst(261, big).nonNull());
  // The subject is spelled differently here from the "orb_index" that the Config and alias
  // interfaces report, so the two strings can't be interchanged.
  EXPECT_EQ(subject([&] { g->attributeIteratorKeyConst(261, nullptr); }), "orbIndex");
}

TEST(AliasWrapperIteration, OriginalCmdIsTheWrappersOwnCopy) {
  auto config = Cli::configFactory("cli");
  Config::Alias a("sv");
  a.originalCmdIs(2, "show version");
  // Key 1 is added after key 2, so the ascending result below can't come from insertion order.
  a.originalCmdIs(1, "show");
  config->aliasIs("sv", a);
  Ptr<GenericIf> g = Config::_fwkType()->genericIf_(config.ptr(), false);
  using Op = GenericIf::AttributeOp;
  Ptr<GenericIf> w = g->attributeOp(Op(264, Op::kRead), val(String8("sv")), nullptr);
  // Key 1 exists and is replaced, while key 5 in the next write is new; both go to the value held
  // by w.
  w->attributeOp(Op(3, Op::kWrite), val(1u), val(String8("display")));
  w->attributeOp(Op(3, Op::kWrite), val(5u), val(String8("five")));
  std::vector<std::string> seen;
  for (It it = w->attributeIteratorConst(3); it.nonNull(); it.inc())
    seen.push_back(std::to_string(Cli::valueOf<unsigned>(*it.key())) + "=" +
                   std::string(Cli::valueOf<String8>(*it.obj()).view()));
  // Iterating w shows both writes next to the untouched entry 2.
  EXPECT_EQ(seen, (std::vector<std::string>{"1=display", "2=show version", "5=five"}));
  EXPECT_EQ(config->alias("sv").originalCmd(1), "show");  // the entity is unchanged
  // Key 4 lies between the existing keys 2 and 5, so a keyed start needs an exact match and
  // doesn't move on to the next larger key.
  EXPECT_FALSE(w->attributeIteratorKeyConst(3, val(4u)).nonNull());
  EXPECT_EQ(subject([&] { w->attributeIteratorKeyConst(3, nullptr); }), "orb_index");
}

}  // namespace
