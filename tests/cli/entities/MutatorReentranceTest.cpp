// Every mutator of the six entities against handlers that do what a handler may: drop the
// entity's last reference, make another change (remove another entry), and call the same
// mutator again. Each ends without a sanitizer report and with the documented state.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/CHelpers.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/entities/ConfigHistoryTrapStatus.h"
#include "cli/entities/Status.h"
#include "cli/notify/AaaCliConfigNotifiee.h"
#include "cli/notify/CHelpersNotifiee.h"
#include "cli/notify/ConfigHistoryNotifiee.h"
#include "cli/notify/ConfigHistoryTrapStatusNotifiee.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/notify/StatusNotifiee.h"
#include "cli/values/Alias.h"
#include "cli/values/HistoryEventTableMetadata.h"

namespace {

using Cli::HistoryEventTableEntry;
using Cli::HistoryEventTableIndex;

// Counts every handler call; the first call runs `action` once.
template <class X>
class ProbeBase : public X::Notifiee {
 public:
  // Runs inside the first handler call only. A test sets it after attaching and before calling the
  // mutator.
  std::function<void()> action;
  // Includes calls caused by the action itself, so a nested change that notifies adds to the
  // total.
  int calls = 0;

  void hit() {
    ++calls;
    // The member is emptied before the function runs, so handlers reached from inside the action
    // find nothing to run and the nesting stops at one level. The moved-out function lives until
    // its call returns.
    if (action) std::exchange(action, nullptr)();
  }
  // These two handlers belong to every entity tested here, so they sit in the shared base and
  // serve the rows from flagCases().
  void onIsNondestructing() override { hit(); }
  void onZeroReferences() override { hit(); }
};

// Used as it stands for CHelpers, which is tested for the framework flags alone. An entity with
// handlers of its own needs a specialisation, or their calls would go uncounted.
template <class X>
struct Probe : ProbeBase<X> {};

template <>
struct Probe<Cli::Config> : ProbeBase<Cli::Config> {
  void onPrompt() override { hit(); }
  void onTerminalLengthOverride() override { hit(); }
  void onTerminalWidthOverride() override { hit(); }
  // The key is ignored; a call counts once whichever entry it is about.
  void onAlias(Orb::String8) override { hit(); }
  void onComment(Orb::String8) override { hit(); }
  void onValidateOutput() override { hit(); }
};
template <>
struct Probe<Cli::ConfigHistory> : ProbeBase<Cli::ConfigHistory> {
  void onHistoryEventCount() override { hit(); }
  void onRunningConfigLastChanged() override { hit(); }
  void onHistoryEventTableMetadata() override { hit(); }
  // Called once for each slot changed, so clearing three entries counts three.
  void onHistoryEventTable(HistoryEventTableIndex) override { hit(); }
};
template <>
struct Probe<Cli::Status> : ProbeBase<Cli::Status> {
  void onStartupConfigLastWriteTime() override { hit(); }
};
template <>
struct Probe<Cli::ConfigHistoryTrapStatus> : ProbeBase<Cli::ConfigHistoryTrapStatus> {
  void onLastTrapSentTime() override { hit(); }
};
template <>
struct Probe<Cli::AaaCliConfig> : ProbeBase<Cli::AaaCliConfig> {
  void onAaaProvider() override { hit(); }
};

template <class X>
Orb::Ptr<Probe<X>> attach(X* x, bool weak) {
  auto p = Orb::make<Probe<X>>();
  p->isRegisteredNotifieeIs(true);
  // The temporary pointer wraps the raw address, which lets callers attach to an entity they hold
  // no Ptr to themselves.
  p->notifierIs(Orb::Ptr<Orb::PtrInterface const>(x));
  // Turning weak comes after attaching and gives up the observer's count on the entity, so the
  // probe no longer keeps it alive.
  if (weak) p->isWeakReferenceIs(true);
  return p;
}

template <class X>
struct Case {
  std::string name;
  std::function<void(X&)> prepare;  // after the three entries every case starts with
  // Runs a second time, nested in its own first dispatch, for the re-entry scenario, so it must
  // not depend on being called once.
  std::function<void(X&)> mutate;
  int calls;                      // dispatches of one plain call
  // May itself notify or find nothing to change; the count given to afterOther tells which.
  std::function<void(X&)> other;  // another change, made from the first handler
  // The number passed in is the probe's total, from the outer call and the nested one together.
  std::function<void(X const&, int calls)> afterOther;
  std::function<void(X const&, int calls)> afterReentry;  // the same mutator from a handler
};

// Puts each case through three scenarios, each on a new entity from make, so no scenario sees what
// another left behind.
template <class X>
void runCases(std::function<Orb::Ptr<X>()> make, std::vector<Case<X>> const& cases) {
  for (Case<X> const& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("a handler drops the last reference");
      Orb::Ptr<X> x = make();
      if (c.prepare) c.prepare(*x);
      // Needed because x is released before the mutator runs. The pointer must not be used after
      // the mutator returns, since the entity is gone by then.
      X* raw = x.ptr();
      // Attached before the watcher, so the last count is dropped in the first handler while the
      // watcher still has to be told.
      auto owner = attach(raw, false);  // strong: holds a count on the entity
      auto watcher = attach(raw, true);
      x = nullptr;  // the owner's count is the entity's only one now
      // Detaching here releases the only count while the mutator is still running. The entity
      // therefore has to stay alive until the mutator has finished with its members and observers.
      owner->action = [&] { owner->notifierIs(nullptr); };
      c.mutate(*raw);
      // The owner hears just the first change, even for a mutator that makes three, because it
      // detached itself during that call.
      EXPECT_EQ(owner->calls, 1);
      EXPECT_EQ(watcher->calls, c.calls);       // still told of every change made
      EXPECT_EQ(watcher->notifier(), nullptr);  // the entity died once the mutator was done
    }
    {
      SCOPED_TRACE("a handler makes another change");
      Orb::Ptr<X> x = make();
      if (c.prepare) c.prepare(*x);
      // The probe is weak, but x holds the entity throughout, so this scenario is about nested
      // changes and not about lifetime.
      auto probe = attach(x.ptr(), true);
      // Runs while the outer mutator is in the middle of notifying, so that mutator must cope with
      // a state that is no longer the one it stored.
      probe->action = [&] { c.other(*x); };
      c.mutate(*x);
      c.afterOther(*x, probe->calls);
      if (x->isNondestructing()) x->isNondestructingIs(false);  // so that it can die
    }
    {
      SCOPED_TRACE("a handler calls the same mutator");
      Orb::Ptr<X> x = make();
      if (c.prepare) c.prepare(*x);
      auto probe = attach(x.ptr(), true);
      // The nested call happens inside the first dispatch. hit() has already emptied the action,
      // so there is no third call.
      probe->action = [&] { c.mutate(*x); };
      c.mutate(*x);
      c.afterReentry(*x, probe->calls);
      if (x->isNondestructing()) x->isNondestructingIs(false);
    }
  }
}

