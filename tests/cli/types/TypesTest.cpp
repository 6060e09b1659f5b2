// Type objects of the Cli types, the entity factories and entity creation by type: one
// lazily made object per type, filed under its full name, and entities made by name
// or from an attribute-log input that carries the name.
#include "cli/types/Types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Orb/Exception.h"
#include "Orb/Introspection.h"
#include "Orb/NboAttrLog.h"
#include "cli/notify/ConfigNotifiee.h"

namespace {

// The type object is reached through a function pointer, so that a test can call the accessor more
// than once and compare the results. entity tells whether Orb::Entity is expected as base and
// whether newEntity can produce anything.
struct TypeCase {
  char const* full;
  char const* shortName;
  Orb::OrbType* (*fwk)();
  bool entity;
};

// The enumerations have no class to hold a static member, so their accessors are free functions in
// namespace Cli. All accessors share one signature, which lets a single loop cover the eleven
// types.
TypeCase const kTypes[] = {
    {"Cli::Config", "Config", &Cli::Config::_fwkType, true},
    {"Cli::Status", "Status", &Cli::Status::_fwkType, true},
    {"Cli::ConfigHistory", "ConfigHistory", &Cli::ConfigHistory::_fwkType, true},
    {"Cli::ConfigHistoryTrapStatus", "ConfigHistoryTrapStatus",
     &Cli::ConfigHistoryTrapStatus::_fwkType, true},
    {"Cli::AaaCliConfig", "AaaCliConfig", &Cli::AaaCliConfig::_fwkType, true},
    {"Cli::CHelpers", "CHelpers", &Cli::CHelpers::_fwkType, true},
    {"Cli::Config::Alias", "Alias", &Cli::Config::Alias::_fwkType, false},
    {"Cli::HistoryEventTableEntry", "HistoryEventTableEntry",
     &Cli::HistoryEventTableEntry::_fwkType, false},
    {"Cli::HistoryEventTableIndex", "HistoryEventTableIndex",
     &Cli::HistoryEventTableIndex::_fwkType, false},
    {"Cli::HistoryEventCommandSource", "HistoryEventCommandSource",
     &Cli::_fwkType_HistoryEventCommandSource, false},
    {"Cli::HistoryEventConfigMedium", "HistoryEventConfigMedium",
     &Cli::_fwkType_HistoryEventConfigMedium, false},
};

// Counts matches in the queue of types derived from Orb::Entity instead of stopping at the first,
// so a type that was filed twice gives 2 and fails the comparison with 1.
int timesDerived(Orb::OrbType const* t) {
  int n = 0;
  Orb::OrbType const* e = Orb::Entity::_fwkType();
  for (Orb::OrbType::DerivedTypeQueue::IteratorConst it(e->derivedTypeQ()); !it.done(); ++it)
    n += it.ptr() == t;
  return n;
}

TEST(TypeObjectTest, OneNeverDestroyedObjectPerTypeFiledUnderItsFullName) {
  for (TypeCase const& c : kTypes) {
    SCOPED_TRACE(c.full);
    Orb::OrbType* t = c.fwk();
    ASSERT_NE(t, nullptr);
    // The second call must return the same pointer: a type object is made on first use and then
    // kept.
    EXPECT_EQ(c.fwk(), t);
    EXPECT_EQ(t->name(), c.shortName);
    EXPECT_EQ(t->fullTypeName(), c.full);
    // Looks the type up by its full name and expects the very object the accessor returned, not an
    // equal one.
    EXPECT_EQ(Orb::OrbType::typeNode(c.full), t);
    EXPECT_TRUE(t->isNondestructing());
    EXPECT_EQ(t->base(), c.entity ? Orb::Entity::_fwkType() : nullptr);
    // Value types and enumerations have no base and must not appear among the entity types at all.
    EXPECT_EQ(timesDerived(t), c.entity ? 1 : 0);
    // Released more often than it was counted: still there.
    t->referencesDec();
    EXPECT_EQ(t->name(), c.shortName);
  }
  // Checked after the loop has asked for every type object, so it also covers calls that making
  // those objects could have caused.
  EXPECT_TRUE(Orb::IntrospectionReactor::global()->calls().empty())
      << "nothing was described: introspection was inactive at load";
}

// The objects here are temporaries, yet the type pointers they return can be compared afterwards
// because type objects outlive the instances.
TEST(TypeObjectTest, InstancesAnswerWithTheirTypeObject) {
  EXPECT_EQ(Cli::configFactory("c")->fwkType(), Cli::Config::_fwkType());
  EXPECT_EQ(Cli::cHelpersFactory()->fwkType(), Cli::CHelpers::_fwkType());
  EXPECT_EQ(Cli::Config::Alias().fwkType(), Cli::Config::Alias::_fwkType());
  EXPECT_EQ(Cli::HistoryEventTableEntry().fwkType(), Cli::HistoryEventTableEntry::_fwkType());
  EXPECT_EQ(Cli::HistoryEventTableIndex(3).fwkType(), Cli::HistoryEventTableIndex::_fwkType());
}

// ---- factories -----------------------------------------------------------------------

class Watch : public Cli::Config::Notifiee {};

TEST(FactoryTest, ConfigFactoryMakesANamedConfigWithDefaultsThatItsPointerOwns) {
  Orb::Ptr<Cli::Config> c = Cli::configFactory("cli");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name(), "cli");
  // A count of 1 means that the factory kept no reference of its own, so resetting c further down
  // really destroys the entity.
  EXPECT_EQ(c->references(), 1u);
  EXPECT_EQ(c->prompt(), Cli::Config::kPromptDefault);
  EXPECT_EQ(c->terminalLengthOverride(), -1);
  EXPECT_EQ(c->terminalWidthOverride(), -1);
  EXPECT_FALSE(c->validateOutput());
  EXPECT_EQ(c->aliasMap().members(), 0u);
  EXPECT_EQ(c->commentMap().members(), 0u);

