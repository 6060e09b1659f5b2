// The alias and comment collections of Cli::Config: values stored, and what observers
// hear (a change is complete before anyone hears of it; no change, no call).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/entities/Config.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/values/Alias.h"
#include "tests/cli/values/AliasHolds.h"

namespace {

using Alias = Cli::Config::Alias;

// Entries are stored in the order given, so callers can build equal values from differently
// ordered lists.
Alias make(char const* text, std::vector<std::pair<unsigned, char const*>> entries) {
  Alias a{Orb::String8(text)};
  for (auto const& [k, v] : entries) a.originalCmdIs(k, v);
  return a;
}

// The map's documented order, derived apart from its iterator: ascending (bit-reversed
// key hash, key).
std::vector<std::string> mapOrderOf(std::vector<std::string> keys) {
  // The hash decides first and the key only breaks ties, so the result generally differs from
  // alphabetical order.
  std::sort(keys.begin(), keys.end(), [](std::string const& a, std::string const& b) {
    std::uint32_t ha = Orb::hashMapKeyHash(Orb::String8(a.c_str()));
    std::uint32_t hb = Orb::hashMapKeyHash(Orb::String8(b.c_str()));
    return ha != hb ? ha < hb : a < b;
  });
  return keys;
}

// Records each call with what the entity held for the key at that moment.
class Recorder : public Cli::Config::Notifiee {
 public:
  // The defaulted comparison lets a test check a whole sequence of calls at once, including order
  // and count.
  struct Call {
    std::string handler, key, seen;
    bool operator==(Call const&) const = default;
  };
  std::vector<Call> calls;
  std::vector<Orb::AttributeId> exceptions;
  bool throwing = false;

  void onAlias(Orb::String8 key) override {
    // Reads the alias back from the entity instead of trusting the call, so seen shows whether the
    // change was already in place. With entries 1 and 2 it becomes "show
    // version,1=show,2=version"; for a removed key the lookup gives a default alias and seen is
    // empty.
    Alias a = notifier()->alias(key);
    std::string seen = a.cmdAlias().str();
    for (auto it = a.originalCmdIteratorConst(); it; ++it)
      seen += "," + std::to_string(it->fwkKey()) + "=" + it->fwkValue().str();
    calls.push_back({"alias", key.str(), seen});
    // Thrown after the call is recorded, so a failing observer still leaves evidence that it was
    // called.
    if (throwing) throw std::runtime_error("observer failed");
  }
  void onComment(Orb::String8 key) override {
    calls.push_back({"comment", key.str(), notifier()->comment(key).str()});
    if (throwing) throw std::runtime_error("observer failed");
  }
  void onNotificationException(Orb::AttributeId id) override { exceptions.push_back(id); }
};

// Two recorders watch one config, so tests can tell whether a change reaches both observers and
// whether a failure in one affects the other.
class ConfigCollectionTest : public ::testing::Test {
 protected:
  ConfigCollectionTest() {
    // The list holds copies of the two pointers, but they refer to the same recorders, so the
    // settings reach the fixture's members.
    for (auto& r : {first, second}) {
      r->isRegisteredNotifieeIs(true);
      r->notifierIs(config);
    }
  }
  ~ConfigCollectionTest() override {
    // Detached explicitly while config and both recorders still exist; the members are destroyed
    // only after this body, in reverse order of declaration.
    first->notifierIs(nullptr);
    second->notifierIs(nullptr);
  }
  // Drops recorded calls only; the exception list and the throwing switch stay as they are.
  void clear() {
    first->calls.clear();
    second->calls.clear();
  }