// The framework flags every entity has: each entity's table starts with these.
template <class X>
std::vector<Case<X>> flagCases() {
  // The first row sets the flag in prepare, so that clearing it is a real change, and the handler
  // then sets it again. The second row needs no preparation because its setter notifies on each
  // call.
  return {
      {"isNondestructingIs", [](X& x) { x.isNondestructingIs(true); },
       [](X& x) { x.isNondestructingIs(false); }, 1, [](X& x) { x.isNondestructingIs(true); },
       [](X const& x, int calls) {
         EXPECT_TRUE(x.isNondestructing());  // the later change stands
         EXPECT_EQ(calls, 2);
       },
       [](X const& x, int calls) {
         EXPECT_FALSE(x.isNondestructing());
         EXPECT_EQ(calls, 1);  // the second call changed nothing
       }},
      {"zeroReferencesIs", nullptr, [](X& x) { x.zeroReferencesIs(true); }, 1,
       [](X& x) { x.isNondestructingIs(true); },
       [](X const& x, int calls) {
         EXPECT_TRUE(x.isNondestructing());
         // One call for zeroReferences and one for the flag the handler set.
         EXPECT_EQ(calls, 2);
       },
       [](X const&, int calls) { EXPECT_EQ(calls, 2); }},  // every call notifies
  };
}

