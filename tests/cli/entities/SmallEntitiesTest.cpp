// Cli::Status, Cli::ConfigHistoryTrapStatus, Cli::AaaCliConfig and Cli::CHelpers: one
// suite over all four for what every entity shares, one over the three with a setting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/CHelpers.h"
#include "cli/entities/ConfigHistoryTrapStatus.h"
#include "cli/entities/Status.h"
#include "cli/notify/AaaCliConfigNotifiee.h"
#include "cli/notify/CHelpersNotifiee.h"
#include "cli/notify/ConfigHistoryTrapStatusNotifiee.h"
#include "cli/notify/StatusNotifiee.h"

namespace {

// Heard handler ids go to one log shared by all observers of a test, so that the order
// in which observers were called shows too.
struct Log {
  // An entry is the observer's tag and an attribute id, such as "a 258"; a reported failure reads
  // "a exception 258".
  std::vector<std::string> lines;
};

// N is the Notifiee class of the entity under test. The two framework handlers are overridden here
// for all four entities, so a Watch type adds just the handler of its own setting.
template <class N>
class Recorder : public N {
 public:
  // Keeps the addresses of the log and the tag text, not copies, so both must outlive the
  // recorder. The tests pass the fixture's log and string literals.
  Recorder(Log& log, char const* tag) : log_(&log), tag_(tag) {}
  bool throwing = false;

  void onIsNondestructing() override { hit(Orb::kIsNondestructingAttrId); }
  void onZeroReferences() override { hit(Orb::kZeroReferencesAttrId); }
  void onNotificationException(Orb::AttributeId id) override {
    log_->lines.push_back(std::string(tag_) + " exception " + std::to_string(id));
  }

 protected:
  // The line is logged before the throw, so a failing observer still shows that it was called.
  void hit(Orb::AttributeId id) {
    log_->lines.push_back(std::string(tag_) + " " + std::to_string(id));
    if (throwing) throw std::runtime_error("observer failed");
  }

