// Cli::CliSaveWalk: the filter takes exactly the handled type names (whatever their
// flag), the set's operations, its reflective interface and text reader, and a walk over
// more than a thousand entities in nested directories.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Orb/Dir.h"
#include "Orb/Exception.h"
#include "Orb/Strep.h"
#include "Orb/Type.h"
#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/entities/Status.h"
#include "cli/reflect/ValueIf.h"
#include "savewalk/CliSaveWalk.h"
#include "savewalk/CliSaveWalkGenericIf.h"
#include "tests/support/ErrorText.h"

namespace {

using Cli::CliSaveWalk;
using Orb::GenericIf;
using Orb::Ptr;
using Orb::String8;
using Op = GenericIf::AttributeOp;

bool takes(CliSaveWalk& w, Ptr<Orb::Entity> const& e) {
  unsigned int take = 7;
  bool const r = w.doFilter(e, &take);
  EXPECT_EQ(take, r ? 1u : 0u);
  return r;
}

TEST(CliSaveWalkTest, FilterTakesHandledNamesWhateverTheirFlag) {
  auto w = Cli::cliSaveWalkFactory();
  auto config = Cli::configFactory("cli");
  auto status = Cli::statusFactory("status");
  auto dir = Orb::dirFactory("d");
  EXPECT_FALSE(takes(*w, config));  // empty set: nothing
  EXPECT_FALSE(takes(*w, dir));

  w->handledTypeIs("Cli::Config", false);
  EXPECT_TRUE(takes(*w, config));  // the flag is not consulted
  EXPECT_FALSE(takes(*w, status));
  w->handledTypeIs("Orb::Dir", true);
  EXPECT_TRUE(takes(*w, dir));
  w->handledTypeIs("Config", true);  // a short name is not a full name
  EXPECT_FALSE(takes(*w, status));

  EXPECT_FALSE(w->handledTypeDel("Cli::Status"));  // absent
  EXPECT_FALSE(w->handledTypeDel("Cli::Config"));  // present, flag false
  EXPECT_TRUE(w->handledTypeDel("Orb::Dir"));      // present, flag true
  EXPECT_FALSE(takes(*w, config));
  EXPECT_FALSE(takes(*w, dir));
}

TEST(CliSaveWalkTest, OverwritingAFlagKeepsTheCounters) {
  auto w = Cli::cliSaveWalkFactory();
  w->handledTypeIs("Cli::Config", true);
  auto const& m = w->handledTypeMap();
  std::uint32_t const members = m.members(), changes = m.changeCount();
  w->handledTypeIs("Cli::Config", false);
  EXPECT_EQ(m.members(), members);
  EXPECT_EQ(m.changeCount(), changes);
  EXPECT_FALSE(w->handledType("Cli::Config"));
  w->handledTypeIs("Cli::Status", true);
  EXPECT_EQ(m.members(), members + 1);
  EXPECT_NE(m.changeCount(), changes);
}

TEST(CliSaveWalkTest, RemovalAtAnIteratorKeepsItsPlaceSoDelAllGoesInMapOrder) {
  auto w = Cli::cliSaveWalkFactory();
  for (int i = 0; i < 1000; ++i) w->handledTypeIs(String8("T" + std::to_string(i)), i % 2);
  std::vector<std::string> mapOrder;
  for (auto it = w->handledTypeIteratorConst(); it; ++it)
    mapOrder.emplace_back(it->fwkKey().view());

  // What handledTypeDelAll does, step by step: each removal leaves the iterator on its
  // bookmark, and the next step reaches the member after it in map order.
  std::vector<std::string> removed;
  for (auto it = w->handledTypeIterator(); it; ++it) {
    removed.emplace_back(it->fwkKey().view());
    if (removed.size() == 500) break;
    w->handledTypeDel(it);
  }
  EXPECT_EQ(removed, std::vector<std::string>(mapOrder.begin(), mapOrder.begin() + 500));
  std::uint32_t const changes = w->handledTypeMap().changeCount();
  std::uint32_t const left = w->handledTypeMap().members();
  EXPECT_EQ(left, 501u);
  w->handledTypeDelAll();
  EXPECT_EQ(w->handledTypeMap().members(), 0u);
  EXPECT_EQ(w->handledTypeMap().changeCount(), changes + left);
  EXPECT_EQ(w->handledTypeMap().auditErrors(), 0u);
}

TEST(CliSaveWalkTest, TypeIsFiledAtLoadAndDescribedOnlyWithIntrospection) {
  // This process never switched introspection on: the type is filed, nothing described.
  EXPECT_EQ(Orb::OrbType::typeNode("Cli::CliSaveWalk"), CliSaveWalk::_fwkType());
  EXPECT_EQ(CliSaveWalk::_fwkType()->base(), Orb::EntityWalk::_fwkType());
  EXPECT_EQ(Cli::cliSaveWalkHandledTypeAttr(), nullptr);
  EXPECT_EQ(Cli::cliSaveWalkDoFilterAttr(), nullptr);
  EXPECT_EQ(Cli::cliSaveWalkFactory()->fwkType(), CliSaveWalk::_fwkType());
}

// ---- reflection -----------------------------------------------------------------------

template <class T>
Ptr<GenericIf> val(T const& v) {
  return Cli::wrapValue(v, false);
}

std::string errorSubject(std::function<void()> const& f) { return CliTest::errorText(f); }

TEST(CliSaveWalkTest, ReflectiveInterfaceAnswersForHandledTypeAndHandsTheRestToTheWalker) {
  auto w = Cli::cliSaveWalkFactory();
  Orb::OrbType const* type = CliSaveWalk::_fwkType();
  Ptr<GenericIf> g = type->genericIf_(w.ptr(), false);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->attributeId("handledType"), 258);
  EXPECT_EQ(g->attributeId("attribute"), Orb::EntityWalk::kAttributeAttrId);
  Ptr<GenericIf const> key = val(String8("Cli::Config"));