// A setting: `set` stores value a or b; re-setting the same value notifies nobody.
template <class X, class V>
Case<X> settingCase(const char* name, void (X::*set)(V), std::remove_cvref_t<V> a,
                    std::remove_cvref_t<V> b, auto get) {
  // The value a must differ from what a new entity holds, or the plain call would notify nobody
  // and the expected count of 1 would fail; b must differ from a likewise. That is why
  // validateOutput, false on a new entity, uses true first.
  return {name,
          nullptr,
          [=](X& x) { (x.*set)(a); },
          1,
          [=](X& x) { (x.*set)(b); },
          [=](X const& x, int calls) {
            // The nested value stands: the outer setter stores before it notifies and must not
            // write a again afterwards.
            EXPECT_EQ(get(x), b);
            EXPECT_EQ(calls, 2);
          },
          [=](X const& x, int calls) {
            // The nested call already finds a stored, so it is silent and the total stays at 1.
            EXPECT_EQ(get(x), a);
            EXPECT_EQ(calls, 1);
          }};
}

using Cli::Config;

std::vector<std::string> keys(Config::AliasMap const& m) {
  std::vector<std::string> k;
  for (auto it = m.iteratorConst(); it; ++it) k.push_back(it->fwkKey().str());
  // Sorted so that the expected lists need not know the map's own order.
  std::sort(k.begin(), k.end());
  return k;
}
std::vector<std::string> keys(Config::CommentMap const& m) {
  std::vector<std::string> k;
  for (auto it = m.iteratorConst(); it; ++it) k.push_back(it->fwkKey().str());
  std::sort(k.begin(), k.end());
  return k;
}
using Keys = std::vector<std::string>;

Orb::Ptr<Config> threeEntryConfig() {
  // No probe is attached yet, so filling the two collections adds nothing to the counts.
  auto c = Cli::configFactory("cli");
  for (const char* k : {"a", "b", "c"}) {
    c->aliasIs(k, Config::Alias(k));
    c->commentIs(k, k);
  }
  return c;
}