  // A weak observer holds no count and loses its notifier when the entity dies.
  auto w = Orb::make<Watch>();
  // Set before notifierIs, so the observer is already weak when it is given the config. The count
  // that is still 1 afterwards shows that it took no reference.
  w->isWeakReferenceIs(true);
  w->isRegisteredNotifieeIs(true);
  w->notifierIs(c);
  EXPECT_EQ(c->references(), 1u);
  // Drops the last reference. The observer's raw pointer must be null afterwards; otherwise it
  // would point at a destroyed entity.
  c = nullptr;
  EXPECT_EQ(w->notifierRaw(), nullptr);
}

TEST(FactoryTest, EveryFactoryHandsOverTheOnlyReference) {
  struct Case {
    char const* what;
    Orb::Ptr<Orb::Entity> e;
    char const* name;
    Orb::OrbType const* type;
  };
  // The factory results are temporaries that go straight into the table, which is why each entity
  // still has a count of 1 in the loop. cHelpersFactory takes no name, so the expected name is
  // empty.
  Case const cases[] = {
      {"status", Cli::statusFactory("s"), "s", Cli::Status::_fwkType()},
      {"history", Cli::configHistoryFactory("h"), "h", Cli::ConfigHistory::_fwkType()},
      {"trap", Cli::configHistoryTrapStatusFactory("t"), "t",
       Cli::ConfigHistoryTrapStatus::_fwkType()},
      {"aaa", Cli::aaaCliConfigFactory("a"), "a", Cli::AaaCliConfig::_fwkType()},
      {"helpers", Cli::cHelpersFactory(), "", Cli::CHelpers::_fwkType()},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.e);
    EXPECT_EQ(c.e->name(), c.name);
    EXPECT_EQ(c.e->fwkType(), c.type);
    EXPECT_EQ(c.e->references(), 1u);  // this table's copy is the only one
  }
  EXPECT_EQ(Cli::statusFactory("s")->startupConfigLastWriteTime(), 0.0);
  EXPECT_EQ(Cli::aaaCliConfigFactory("a")->aaaProvider(), "");
  EXPECT_TRUE(Cli::cHelpersFactory()->name().empty());
}

// ---- newEntity -----------------------------------------------------------------------

// A string as the attribute log encodes it: 32-bit big-endian length, then the bytes.
std::string encoded(std::string const& s) {
  std::uint32_t n = static_cast<std::uint32_t>(s.size());
  // Most significant byte first: "status-1" gives 00 00 00 08 and then its 8 bytes, 12 in all. The
  // casts keep only the low 8 bits of each shifted value.
  std::string r = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                   static_cast<char>(n >> 8), static_cast<char>(n)};
  return r + s;
}

Orb::Ptr<Orb::NboAttrLog::In> input(std::string const& bytes) {
  return Orb::make<Orb::NboAttrLog::In>(bytes);
}

// Fixes the remaining newEntity arguments to zeros and null, so the tests vary only the type and
// the input. The input keeps its read position, which callers inspect after the call.
Orb::Ptr<Orb::Entity> fromStream(Orb::OrbType const* t, Orb::Ptr<Orb::NboAttrLog::In> const& in) {
  return t->newEntity(in, 0, 0, nullptr);
}

