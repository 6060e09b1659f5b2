// The reflective interfaces of the six entities: names to ids, every attribute kind
// (setting, constant, map, queue, function, framework attribute) and every error of the
// dispatch, with the entity left unchanged whenever an operation is refused.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/reflect/AaaCliConfigGenericIf.h"
#include "cli/reflect/CHelpersGenericIf.h"
#include "cli/reflect/ConfigGenericIf.h"
#include "cli/reflect/ConfigHistoryGenericIf.h"
#include "cli/reflect/ConfigHistoryTrapStatusGenericIf.h"
#include "cli/reflect/StatusGenericIf.h"
#include "cli/values/HistoryEventTableMetadata.h"
#include "cli/values/Strep.h"

namespace {

using Orb::AttributeId;
using Orb::GenericIf;
using Orb::Ptr;
using Orb::String8;
using Op = GenericIf::AttributeOp;
using Cli::Config;
using Cli::ConfigHistory;
using Cli::HistoryEventTableEntry;
using Cli::HistoryEventTableIndex;

// Wraps a plain value in the form that attributeOp takes for indexes, values and arguments.
template <class T>
Ptr<GenericIf> val(T const& v) {
  return Cli::wrapValue(v, false);
}
Ptr<GenericIf> str(char const* s) { return val(String8(s)); }

// op is a plain number, so that a test can loop over raw codes, refused ones among them, as well
// as use the named constants. Index and value are null unless given.
Ptr<GenericIf> call(Ptr<GenericIf> const& g, AttributeId id, std::uint32_t op,
                    Ptr<GenericIf const> const& index = nullptr,
                    Ptr<GenericIf> const& value = nullptr) {
  return g->attributeOp(Op(id, static_cast<Op::OpId>(op)), index, value);
}

// Results are compared by their text. A null result becomes "null", so an unexpected one fails the
// comparison and is not dereferenced.
std::string text(Ptr<GenericIf> const& g) { return g ? g->strRep().str() : "null"; }

// Runs f and returns a copy of the exception, so that its subject, op id and message can be
// checked afterwards. An exception of another type passes through and fails the test, as does the
// runtime_error thrown when f returns normally.
template <class E, class F>
E caught(F const& f) {
  try {
    f();
  } catch (E const& e) {
    return e;
  }
  throw std::runtime_error("nothing thrown");
}

// The number tells entries apart: entry(1) carries 1 and 1.5, entry(2) carries 2 and 2.5, and the
// other fields are the same.
HistoryEventTableEntry entry(std::uint32_t n) {
  return HistoryEventTableEntry(n, n + 0.5, Cli::HistoryEventCommandSource::snmp,
                                Cli::HistoryEventConfigMedium::running,
                                Cli::HistoryEventConfigMedium::startup, "", "");
}

// Counts the entity's own notifications, to see that reflection notifies like a setter.
class ConfigWatch : public Config::Notifiee {
 public:
  // Registers itself, so that a test has only to set the notifier.
  ConfigWatch() { isRegisteredNotifieeIs(true); }
  void onPrompt() override { log.push_back("prompt"); }
  void onAlias(String8 k) override { log.push_back("alias " + k.str()); }
  void onComment(String8 k) override { log.push_back("comment " + k.str()); }
  std::vector<std::string> log;
};

// Holds one entity of each type with an interface over it. Members are initialised in the order of
// declaration, so the entities must stay above the interfaces built from them. They are public
// because the functions in the setting cases reach them from outside the class.
class EntityGenericIfTest : public testing::Test {
 public:
  Ptr<Config> config = Orb::make<Config>("cli");
  Ptr<Cli::Status> status = Orb::make<Cli::Status>("status");
  Ptr<ConfigHistory> history = Orb::make<ConfigHistory>("history");
  Ptr<Cli::ConfigHistoryTrapStatus> trap = Orb::make<Cli::ConfigHistoryTrapStatus>("trap");
  Ptr<Cli::AaaCliConfig> aaa = Orb::make<Cli::AaaCliConfig>("aaa");
  Ptr<Cli::CHelpers> helpers = Orb::make<Cli::CHelpers>();

  Ptr<GenericIf> configIf = Config::GenericIf_::GenericIf_Is(config, false);
  // A second interface over the same Config, which refuses changes. It sees what configIf writes,
  // and its adapter makes the second entry in config's list.
  Ptr<GenericIf> configConst = Config::GenericIf_::GenericIf_Is(config, true);
  Ptr<GenericIf> statusIf = Cli::Status::GenericIf_::GenericIf_Is(status, false);
  Ptr<GenericIf> historyIf = ConfigHistory::GenericIf_::GenericIf_Is(history, false);
  Ptr<GenericIf> trapIf = Cli::ConfigHistoryTrapStatus::GenericIf_::GenericIf_Is(trap, false);
  Ptr<GenericIf> aaaIf = Cli::AaaCliConfig::GenericIf_::GenericIf_Is(aaa, false);
  Ptr<GenericIf> helpersIf = Cli::CHelpers::GenericIf_::GenericIf_Is(helpers, false);