TEST(MutatorReentrance, Config) {
  std::vector<Case<Config>> cases = flagCases<Config>();
  cases.push_back(settingCase("promptIs", &Config::promptIs, Orb::String8("p1"), Orb::String8("p2"),
                              [](Config const& c) { return c.prompt(); }));
  cases.push_back(settingCase("terminalLengthOverrideIs", &Config::terminalLengthOverrideIs, 24, 40,
                              [](Config const& c) { return c.terminalLengthOverride(); }));
  cases.push_back(settingCase("terminalWidthOverrideIs", &Config::terminalWidthOverrideIs, 80, 132,
                              [](Config const& c) { return c.terminalWidthOverride(); }));
  cases.push_back(settingCase("validateOutputIs", &Config::validateOutputIs, true, false,
                              [](Config const& c) { return c.validateOutput(); }));
  // The keyed collections: the other change removes another entry.
  auto keyed = [&](const char* what, auto map, auto set, auto del, auto delIt, auto delAll,
                   auto notify) {
    std::string n = what;
    // The rows that name a key use d, a or x, so for them c is a different entry from the one
    // being changed.
    auto removeC = [=](Config& c) { del(c, "c"); };
    cases.push_back({n + "Is", nullptr, [=](Config& c) { set(c, "d"); }, 1, removeC,
                     [=](Config const& c, int calls) {
                       // d is added to a, b and c, and the handler takes c away: one call for each
                       // of the two changes.
                       EXPECT_EQ(keys(map(c)), (Keys{"a", "b", "d"}));
                       EXPECT_EQ(calls, 2);
                     },
                     [=](Config const& c, int calls) {
                       EXPECT_EQ(keys(map(c)), (Keys{"a", "b", "c", "d"}));
                       EXPECT_EQ(calls, 1);  // the same value again changes nothing
                     }});
    cases.push_back({n + "Del(key)", nullptr, [=](Config& c) { del(c, "a"); }, 1, removeC,
                     [=](Config const& c, int calls) {
                       // The outer call removes a and the handler removes c, which leaves b.
                       EXPECT_EQ(keys(map(c)), (Keys{"b"}));
                       EXPECT_EQ(calls, 2);
                     },
                     [=](Config const& c, int calls) {
                       EXPECT_EQ(keys(map(c)), (Keys{"b", "c"}));
                       EXPECT_EQ(calls, 1);  // nothing left to remove the second time
                     }});
    // Its other change removes the member first in map order by then: another entry.
    cases.push_back({n + "Del(iterator)", nullptr, delIt, 1, delIt,
                     [=](Config const& c, int calls) {
                       // Three entries less two removals. Which one remains depends on the map's
                       // order, so only the number is checked.
                       EXPECT_EQ(map(c).members(), 1u);
                       EXPECT_EQ(calls, 2);
                     },
                     [=](Config const& c, int calls) {
                       // The second call removes the member then first in map order.
                       EXPECT_EQ(map(c).members(), 1u);
                       EXPECT_EQ(calls, 2);
                     }});
    // The total is 3 whatever the map order is. If the sweep happens to take c first, the
    // handler's removal finds nothing and adds no call.
    cases.push_back({n + "DelAll", nullptr, delAll, 3, removeC,
                     [=](Config const& c, int calls) {
                       EXPECT_EQ(map(c).members(), 0u);
                       EXPECT_EQ(calls, 3);  // each key once: c by the handler's removal
                     },
                     [=](Config const& c, int calls) {
                       EXPECT_EQ(map(c).members(), 0u);
                       EXPECT_EQ(calls, 3);  // the inner call removed the rest
                     }});
    // There is no entry x: the call only tells observers about a key and must leave the collection
    // alone. With nothing to compare, a nested call notifies again, which gives 2.
    cases.push_back({n + "Notify", nullptr, [=](Config& c) { notify(c, "x"); }, 1, removeC,
                     [=](Config const& c, int calls) {
                       EXPECT_EQ(keys(map(c)), (Keys{"a", "b"}));
                       EXPECT_EQ(calls, 2);
                     },
                     [=](Config const& c, int calls) {
                       EXPECT_EQ(keys(map(c)), (Keys{"a", "b", "c"}));
                       EXPECT_EQ(calls, 2);
                     }});
  };
  // The alias value is built from its key, so setting the same key twice stores an equal value.
  // The re-entry check of the setter row relies on that.
  keyed(
      "alias", [](Config const& c) -> Config::AliasMap const& { return c.aliasMap(); },
      [](Config& c, const char* k) { c.aliasIs(k, Config::Alias(k)); },
      [](Config& c, const char* k) { c.aliasDel(k); },
      [](Config& c) {
        auto it = c.aliasIterator();
        c.aliasDel(it);
      },
      [](Config& c) { c.aliasDelAll(); }, [](Config& c, const char* k) { c.aliasNotify(k); });
  keyed(
      "comment", [](Config const& c) -> Config::CommentMap const& { return c.commentMap(); },
      [](Config& c, const char* k) { c.commentIs(k, k); },
      [](Config& c, const char* k) { c.commentDel(k); },
      [](Config& c) {
        auto it = c.commentIterator();
        c.commentDel(it);
      },
      [](Config& c) { c.commentDelAll(); }, [](Config& c, const char* k) { c.commentNotify(k); });
  // Every scenario of every row starts from a new three-entry entity, so the rows can assume a, b
  // and c are present.
  runCases<Config>(threeEntryConfig, cases);
}

using Cli::ConfigHistory;

// Equal n gives equal entries, which the nested historyEventTableIs call needs in order to count
// as no change.
HistoryEventTableEntry ev(std::uint32_t n) {
  return HistoryEventTableEntry(n, 1000.0 + n, Cli::HistoryEventCommandSource::commandLine,
                                Cli::HistoryEventConfigMedium::commandSource,
                                Cli::HistoryEventConfigMedium::running, "", "scheme");
}

// The slots' event numbers, oldest first.
std::vector<std::uint32_t> events(ConfigHistory const& h) {
  std::vector<std::uint32_t> v;
  // Starts at the head and follows the ring, so the list shows both the order and the length of
  // the run.
  for (auto it = h.historyEventTableIteratorConst(); !it.done(); ++it)
    v.push_back(it->historyEventIndex());
  return v;
}
using Events = std::vector<std::uint32_t>;

