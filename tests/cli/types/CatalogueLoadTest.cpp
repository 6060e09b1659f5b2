// Loading libCli.so.0 while the framework's introspection is active: the library
// describes its namespace, every type in catalogue order, Cli::Config::Alias inside
// Cli::Config, every attribute with its id and flag words, and the functions of
// Cli::CHelpers with their arguments. Links liborb only and loads the library itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogueSpec.h"
#include "Orb/Entity.h"
#include "Orb/Introspection.h"
#include "Orb/PointerAccess.h"
#include "Orb/Type.h"

namespace {

using catalogue::Kind;

struct Loaded {
  void* handle = nullptr;
  std::vector<std::string> calls;  // what the reactor heard during dlopen
};

// Once per process: the library registers its types when it is first loaded. It stays
// loaded, as a library with type objects in the catalogue must.
Loaded const& loaded() {
  static Loaded const l = [] {
    Loaded r;
    auto reactor = Orb::IntrospectionReactor::global();
    // The reactor must be active before dlopen, because registration runs during the load and
    // describes nothing otherwise. Calls heard earlier are cleared first, and the list is copied
    // right after the load, so calls made by later tests do not get into it.
    reactor->isActiveIs(true);
    reactor->callsDelAll();
    // RTLD_NOW resolves the library's undefined symbols at once: a missing function makes the load
    // fail here, not in the middle of a test.
    r.handle = dlopen(CLI_LIBRARY_FILE, RTLD_NOW);
    r.calls = reactor->calls();
    return r;
  }();
  return l;
}

class CatalogueLoadTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so the tests may use the handle without checking
  // the load again.
  void SetUp() override { ASSERT_NE(loaded().handle, nullptr) << dlerror(); }
  static Orb::OrbType const* type(char const* full) { return Orb::OrbType::typeNode(full); }
};

// The save walk's unit registers after the main unit: its walker type, the framework
// walker's attributes copied in, then its own set.
std::vector<std::string> saveWalkCalls() {
  // Each handleAttr is closed by a handleAttrContextExit of the same name; defNoninstantiatingAttr
  // is followed by no such exit. The two scope exits at the end close the type, then the
  // namespace.
  return {
      "handleNameSpace Cli",
      "handleType Cli::CliSaveWalk base Orb::EntityWalk",
      "handleAttr Cli::CliSaveWalk root id 2 value Orb::Entity flags 0x220143 0x1000400 "
      "introspection 0",
      "handleAttrContextExit Cli::CliSaveWalk root",
      "handleAttr Cli::CliSaveWalk attribute id 3 value Orb::String flags 0x220143 0x1000400 "
      "introspection 0",
      "handleAttrContextExit Cli::CliSaveWalk attribute",
      "handleAttr Cli::CliSaveWalk match id 4 value Orb::Entity key U32 flags 0x5a20143 "
      "0x1000400 introspection 0",
      "handleAttrContextExit Cli::CliSaveWalk match",
      "defNoninstantiatingAttr Cli::CliSaveWalk handledType id 258 value bool key Orb::String "
      "flags 0x1a20103 0x400 introspection 2",
      "handleScopeExit Cli::CliSaveWalk",
      "handleScopeExit Cli",
  };
}

TEST_F(CatalogueLoadTest, ReactorHearsTheWholeCatalogueInOrder) {
  std::vector<std::string> expected = catalogue::expectedCalls();
  for (std::string& c : saveWalkCalls()) expected.push_back(std::move(c));
  std::vector<std::string> const& calls = loaded().calls;
  // Compares as far as the shorter list goes and checks the lengths afterwards: a lost call then
  // shows as the first index that differs, with its text, and not just as a wrong count.
  for (std::size_t i = 0; i < expected.size() && i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(calls[i], expected[i]);
  }
  EXPECT_EQ(calls.size(), expected.size());
}