TEST(NewEntityTest, ByNameThroughTheCatalogue) {
  for (TypeCase const& c : kTypes) {
    SCOPED_TRACE(c.full);
    Orb::OrbType const* t = Orb::OrbType::typeNode(c.full);
    ASSERT_NE(t, nullptr);
    Orb::Ptr<Orb::Entity> e = t->newEntity(Orb::Name("made"), nullptr);
    // Being an entity is not enough: CHelpers is built without a name, so this form returns null
    // for it, as it does for values and enumerations. Five of the eleven types remain.
    bool const byName = c.entity && std::string(c.shortName) != "CHelpers";
    ASSERT_EQ(static_cast<bool>(e), byName);
    if (!e) continue;
    EXPECT_EQ(e->name(), "made");
    EXPECT_EQ(e->fwkType(), t);
    EXPECT_EQ(e->references(), 1u);
  }
  // newEntity returns a plain Orb::Entity pointer. The cast proves that the object is a
  // Cli::Config, and the prompt that its defaults were set as the factory sets them.
  auto c = Orb::ptr_dynamic_cast<Cli::Config>(
      Cli::Config::_fwkType()->newEntity(Orb::Name("cli"), nullptr));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->prompt(), Cli::Config::kPromptDefault);
}

TEST(NewEntityTest, FromAStreamReadsTheNameAndNothingMore) {
  std::string const rest = encoded("next field");
  for (TypeCase const& c : kTypes) {
    SCOPED_TRACE(c.full);
    Orb::OrbType const* t = c.fwk();
    // Two encoded strings back to back. After the first 12 bytes have been read, the 14 bytes of
    // "next field" must remain, so reading too much or too little shows in both remaining and
    // nextString.
    auto in = input(encoded("status-1") + rest);
    Orb::Ptr<Orb::Entity> e = fromStream(t, in);
    // Types that are not entities return null before touching the input, so the position stays at
    // 0 and the stream can still be read from its start.
    if (!c.entity) {
      EXPECT_FALSE(e);
      EXPECT_EQ(in->position(), 0u);
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->fwkType(), t);
    EXPECT_EQ(e->references(), 1u);
    // CHelpers is created from a stream even though it has no name to read; it must leave the
    // input where it was.
    if (std::string(c.shortName) == "CHelpers") {
      EXPECT_EQ(e->name(), "");
      EXPECT_EQ(in->position(), 0u);
    } else {
      EXPECT_EQ(e->name(), "status-1");
      EXPECT_EQ(in->remaining(), rest.size());
      EXPECT_EQ(in->nextString(), "next field");
    }
  }
  // CHelpers reads nothing, so it needs no input at all.
  EXPECT_TRUE(fromStream(Cli::CHelpers::_fwkType(), nullptr));
}

TEST(NewEntityTest, NamesOfAnyLengthAndAnyByte) {
  // The explicit length 3 keeps the zero byte, at which a plain literal would end. 300 is 0x12c
  // and needs a second length byte (00 00 01 2c), and the empty name is four zero bytes with
  // nothing after them.
  for (std::string const& name : {std::string(), std::string("a\0b", 3), std::string(300, 'x')}) {
    SCOPED_TRACE(name.size());
    auto e = fromStream(Cli::Status::_fwkType(), input(encoded(name)));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name().view(), name);
  }
}

TEST(NewEntityTest, TruncatedOrHostileStreamMakesNoEntityAndConsumesNothing) {
  struct Case {
    char const* what;
    std::string bytes;
    char const* error;
  };
  // encoded("status") is 10 bytes. Cutting it to 9 leaves 5 of the 6 announced bytes, cutting it
  // to 4 leaves none. Four ff bytes announce 4294967295, which must be compared with what is left
  // and not overflow. The two zero bytes need their explicit length, or the string would be empty.
  Case const cases[] = {
      {"empty", "", "attribute log: message ends inside a string length"},
      {"half a length", std::string("\0\0", 2),
       "attribute log: message ends inside a string length"},
      {"short by one", encoded("status").substr(0, 9),
       "attribute log: string of 6 bytes but 5 left in the message"},
      {"length only", encoded("status").substr(0, 4),
       "attribute log: string of 6 bytes but 0 left in the message"},
      {"hostile length", std::string("\xff\xff\xff\xff", 4) + "abc",
       "attribute log: string of 4294967295 bytes but 3 left in the message"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = input(c.bytes);
    Orb::Ptr<Orb::Entity> e;
    try {
      e = fromStream(Cli::Config::_fwkType(), in);
      // Reached only when nothing was thrown. It records the failure without leaving the test, so
      // the checks below still run.
      ADD_FAILURE() << "no error";
    } catch (Orb::RangeException const& x) {
      EXPECT_STREQ(x.what(), c.error);
    }
    EXPECT_FALSE(e);
    // Holds even where the length itself could be read: a failed read puts the position back to
    // the start of the string.
    EXPECT_EQ(in->position(), 0u);
  }
  try {
    // Status has a name to read, so unlike CHelpers it cannot do without an input, and a null one
    // is reported as an exception.
    fromStream(Cli::Status::_fwkType(), nullptr);
    ADD_FAILURE() << "no error";
  } catch (Orb::RangeException const& x) {
    EXPECT_STREQ(x.what(), "null ValidPtr");
  }
}

}  // namespace