Orb::Ptr<ConfigHistory> threeEntryHistory() {
  auto h = Cli::configHistoryFactory("history");
  // On a new entity these land in slots 0, 1 and 2 with head 0. The slot numbers in the rows below
  // depend on it.
  for (std::uint32_t k = 1; k <= 3; ++k) h->historyEventTableEnq(ev(k));
  return h;
}

TEST(MutatorReentrance, ConfigHistory) {
  using H = ConfigHistory;
  using M = H::HistoryEventTableMetadata;
  std::vector<Case<H>> cases = flagCases<H>();
  cases.push_back(settingCase("historyEventCountIs", &H::historyEventCountIs, 5u, 6u,
                              [](H const& h) { return h.historyEventCount(); }));
  cases.push_back(settingCase("runningConfigLastChangedIs", &H::runningConfigLastChangedIs, 1.5,
                              2.5, [](H const& h) { return h.runningConfigLastChanged(); }));
  // Slot 2 holds the newest entry in the starting table, so removing it shortens the run instead
  // of leaving a blank.
  auto removeNewest = [](H& h) { h.historyEventTableDel(HistoryEventTableIndex(2)); };
  cases.push_back({"historyEventTableMetadataIs", nullptr,
                   [](H& h) { h.historyEventTableMetadataIs(M(0, 2)); }, 1, removeNewest,
                   [](H const& h, int calls) {
                     EXPECT_EQ(events(h), (Events{1, 2}));
                     EXPECT_EQ(calls, 1);  // slot 2 was already outside the run
                   },
                   [](H const& h, int calls) {
                     EXPECT_EQ(events(h), (Events{1, 2}));
                     EXPECT_EQ(calls, 2);  // every call notifies
                   }});
  // The handler dequeues here instead of removing slot 2: after the append that slot is in the
  // middle and would only be blanked.
  cases.push_back({"historyEventTableEnq", nullptr, [](H& h) { h.historyEventTableEnq(ev(4)); }, 1,
                   [](H& h) { h.historyEventTableDeq(); },
                   [](H const& h, int calls) {
                     EXPECT_EQ(events(h), (Events{2, 3, 4}));
                     EXPECT_EQ(calls, 2);
                   },
                   [](H const& h, int calls) {
                     // An append does not compare with what is there, so the nested call adds a
                     // second 4.
                     EXPECT_EQ(events(h), (Events{1, 2, 3, 4, 4}));
                     EXPECT_EQ(calls, 2);
                   }});
  cases.push_back({"historyEventTableDeq", nullptr, [](H& h) { h.historyEventTableDeq(); }, 1,
                   removeNewest,
                   [](H const& h, int calls) {
                     // The outer call takes 1 from slot 0 and the handler takes 3 from slot 2,
                     // which leaves 2.
                     EXPECT_EQ(events(h), (Events{2}));
                     EXPECT_EQ(calls, 2);
                   },
                   [](H const& h, int calls) {
                     // The nested dequeue sees the head already advanced and takes 2, not 1 a
                     // second time.
                     EXPECT_EQ(events(h), (Events{3}));
                     EXPECT_EQ(calls, 2);
                   }});
  cases.push_back({"historyEventTableIs", nullptr,
                   [](H& h) { h.historyEventTableIs(HistoryEventTableIndex(1), ev(9)); }, 1,
                   removeNewest,
                   [](H const& h, int calls) {
                     // Slot 1 holds 9 before the handler runs, and the handler then removes 3 from
                     // slot 2.
                     EXPECT_EQ(events(h), (Events{1, 9}));
                     EXPECT_EQ(calls, 2);
                   },
                   [](H const& h, int calls) {
                     // Slot 1 is below the member count of 3, so the nested call with an equal
                     // entry is skipped without a notification.
                     EXPECT_EQ(events(h), (Events{1, 9, 3}));
                     EXPECT_EQ(calls, 1);  // an equal entry again changes nothing
                   }});
  cases.push_back({"historyEventTableDel(index)", nullptr,
                   [](H& h) { h.historyEventTableDel(HistoryEventTableIndex(0)); }, 1, removeNewest,
                   [](H const& h, int calls) {
                     // Entry 1 goes with the outer call and entry 3 with the handler's, one
                     // notification for each.
                     EXPECT_EQ(events(h), (Events{2}));
                     EXPECT_EQ(calls, 2);
                   },
                   [](H const& h, int calls) {
                     EXPECT_EQ(events(h), (Events{2, 3}));
                     EXPECT_EQ(calls, 1);  // slot 0 is free the second time
                   }});
  cases.push_back({"historyEventTableDel(iterator)", nullptr,
                   [](H& h) {
                     // A fresh iterator starts at the oldest entry at that moment. Unlike removal
                     // by a fixed index, a nested call therefore finds another entry to remove.
                     auto it = h.historyEventTableIterator();
                     h.historyEventTableDel(it);
                   },
                   1, removeNewest,
                   [](H const& h, int calls) {
                     EXPECT_EQ(events(h), (Events{2}));
                     EXPECT_EQ(calls, 2);
                   },
                   [](H const& h, int calls) {
                     // The outer call removes 1 and the nested one 2, so both notify.
                     EXPECT_EQ(events(h), (Events{3}));
                     EXPECT_EQ(calls, 2);
                   }});
  cases.push_back({"historyEventTableDelAll", nullptr, [](H& h) { h.historyEventTableDelAll(); }, 3,
                   removeNewest,
                   [](H const& h, int calls) {
                     EXPECT_EQ(h.historyEventTable().members(), 0u);
                     // The outer sweep takes slot 0, the handler takes slot 2, and the sweep goes
                     // on to slot 1. No slot is told twice.
                     EXPECT_EQ(calls, 3);
                   },
                   [](H const& h, int calls) {
                     EXPECT_EQ(h.historyEventTable().members(), 0u);
                     // One call from the outer sweep and two from the nested one, after which the
                     // outer sweep finds the table empty and must stop.
                     EXPECT_EQ(calls, 3);
                   }});
  cases.push_back({"historyEventTableNotify", nullptr,
                   [](H& h) { h.historyEventTableNotify(HistoryEventTableIndex(1)); }, 1,
                   removeNewest,
                   [](H const& h, int calls) {
                     // Notifying changes no entry; the missing 3 is the handler's removal, which
                     // adds the second call.
                     EXPECT_EQ(events(h), (Events{1, 2}));
                     EXPECT_EQ(calls, 2);
                   },
                   [](H const& h, int calls) {
                     // All three entries survive, and the nested notification is sent although
                     // nothing changed in between.
                     EXPECT_EQ(events(h), (Events{1, 2, 3}));
                     EXPECT_EQ(calls, 2);
                   }});
  runCases<H>(threeEntryHistory, cases);
}