  // Every interface with the short name of its type and the attribute table.
  struct Each {
    Ptr<GenericIf> gi;
    char const* shortName;
    Cli::AttrTable table;
  };
  // Gives one interface for each of the six entities; configConst is left out, as its type is
  // already covered by configIf.
  std::vector<Each> all() {
    return {{configIf, "Config", Config::attrTable()},
            {statusIf, "Status", Cli::Status::attrTable()},
            {historyIf, "ConfigHistory", ConfigHistory::attrTable()},
            {trapIf, "ConfigHistoryTrapStatus", Cli::ConfigHistoryTrapStatus::attrTable()},
            {aaaIf, "AaaCliConfig", Cli::AaaCliConfig::attrTable()},
            {helpersIf, "CHelpers", Cli::CHelpers::attrTable()}};
  }
};

TEST_F(EntityGenericIfTest, TypeObjectEntityAndText) {
  for (Each const& e : all()) {
    SCOPED_TRACE(e.shortName);
    // The cast is valid because the six interfaces in all() are built over entities.
    auto* g = static_cast<Orb::GenericIfEntity*>(e.gi.ptr());
    EXPECT_EQ(g->type()->name(), e.shortName);
    Orb::Entity const* entity = g->entity();
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(g->obj().ptr(), entity);
    // The entity can be asked for as its own type or as the base Orb::Entity. For another type the
    // error names the type that is held, not the one asked for.
    EXPECT_EQ(g->voidPtrIs(g->type()), entity);
    EXPECT_EQ(g->voidPtrIs(Orb::Entity::_fwkType()), entity);
    EXPECT_EQ(
        caught<Orb::TypeException>([&] { g->voidPtrIs(Orb::Builtin<int>::_fwkType()); }).subject(),
        e.shortName);
    EXPECT_EQ(g->strRep(), Orb::valueToStrepOfRawPtr(entity, typeid(Orb::Entity)));
    // Only the adapter is in the entity's list; the interface is not registered.
    EXPECT_FALSE(g->isRegisteredNotifiee());
    EXPECT_TRUE(g->hasNotificationActive());
  }
  // A sibling entity type is refused as well: sharing the base Orb::Entity does not make a Config
  // a Status.
  EXPECT_EQ(
      caught<Orb::TypeException>([&] { configIf->voidPtrIs(Cli::Status::_fwkType()); }).subject(),
      "Config");
  EXPECT_EQ(config->notifieeList().members(), 2u);  // configIf's and configConst's adapters
  EXPECT_EQ(status->notifieeList().members(), 1u);
}

TEST_F(EntityGenericIfTest, TheInterfaceCountsTheEntityItsAdapterDoesNot) {
  auto lone = Orb::make<Cli::Status>("lone");
  auto g = Cli::Status::GenericIf_::GenericIf_Is(lone, false);
  // One reference is lone's own and one the interface's. The adapter is in the entity's list too,
  // but being weak it adds no third.
  EXPECT_EQ(lone->references(), 2u);
  EXPECT_TRUE(g->adapter()->isWeakReference());
  EXPECT_TRUE(g->adapter()->isRegisteredNotifiee());
  // The adapter leads back to its interface, which it serves as reactor.
  EXPECT_EQ(g->adapter()->orbRawReactor(), g.ptr());
  // Letting the interface go must give back its reference and take the adapter out of the list.
  g = nullptr;
  EXPECT_EQ(lone->references(), 1u);
  EXPECT_EQ(lone->notifieeList().members(), 0u);
}

TEST_F(EntityGenericIfTest, CloneIsANewInterfaceOverTheSameEntity) {
  // Both kinds are cloned, since a clone must take over the constness of its source.
  for (Ptr<GenericIf> const& g : {configIf, configConst}) {
    Ptr<GenericIf> c = g->clone();
    EXPECT_NE(c.ptr(), g.ptr());
    EXPECT_EQ(c->isConst(), g->isConst());
    EXPECT_TRUE(c->hasNotificationActive());
    EXPECT_EQ(static_cast<Orb::GenericIfEntity*>(c.ptr())->entity(), config.ptr());
    // Here clone() is called through a const reference; isConst() must still report the source's
    // own setting and not the constness of that reference.
    Ptr<GenericIf const> cc = static_cast<GenericIf const&>(*g).clone();
    EXPECT_EQ(cc->isConst(), g->isConst());
  }
  EXPECT_EQ(config->notifieeList().members(), 2u);  // the clones are gone again
}

TEST_F(EntityGenericIfTest, NamesMapToTheIdsOfTheAttributeTable) {
  for (Each const& e : all()) {
    SCOPED_TRACE(e.shortName);
    for (Cli::AttrDesc const& d : e.table) {
      if (d.kind == Cli::AttrKind::Metadata) continue;
      EXPECT_EQ(e.gi->attributeId(d.name), d.id) << d.name;
    }
    // Names from the framework are resolved through the same call, beside those of the table.
    EXPECT_EQ(e.gi->attributeId("name"), Orb::kNameAttrId);
    EXPECT_EQ(e.gi->attributeId("isNondestructing"), Orb::kIsNondestructingAttrId);
    EXPECT_EQ(caught<Orb::UnknownAttrException>([&] { e.gi->attributeId("nope"); }).subject(),
              "nope");
  }
  // The metadata is no attribute of the catalogue, so not one reflection offers.
  EXPECT_THROW(historyIf->attributeId("historyEventTableMetadata"), Orb::UnknownAttrException);

  // Names the type's catalogue defines are found there first.
  Orb::OrbAttr* d = const_cast<Orb::OrbType*>(Cli::Status::_fwkType())->attrDescriptor();
  // lastWrite is not in the attribute table. It is given 258, the id of
  // startupConfigLastWriteTime, so finding it shows that the catalogue was asked.
  d->attrIs("lastWrite", Orb::Builtin<double>::_fwkType(), nullptr, nullptr, {}, 258);
  EXPECT_EQ(statusIf->attributeId("lastWrite"), 258);
  // The type object is shared by the whole process, so the extra name has to go again; the lookup
  // then fails as for an unknown name.
  d->attrDel("lastWrite");
  EXPECT_THROW(statusIf->attributeId("lastWrite"), Orb::UnknownAttrException);
}

// Deduces the entity type from the pointer, which lets the case table below name an entity without
// spelling out its interface class.
template <class X>
Ptr<GenericIf> mk(Ptr<X> const& x, bool isConst) {
  return X::GenericIf_::GenericIf_Is(x, isConst);
}

// One setting of each entity and value type.
struct SettingCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  char const* label;
  // A function, because the table is filled before a fixture exists: the interface is built from
  // the entities of the running test.
  std::function<Ptr<GenericIf>(EntityGenericIfTest&, bool isConst)> gi;
  AttributeId id;
  // What the refusals must give as their subject.
  char const* name;
  // Texts here are in the form strRep gives, so strings carry their quotes.
  std::string before;
  // Makes a new wrapper on demand, so the uses in a test do not share one.
  std::function<Ptr<GenericIf>()> value;
  std::string after;
  std::function<std::string(EntityGenericIfTest&)> direct;  // the entity's own getter
};