TEST_F(CatalogueLoadTest, EveryTypeIsFiledWithItsKindSizeAndConstructorArguments) {
  for (catalogue::Type const* s : catalogue::allTypes()) {
    SCOPED_TRACE(s->full);
    Orb::OrbType const* t = type(s->full);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name(), s->shortName);
    EXPECT_EQ(t->fullTypeName(), s->full);
    EXPECT_TRUE(t->isNondestructing());
    EXPECT_EQ(t->isEntity(), s->kind == Kind::Entity);
    // Enumerations count as values too: for them isValue and isEnumType are both true.
    EXPECT_EQ(t->isValue(), s->kind != Kind::Entity);
    EXPECT_EQ(t->isEnumType(), s->kind == Kind::Enumeration);
    EXPECT_TRUE(t->hasGenericIfSupport());
    EXPECT_EQ(t->base(), s->kind == Kind::Entity ? Orb::Entity::_fwkType() : nullptr);
    EXPECT_GT(t->size(), 0u);
    // Names and type names come in two parallel lists. Where the type list is too short a
    // placeholder stands in, which avoids a read past its end; a type list that is too long
    // escapes this pairing and is caught by the size check below.
    std::vector<std::pair<std::string, std::string>> args;
    for (std::size_t i = 0; i < t->constructorArgNames().size(); ++i)
      args.emplace_back(t->constructorArgNames()[i].str(),
                        i < t->constructorArgTypeNames().size()
                            ? t->constructorArgTypeNames()[i].str()
                            : std::string("<missing>"));
    std::vector<std::pair<std::string, std::string>> want(s->ctorArgs.begin(), s->ctorArgs.end());
    EXPECT_EQ(args, want);
    EXPECT_EQ(t->constructorArgTypeNames().size(), t->constructorArgNames().size());
  }
  // An enumeration is held as a 32-bit number, an index as one byte.
  EXPECT_EQ(type("Cli::HistoryEventCommandSource")->size(), 4u);
  EXPECT_EQ(type("Cli::HistoryEventTableIndex")->size(), 1u);
}

TEST_F(CatalogueLoadTest, AttributeQueuesHoldInheritedThenOwnAttributes) {
  Orb::OrbType const* entity = Orb::Entity::_fwkType();
  for (catalogue::Type const* s : catalogue::allTypes()) {
    SCOPED_TRACE(s->full);
    Orb::OrbType const* t = type(s->full);
    ASSERT_NE(t, nullptr);
    std::vector<std::pair<std::string, int>> want;
    // Entity types start with the inherited attributes, then those of entityFirst, then their own;
    // values have their own alone. Comparing the whole list also pins order and ids and lets no
    // duplicate through.
    if (s->kind == Kind::Entity) {
      for (auto const& a : catalogue::inherited()) want.emplace_back(a.name, a.id);
      for (auto const& a : catalogue::entityFirst()) want.emplace_back(a.name, a.id);
    }
    for (auto const& a : s->attrs) want.emplace_back(a.name, a.id);
    EXPECT_EQ(catalogue::queue(*t), want);
    // Each is held by the type's own descriptor, an inherited one as the counterpart of
    // the Orb::Entity attribute.
    for (auto const& [name, id] : want) {
      Orb::OrbAttr const* a = t->attrDescriptor()->attr(name);
      ASSERT_NE(a, nullptr) << name;
      EXPECT_EQ(a->owner(), t);
      // For an attribute of the type's own the lookup in Orb::Entity gives null, so the same
      // comparison demands a base for inherited attributes and none for the others.
      Orb::OrbAttr const* fromEntity = entity->attrDescriptor()->attr(name);
      EXPECT_EQ(a->base(), fromEntity) << name;
    }
  }
  Orb::OrbAttr const* create = type("Cli::CHelpers")->attrDescriptor()->attr("createAliases");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->argNames(), (std::vector<Orb::String8>{"config", "count"}));
  EXPECT_EQ(create->argTypeNames(), (std::vector<Orb::String8>{"Cli::Config", "U32"}));
  EXPECT_EQ(static_cast<unsigned>(create->introspectionFlags()), 8u);
}

TEST_F(CatalogueLoadTest, HistoryMetadataHasAnIdButNoCatalogueAttribute) {
  Orb::OrbType const* history = type("Cli::ConfigHistory");
  ASSERT_NE(history, nullptr);
  // Neither the number 260 nor the name may turn up in the catalogue, and the table beside it
  // keeps id 261 instead of moving down to fill the gap.
  for (auto const& [name, id] : catalogue::queue(*history)) EXPECT_NE(id, 260) << name;
  EXPECT_EQ(history->attrDescriptor()->attr("historyEventTableMetadata"), nullptr);
  Orb::OrbAttr const* table = history->attrDescriptor()->attr("historyEventTable");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->id(), 261);
  EXPECT_EQ(table->valueType(), type("Cli::HistoryEventTableEntry"));
  EXPECT_EQ(table->keyType(), type("Cli::HistoryEventTableIndex"));
}

TEST_F(CatalogueLoadTest, SingleMemberValuesNameTheirValueAttribute) {
  Orb::OrbType const* index = type("Cli::HistoryEventTableIndex");
  ASSERT_NE(index, nullptr);
  ASSERT_NE(index->valAttr(), nullptr);
  EXPECT_EQ(index->valAttr(), index->attrDescriptor()->attr("value"));
  // The enumerations have no member called "value": their val attribute stays unset.
  EXPECT_EQ(type("Cli::HistoryEventCommandSource")->valAttr(), nullptr);
  EXPECT_EQ(type("Cli::HistoryEventConfigMedium")->valAttr(), nullptr);
  EXPECT_EQ(type("Cli::Config::Alias")->valAttr(), nullptr);
}