 private:
  Log* log_;
  char const* tag_;
};

// Makes a registered observer on e and hands it back. The entity's list does not keep an observer
// alive, so the caller must hold the result for as long as it wants to be notified.
template <class Watch, class E>
Orb::Ptr<Watch> attach(E const& e, Log& log, char const* tag) {
  auto w = Orb::make<Watch>(log, tag);
  w->isRegisteredNotifieeIs(true);
  w->notifierIs(Orb::Ptr<Orb::PtrInterface const>(&e));
  return w;
}

// One description per entity: how to make it, what it names, and its setting if any.
struct StatusCase {
  using E = Cli::Status;
  using Value = Orb::Seconds;
  static constexpr char const* kShortName = "Status";
  static constexpr char const* kName = "status";
  static Orb::Ptr<E> create() { return Orb::make<E>(kName); }
  // The ids the entity adds to those of the framework, with the text attributeString must give for
  // them.
  static std::vector<std::pair<Orb::AttributeId, char const*>> ownAttrs() {
    return {{258, "startupConfigLastWriteTime"}};
  }
  struct Watch : Recorder<E::Notifiee> {
    using Recorder::Recorder;
    // The getter's result as seen from inside the handler; it shows whether the new value was
    // already stored when the notification went out.
    Value seen{};
    void onStartupConfigLastWriteTime() override {
      // Read before hit(), which throws when the observer is set to fail and would leave seen at
      // its old value.
      seen = notifier()->startupConfigLastWriteTime();
      hit(258);
    }
  };
  // read and write give the typed tests one spelling for getters and setters whose names differ
  // from entity to entity.
  static Value read(E const& e) { return e.startupConfigLastWriteTime(); }
  static void write(E& e, Value const& v) { e.startupConfigLastWriteTimeIs(v); }
  static Value initial() { return 0.0; }
  static Value changed() { return 1712345678.25; }
  static Value changedAgain() { return 1712345678.25; }
};

struct TrapStatusCase {
  using E = Cli::ConfigHistoryTrapStatus;
  using Value = Orb::Seconds;
  static constexpr char const* kShortName = "ConfigHistoryTrapStatus";
  static constexpr char const* kName = "trap";
  static Orb::Ptr<E> create() { return Orb::make<E>(kName); }
  static std::vector<std::pair<Orb::AttributeId, char const*>> ownAttrs() {
    return {{258, "lastTrapSentTime"}};
  }
  struct Watch : Recorder<E::Notifiee> {
    using Recorder::Recorder;
    Value seen{};
    void onLastTrapSentTime() override {
      seen = notifier()->lastTrapSentTime();
      hit(258);
    }
  };
  static Value read(E const& e) { return e.lastTrapSentTime(); }
  static void write(E& e, Value const& v) { e.lastTrapSentTimeIs(v); }
  static Value initial() { return 0.0; }
  // A negative time is stored as given; the tests read -3.5 back.
  static Value changed() { return -3.5; }
  static Value changedAgain() { return -3.5; }
};

struct AaaCase {
  using E = Cli::AaaCliConfig;
  using Value = Orb::String8;
  static constexpr char const* kShortName = "AaaCliConfig";
  static constexpr char const* kName = "aaa";
  static Orb::Ptr<E> create() { return Orb::make<E>(kName); }
  static std::vector<std::pair<Orb::AttributeId, char const*>> ownAttrs() {
    return {{258, "aaaProvider"}};
  }
  struct Watch : Recorder<E::Notifiee> {
    using Recorder::Recorder;
    Value seen;
    void onAaaProvider() override {
      seen = notifier()->aaaProvider();
      hit(258);
    }
  };
  static Value read(E const& e) { return e.aaaProvider(); }
  static void write(E& e, Value const& v) { e.aaaProviderIs(v); }
  static Value initial() { return Value(); }
  // Long enough to live in a shared block: the two are distinct objects, equal texts.
  static Value changed() { return Value(std::string("radius-provider-of-the-lab")); }
  static Value changedAgain() { return Value(std::string("radius-provider-of-the-lab")); }
};

// Has no Value, read or write, so it can take part in the shared suite alone. Its two attributes
// are functions, not settings, which is why Watch adds no handler.
struct CHelpersCase {
  using E = Cli::CHelpers;
  static constexpr char const* kShortName = "CHelpers";
  // Made without a name, and name() must then give an empty text.
  static constexpr char const* kName = "";
  static Orb::Ptr<E> create() { return Orb::make<E>(); }
  static std::vector<std::pair<Orb::AttributeId, char const*>> ownAttrs() {
    return {{258, "showAliases"}, {259, "createAliases"}};
  }
  struct Watch : Recorder<E::Notifiee> {
    using Recorder::Recorder;
  };
};

// ---- What all four share ---------------------------------------------------------------

template <class C>
class SmallEntityTest : public ::testing::Test {
 protected:
  using Watch = typename C::Watch;
  Orb::Ptr<typename C::E> e = C::create();
  Log log;
};

using AllCases = ::testing::Types<StatusCase, TrapStatusCase, AaaCase, CHelpersCase>;
TYPED_TEST_SUITE(SmallEntityTest, AllCases);

// For its own ids the entity must give its own names; for other ids its answer must match that of
// a plain Orb::Entity, used here as the reference so that the framework's texts need not be
// spelled out.
TYPED_TEST(SmallEntityTest, NamesItsAttributesAndLeavesTheRestToTheFramework) {
  // The fixture is a dependent base class in a typed test, so its members are found only through
  // this->.
  auto& e = *this->e;
  EXPECT_EQ(e.name(), TypeParam::kName);
  EXPECT_EQ(e.references(), 1u);
  EXPECT_TRUE(e.orbHasAttrLogInterface());
  for (auto const& [id, name] : TypeParam::ownAttrs()) EXPECT_EQ(e.attributeString(id), name);

  auto plain = Orb::make<Orb::Entity>("plain");
  // 257 lies just below the first own id, 258, and 260 just above the last one of CHelpers, 259;
  // -1 and 300 are far outside.
  for (Orb::AttributeId id : {1, 5, 6, 154, 155, 257, 260, 300, -1}) {
    SCOPED_TRACE(id);
    bool own = false;
    for (auto const& a : TypeParam::ownAttrs()) own = own || a.first == id;
    if (!own) {
      EXPECT_EQ(e.attributeString(id), plain->attributeString(id));
    }
  }
  EXPECT_EQ(e.attributeString(6), "isNondestructing");
}

TYPED_TEST(SmallEntityTest, HasItsOwnTypeObjectDerivedFromEntity) {
  // Type objects are compared by address: the instance, the static accessor and the base link must
  // lead to the same objects.
  Orb::OrbType const* t = this->e->fwkType();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, TypeParam::E::_fwkType());
  EXPECT_EQ(t->name(), TypeParam::kShortName);
  EXPECT_EQ(t->base(), Orb::Entity::_fwkType());
}

TYPED_TEST(SmallEntityTest, FrameworkFlagsNotifyOnChangeOnly) {
  using Watch = typename TestFixture::Watch;
  auto& e = *this->e;
  auto a = attach<Watch>(e, this->log, "a");
  auto b = attach<Watch>(e, this->log, "b");

  e.isNondestructingIs(false);  // already so
  EXPECT_TRUE(this->log.lines.empty());
  e.isNondestructingIs(true);
  // Just the top byte is compared, so the references that the two observers add do not matter.
  EXPECT_EQ(e.referenceWord() & 0xff000000u, 0x1f000000u);
  e.isNondestructingIs(true);
  e.isNondestructingIs(false);
  EXPECT_FALSE(e.isNondestructing());
  e.zeroReferencesIs(false);  // the argument is not looked at
  e.zeroReferencesIs(true);
  // The first pair of 6s comes from setting the marker and the second from clearing it; the
  // repeated true adds nothing. Both calls of zeroReferencesIs notify, whatever their argument,
  // which gives the two pairs of 5s.
  EXPECT_EQ(this->log.lines,
            (std::vector<std::string>{"a 6", "b 6", "a 6", "b 6", "a 5", "b 5", "a 5", "b 5"}));
}