// Runs the same checks for each row of the table, on the entities of the base fixture.
class EntityGenericIfSettingTest : public EntityGenericIfTest,
                                   public testing::WithParamInterface<SettingCase> {};

// Goes from the starting value through the refusals and then does one good write, so that a
// refused call that changed something would show in between.
TEST_P(EntityGenericIfSettingTest, ReadWriteAndRefusals) {
  SettingCase const& c = GetParam();
  Ptr<GenericIf> g = c.gi(*this, false);
  Ptr<GenericIf> r = call(g, c.id, Op::kRead);
  EXPECT_EQ(text(r), c.before);
  // What is read takes on the constness of its interface; the const one is checked further down.
  EXPECT_FALSE(r->isConst());

  // Refused, in the order of the checks; nothing changes.
  EXPECT_STREQ(caught<Orb::BadIndexAttrException>([&] { call(g, c.id, Op::kRead, str("k")); })
                   .subject()
                   .c_str(),
               c.name);
  // The value given is a good one, so the index alone causes the refusal.
  EXPECT_STREQ(
      caught<Orb::BadIndexAttrException>([&] { call(g, c.id, Op::kWrite, str("k"), c.value()); })
          .subject()
          .c_str(),
      c.name);
  // With no value given the error names the attribute; with one of the wrong type, as next, it
  // names the type of that value.
  EXPECT_STREQ(caught<Orb::TypeException>([&] { call(g, c.id, Op::kWrite); }).subject().c_str(),
               c.name);
  // None of the settings in the table is a HistoryEventTableIndex, so this value is wrong for each
  // of them.
  EXPECT_EQ(caught<Orb::TypeException>([&] {
              call(g, c.id, Op::kWrite, nullptr, val(HistoryEventTableIndex(3)));
            }).subject(),
            "HistoryEventTableIndex");
  // A setting can be read and written and nothing more. The error must repeat the code that was
  // sent, as a caller could not otherwise tell which operation was refused.
  for (std::uint32_t op : {1u, 2u, 3u, 129u, 130u, 131u}) {
    auto e = caught<Orb::OpNotSupportedException>([&] { call(g, c.id, op); });
    EXPECT_STREQ(e.subject().c_str(), c.name);
    EXPECT_EQ(e.opId(), op);
    EXPECT_FALSE(e.viaIterator());
  }
  Ptr<GenericIf> cg = c.gi(*this, true);
  EXPECT_STREQ(
      caught<Orb::ConstException>([&] { call(cg, c.id, Op::kWrite, nullptr, c.value()); }).what(),
      "attempting to modify a const instance");
  // A const interface refuses before it looks at the arguments.
  EXPECT_THROW(call(cg, c.id, Op::kWrite, str("k")), Orb::ConstException);
  EXPECT_TRUE(call(cg, c.id, Op::kRead)->isConst());
  // Checked through the interface and through the entity's own getter, so that the two cannot
  // agree on a value the entity does not have.
  EXPECT_EQ(text(call(g, c.id, Op::kRead)), c.before);
  EXPECT_EQ(c.direct(*this), c.before);

  // A write has no result, hence the null.
  EXPECT_EQ(call(g, c.id, Op::kWrite, nullptr, c.value()), nullptr);
  EXPECT_EQ(text(call(g, c.id, Op::kRead)), c.after);
  EXPECT_EQ(c.direct(*this), c.after);
}