  EXPECT_EQ(g->attributeOp(Op(258, Op::kWrite), key, val(false)), nullptr);
  EXPECT_TRUE(w->handledTypeMap()[String8("Cli::Config")]);
  EXPECT_FALSE(Cli::valueOf<bool>(*g->attributeOp(Op(258, Op::kRead), key, nullptr)));
  EXPECT_TRUE(Cli::valueOf<bool>(*g->attributeOp(Op(258, Op::kMembership), key, nullptr)));
  EXPECT_EQ(Cli::valueOf<unsigned>(*g->attributeOp(Op(258, Op::kCount), nullptr, nullptr)), 1u);
  g->attributeOp(Op(258, Op::kWrite), val(String8("Cli::Status")), val(true));
  EXPECT_TRUE(Cli::valueOf<bool>(
      *g->attributeOp(Op(258, Op::kDelete), val(String8("Cli::Status")), nullptr)));
  std::vector<std::string> keys;
  for (auto it = g->attributeIteratorConst(258); it.nonNull(); it.inc())
    keys.emplace_back(Cli::valueOf<String8>(*it.key()).view());
  EXPECT_EQ(keys, std::vector<std::string>{"Cli::Config"});

  EXPECT_EQ(errorSubject([&] { g->attributeOp(Op(258, Op::kEnqueue), key, val(true)); }),
            "handledType");
  EXPECT_EQ(errorSubject([&] { g->attributeOp(Op(258, Op::kRead), nullptr, nullptr); }),
            "orb_index");
  EXPECT_EQ(errorSubject([&] { g->attributeOp(Op(258, Op::kWrite), key, nullptr); }),
            "handledType");
  Ptr<GenericIf> c = type->genericIf_(w.ptr(), true);
  EXPECT_EQ(errorSubject([&] { c->attributeOp(Op(258, Op::kDelete), key, nullptr); }),
            "attempting to modify a const instance");
  EXPECT_EQ(errorSubject([&] {
              c->attributeOp(Op(Orb::EntityWalk::kAttributeAttrId, Op::kWrite), nullptr,
                             val(String8("x")));
            }),
            "attempting to modify a const instance");
  EXPECT_TRUE(w->handledTypeMap()[String8("Cli::Config")]);  // nothing refused changed it

  // A plain walker's type object makes the base interface.
  auto plain = Orb::make<Orb::EntityWalk>();
  Ptr<GenericIf> pg = Orb::OrbType::genericIf(Ptr<Orb::PtrInterface>(plain), false);
  ASSERT_NE(pg, nullptr);
  EXPECT_EQ(Cli::valueOf<String8>(*pg->attributeOp(Op(Orb::EntityWalk::kAttributeAttrId, Op::kRead),
                                                   nullptr, nullptr)),
            "entity");
  EXPECT_THROW(pg->attributeOp(Op(258, Op::kCount), nullptr, nullptr), Orb::UnknownAttrException);

  // The base walker's attributes through the same interface: any entity's interface
  // gives the root.
  auto root = Cli::configFactory("cli");
  g->attributeOp(Op(Orb::EntityWalk::kRootAttrId, Op::kWrite), nullptr,
                 Orb::OrbType::genericIf(Ptr<Orb::PtrInterface>(root), false));
  EXPECT_EQ(w->root(), Ptr<Orb::Entity>(root));
  g->attributeOp(Op(Orb::EntityWalk::kAttributeAttrId, Op::kWrite), nullptr, val(String8("x")));
  EXPECT_EQ(w->attribute(), "x");
}