TYPED_TEST(SmallEntityTest, ThrowingObserverDoesNotStopTheOthers) {
  using Watch = typename TestFixture::Watch;
  auto& e = *this->e;
  auto a = attach<Watch>(e, this->log, "a");
  auto b = attach<Watch>(e, this->log, "b");
  a->throwing = true;
  e.isNondestructingIs(true);
  EXPECT_TRUE(e.isNondestructing());
  // The failure is reported to the observer that threw, with the attribute's id, before the next
  // observer gets its turn.
  EXPECT_EQ(this->log.lines, (std::vector<std::string>{"a 6", "a exception 6", "b 6"}));
  e.isNondestructingIs(false);  // so that the entity can go
}

// ---- The three with a setting ----------------------------------------------------------

template <class C>
class SmallEntitySettingTest : public SmallEntityTest<C> {};

using SettingCases = ::testing::Types<StatusCase, TrapStatusCase, AaaCase>;
// The fixture inherits e and log; the shorter type list keeps CHelpersCase out, as these tests
// need read and write.
TYPED_TEST_SUITE(SmallEntitySettingTest, SettingCases);

TYPED_TEST(SmallEntitySettingTest, SetterComparesStoresThenNotifiesEveryObserverOnce) {
  using Watch = typename TestFixture::Watch;
  auto& e = *this->e;
  EXPECT_EQ(TypeParam::read(e), TypeParam::initial());
  TypeParam::write(e, TypeParam::changed());  // nobody listening: stored all the same
  EXPECT_EQ(TypeParam::read(e), TypeParam::changed());
  // Back to the start before anyone listens, so that the next write of the initial value is an
  // equal one.
  TypeParam::write(e, TypeParam::initial());

  auto a = attach<Watch>(e, this->log, "a");
  auto b = attach<Watch>(e, this->log, "b");
  TypeParam::write(e, TypeParam::initial());
  EXPECT_TRUE(this->log.lines.empty());

  TypeParam::write(e, TypeParam::changed());
  EXPECT_EQ(TypeParam::read(e), TypeParam::changed());
  EXPECT_EQ(a->seen, TypeParam::changed());  // the change was complete before a heard of it
  EXPECT_EQ(b->seen, TypeParam::changed());
  // The doubles have no sharedData(). In a template, if constexpr drops the branch for them, where
  // a plain if would not compile.
  if constexpr (std::is_same_v<typename TypeParam::Value, Orb::String8>) {
    // Secures the precondition of the next write: the texts sit in two blocks, so the setter can
    // find them equal only by comparing contents.
    ASSERT_NE(TypeParam::changed().sharedData(), TypeParam::changedAgain().sharedData());
  }
  TypeParam::write(e, TypeParam::changedAgain());  // an equal value in another object
  EXPECT_EQ(this->log.lines, (std::vector<std::string>{"a 258", "b 258"}));
}

TYPED_TEST(SmallEntitySettingTest, ThrowingObserverGetsTheSettingsIdAndTheValueStays) {
  using Watch = typename TestFixture::Watch;
  auto& e = *this->e;
  auto a = attach<Watch>(e, this->log, "a");
  auto b = attach<Watch>(e, this->log, "b");
  a->throwing = true;
  TypeParam::write(e, TypeParam::changed());
  // The setter has stored the value before it notifies, and a failing observer does not roll it
  // back.
  EXPECT_EQ(TypeParam::read(e), TypeParam::changed());
  EXPECT_EQ(this->log.lines, (std::vector<std::string>{"a 258", "a exception 258", "b 258"}));
}

// Times compare as doubles: a value that is not a number is a change every time, and
// -0.0 equals 0.0.
template <class C>
class TimeSettingTest : public SmallEntityTest<C> {};

using TimeCases = ::testing::Types<StatusCase, TrapStatusCase>;
TYPED_TEST_SUITE(TimeSettingTest, TimeCases);

// Starting from 0.0, four writes give three notifications: -0.0 counts as equal, both nan writes
// count as changes because nan differs even from itself, and the closing 0.0 differs from nan.
TYPED_TEST(TimeSettingTest, NotANumberAlwaysNotifies) {
  using Watch = typename TestFixture::Watch;
  auto& e = *this->e;
  auto a = attach<Watch>(e, this->log, "a");
  double const nan = std::numeric_limits<double>::quiet_NaN();
  TypeParam::write(e, -0.0);
  EXPECT_TRUE(this->log.lines.empty());
  TypeParam::write(e, nan);
  TypeParam::write(e, nan);
  // EXPECT_EQ could not be used here, since nan compares unequal to the expected nan as well.
  EXPECT_TRUE(std::isnan(TypeParam::read(e)));
  TypeParam::write(e, 0.0);
  EXPECT_EQ(this->log.lines, (std::vector<std::string>{"a 258", "a 258", "a 258"}));
}

}  // namespace