  Orb::Ptr<Cli::Config> config = Orb::make<Cli::Config>("cli");
  Orb::Ptr<Recorder> first = Orb::make<Recorder>();
  Orb::Ptr<Recorder> second = Orb::make<Recorder>();
};

using Calls = std::vector<Recorder::Call>;

TEST_F(ConfigCollectionTest, AliasIsNotifiesOnlyChangesAfterStoringThem) {
  Alias v = make("show version", {{1, "show"}, {2, "version"}});
  config->aliasIs("sv", v);
  Calls const once = {{"alias", "sv", "show version,1=show,2=version"}};
  EXPECT_EQ(first->calls, once);
  EXPECT_EQ(second->calls, once);
  EXPECT_EQ(config->alias("sv"), v);

  clear();
  // The entries are listed in reverse, so this passes only if values are compared by key and
  // content, not by insertion order.
  config->aliasIs("sv", make("show version", {{2, "version"}, {1, "show"}}));  // equal value
  EXPECT_TRUE(first->calls.empty());

  // An update in place: one call, the counter and count of the map do not move.
  std::uint32_t changes = config->aliasMap().changeCount();
  // v is still the caller's own value with entries 1 and 2; adding a third makes it differ from
  // the stored one.
  v.originalCmdIs(3, "brief");
  config->aliasIs("sv", v);
  EXPECT_EQ(first->calls, (Calls{{"alias", "sv", "show version,1=show,2=version,3=brief"}}));
  EXPECT_EQ(config->aliasMap().changeCount(), changes);
  EXPECT_EQ(config->aliasMap().members(), 1u);

  // The stored value is a copy: changing the caller's value changes nothing stored.
  v.originalCmdIs(1, "other");
  EXPECT_EQ(config->alias("sv").originalCmd(1), "show");
  Alias got = config->alias("sv");
  got.originalCmdDelAll();
  // Three entries remain stored (1, 2 and 3) although got, a separate copy, was emptied.
  EXPECT_EQ(config->alias("sv").originalCmdMap().members(), 3u);
}

// An update of a stored alias with the same keys: whatever a caller holds of the old value
// (a copy, an entry node, an iterator on one) keeps the old texts, the map holds the new
// ones, and the observers hear exactly one change with the new value, in order. Held by
// the map alone, the entry nodes are kept and take the new texts.
TEST_F(ConfigCollectionTest, AnUpdatedAliasLeavesWhatCallersHoldAsItWas) {
  for (AliasHold::Held held : AliasHold::kAll) {
    SCOPED_TRACE(static_cast<int>(held));
    Alias const old = make("show interfaces counters", {{1, "show interfaces"}, {2, "counters"}});
    config->aliasIs("sic", old);
    auto stored = [&] { return &config->aliasMap()["sic"]->fwkValue(); };
    AliasHold const hold(held, *stored(), [&] { return config->alias("sic"); });
    clear();

    Alias const update = make("show interfaces errors", {{1, "show interface"}, {2, "errors"}});
    config->aliasIs("sic", update);
    Calls const once = {{"alias", "sic", "show interfaces errors,1=show interface,2=errors"}};
    EXPECT_EQ(first->calls, once);
    EXPECT_EQ(second->calls, once);
    EXPECT_EQ(*stored(), update);
    EXPECT_EQ(stored()->originalCmdMap().auditErrors(), 0u);
    hold.expectKept(*stored(), old, "show interfaces");
    clear();
    config->aliasIs("sic", update);  // equal: nobody hears
    EXPECT_TRUE(first->calls.empty());
    config->aliasDel("sic");
    clear();
  }
}

// A value given up with std::move: the member takes its nodes, with the same rules as a
// copied value (compare first, one call per change, counters only on insertion).
TEST_F(ConfigCollectionTest, AliasIsWithAMovedValueFollowsTheSameRules) {
  Alias v = make("show version", {{1, "show"}, {2, "version"}});
  config->aliasIs("sv", std::move(v));
  EXPECT_EQ(first->calls, (Calls{{"alias", "sv", "show version,1=show,2=version"}}));
  EXPECT_EQ(config->aliasMap().auditErrors(), 0u);

  clear();
  Alias same = make("show version", {{2, "version"}, {1, "show"}});
  config->aliasIs("sv", std::move(same));
  EXPECT_TRUE(first->calls.empty());
  // Reading same after std::move is deliberate: an equal value is detected by the comparison
  // before any nodes are taken, so the caller keeps it in full.
  EXPECT_EQ(same, make("show version", {{1, "show"}, {2, "version"}}));  // untouched

  std::uint32_t changes = config->aliasMap().changeCount();
  Alias other = make("show", {{3, "brief"}});
  config->aliasIs("sv", std::move(other));
  // The new value replaces the old one as a whole: entries 1 and 2 are gone, not merged with entry
  // 3.
  EXPECT_EQ(first->calls, (Calls{{"alias", "sv", "show,3=brief"}}));
  EXPECT_EQ(config->aliasMap().changeCount(), changes);
  // Audits the inner map as well, since its nodes came from another map.
  EXPECT_EQ(config->alias("sv").originalCmdMap().auditErrors(), 0u);
  // Whatever the moved-from value holds now is the caller's: changing it changes nothing
  // stored.
  other.originalCmdIs(3, "changed");
  // Key 3 is also in the stored alias and key 4 is not, so both an overwrite and an insertion are
  // tried against shared nodes.
  other.originalCmdIs(4, "added");
  EXPECT_EQ(config->alias("sv"), make("show", {{3, "brief"}}));
}

TEST_F(ConfigCollectionTest, AbsentKeysGiveDefaultsAndNotifyNobody) {
  EXPECT_EQ(config->alias("none"), Alias());
  EXPECT_EQ(config->comment("none"), "");
  EXPECT_EQ(config->aliasDel("none"), Alias());
  EXPECT_EQ(config->commentDel("none"), "");
  // A default-constructed iterator stands on no member, which makes removal through it the same as
  // removing an absent key.
  Cli::Config::AliasIterator end;
  EXPECT_EQ(config->aliasDel(end), Alias());
  config->aliasDelAll();
  config->commentDelAll();
  EXPECT_TRUE(first->calls.empty());
  EXPECT_TRUE(second->calls.empty());
}

TEST_F(ConfigCollectionTest, RemovalNotifiesAfterTheEntryIsGone) {
  config->aliasIs("a", make("A", {{1, "x"}}));
  config->commentIs("c", "text");
  // Forgets the two insertion calls, leaving only the removals to compare.
  clear();
  EXPECT_EQ(config->aliasDel("a"), make("A", {{1, "x"}}));
  EXPECT_EQ(config->commentDel("c"), "text");
  // The empty third field is what a lookup gave during the call: had the entry still been there,
  // it would read "A,1=x" and "text".
  EXPECT_EQ(first->calls, (Calls{{"alias", "a", ""}, {"comment", "c", ""}}));
  EXPECT_EQ(config->aliasMap().members(), 0u);
  EXPECT_EQ(config->commentMap().members(), 0u);
}

// The removed value is handed over when nothing else holds the member, and copied when
// something does (an iterator, or a pointer an observer kept): both see the whole value.
TEST_F(ConfigCollectionTest, RemovedValueIsWholeWhereverTheMemberIsStillHeld) {
  Alias const a = make("A", {{1, "x"}, {2, "y"}});
  config->aliasIs("a", a);
  config->aliasIs("b", a);
  // Only the member of "b" is held from outside, so removing "a" covers the unshared case and
  // removing "b" the shared one.
  Orb::Ptr<Cli::Config::OrbAlias> kept = config->aliasMap()["b"];
  EXPECT_EQ(config->aliasDel("a"), a);
  EXPECT_EQ(config->aliasDel("b"), a);
  EXPECT_EQ(kept->fwkValue(), a);

  config->aliasIs("c", a);
  // "a" and "b" are already gone, so the iterator stands on "c", the only member, and holds it
  // through the removal.
  Cli::Config::AliasIterator it = config->aliasIterator();
  EXPECT_EQ(config->aliasDel(it), a);
  EXPECT_EQ(it->fwkValue(), a);
  EXPECT_EQ(config->aliasMap().members(), 0u);
}

TEST_F(ConfigCollectionTest, DelAllNotifiesOncePerKey) {
  for (char const* k : {"one", "two", "three"}) {
    config->aliasIs(k, make(k, {}));
    config->commentIs(k, k);
  }
  // Computed without the map's iterator, so a wrong iteration order cannot hide by appearing on
  // both sides of the comparison.
  std::vector<std::string> const mapOrder = mapOrderOf({"one", "two", "three"});
  clear();
  config->aliasDelAll();
  config->commentDelAll();
  Calls expect;
  // Each seen value is empty because a key is already absent when its own call arrives.
  for (auto const& k : mapOrder) expect.push_back({"alias", k, ""});
  for (auto const& k : mapOrder) expect.push_back({"comment", k, ""});  // same keys, same order
  EXPECT_EQ(first->calls, expect);
  EXPECT_EQ(second->calls, expect);
  EXPECT_FALSE(config->aliasIteratorConst());
  EXPECT_FALSE(config->commentIteratorConst());
}

TEST_F(ConfigCollectionTest, DelByIteratorLeavesItOnTheRemovedMember) {
  for (char const* k : {"a", "b", "c", "d"}) config->aliasIs(k, make(k, {}));
  std::vector<std::string> const order = mapOrderOf({"a", "b", "c", "d"});
  clear();
  // Starts at the second of four members, so there is a following member to advance to after the
  // removal.
  Cli::Config::AliasIterator it = config->aliasIterator(Orb::String8(order[1]));
  EXPECT_EQ(config->aliasDel(it).cmdAlias(), order[1]);
  EXPECT_EQ(it->fwkKey(), order[1].c_str());
  EXPECT_EQ(config->aliasDel(it), Alias());  // already removed: nothing, nobody told
  ++it;
  // Advancing from the removed member reaches its former successor, order[2], without skipping or
  // restarting.
  EXPECT_EQ(it->fwkKey(), order[2].c_str());
  EXPECT_EQ(first->calls, (Calls{{"alias", order[1], ""}}));
}

TEST_F(ConfigCollectionTest, CommentIsComparesByContent) {
  config->commentIs("motd", "a comment longer than fifteen bytes");
  // The same text arrives in a separate buffer and as another argument type, so comparing
  // addresses would wrongly count it as a change.
  config->commentIs("motd", std::string("a comment longer than fifteen bytes"));
  EXPECT_EQ(first->calls, (Calls{{"comment", "motd", "a comment longer than fifteen bytes"}}));
  config->commentIs("motd", "new");
  // Three assignments give two calls: the first and "new" changed the comment, the repeat did not.
  EXPECT_EQ(first->calls.size(), 2u);
  EXPECT_EQ(config->comment("motd"), "new");
}

TEST_F(ConfigCollectionTest, NotifyDoesNotConsultTheCollection) {
  // "ghost" was never stored, yet both observers are called; their own lookups find nothing, hence
  // the empty values expected below.
  config->aliasNotify("ghost");
  config->commentNotify("ghost");
  Calls const expect = {{"alias", "ghost", ""}, {"comment", "ghost", ""}};
  EXPECT_EQ(first->calls, expect);
  EXPECT_EQ(second->calls, expect);
}

TEST_F(ConfigCollectionTest, TheEmptyKeyIsAKeyLikeAnyOther) {
  config->aliasIs("", make("blank", {}));
  config->commentIs("", "blank");
  EXPECT_EQ(config->alias("").cmdAlias(), "blank");
  EXPECT_EQ(config->comment(""), "blank");
  EXPECT_EQ(config->aliasDel("").cmdAlias(), "blank");
  EXPECT_EQ(config->commentDel(""), "blank");
  // The key is empty in all four calls, so the last field tells them apart: "blank" after an
  // insertion, empty after a removal.
  EXPECT_EQ(first->calls, (Calls{{"alias", "", "blank"},
                                 {"comment", "", "blank"},
                                 {"alias", "", ""},
                                 {"comment", "", ""}}));
}

TEST_F(ConfigCollectionTest, AThrowingObserverHearsItsAttributeIdAndOthersStillHear) {
  // Only the first recorder fails; the second shows that delivery goes on past the exception.
  first->throwing = true;
  config->aliasIs("a", make("A", {}));
  config->commentIs("c", "C");
  // One id per failed call, in call order: 264 for the alias, then 265 for the comment.
  EXPECT_EQ(first->exceptions, (std::vector<Orb::AttributeId>{264, 265}));
  EXPECT_EQ(second->calls.size(), 2u);
  EXPECT_EQ(config->alias("a").cmdAlias(), "A");  // the change stays made
  EXPECT_EQ(config->comment("c"), "C");
}

TEST_F(ConfigCollectionTest, ManyAliases) {
  // Runs from 1 to 1999, enough insertions to exercise the map well beyond the handful of keys
  // used elsewhere.
  for (int i = 1; i < 2000; ++i) {
    std::string k = "alias" + std::to_string(i);
    Alias v{Orb::String8(k)};
    for (unsigned n = 1; n <= 3; ++n)
      v.originalCmdIs(n, "cmd" + std::to_string(n) + "-" + std::to_string(i));
    config->aliasIs(k, v);
  }
  EXPECT_EQ(config->aliasMap().members(), 1999u);
  EXPECT_EQ(config->aliasMap().auditErrors(), 0u);
  // Alias 1234 was given entry 3 as "cmd3-1234", so this checks that values stay with their keys
  // in a large map.
  EXPECT_EQ(config->alias("alias1234").originalCmd(3), "cmd3-1234");
  std::size_t seen = 0;
  // Counts by walking, independently of members(), so a member that is counted but cannot be
  // reached by iteration would show up.
  for (auto it = config->aliasIteratorConst(); it; ++it) ++seen;
  EXPECT_EQ(seen, 1999u);
}

}  // namespace