TEST_F(CatalogueLoadTest, EntityTypesAreDerivedFromEntityInCreationOrder) {
  // The registration makes the type objects, in the order of their names.
  std::vector<std::string> const want = {"Cli::AaaCliConfig",
                                         "Cli::CHelpers",
                                         "Cli::Config",
                                         "Cli::ConfigHistory",
                                         "Cli::ConfigHistoryTrapStatus",
                                         "Cli::Status"};
  EXPECT_EQ(catalogue::derivedTypeNames(*Orb::Entity::_fwkType()), want);
}

TEST_F(CatalogueLoadTest, PointerAccessIsGivenForEveryEntityTypeOnly) {
  EXPECT_TRUE(Orb::hasPointerAccess(Orb::Entity::_fwkType()));
  for (catalogue::Type const* s : catalogue::allTypes()) {
    SCOPED_TRACE(s->full);
    EXPECT_EQ(Orb::hasPointerAccess(type(s->full)), s->kind == Kind::Entity);
  }
  // What was given for Orb::Entity works on a pointer of that type.
  Orb::PtrAccess<Orb::Entity> const* access = Orb::pointerAccess<Orb::Entity>();
  ASSERT_NE(access, nullptr);
  auto e = Orb::make<Orb::Entity>("e");
  EXPECT_EQ(&(e.*(access->deref))(), e.ptr());
  EXPECT_EQ((e.*(access->memberAccess))(), e.ptr());
}

TEST_F(CatalogueLoadTest, DescriptorsAreKeptForEveryEntityAttribute) {
  auto kept = reinterpret_cast<catalogue::KeptAttrDescriptorFn>(
      dlsym(loaded().handle, catalogue::kKeptAttrDescriptor));
  ASSERT_NE(kept, nullptr) << dlerror();
  for (catalogue::Type const& s : catalogue::types()) {
    if (s.kind != Kind::Entity) continue;
    SCOPED_TRACE(s.full);
    Orb::OrbType const* t = type(s.full);
    for (auto const& [name, id] : catalogue::keptIds(s)) {
      SCOPED_TRACE(name);
      // For id 260 both sides are null, since the metadata has an id but no attribute. Null equal
      // to null would also let a lost descriptor pass, hence the separate check for the other ids.
      EXPECT_EQ(kept(t, id), t->attrDescriptor()->attr(name));
      if (id != 260) {
        EXPECT_NE(kept(t, id), nullptr);
      }
    }
    // Lookups that find nothing answer null: here an id that no entity type uses, and after the
    // loop a value type, for which no descriptor is kept.
    EXPECT_EQ(kept(t, 999), nullptr);
  }
  EXPECT_EQ(kept(type("Cli::Config::Alias"), 2), nullptr);
}

TEST_F(CatalogueLoadTest, SaveWalkTypeIsFiledAsAWalkerNotAnEntity) {
  Orb::OrbType const* t = type("Cli::CliSaveWalk");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name(), "CliSaveWalk");
  EXPECT_EQ(t->base(), type("Orb::EntityWalk"));
  EXPECT_EQ(t->size(), 68u);
  EXPECT_TRUE(t->hasGenericIfSupport());
  EXPECT_FALSE(t->isEntity());
  ASSERT_NE(t->attrDescriptor()->attr("handledType"), nullptr);
  EXPECT_EQ(t->attrDescriptor()->attr("handledType")->id(), 258);
  // The walker's root is a copy of its own, tied through base to the framework walker's attribute,
  // the same link that inherited entity attributes have to those of Orb::Entity.
  EXPECT_EQ(t->attrDescriptor()->attr("root")->base(),
            type("Orb::EntityWalk")->attrDescriptor()->attr("root"));
}

TEST_F(CatalogueLoadTest, RegistrationRunsOncePerProcess) {
  auto init = reinterpret_cast<void (*)()>(dlsym(loaded().handle, catalogue::kOrbInitCli));
  ASSERT_NE(init, nullptr) << dlerror();
  auto reactor = Orb::IntrospectionReactor::global();
  // The load has already registered everything. The reactor is still active, so a second
  // registration would be heard as new calls, and attributes added again would lengthen the queue;
  // both counts must stay as they were before init.
  std::size_t before = reactor->calls().size();
  std::size_t queued = catalogue::queue(*type("Cli::Config")).size();
  init();
  EXPECT_EQ(reactor->calls().size(), before);
  EXPECT_EQ(catalogue::queue(*type("Cli::Config")).size(), queued);
}

}  // namespace
