// Change delivery from the entities to their reflective interfaces' observers: at once
// and deferred (one key, several keys, several attributes, everything keyless), with
// notification switched off and on, zombies, the entity's zero references, and an
// interface released before its entity.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/reflect/AaaCliConfigGenericIf.h"
#include "cli/reflect/CHelpersGenericIf.h"
#include "cli/reflect/ConfigGenericIf.h"
#include "cli/reflect/ConfigHistoryGenericIf.h"
#include "cli/reflect/ConfigHistoryTrapStatusGenericIf.h"
#include "cli/reflect/StatusGenericIf.h"
#include "cli/values/HistoryEventTableMetadata.h"

namespace {

using Cli::Config;
using Cli::ConfigHistory;
using Cli::HistoryEventTableIndex;
using Orb::AttributeId;
using Orb::GenericIf;
using Orb::Ptr;
using Orb::String8;
using Log = std::vector<std::string>;

// Records what an interface tells its observers: "259", "264('k')", "264('k',const)".
class Recorder : public GenericIf::NotifieeConst {
 public:
  // Registration is switched on here, but the recorder hears nothing until notifierIs() attaches
  // it to an interface, which observe() does.
  explicit Recorder(Log* log) : log_(log) { isRegisteredNotifieeIs(true); }
  void onAttribute(AttributeId id) override {
    // A bare number means the keyless overload was called, so the log shows which of the two forms
    // a delivery took.
    log_->push_back(std::to_string(id));
    if (then) then();
  }
  void onAttribute(AttributeId id, Ptr<GenericIf const> const& key) override {
    // Only the parentheses and the const mark are added here; quotes come from the key's own
    // strRep(), which is why a string key logs as 264('k') and a history slot as 261(0).
    log_->push_back(std::to_string(id) + "(" + key->strRep().str() +
                    (key->isConst() ? ",const" : "") + ")");
    if (then) then();
  }
  // Optional hook, run after the entry is logged, so the entry stays in the log even when the hook
  // throws or releases the interface.
  std::function<void()> then;

 private:
  // Not owned. The log must outlive the recorder.
  Log* log_;
};

// An ordinary observer of the entity, to see where the adapter sits in its list.
class ConfigWatch : public Config::Notifiee {
 public:
  // Give it the same log as a Recorder and the order of the entries shows who was told first.
  ConfigWatch(Log* log, Ptr<Config> const& c) : log_(log) {
    isRegisteredNotifieeIs(true);
    notifierIs(c);
  }
  void onPrompt() override { log_->push_back("watch"); }

 private:
  Log* log_;
};

// Members are initialized in declaration order and the order matters: gi needs config, and rec
// needs both gi and the address of log. The adapter of gi therefore joins the entity's list before
// any observer a test adds.
class GenericIfDeliveryTest : public testing::Test {
 protected:
  Ptr<Config> config = Orb::make<Config>("cli");
  Ptr<Config::GenericIf_> gi = Config::GenericIf_::GenericIf_Is(config, false);
  Log log;
  Ptr<Recorder> rec = observe(gi);