// A row gives the label, how to get the interface, the id and name, the text before, the value to
// write, the text after and the direct getter. A new setting needs a row here and nothing else in
// the test.
INSTANTIATE_TEST_SUITE_P(
    AllSettings, EntityGenericIfSettingTest,
    testing::Values(
        SettingCase{"ConfigPrompt", [](auto& t, bool k) { return mk<Config>(t.config, k); }, 259,
                    "prompt", "'%H%R%v%P'", [] { return str("router> "); }, "'router> '",
                    [](auto& t) { return Orb::valueToStrep(t.config->prompt()).str(); }},
        SettingCase{"ConfigLength", [](auto& t, bool k) { return mk<Config>(t.config, k); }, 261,
                    "terminalLengthOverride", "-1", [] { return val(24); }, "24",
                    [](auto& t) { return std::to_string(t.config->terminalLengthOverride()); }},
        SettingCase{"ConfigWidth", [](auto& t, bool k) { return mk<Config>(t.config, k); }, 263,
                    "terminalWidthOverride", "-1", [] { return val(132); }, "132",
                    [](auto& t) { return std::to_string(t.config->terminalWidthOverride()); }},
        SettingCase{"ConfigValidate", [](auto& t, bool k) { return mk<Config>(t.config, k); }, 266,
                    "validateOutput", "False", [] { return val(true); }, "True",
                    [](auto& t) { return Orb::valueToStrep(t.config->validateOutput()).str(); }},
        SettingCase{"Status", [](auto& t, bool k) { return mk<Cli::Status>(t.status, k); }, 258,
                    "startupConfigLastWriteTime", "0", [] { return val(12.5); }, "12.5",
                    [](auto& t) {
                      return Orb::valueToStrep(t.status->startupConfigLastWriteTime()).str();
                    }},
        SettingCase{"HistoryCount", [](auto& t, bool k) { return mk<ConfigHistory>(t.history, k); },
                    258, "historyEventCount", "0", [] { return val(7u); }, "7",
                    [](auto& t) { return std::to_string(t.history->historyEventCount()); }},
        SettingCase{
            "HistoryChanged", [](auto& t, bool k) { return mk<ConfigHistory>(t.history, k); }, 259,
            "runningConfigLastChanged", "0", [] { return val(3.25); }, "3.25",
            [](auto& t) { return Orb::valueToStrep(t.history->runningConfigLastChanged()).str(); }},
        SettingCase{"Trap",
                    [](auto& t, bool k) { return mk<Cli::ConfigHistoryTrapStatus>(t.trap, k); },
                    258, "lastTrapSentTime", "0", [] { return val(1e9); }, "1e+09",
                    [](auto& t) { return Orb::valueToStrep(t.trap->lastTrapSentTime()).str(); }},
        SettingCase{"Aaa", [](auto& t, bool k) { return mk<Cli::AaaCliConfig>(t.aaa, k); }, 258,
                    "aaaProvider", "''", [] { return str("tacacs"); }, "'tacacs'",
                    [](auto& t) { return Orb::valueToStrep(t.aaa->aaaProvider()).str(); }}),
    [](testing::TestParamInfo<SettingCase> const& i) { return std::string(i.param.label); });

// In C++ 24u would quietly become an int and -1 an unsigned number. Reflection converts neither:
// terminalLengthOverride (261) wants a signed value and historyEventCount (258) an unsigned one,
// and the error names the type that was given.
TEST_F(EntityGenericIfTest, AValueOfAnotherBuiltinTypeIsRefusedByItsOwnTypeError) {
  EXPECT_EQ(caught<Orb::TypeException>([&] {
              call(configIf, 261, Op::kWrite, nullptr, val(24u));
            }).subject(),
            "U32");
  EXPECT_EQ(caught<Orb::TypeException>([&] {
              call(historyIf, 258, Op::kWrite, nullptr, val(-1));
            }).subject(),
            "I32");
  EXPECT_EQ(config->terminalLengthOverride(), -1);
  EXPECT_EQ(history->historyEventCount(), 0u);
}

// The defaults are offered as attributes that can be read but not written or counted.
TEST_F(EntityGenericIfTest, ConstantsAreReadOnly) {
  struct {
    AttributeId id;
    char const* name;
    char const* value;
  } const cases[] = {{258, "promptDefault", "'%H%R%v%P'"},
                     {260, "terminalLengthOverrideDefault", "-1"},
                     {262, "terminalWidthOverrideDefault", "-1"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(call(configIf, c.id, Op::kRead)), c.value);
    EXPECT_TRUE(call(configConst, c.id, Op::kRead)->isConst());
    // The string would be the wrong type for the two numeric defaults, yet the error is about the
    // operation: a constant refuses the write without looking at the value.
    auto w = caught<Orb::OpNotSupportedException>(
        [&] { call(configIf, c.id, Op::kWrite, nullptr, str("x")); });
    EXPECT_STREQ(w.subject().c_str(), c.name);
    EXPECT_EQ(w.opId(), 128u);
    EXPECT_EQ(caught<Orb::OpNotSupportedException>([&] { call(configIf, c.id, 1); }).opId(), 1u);
    EXPECT_STREQ(caught<Orb::BadIndexAttrException>([&] {
                   call(configIf, c.id, Op::kRead, str("k"));
                 }).what(),
                 (std::string("attribute ") + c.name + " takes no key or index").c_str());
    // Through a const interface the same write fails for another reason, since constness is
    // checked before the operation.
    EXPECT_THROW(call(configConst, c.id, Op::kWrite, nullptr, str("x")), Orb::ConstException);
  }
}

