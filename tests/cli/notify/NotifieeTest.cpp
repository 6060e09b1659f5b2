/*
 * Checks how Cli::Config keeps and calls its notifiees: who is in its list, in what order they are
 * called, which references are counted, and what happens when a handler throws, detaches others or
 * releases them. A Recorder writes its tag to the fixture's log when the prompt changes. attach()
 * puts one on config, and order() changes the prompt and returns the log, so that a list of tags
 * shows the order of the calls. The tests' own pointers keep the notifiees alive, and one that is
 * let go leaves the list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Orb/StreamAdapter.h"
#include "cli/entities/Config.h"
#include "cli/notify/ConfigNotifiee.h"

namespace {

class Recorder : public Cli::Config::Notifiee {
 public:
  // The log is held by reference and must outlive the recorder; the fixture's log does, as
  // recorders are locals of the tests.
  Recorder(std::vector<std::string>& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  void onPrompt() override {
    // Logged before action runs, so a handler that throws or rearranges the list still shows that
    // it was called.
    log_.push_back(tag_);
    if (action) action();
  }
  void onNotificationException(Orb::AttributeId id) override {
    log_.push_back(tag_ + " exception " + std::to_string(id));
  }
  // Extra work to do inside the handler. Empty unless a test sets it, and calling an empty
  // std::function would throw, hence the check in onPrompt.
  std::function<void()> action;

 private:
  std::vector<std::string>& log_;
  std::string tag_;
};

struct FakeAdapter : Orb::Entity::OrbNboAttrLogSa {};

// A notifiee whose reactor is a stream adapter, as the attribute log's notifiee is.
class AdapterRecorder : public Recorder {
 public:
  using Recorder::Recorder;
  Orb::Ptr<Orb::PtrInterface const> orbReactor() const override { return adapter; }
  Orb::Ptr<FakeAdapter> adapter = Orb::make<FakeAdapter>();
};

class NotifieeTest : public ::testing::Test {
 protected:
  // R picks the kind of recorder. The result must be held by the caller, or the notifiee dies at
  // once and leaves the list.
  template <class R = Recorder>
  Orb::Ptr<R> attach(std::string tag) {
    auto r = Orb::make<R>(log, std::move(tag));
    r->isRegisteredNotifieeIs(true);
    r->notifierIs(config);
    return r;
  }
  // Triggers one dispatch and gives the tags it logged. Clearing first keeps earlier dispatches
  // out of the result.
  std::vector<std::string> order() {
    log.clear();
    // Switches between "1" and "2", so that a call never writes the value already there: from the
    // default prompt it goes to "1", then to "2", then back.
    config->promptIs(config->prompt() == "1" ? "2" : "1");
    return log;
  }
  using List = std::vector<std::string>;

  Orb::Ptr<Cli::Config> config = Orb::make<Cli::Config>("cli");
  std::vector<std::string> log;
};

TEST_F(NotifieeTest, NewNotifieeState) {
  auto r = Orb::make<Recorder>(log, "r");
  EXPECT_EQ(r->referenceWord(), 0x20000001u);
  EXPECT_EQ(r->fwkFlags(), 0x4000000u);
  r->isNondestructingIs(false);  // not marked: nothing to clear, notification stays active
  EXPECT_EQ(r->referenceWord(), 0x20000001u);
  EXPECT_FALSE(r->isRegisteredNotifiee());
  EXPECT_FALSE(r->isWeakReference());
  EXPECT_EQ(r->notifier(), nullptr);
  EXPECT_EQ(r->name(), "");
}

// The non-destructing marker shares the top byte with a notifiee's notification-active bit:
// setting and clearing it must leave that bit, and the notifiee's place in the list, alone.
TEST_F(NotifieeTest, NondestructingRoundTripKeepsNotificationActive) {
  auto r = attach("r");
  r->isNondestructingIs(true);
  EXPECT_TRUE(r->isNondestructing());
  EXPECT_TRUE(r->hasNotificationActive());
  EXPECT_EQ(order(), List{"r"});
  r->isNondestructingIs(false);
  EXPECT_FALSE(r->isNondestructing());
  // The same word a new notifiee has, so the round trip left nothing behind.
  EXPECT_EQ(r->referenceWord(), 0x20000001u);
  r->hasNotificationActiveIs(false);  // leaves the list, as an active notifiee does
  EXPECT_EQ(order(), List{});
}

TEST_F(NotifieeTest, AttachCountsTheNotifierUnlessWeak) {
  auto r = attach("r");
  EXPECT_EQ(r->notifier(), config.ptr());
  EXPECT_EQ(r->name(), "cli");
  // One reference is the fixture's, the other is held by r.
  EXPECT_EQ(config->references(), 2u);
  // Turning weak gives back the reference taken on attachment; r stays in the list.
  r->isWeakReferenceIs(true);
  EXPECT_EQ(config->references(), 1u);
  auto other = Orb::make<Cli::Config>("other");
  r->notifierIs(other);  // weak: moving keeps both counts as they were
  EXPECT_EQ(config->references(), 1u);
  EXPECT_EQ(other->references(), 1u);
  EXPECT_EQ(config->notifieeList().members(), 0u);
  EXPECT_EQ(other->notifieeList().members(), 1u);
  r = nullptr;  // a dying weak notifiee leaves the list and the count alone
  EXPECT_EQ(other->references(), 1u);
  EXPECT_EQ(other->notifieeList().members(), 0u);
}

// A weak notifiee does not keep its entity alive; when the entity goes it must not be
// left pointing at it (its destructor would touch freed memory).
TEST_F(NotifieeTest, WeakNotifieeOutlivingItsEntityForgetsIt) {
  auto r = attach("r");
  r->isWeakReferenceIs(true);
  // Ends the entity, since the fixture's pointer held the last counted reference.
  config = nullptr;
  EXPECT_EQ(r->notifier(), nullptr);
  EXPECT_EQ(r->name(), "");
  EXPECT_TRUE(log.empty());
  r = nullptr;  // clean under AddressSanitizer
}

TEST_F(NotifieeTest, SameNotifierTwiceChangesNothing) {
  auto r = attach("r");
  auto const& list = config->notifieeList();
  // Copied for the comparison below. The member count alone would not do: detaching and attaching
  // again would leave it at 1 but move the change count.
  auto changes = list.changeCount();
  r->notifierIs(config);
  EXPECT_EQ(list.changeCount(), changes);
  EXPECT_EQ(list.members(), 1u);
  EXPECT_EQ(config->references(), 2u);
}

TEST_F(NotifieeTest, UnregisteredNotifieeIsNeverCalledUntilRegistered) {
  auto r = Orb::make<Recorder>(log, "r");
  // Attaching and registering may come in either order; calls start once both are done.
  r->notifierIs(config);
  EXPECT_EQ(order(), List{});
  r->isRegisteredNotifieeIs(true);
  EXPECT_EQ(order(), List{"r"});
  r->isRegisteredNotifieeIs(false);
  EXPECT_EQ(order(), List{});
}

TEST_F(NotifieeTest, AdaptersFirstNewestFirstOthersInAttachmentOrder) {
  auto a = attach("a");
  auto b = attach("b");
  auto s1 = attach<AdapterRecorder>("s1");
  auto c = attach("c");
  auto s2 = attach<AdapterRecorder>("s2");
  // A notifiee with an adapter as reactor goes to the front, so s2 ends up before s1, while a, b
  // and c are added at the back, even though c came after s1.
  EXPECT_EQ(order(), (List{"s2", "s1", "a", "b", "c"}));
}

TEST_F(NotifieeTest, NotificationOffAndOnMovesToTheEnd) {
  auto a = attach("a");
  auto b = attach("b");
  auto c = attach("c");
  a->hasNotificationActiveIs(false);
  EXPECT_FALSE(a->hasNotificationActive());
  EXPECT_EQ(a->fwkFlags(), 0x4000000u | 0x80000u);  // bit 19 remembers the registration
  EXPECT_EQ(order(), (List{"b", "c"}));
  a->hasNotificationActiveIs(true);
  EXPECT_EQ(order(), (List{"b", "c", "a"}));
  // A notifiee that was not registered stays out after reactivation.
  auto d = Orb::make<Recorder>(log, "d");
  d->notifierIs(config);
  d->hasNotificationActiveIs(false);
  d->hasNotificationActiveIs(true);
  EXPECT_EQ(order(), (List{"b", "c", "a"}));
}

TEST_F(NotifieeTest, ListEndsStayConsistentOnRemoval) {
  auto const& list = config->notifieeList();
  auto a = attach("a");
  // Taking out the sole member must clear both ends of the list.
  a->notifierIs(nullptr);
  EXPECT_EQ(list.first(), nullptr);
  EXPECT_EQ(list.last(), nullptr);
  EXPECT_EQ(list.members(), 0u);
  a->notifierIs(config);
  auto b = attach("b");
  auto c = attach("c");
  // Removes the tail, so last must step back to b; removing a below takes the head, and b is then
  // both first and last.
  c->notifierIs(nullptr);
  EXPECT_EQ(list.last(), b.ptr());
  a->notifierIs(nullptr);
  EXPECT_EQ(list.first(), b.ptr());
  EXPECT_EQ(list.last(), b.ptr());
  EXPECT_EQ(order(), List{"b"});
}

TEST_F(NotifieeTest, ForeignNotifierDetaches) {
  struct NotAConfig : Orb::Entity {
    NotAConfig() : Orb::Entity("x") {}
  };
  auto r = attach("r");
  auto foreign = Orb::make<NotAConfig>();
  // The pointer type allows any notifier, but one that is not a Config is not kept: r lets go of
  // config and takes no reference on the foreign entity.
  r->notifierIs(foreign);
  EXPECT_EQ(r->notifier(), nullptr);
  EXPECT_EQ(config->notifieeList().members(), 0u);
  EXPECT_EQ(config->references(), 1u);
  EXPECT_EQ(foreign->references(), 1u);
}

TEST_F(NotifieeTest, ThrowingHandlerDoesNotStopDispatch) {
  auto a = attach("a");
  auto b = attach("b");
  a->action = [] { throw 42; };  // anything at all is caught
  // 259 is the id of prompt, the attribute whose handler threw.
  EXPECT_EQ(order(), (List{"a", "a exception 259", "b"}));
}

TEST_F(NotifieeTest, ExceptionFromTheExceptionHandlerLeavesTheMutatorWithCountsReleased) {
  struct Rethrower : Recorder {
    using Recorder::Recorder;
    void onNotificationException(Orb::AttributeId) override { throw std::runtime_error("again"); }
  };
  auto a = attach<Rethrower>("a");
  auto b = attach("b");
  a->action = [] { throw 1; };
  // What the exception handler throws is not caught by the dispatch. It ends there, before b is
  // called, and comes out of promptIs, while the new prompt stays stored.
  EXPECT_THROW(config->promptIs("boom"), std::runtime_error);
  EXPECT_EQ(config->prompt(), "boom");
  EXPECT_EQ(log, List{"a"});
  // The dispatch holds its snapshot by counted references; leaving by an exception must release
  // them, so that one reference each remains.
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(b->references(), 1u);
}

TEST_F(NotifieeTest, NotifieeReleasedByAnEarlierHandlerIsSkipped) {
  auto a = attach("a");
  auto b = attach("b");
  auto c = attach("c");
  a->action = [&] { b = nullptr; };  // only the snapshot still holds b
  EXPECT_EQ(order(), (List{"a", "c"}));
  EXPECT_EQ(config->notifieeList().members(), 2u);  // b left the list as it died
}

TEST_F(NotifieeTest, DetachedButAliveIsStillCalledAttachedDuringDispatchIsNot) {
  auto a = attach("a");
  auto b = attach("b");
  Orb::Ptr<Recorder> late;
  a->action = [&] {
    b->notifierIs(nullptr);
    // The guard keeps the second round from attaching another one.
    if (!late) late = attach("late");
  };
  EXPECT_EQ(order(), (List{"a", "b"}));
  // In the first round b was still called, being in the snapshot, and late was not. Now the
  // snapshot is taken from the changed list, so b is gone and late follows a.
  EXPECT_EQ(order(), (List{"a", "late"}));
}

TEST_F(NotifieeTest, DispatchToManyNotifieesUsesTheWholeSnapshot) {
  std::vector<Orb::Ptr<Recorder>> all;
  List expected;
  for (int i = 0; i < 20; ++i) {
    all.push_back(attach("n" + std::to_string(i)));
    expected.push_back("n" + std::to_string(i));
  }
  // Twenty tags, n0 to n19, in attachment order: none lost, doubled or moved.
  EXPECT_EQ(order(), expected);
}

}  // namespace