TEST(MutatorReentrance, SmallEntities) {
  {
    auto cases = flagCases<Cli::Status>();
    // The time 1.0 has to differ from the entity's initial value for the plain call to notify, as
    // settingCase requires.
    cases.push_back(
        settingCase("startupConfigLastWriteTimeIs", &Cli::Status::startupConfigLastWriteTimeIs, 1.0,
                    2.0, [](Cli::Status const& s) { return s.startupConfigLastWriteTime(); }));
    // The factory wants a name while runCases calls its maker without arguments, so a lambda
    // supplies it.
    runCases<Cli::Status>([] { return Cli::statusFactory("status"); }, cases);
  }
  {
    using T = Cli::ConfigHistoryTrapStatus;
    auto cases = flagCases<T>();
    cases.push_back(settingCase("lastTrapSentTimeIs", &T::lastTrapSentTimeIs, 1.0, 2.0,
                                [](T const& t) { return t.lastTrapSentTime(); }));
    runCases<T>([] { return Cli::configHistoryTrapStatusFactory("trap"); }, cases);
  }
  {
    using A = Cli::AaaCliConfig;
    auto cases = flagCases<A>();
    // Here the setting is text, so the nested call with "one" is silent because the contents are
    // equal.
    cases.push_back(settingCase("aaaProviderIs", &A::aaaProviderIs, Orb::String8("one"),
                                Orb::String8("two"), [](A const& a) { return a.aaaProvider(); }));
    runCases<A>([] { return Cli::aaaCliConfigFactory("aaa"); }, cases);
  }
  // With no settings of its own to try, this entity runs only the flag rows, using the
  // unspecialised Probe.
  runCases<Cli::CHelpers>([] { return Cli::cHelpersFactory(); }, flagCases<Cli::CHelpers>());
}

}  // namespace