// The two maps of Config: alias (values Config::Alias) and comment (values String8).
struct MapCase {
  // Also the first word of the line ConfigWatch logs, as in "alias sv".
  char const* name;
  AttributeId id;
  // Turns a text into the value type of the map: aliasValue builds a Config::Alias, str a String8.
  std::function<Ptr<GenericIf>(char const*)> value;
  std::string absent;  // what reading an absent key gives
};

class EntityGenericIfMapTest : public EntityGenericIfTest,
                               public testing::WithParamInterface<MapCase> {};

// Follows one key, "sv", through its life in the map: absent, written, written again with an equal
// value, kept through the refusals, deleted, absent again.
TEST_P(EntityGenericIfMapTest, MembersCountsAndRefusals) {
  MapCase const& c = GetParam();
  auto watch = Orb::make<ConfigWatch>();
  watch->notifierIs(config);

  // Reading an absent key is no error and does not create it: the count asked for below is still
  // 0.
  EXPECT_EQ(text(call(configIf, c.id, Op::kRead, str("sv"))), c.absent);
  EXPECT_EQ(text(call(configIf, c.id, Op::kMembership, str("sv"))), "False");
  EXPECT_EQ(text(call(configIf, c.id, Op::kCount)), "0");
  // Kept as text and compared just for being different, as the test relies on no particular
  // counter value.
  std::string counter = text(call(configIf, c.id, Op::kChangeCounter));

  EXPECT_EQ(call(configIf, c.id, Op::kWrite, str("sv"), c.value("show version")), nullptr);
  EXPECT_EQ(text(call(configIf, c.id, Op::kCount)), "1");
  EXPECT_NE(text(call(configIf, c.id, Op::kChangeCounter)), counter);
  EXPECT_EQ(text(call(configIf, c.id, Op::kMembership, str("sv"))), "True");
  EXPECT_EQ(text(call(configIf, c.id, Op::kRead, str("sv"))), text(c.value("show version")));
  EXPECT_EQ(watch->log, std::vector<std::string>{std::string(c.name) + " sv"});
  // An equal value changes and notifies nothing, as with the entity's own operation.
  call(configIf, c.id, Op::kWrite, str("sv"), c.value("show version"));
  EXPECT_EQ(watch->log.size(), 1u);

  // Refusals: the key first, then the value, then the operation; the map is unchanged.
  for (std::uint32_t op : {0u, 3u, 128u, 129u}) {
    SCOPED_TRACE(op);
    // A good value comes along, so the missing key is what gets refused. With no object to take a
    // type from, the error names the parameter.
    EXPECT_EQ(caught<Orb::TypeException>([&] {
                call(configIf, c.id, op, nullptr, c.value("x"));
              }).subject(),
              "orb_index");
    // The keys are strings; an int is refused under its own type name.
    EXPECT_EQ(caught<Orb::TypeException>([&] {
                call(configIf, c.id, op, val(5), c.value("x"));
              }).subject(),
              "I32");
  }
  EXPECT_STREQ(caught<Orb::TypeException>([&] { call(configIf, c.id, Op::kWrite, str("x")); })
                   .subject()
                   .c_str(),
               c.name);
  EXPECT_EQ(caught<Orb::TypeException>([&] {
              call(configIf, c.id, Op::kWrite, str("x"), val(HistoryEventTableIndex(1)));
            }).subject(),
            "HistoryEventTableIndex");
  // 130 and 131 are the queue's enqueue and dequeue, which a map does not have. Key and value are
  // good here, so the operation itself is what gets refused.
  for (std::uint32_t op : {130u, 131u, 4u}) {
    auto e = caught<Orb::OpNotSupportedException>(
        [&] { call(configIf, c.id, op, str("sv"), c.value("x")); });
    EXPECT_STREQ(e.subject().c_str(), c.name);
    EXPECT_EQ(e.opId(), op);
  }
  EXPECT_THROW(call(configConst, c.id, Op::kWrite, str("x"), c.value("x")), Orb::ConstException);
  // The key exists, so without the const check this would remove it; the count below shows it is
  // still there.
  EXPECT_THROW(call(configConst, c.id, Op::kDelete, str("sv")), Orb::ConstException);
  EXPECT_EQ(text(call(configIf, c.id, Op::kCount)), "1");
  EXPECT_EQ(watch->log.size(), 1u);

  // Deleting returns the removed value; an absent key returns the default.
  EXPECT_EQ(text(call(configIf, c.id, Op::kDelete, str("sv"))), text(c.value("show version")));
  EXPECT_EQ(text(call(configIf, c.id, Op::kDelete, str("sv"))), c.absent);
  EXPECT_EQ(text(call(configIf, c.id, Op::kCount)), "0");
  // The second line came from the deletion that removed something; deleting the absent key did not
  // notify.
  EXPECT_EQ(watch->log.size(), 2u);
  watch->notifierIs(nullptr);
}