  template <class G>
  Ptr<Recorder> observe(Ptr<G> const& g) {
    auto r = Orb::make<Recorder>(&log);
    r->notifierIs(g);
    return r;
  }
  // Pending byte of the alias slot: 0 when nothing waits, 1 when one key waits and is kept, 2 when
  // several keys have been changed.
  unsigned char aliasPending() const { return *gi->aliasSlot().pending; }
  unsigned char commentPending() const { return *gi->commentSlot().pending; }
};

TEST_F(GenericIfDeliveryTest, ChangesReachTheObserversAtOnce) {
  config->promptIs("a> ");
  config->terminalLengthOverrideIs(24);
  config->terminalWidthOverrideIs(80);
  config->validateOutputIs(true);
  config->aliasIs("k", Config::Alias("x"));
  config->commentIs("c", "text");
  config->aliasDel("k");
  config->promptIs("a> ");           // unchanged: nothing
  config->isNondestructingIs(true);  // the framework flag tells no observer
  // Setting and deleting alias k give the same entry, so the call alone does not say whether the
  // key still exists.
  EXPECT_EQ(log, (Log{"259", "261", "263", "266", "264('k')", "265('c')", "264('k')"}));
  EXPECT_EQ(aliasPending(), 0);
  config->isNondestructingIs(false);  // so that it can go again

  // A const interface hands out const keys.
  auto cg = Config::GenericIf_::GenericIf_Is(config, true);
  auto crec = observe(cg);
  log.clear();
  config->aliasIs("m", Config::Alias("y"));
  // Both interfaces sit on the same entity and share the log. The non-const one was attached first
  // and is told first; only the key's constness differs.
  EXPECT_EQ(log, (Log{"264('m')", "264('m',const)"}));
}

TEST_F(GenericIfDeliveryTest, EveryEntityReportsItsOwnIds) {
  auto status = Orb::make<Cli::Status>("s");
  auto history = Orb::make<ConfigHistory>("h");
  auto trap = Orb::make<Cli::ConfigHistoryTrapStatus>("t");
  auto aaa = Orb::make<Cli::AaaCliConfig>("a");
  auto helpers = Orb::make<Cli::CHelpers>();
  Ptr<GenericIf> ifs[] = {Cli::Status::GenericIf_::GenericIf_Is(status, false),
                          ConfigHistory::GenericIf_::GenericIf_Is(history, false),
                          Cli::ConfigHistoryTrapStatus::GenericIf_::GenericIf_Is(trap, false),
                          Cli::AaaCliConfig::GenericIf_::GenericIf_Is(aaa, false),
                          Cli::CHelpers::GenericIf_::GenericIf_Is(helpers, false)};
  // Keeps the five recorders until the end of the test. They all write to one log, so the order of
  // the calls below tells the entries apart.
  std::vector<Ptr<Recorder>> recs;
  for (auto const& g : ifs) recs.push_back(observe(g));

  status->startupConfigLastWriteTimeIs(1.5);
  history->historyEventCountIs(3);
  history->runningConfigLastChangedIs(2.5);
  history->historyEventTableEnq(Cli::HistoryEventTableEntry());
  history->historyEventTableMetadataIs(ConfigHistory::HistoryEventTableMetadata(5, 0));  // silent
  trap->lastTrapSentTimeIs(4.5);
  aaa->aaaProviderIs("radius");
  helpers->isNondestructingIs(true);  // silent
  // Ids are numbered per entity type: 258 appears four times for four different settings, and 259
  // is the history's change time here but the prompt on Config. The first entry enqueued takes
  // slot 0, hence 261(0).
  EXPECT_EQ(log, (Log{"258", "258", "259", "261(0)", "258", "258"}));
  helpers->isNondestructingIs(false);
}

// Same entity, interface and recorder as the base fixture, but with deferring on a change only
// marks itself pending and reaches the log when activity->run() is called.
class GenericIfDeferredTest : public GenericIfDeliveryTest {
 protected:
  Ptr<Orb::ActivitySm> activity = Orb::make<Orb::ActivitySm>();
  void SetUp() override {
    gi->activityIs(activity);
    activity->isDeferringIs(true);
  }
};

TEST_F(GenericIfDeferredTest, ASettingIsDeliveredLater) {
  config->promptIs("a> ");
  config->promptIs("b> ");
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(gi->orbPendingAttribute(), 259);
  // Two changes of one setting collapse into a single delivery, and the observer reads the latest
  // value, not each step.
  EXPECT_EQ(activity->run(), 1u);
  EXPECT_EQ(log, Log{"259"});
  EXPECT_EQ(gi->orbPendingAttribute(), 0);
}

TEST_F(GenericIfDeferredTest, OneKeyPendingIsDeliveredWithItsKey) {
  config->aliasIs("k", Config::Alias("x"));
  EXPECT_EQ(aliasPending(), 1);
  EXPECT_EQ(gi->orbPendingAttribute(), 264);
  activity->run();
  EXPECT_EQ(log, Log{"264('k')"});
  EXPECT_EQ(aliasPending(), 0);
}

TEST_F(GenericIfDeferredTest, SeveralKeysPendingAreDeliveredWithoutAKey) {
  config->aliasIs("k", Config::Alias("x"));
  config->aliasIs("l", Config::Alias("x"));
  config->aliasIs("m", Config::Alias("x"));
  // The byte stops at 2 and does not count: three keys give 2, not 3. Which keys changed is lost,
  // so a single keyless 264 stands for all of them.
  EXPECT_EQ(aliasPending(), 2);
  activity->run();
  EXPECT_EQ(log, Log{"264"});
  EXPECT_EQ(aliasPending(), 0);

  // The comment has its own byte and key.
  log.clear();
  config->commentIs("c", "1");
  EXPECT_EQ(commentPending(), 1);
  EXPECT_EQ(aliasPending(), 0);
  activity->run();
  EXPECT_EQ(log, Log{"265('c')"});
  EXPECT_EQ(commentPending(), 0);
}

TEST_F(GenericIfDeferredTest, SeveralAttributesRunEveryReactorInSlotOrder) {
  config->aliasIs("k", Config::Alias("x"));
  config->promptIs("a> ");
  // A second attribute replaces the pending 264 with the value for all, so the interface no longer
  // knows which ones changed. The alias key survives because it is kept in its own slot.
  EXPECT_EQ(gi->orbPendingAttribute(), GenericIf::kAllAttributes);
  // Taken as a baseline so that only the redispatches of this run are counted.
  std::uint64_t before = activity->redispatches();
  activity->run();
  // Every setting's reactor tells; the alias has its key, the comment nothing pending.
  EXPECT_EQ(log, (Log{"259", "261", "263", "264('k')", "266"}));
  EXPECT_EQ(activity->redispatches(), before + 6);  // between the seven reactors
  EXPECT_EQ(aliasPending(), 0);
}

TEST_F(GenericIfDeferredTest, EverythingKeylessIgnoresThePendingBytes) {
  config->aliasIs("k", Config::Alias("x"));  // alias byte 1
  activity->isDeferringIs(false);            // a direct call defers again otherwise
  // Overwrites the 264 left by the alias change. With this value the alias reports without its key
  // although its byte is 1, and the comment reports although nothing of it is pending; the byte is
  // still cleared.
  gi->orbPendingAttributeIs(GenericIf::kAllAttributesKeyless);
  gi->handleNotification(nullptr);
  EXPECT_EQ(log, (Log{"259", "261", "263", "264", "265", "266"}));
  EXPECT_EQ(aliasPending(), 0);
  EXPECT_EQ(gi->orbPendingAttribute(), 0);
}

TEST_F(GenericIfDeferredTest, AnIdOfNoReactorGoesToTheBase) {
  gi->orbPendingAttributeIs(300);
  // Deferring is still on, yet a single id is delivered within this call, without a run().
  gi->handleNotification(nullptr);
  EXPECT_EQ(log, Log{"300"});
  // The framework flag and a collection with nothing pending tell nothing.
  log.clear();
  // 264 is silent here because the alias byte is 0; the id alone is not enough for a collection to
  // report.
  for (AttributeId id : {6, 264}) {
    gi->orbPendingAttributeIs(id);
    gi->handleNotification(nullptr);
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(GenericIfDeferredTest, HistorySlotsDeferLikeKeys) {
  auto history = Orb::make<ConfigHistory>("h");
  auto hi = ConfigHistory::GenericIf_::GenericIf_Is(history, false);
  hi->activityIs(activity);
  auto hrec = observe(hi);
  history->historyEventTableEnq(Cli::HistoryEventTableEntry());
  // One enqueue is one pending slot, so its index 0 is kept and delivered as the key.
  EXPECT_EQ(*hi->historyEventTableSlot().pending, 1);
  activity->run();
  EXPECT_EQ(log, Log{"261(0)"});

  log.clear();
  history->historyEventTableEnq(Cli::HistoryEventTableEntry());
  history->historyEventTableEnq(Cli::HistoryEventTableEntry());
  history->historyEventCountIs(2);
  activity->run();
  // Table and count pending together run all the reactors, so 259 is told although that time was
  // not set. Two slots were enqueued, so 261 comes without an index.
  EXPECT_EQ(log, (Log{"258", "259", "261"}));
  EXPECT_EQ(*hi->historyEventTableSlot().pending, 0);
}

TEST_F(GenericIfDeliveryTest, NotificationOffTakesTheAdapterOutAndOnPutsItLast) {
  auto watch = Orb::make<ConfigWatch>(&log, config);
  auto* adapter = gi->adapter();
  // The adapter joined when the fixture was built, before the watch, so it starts at the front.
  EXPECT_EQ(config->notifieeList().first(), adapter);

  gi->hasNotificationActiveIs(false);
  EXPECT_FALSE(adapter->hasNotificationActive());
  EXPECT_EQ(config->notifieeList().members(), 1u);
  config->promptIs("a> ");
  EXPECT_EQ(log, Log{"watch"});

  gi->hasNotificationActiveIs(true);
  EXPECT_TRUE(adapter->hasNotificationActive());
  EXPECT_EQ(config->notifieeList().last(), adapter);
  log.clear();
  config->promptIs("b> ");
  // Switching back on appends the adapter instead of restoring its old place, so the watch now
  // hears a change before the interface's observers do.
  EXPECT_EQ(log, (Log{"watch", "259"}));

  // Switching the adapter switches the interface too.
  adapter->hasNotificationActiveIs(false);
  EXPECT_FALSE(gi->hasNotificationActive());
  adapter->hasNotificationActiveIs(true);
  EXPECT_TRUE(gi->hasNotificationActive());
  // Still the watch and one adapter: switching off and on again leaves no duplicate in the list.
  EXPECT_EQ(config->notifieeList().members(), 2u);
}

TEST_F(GenericIfDeliveryTest, AZombieHearsNothingUntilRevived) {
  auto* adapter = gi->adapter();
  gi->orbDoZombieReactors(true);
  EXPECT_TRUE(gi->orbMarkedForDeletion());
  EXPECT_FALSE(adapter->hasNotificationActive());
  EXPECT_FALSE(gi->hasNotificationActive());
  EXPECT_EQ(config->notifieeList().members(), 0u);
  config->promptIs("a> ");
  EXPECT_TRUE(log.empty());

  // Reviving puts the adapter back in the list but does not replay what was missed: the change to
  // "a> " never shows up, and only "b> " is logged.
  gi->orbDoZombieReactors(false);
  EXPECT_FALSE(gi->orbMarkedForDeletion());
  EXPECT_TRUE(adapter->hasNotificationActive());
  EXPECT_EQ(config->notifieeList().members(), 1u);
  config->promptIs("b> ");
  EXPECT_EQ(log, Log{"259"});
}

TEST_F(GenericIfDeliveryTest, TheEntitysZeroReferencesSwitchDeliveryOff) {
  // Set by hand while config and gi are still held, so the entity can be changed afterwards to
  // show that nothing is forwarded.
  config->zeroReferencesIs(true);
  EXPECT_FALSE(gi->adapter()->hasNotificationActive());
  EXPECT_FALSE(gi->hasNotificationActive());
  config->promptIs("a> ");
  EXPECT_TRUE(log.empty());
}

// An interface that records the exceptions its adapter hands on.
class RecordingIf : public Config::GenericIf_ {
 public:
  using Config::GenericIf_::GenericIf_;
  void onNotificationException(AttributeId id) override { exceptionIds.push_back(id); }
  std::vector<AttributeId> exceptionIds;
};

TEST_F(GenericIfDeliveryTest, AnObserversExceptionGoesToTheInterfaceAndTheChangeStays) {
  // Built directly because the derived class is needed. The entity now has two interfaces, and
  // only this one's observer throws.
  auto ri = Orb::make<RecordingIf>(config, false);
  auto rrec = observe(ri);
  auto watch = Orb::make<ConfigWatch>(&log, config);
  rrec->then = [] { throw Orb::RangeException("boom"); };
  config->promptIs("a> ");
  config->aliasIs("k", Config::Alias("x"));
  EXPECT_EQ(config->prompt(), "a> ");
  EXPECT_EQ(ri->exceptionIds, (std::vector<AttributeId>{259, 264}));
  // The notifiees after the adapter are still told.
  EXPECT_EQ(log, (Log{"259", "259", "watch", "264('k')", "264('k')"}));
}

TEST_F(GenericIfDeliveryTest, AReleasedInterfaceIsToldNothing) {
  rec->isWeakReferenceIs(true);  // the observer holds no count on the interface
  // This extra reference keeps the adapter alive after its interface is gone, so its cleared
  // pointers can be checked.
  Ptr<Config::GenericIf_::GenericIf_Adapter_> adapter(gi->adapter());
  std::uint32_t refs = config->references();
  gi = nullptr;
  // The interface held one reference on the entity and gives it back even though the adapter still
  // exists.
  EXPECT_EQ(config->references(), refs - 1);
  EXPECT_EQ(adapter->orbReactorAdapter(), nullptr);
  EXPECT_EQ(adapter->notifier(), nullptr);
  EXPECT_EQ(config->notifieeList().members(), 0u);
  config->promptIs("a> ");
  // The list is already empty, so the change above cannot reach the adapter; calling it directly
  // checks the adapter's own guard.
  adapter->onPrompt();  // an adapter that outlives its interface forwards nothing
  EXPECT_TRUE(log.empty());
}

TEST_F(GenericIfDeliveryTest, AnObserverMayReleaseTheInterfaceWhileItIsTold) {
  auto watch = Orb::make<ConfigWatch>(&log, config);
  // Without this the recorder would keep a count on the interface, and clearing gi would not
  // release it.
  rec->isWeakReferenceIs(true);
  // Runs inside promptIs(), so the adapter leaves the entity's list while that list is being
  // notified. The recorder, and with it this running function, stays alive through rec.
  rec->then = [this] { gi = nullptr; };
  config->promptIs("a> ");
  EXPECT_EQ(gi, nullptr);
  EXPECT_EQ(rec->notifier(), nullptr);
  // The watch comes after the removed adapter and must still be told; it is then the one member
  // left.
  EXPECT_EQ(log, (Log{"259", "watch"}));
  EXPECT_EQ(config->notifieeList().members(), 1u);
}

}  // namespace
