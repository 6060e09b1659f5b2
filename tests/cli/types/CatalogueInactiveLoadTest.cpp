// Loading libCli.so.0 while the framework's introspection is inactive: every type object
// is still made and filed under its full name, but nothing is described and no attribute
// is defined. Links liborb only and loads the library itself.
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

void* loaded() {
  // The library's initialisers run inside dlopen, so the reactor's state at that moment decides
  // what they register. The static makes this happen once per process, whichever test runs first,
  // and the handle is never closed.
  static void* const handle = [] {
    EXPECT_FALSE(Orb::IntrospectionReactor::global()->isActive());
    return dlopen(CLI_LIBRARY_FILE, RTLD_NOW);
  }();
  return handle;
}

TEST(CatalogueInactiveLoadTest, EveryTypeIsFiledButNoAttributeIsDefined) {
  ASSERT_NE(loaded(), nullptr) << dlerror();
  EXPECT_TRUE(Orb::IntrospectionReactor::global()->calls().empty());
  for (catalogue::Type const* s : catalogue::allTypes()) {
    SCOPED_TRACE(s->full);
    Orb::OrbType const* t = Orb::OrbType::typeNode(s->full);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name(), s->shortName);
    EXPECT_EQ(t->fullTypeName(), s->full);
    EXPECT_TRUE(t->isNondestructing());
    // Entity types get their base even without introspection; values and enumerations have none.
    EXPECT_EQ(t->base(), s->kind == catalogue::Kind::Entity ? Orb::Entity::_fwkType() : nullptr);
    EXPECT_TRUE(t->attributeQ().empty());
    EXPECT_EQ(t->attrDescriptor()->attrs(), 0u);
    EXPECT_TRUE(t->constructorArgNames().empty());
    EXPECT_FALSE(Orb::hasPointerAccess(t));
  }
}

TEST(CatalogueInactiveLoadTest, EntityTypesAreDerivedInTheOrderTheInitialiserMadeThem) {
  ASSERT_NE(loaded(), nullptr) << dlerror();
  // This order is not alphabetical: Cli::Config leads and Cli::AaaCliConfig comes fifth. With
  // introspection active the same six types are derived in the order of their names.
  std::vector<std::string> const want = {"Cli::Config",        "Cli::Status",
                                         "Cli::ConfigHistory", "Cli::ConfigHistoryTrapStatus",
                                         "Cli::AaaCliConfig",  "Cli::CHelpers"};
  EXPECT_EQ(catalogue::derivedTypeNames(*Orb::Entity::_fwkType()), want);
}

TEST(CatalogueInactiveLoadTest, KeptDescriptorsAreNull) {
  ASSERT_NE(loaded(), nullptr) << dlerror();
  auto kept = reinterpret_cast<catalogue::KeptAttrDescriptorFn>(
      dlsym(loaded(), catalogue::kKeptAttrDescriptor));
  // A fatal check, since the loop below calls through this pointer.
  ASSERT_NE(kept, nullptr) << dlerror();
  for (catalogue::Type const& s : catalogue::types()) {
    if (s.kind != catalogue::Kind::Entity) continue;
    SCOPED_TRACE(s.full);
    // No attribute was defined during the load, so even the ids that belong to an entity type have
    // no descriptor to return.
    for (auto const& [name, id] : catalogue::keptIds(s))
      EXPECT_EQ(kept(Orb::OrbType::typeNode(s.full), id), nullptr) << name;
  }
}

}  // namespace