// The command is also set as original command 1, so the round trip through the map has to carry
// that part too.
Ptr<GenericIf> aliasValue(char const* cmd) {
  Config::Alias a(cmd);
  a.originalCmdIs(1, cmd);
  return val(a);
}

// An absent alias reads as a default-built one, so the expected text is worked out from such an
// object and not written by hand.
INSTANTIATE_TEST_SUITE_P(
    ConfigMaps, EntityGenericIfMapTest,
    testing::Values(MapCase{"alias", 264, aliasValue, Cli::valueToStrep(Config::Alias()).str()},
                    MapCase{"comment", 265, str, "''"}),
    [](testing::TestParamInfo<MapCase> const& i) { return std::string(i.param.name); });

// Reads through the const interface and looks inside the result for the wrapped alias.
TEST_F(EntityGenericIfTest, AliasValuesAreCopiesOfTheStoredOnes) {
  config->aliasIs("sv", Config::Alias("sv"));
  Ptr<GenericIf> r = call(configConst, 264, Op::kRead, str("sv"));
  EXPECT_TRUE(r->isConst());
  EXPECT_EQ(r->type(), Cli::fwkTypeOf<Config::Alias>());
  auto const& held = Cli::valueOf<Config::Alias>(*r);
  EXPECT_EQ(held, Config::Alias("sv"));
  // Equal in value but at another address than the alias in the map, so the result does not depend
  // on the map's entry.
  EXPECT_NE(&held, &config->aliasMap()[String8("sv")]->fwkValue());
}

class EntityGenericIfHistoryTest : public EntityGenericIfTest {
 protected:
  // The queue takes this index type alone; a plain int, as val(1) gives, is refused as I32.
  Ptr<GenericIf> index(int i) { return val(HistoryEventTableIndex(i)); }
};

TEST_F(EntityGenericIfHistoryTest, MembershipFollowsTheOccupiedRunAcrossTheWrap) {
  EXPECT_EQ(text(call(historyIf, 261, Op::kMembership, index(0))), "False");
  // The head is slot 120 and ten slots are occupied. The numbering runs to 127 and starts again at
  // 0, so the run is 120 to 127 and then 0 and 1; slot 2 is the first one outside.
  history->historyEventTableMetadataIs(ConfigHistory::HistoryEventTableMetadata(120, 10));
  EXPECT_EQ(text(call(historyIf, 261, Op::kCount)), "10");
  for (int i : {120, 121, 125, 127, 0, 1})
    EXPECT_EQ(text(call(historyIf, 261, Op::kMembership, index(i))), "True") << i;
  for (int i : {2, 3, 64, 119})
    EXPECT_EQ(text(call(historyIf, 261, Op::kMembership, index(i))), "False") << i;
}

TEST_F(EntityGenericIfHistoryTest, QueueOperations) {
  std::string counter = text(call(historyIf, 261, Op::kChangeCounter));
  // Enqueue ignores an index given.
  EXPECT_EQ(call(historyIf, 261, Op::kEnqueue, index(50), val(entry(1))), nullptr);
  EXPECT_EQ(call(historyIf, 261, Op::kEnqueue, nullptr, val(entry(2))), nullptr);
  EXPECT_EQ(text(call(historyIf, 261, Op::kCount)), "2");
  EXPECT_NE(text(call(historyIf, 261, Op::kChangeCounter)), counter);
  // entry(2) stands in slot 1, right behind entry(1) in slot 0, so the index 50 given with the
  // first enqueue had no effect.
  EXPECT_EQ(history->historyEventTable(HistoryEventTableIndex(1)), entry(2));
  EXPECT_EQ(text(call(historyIf, 261, Op::kRead, index(0))), text(val(entry(1))));

  // Writing a slot and reading one that is not occupied (its stored entry, unchecked).
  call(historyIf, 261, Op::kWrite, index(1), val(entry(9)));
  EXPECT_EQ(history->historyEventTable(HistoryEventTableIndex(1)), entry(9));
  // Slot 100 was not filled, so its text is that of a default-built entry. Reading differs here
  // from writing, which is refused outside the run, as shown below.
  EXPECT_EQ(text(call(historyIf, 261, Op::kRead, index(100))), text(val(HistoryEventTableEntry())));

  // Dequeue takes the head; delete removes the slot given; both return the entry.
  Ptr<GenericIf> head = call(historyIf, 261, Op::kDequeue, index(77), val(entry(5)));
  // Neither the index 77 nor entry(5) counts: what comes back is entry(1) from the head, slot 0.
  EXPECT_EQ(Cli::valueOf<HistoryEventTableEntry>(*head), entry(1));
  // Slot 1 is now the head and the sole entry, so deleting it empties the queue.
  EXPECT_EQ(text(call(historyIf, 261, Op::kDelete, index(1))), text(val(entry(9))));
  EXPECT_EQ(text(call(historyIf, 261, Op::kCount)), "0");
  // Dequeuing from an empty queue is no error and gives a default-built entry.
  EXPECT_EQ(text(call(historyIf, 261, Op::kDequeue)), text(val(HistoryEventTableEntry())));

  // The setters' own errors pass through unchanged, and change nothing.
  history->historyEventTableEnq(entry(3));
  // One entry is in the queue and slot 40 is not it. The RangeException comes from the entity's
  // setter and reaches the caller with its own message.
  EXPECT_STREQ(caught<Orb::RangeException>([&] {
                 call(historyIf, 261, Op::kWrite, index(40), val(entry(1)));
               }).what(),
               "outside of queue");
  EXPECT_EQ(history->historyEventTable().members(), 1u);
}