TEST(CliSaveWalkTest, CreatorsFromListTextAndObject) {
  Orb::OrbType const* type = CliSaveWalk::_fwkType();
  auto empty = GenericIf::List_::List_Is({});
  Ptr<GenericIf> made = type->genericIf(static_cast<GenericIf const*>(empty.ptr()), true);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->type(), type);
  auto one = GenericIf::List_::List_Is({val(1)});
  EXPECT_EQ(errorSubject([&] { type->genericIf(static_cast<GenericIf const*>(one.ptr()), false); }),
            "CliSaveWalk");
  EXPECT_EQ(errorSubject([&] { type->genericIf(static_cast<GenericIf const*>(nullptr), false); }),
            "Orb::GenericIf::List_");

  auto w = Cli::cliSaveWalkFactory();
  String8 const ref = Orb::valueToStrepOfRawPtr(w.ptr(), typeid(Orb::Entity));
  Ptr<GenericIf> fromText = type->genericIf(ref, false);
  EXPECT_EQ(fromText->voidPtrIs(type), static_cast<void const*>(w.ptr()));
  String8 const junk(std::string(ref.view()) + " x");
  EXPECT_EQ(errorSubject([&] { type->genericIf(junk, false); }),
            "junk at column " + std::to_string(ref.size() + 1) + " deserializing " +
                std::string(junk.view()));
  // A reference to an entity of another type is refused; an object of another type gives
  // an interface over no walker.
  auto config = Cli::configFactory("cli");
  EXPECT_NE(errorSubject([&] {
              type->genericIf(Orb::valueToStrepOfRawPtr(config.ptr(), typeid(Orb::Entity)), false);
            }),
            "no error");
  Ptr<GenericIf> none = type->genericIf_(config.ptr(), false);
  EXPECT_EQ(static_cast<CliSaveWalk::GenericIf_*>(none.ptr())->saveWalk(), nullptr);
  // Over no walker the interface is still the walker type's, and holds a null walker.
  for (Ptr<GenericIf> const& g : {none, type->genericIf(String8("None"), false)}) {
    EXPECT_EQ(g->type(), type);
    EXPECT_EQ(g->voidPtrIs(type), nullptr);
    EXPECT_EQ(g->attributeId("handledType"), 258);
    EXPECT_EQ(g->attributeId("root"), Orb::EntityWalk::kRootAttrId);
    EXPECT_EQ(g->attributeString(Orb::EntityWalk::kMatchAttrId), "match");
    EXPECT_EQ(errorSubject([&] {
                g->attributeOp(Op(Orb::EntityWalk::kRootAttrId, Op::kRead), nullptr, nullptr);
              }),
              "EntityWalk");
  }
  EXPECT_EQ(errorSubject([&] { none->attributeOp(Op(258, Op::kCount), nullptr, nullptr); }),
            "CliSaveWalk");
}

// ---- a walk over a device-sized tree --------------------------------------------------

// Ten top directories t0..t9, each with ten subdirectories s0..s9, each holding ten
// entities e0..e9 of rotating types: 1,000 entities below 111 directories. Names are
// made so that creation order is name order ("e" < "s"), so the documented walk order
// (a directory, then its entries by name) is the order in which `expected` is filled.
TEST(CliSaveWalkTest, WalkOverAThousandEntitiesVisitsExactlyTheHandledOnesInOrder) {
  auto root = Orb::dirFactory("");
  std::vector<std::string> expected;
  int made = 0;
  for (int t = 0; t < 10; ++t) {
    auto top = root->dirIs(String8("t" + std::to_string(t)));
    for (int s = 0; s < 10; ++s) {
      auto sub = top->dirIs(String8("s" + std::to_string(s)));
      for (int e = 0; e < 10; ++e, ++made) {
        std::string const name = "e" + std::to_string(e);
        std::string const path = "/t" + std::to_string(t) + "/s" + std::to_string(s) + "/" + name;
        switch (made % 4) {
          case 0:
            sub->entityIs(Cli::configFactory(String8(name)));
            expected.push_back("Cli::Config " + path);
            break;
          case 1:
            sub->entityIs(Cli::statusFactory(String8(name)));
            break;
          case 2:
            sub->entityIs(Cli::aaaCliConfigFactory(String8(name)));
            expected.push_back("Cli::AaaCliConfig " + path);
            break;
          default:
            sub->entityIs(Cli::configHistoryFactory(String8(name)));
        }
      }
    }
  }
  ASSERT_EQ(made, 1000);
  auto w = Cli::cliSaveWalkFactory();
  w->handledTypeIs("Cli::Config", true);
  w->handledTypeIs("Cli::AaaCliConfig", false);
  w->rootIs(root);
  w->handleRoot();
  std::vector<std::string> got;
  for (std::uint32_t i = 0; i < w->matches(); ++i)
    got.push_back(std::string(w->match(i)->fwkType()->fullTypeName().view()) + " " +
                  std::string(w->matchDir(i)->path().view()) + "/" +
                  std::string(w->match(i)->name().view()));
  EXPECT_EQ(got.size(), 500u);
  EXPECT_EQ(got, expected);
}

}  // namespace