TEST_F(EntityGenericIfHistoryTest, Refusals) {
  history->historyEventTableEnq(entry(1));
  // These operations act on one slot and cannot do without an index. The missing one is reported
  // as "orbIndex" here, while the maps say "orb_index".
  for (std::uint32_t op : {0u, 3u, 128u, 129u}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(caught<Orb::TypeException>([&] {
                call(historyIf, 261, op, nullptr, val(entry(2)));
              }).subject(),
              "orbIndex");
    EXPECT_EQ(caught<Orb::TypeException>([&] {
                call(historyIf, 261, op, val(1), val(entry(2)));
              }).subject(),
              "I32");
  }
  // Write and enqueue are the two that need a value. With none the attribute is named, with a
  // wrong one the type of what was given.
  for (std::uint32_t op : {128u, 130u}) {
    EXPECT_EQ(caught<Orb::TypeException>([&] { call(historyIf, 261, op, index(1)); }).subject(),
              "historyEventTable");
    EXPECT_EQ(
        caught<Orb::TypeException>([&] { call(historyIf, 261, op, index(1), str("x")); }).subject(),
        "String");
  }
  // A code the queue does not know is refused as such, although index and value are missing too.
  EXPECT_EQ(caught<Orb::OpNotSupportedException>([&] { call(historyIf, 261, 132); }).opId(), 132u);
  // Index and value will both be good ones, so constness is the sole reason for the four refusals.
  auto constIf = ConfigHistory::GenericIf_::GenericIf_Is(history, true);
  for (std::uint32_t op : {128u, 129u, 130u, 131u})
    EXPECT_THROW(call(constIf, 261, op, index(0), val(entry(3))), Orb::ConstException);
  // After the refused write, delete, enqueue and dequeue, the one entry is still in slot 0 with
  // its old content.
  EXPECT_EQ(history->historyEventTable().members(), 1u);
  EXPECT_EQ(history->historyEventTable(HistoryEventTableIndex(0)), entry(1));
}

// Ids that an entity's own table does not define are handed on: the framework's attributes are
// served there, and an id unknown there as well ends in the error for unknown attributes.
TEST_F(EntityGenericIfTest, FrameworkAttributesGoToTheBase) {
  EXPECT_EQ(text(call(configIf, Orb::kNameAttrId, Op::kRead)), "'cli'");
  EXPECT_EQ(text(call(helpersIf, Orb::kNameAttrId, Op::kRead)), "''");
  EXPECT_EQ(text(call(statusIf, Orb::kOrbHasAttrLogInterfaceAttrId, Op::kRead)), "True");
  call(configIf, Orb::kIsNondestructingAttrId, Op::kWrite, nullptr, val(true));
  EXPECT_TRUE(config->isNondestructing());
  // The const interface sees the change at once, because the marker lives in the entity and not in
  // the interface.
  EXPECT_EQ(text(call(configConst, Orb::kIsNondestructingAttrId, Op::kRead)), "True");
  // The const check comes first, also for what the class hands to its base.
  EXPECT_STREQ(caught<Orb::ConstException>([&] {
                 call(configConst, Orb::kIsNondestructingAttrId, Op::kWrite, nullptr, val(false));
               }).what(),
               "attempting to modify a const instance");
  // 300 is no attribute at all, yet the error is about constness, as that check comes before the
  // id is looked up.
  EXPECT_THROW(call(configConst, 300, Op::kDelete), Orb::ConstException);
  EXPECT_TRUE(config->isNondestructing());
  // The marker is cleared so that config can be destroyed at the end of the test.
  call(configIf, Orb::kIsNondestructingAttrId, Op::kWrite, nullptr, val(false));

  // 260 lies between 259 and 261, which this interface does answer; gaps in the numbering are
  // refused like ids past the end.
  EXPECT_STREQ(caught<Orb::UnknownAttrException>([&] { call(historyIf, 260, Op::kRead); }).what(),
               "no such attribute: 260");
  EXPECT_STREQ(caught<Orb::UnknownAttrException>([&] { call(statusIf, 259, Op::kRead); }).what(),
               "no such attribute: 259");
}

// An interface may be built over null. It then describes itself as "None" and refuses attribute
// operations with its type's name, and it can be given an entity later.
TEST_F(EntityGenericIfTest, AnInterfaceOverNoEntityRefusesItsAttributes) {
  auto none = Config::GenericIf_::GenericIf_Is(nullptr, false);
  EXPECT_EQ(none->entity(), nullptr);
  EXPECT_EQ(none->strRep(), "None");
  EXPECT_EQ(caught<Orb::TypeException>([&] { call(none, 259, Op::kRead); }).subject(), "Config");
  // An id outside Config's own range, 258 to 266, meets the same refusal: the entity is asked for
  // first.
  EXPECT_EQ(caught<Orb::TypeException>([&] { call(none, 1, Op::kRead); }).subject(), "Config");
  // Attached later, it works like any other.
  none->notifierIs(config);
  EXPECT_EQ(text(call(none, 259, Op::kRead)), "'%H%R%v%P'");
  // The adapters of configIf, configConst and this one; detaching takes its adapter out again.
  EXPECT_EQ(config->notifieeList().members(), 3u);
  none->notifierIs(nullptr);
  EXPECT_EQ(config->notifieeList().members(), 2u);
}

// A function gets its arguments as one list in the index parameter, by position: the config first
// and, for createAliases, the count second.
Ptr<GenericIf const> args(std::vector<Ptr<GenericIf>> elements) {
  return GenericIf::List_::List_Is(std::move(elements));
}

// A case names the kind of exception it expects and the subject that goes with it, so both the
// check that failed and what it complained about are covered.
TEST_F(EntityGenericIfTest, FunctionArgumentChecks) {
  struct Case {
    char const* label;
    AttributeId id;
    std::uint32_t op;
    Ptr<GenericIf const> index;
    char const* kind;
    char const* subject;
  };
  Ptr<GenericIf> cfg = configIf;
  // The count is required but the config is not: for createAliases an empty list is refused over
  // "count". One argument too many is refused under the function's name, three for createAliases
  // (259) and two for showAliases (258). The last two rows have good arguments and fail on the
  // operation alone.
  Case const cases[] = {
      {"createNoCount", 259, 0, args({cfg}), "type", "count"},
      {"createNullCount", 259, 0, args({cfg, nullptr}), "type", "count"},
      {"createEmpty", 259, 0, args({}), "type", "count"},
      {"createThree", 259, 0, args({cfg, val(2u), val(3u)}), "unknownArg", "createAliases"},
      {"showTwo", 258, 0, args({cfg, cfg}), "unknownArg", "showAliases"},
      {"noList", 258, 0, nullptr, "type", "Orb::GenericIf::List_"},
      {"notAList", 259, 0, val(3u), "type", "Orb::GenericIf::List_"},
      {"configOfAnotherType", 258, 0, args({statusIf}), "type", "Status"},
      {"configNotAnEntity", 259, 0, args({val(1), val(2u)}), "type", "I32"},
      {"countOfAnotherType", 259, 0, args({cfg, val(2)}), "type", "I32"},
      {"writeAFunction", 258, 128, args({cfg}), "op", "showAliases"},
      {"countAFunction", 259, 1, args({cfg, val(2u)}), "op", "createAliases"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    // The handlers compare kind with the exception they caught, so a case that fails with the
    // wrong one of the three is reported and does not pass.
    try {
      helpersIf->attributeOp(Op(c.id, static_cast<Op::OpId>(c.op)), c.index, nullptr);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "nothing thrown";
    } catch (Orb::TypeException const& e) {
      EXPECT_STREQ(c.kind, "type");
      EXPECT_STREQ(e.subject().c_str(), c.subject);
    } catch (Orb::UnknownArgException const& e) {
      EXPECT_STREQ(c.kind, "unknownArg");
      EXPECT_STREQ(e.subject().c_str(), c.subject);
    } catch (Orb::OpNotSupportedException const& e) {
      EXPECT_STREQ(c.kind, "op");
      EXPECT_STREQ(e.subject().c_str(), c.subject);
      EXPECT_EQ(e.opId(), c.op);
    }
  }
  // None of the refused createAliases calls got as far as adding an alias.
  EXPECT_EQ(config->aliasMap().members(), 0u);
}

TEST_F(EntityGenericIfTest, FunctionsCallTheBulkAliasOperations) {
  // A function is called with the read operation. The count of 4 leaves three aliases in the map,
  // as the next line checks.
  EXPECT_EQ(helpersIf->attributeOp(Op(259, Op::kRead), args({configIf, val(4u)}), nullptr),
            nullptr);
  EXPECT_EQ(config->aliasMap().members(), 3u);
  // The text carries the number of the command and then that of the alias: command 2 of alias3.
  EXPECT_EQ(config->alias("alias3").originalCmd(2), "cmd2-3");
  // showAliases writes its listing to standard output, so it is captured to be looked at.
  // GetCapturedStdout ends the capture, which has to happen before another one starts.
  testing::internal::CaptureStdout();
  helpersIf->attributeOp(Op(258, Op::kRead), args({configIf}), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("count 3\n"), std::string::npos);

  // A missing or null config is passed on as null: nothing is listed or created.
  testing::internal::CaptureStdout();
  EXPECT_EQ(helpersIf->attributeOp(Op(258, Op::kRead), args({}), nullptr), nullptr);
  // The count is still needed here, or the call would be refused; with a null config it is
  // accepted and has no effect.
  EXPECT_EQ(helpersIf->attributeOp(Op(259, Op::kRead), args({nullptr, val(9u)}), nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Still the three from the first call, so the 9 created nothing.
  EXPECT_EQ(config->aliasMap().members(), 3u);
}

}  // namespace
