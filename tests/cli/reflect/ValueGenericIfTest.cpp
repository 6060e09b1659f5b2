// The value wrappers and the list constructors: whole-value operations 256, 257, 262 and
// 267, members, the const check, the enumerations' one attribute, and every argument
// error of every list constructor with the text it passes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Orb/Exception.h"
#include "cli/reflect/ConfigGenericIf.h"
#include "cli/reflect/ValueGenericIf.h"
#include "cli/types/Types.h"
#include "savewalk/CliSaveWalk.h"
#include "tests/support/ErrorText.h"

namespace {

using Cli::Config;
using Cli::HistoryEventCommandSource;
using Cli::HistoryEventConfigMedium;
using Cli::HistoryEventTableEntry;
using Cli::HistoryEventTableIndex;
using Orb::GenericIf;
using Orb::Ptr;
using Orb::String8;
using Op = GenericIf::AttributeOp;

// Passes false as the const flag, so the wrapper can be written to. The alias test below depends
// on that when it writes and deletes commands through a wrapper made here.
template <class T>
Ptr<GenericIf> val(T const& v) {
  return Cli::wrapValue(v, false);
}
// The String8 is built first so that T is deduced as String8 and not as a character pointer.
Ptr<GenericIf> str(char const* s) { return val(String8(s)); }

// Gives the text of the error that f raises, or "no error" when f returns normally. The list cases
// compare against that literal for the lists that must build.
std::string error(std::function<void()> const& f) { return CliTest::errorText(f); }

bool boolOf(Ptr<GenericIf> const& g) { return Cli::valueOf<bool>(*g); }

// Two entries made with the same i compare equal, since everything else is fixed. The arguments
// follow the attribute ids from 2 upward: i is read back as attribute 2, the running medium as 6,
// and "tftp" belongs to 7.
HistoryEventTableEntry entry(unsigned i) {
  return HistoryEventTableEntry(i, 2.5, HistoryEventCommandSource::snmp,
                                HistoryEventConfigMedium::url, HistoryEventConfigMedium::running,
                                "tftp", "");
}

TEST(ValueGenericIfTest, WholeValueOperations) {
  Ptr<GenericIf> idx5 = val(HistoryEventTableIndex(5));
  // With a null pointer in place of a value, genericIf wraps a default-constructed index, which is
  // why kIsDefault holds for it and not for the index 5.
  Ptr<GenericIf> idx0 = Cli::HistoryEventTableIndex::_fwkType()->genericIf(nullptr, false);
  EXPECT_TRUE(boolOf(idx0->attributeOp(Op(0, Op::kIsDefault), nullptr, nullptr)));
  EXPECT_FALSE(boolOf(idx5->attributeOp(Op(0, Op::kIsDefault), nullptr, nullptr)));
  // The sum comes back wrapped in the operands' own type rather than as a plain integer: 5 + 3 is
  // unwrapped as a HistoryEventTableIndex holding 8.
  Ptr<GenericIf> sum = idx5->attributeOp(Op(0, Op::kSum), val(HistoryEventTableIndex(3)), nullptr);
  EXPECT_EQ(Cli::valueOf<HistoryEventTableIndex>(*sum).value(), 8);
  EXPECT_EQ(sum->strRep(), "8");

  Ptr<GenericIf> a = val(Config::Alias("sv"));
  EXPECT_TRUE(boolOf(a->attributeOp(Op(0, Op::kEqual), val(Config::Alias("sv")), nullptr)));
  EXPECT_TRUE(boolOf(a->attributeOp(Op(0, Op::kNotEqual), val(Config::Alias("si")), nullptr)));
  EXPECT_FALSE(boolOf(a->attributeOp(Op(0, Op::kIsDefault), nullptr, nullptr)));
  Ptr<GenericIf> e = val(entry(1));
  EXPECT_TRUE(boolOf(e->attributeOp(Op(0, Op::kEqual), val(entry(1)), nullptr)));
  EXPECT_TRUE(
      boolOf(val(HistoryEventTableEntry())->attributeOp(Op(0, Op::kIsDefault), nullptr, nullptr)));

  // A missing operand is reported under the name of the operation's argument, for comparison and
  // sum alike.
  EXPECT_EQ(error([&] { a->attributeOp(Op(0, Op::kEqual), nullptr, nullptr); }), "orbOpArg");
  EXPECT_EQ(error([&] { idx5->attributeOp(Op(0, Op::kSum), nullptr, nullptr); }), "orbOpArg");
  EXPECT_EQ(error([&] { a->attributeOp(Op(0, Op::kEqual), val(entry(1)), nullptr); }),
            "HistoryEventTableEntry");  // the operand's own type error
  // Operations a wrapper does not offer on the whole value are the base's.
  EXPECT_THROW(a->attributeOp(Op(0, Op::kSum), a, nullptr), Orb::OpNotSupportedException);
  // The two types offer different operations: the index adds but does not compare here, the alias
  // compares but does not add. Both calls pass a valid operand of the right type, so only the
  // operation itself can be what is refused.
  EXPECT_THROW(idx5->attributeOp(Op(0, Op::kEqual), idx5, nullptr), Orb::OpNotSupportedException);
}

TEST(ValueGenericIfTest, MembersAreReadOnlyAndCarryTheWrappersIsConst) {
  // Casting to a const reference makes the temporary entry addressable. It dies at the end of this
  // statement, yet index 9 is read from the wrapper further down, so genericIf has to copy what
  // the pointer refers to.
  Ptr<GenericIf> e = Cli::HistoryEventTableEntry::_fwkType()->genericIf(
      static_cast<void const*>(&static_cast<HistoryEventTableEntry const&>(entry(9))), true);
  EXPECT_EQ(e->attributeId("historyEventConfigDest"), 6);
  // Reading a member of a const wrapper must give a const wrapper too, or the member would look
  // writable through the back door.
  Ptr<GenericIf> dest = e->attributeOp(Op(6, Op::kRead), nullptr, nullptr);
  EXPECT_TRUE(dest->isConst());
  EXPECT_EQ(dest->strRep(), "'running'");
  EXPECT_EQ(Cli::valueOf<unsigned>(*e->attributeOp(Op(2, Op::kRead), nullptr, nullptr)), 9u);
  // A single-valued member takes no key: reading one with a key is refused under the member's
  // name, and so is counting it.
  EXPECT_EQ(error([&] { e->attributeOp(Op(7, Op::kRead), str("k"), nullptr); }),
            "historyEventConfigSourceURLScheme");
  EXPECT_EQ(error([&] { e->attributeOp(Op(3, Op::kCount), nullptr, nullptr); }),
            "historyEventTime");
  // The value has the member's own type, unsigned, so the const check is the only thing left to
  // fail.
  EXPECT_EQ(error([&] { e->attributeOp(Op(2, Op::kWrite), nullptr, val(1u)); }),
            "attempting to modify a const instance");
  EXPECT_THROW(e->attributeOp(Op(42, Op::kRead), nullptr, nullptr), Orb::UnknownAttrException);
  // The error names the type the wrapper holds, not the type that was asked for.
  EXPECT_EQ(error([&] { e->voidPtrIs(Config::Alias::_fwkType()); }), "HistoryEventTableEntry");
  EXPECT_EQ(val(HistoryEventTableIndex(3))->attributeId("value"), 2);

  Ptr<GenericIf> a = val(Config::Alias("sv"));
  EXPECT_EQ(Cli::valueOf<String8>(*a->attributeOp(Op(2, Op::kRead), nullptr, nullptr)), "sv");
  // Attribute 3 is a map, so the second argument is the key and the third the value: this stores
  // "show version" under key 1. The membership, count and delete checks that follow build on this
  // one entry.
  a->attributeOp(Op(3, Op::kWrite), val(1u), str("show version"));
  EXPECT_TRUE(boolOf(a->attributeOp(Op(3, Op::kMembership), val(1u), nullptr)));
  EXPECT_EQ(Cli::valueOf<unsigned>(*a->attributeOp(Op(3, Op::kCount), nullptr, nullptr)), 1u);
  EXPECT_EQ(Cli::valueOf<String8>(*a->attributeOp(Op(3, Op::kDelete), val(1u), nullptr)),
            "show version");
  // Key 1 went with the delete before; deleting an absent key still answers with a text and does
  // not throw.
  EXPECT_EQ(Cli::valueOf<String8>(*a->attributeOp(Op(3, Op::kDelete), val(1u), nullptr)), "");
  // A keyed read without its key is reported as the missing index, while a write that has its key
  // but no value is reported under the member's name.
  EXPECT_EQ(error([&] { a->attributeOp(Op(3, Op::kRead), nullptr, nullptr); }), "orb_index");
  EXPECT_EQ(error([&] { a->attributeOp(Op(3, Op::kWrite), val(1u), nullptr); }), "originalCmd");
  EXPECT_EQ(error([&] { a->attributeOp(Op(3, Op::kEnqueue), val(1u), str("x")); }), "originalCmd");
  // A clone is a copy: changing it leaves the original alone.
  Ptr<GenericIf> c = a->clone();
  c->attributeOp(Op(3, Op::kWrite), val(2u), str("two"));
  EXPECT_FALSE(boolOf(a->attributeOp(Op(3, Op::kMembership), val(2u), nullptr)));
}

TEST(ValueGenericIfTest, EnumerationsAnswerOnlyForValue) {
  Ptr<GenericIf> src = val(HistoryEventCommandSource::snmp);
  Ptr<GenericIf> med = Cli::_fwkType_HistoryEventConfigMedium()->genericIf(nullptr, true);
  EXPECT_EQ(src->strRep(), "'snmp'");
  EXPECT_EQ(med->strRep(), "'none'");
  EXPECT_EQ(src->attributeId("value"), 1);
  // With neither key nor value passed, all three operation ids must give the same answer, although
  // med itself is const.
  for (std::uint32_t op : {0u, 128u, 131u}) {
    Ptr<GenericIf> again = med->attributeOp(Op(1, Op::OpId(op)), nullptr, nullptr);
    EXPECT_FALSE(again->isConst());  // no const check, and a new wrapper
    EXPECT_NE(again, med);
    EXPECT_EQ(Cli::valueOf<HistoryEventConfigMedium>(*again), HistoryEventConfigMedium::none);
  }
  // Attribute 0, the whole value, is refused just like an id past the single attribute, and the
  // error carries the enumeration's type name.
  EXPECT_EQ(error([&] { src->attributeOp(Op(0, Op::kRead), nullptr, nullptr); }),
            "HistoryEventCommandSource");
  EXPECT_EQ(error([&] { med->attributeOp(Op(2, Op::kRead), nullptr, nullptr); }),
            "HistoryEventConfigMedium");
  EXPECT_EQ(error([&] { med->voidPtrIs(Cli::_fwkType_HistoryEventCommandSource()); }),
            "HistoryEventConfigMedium");
  // An enumeration is built from no list.
  auto empty = GenericIf::List_::List_Is({});
  // The refusal is a null result and not an exception, unlike the list constructors tested below,
  // so a caller has to check the pointer.
  EXPECT_EQ(Cli::_fwkType_HistoryEventConfigMedium()->genericIf(
                static_cast<GenericIf const*>(empty.ptr()), false),
            nullptr);
}

// ---- list constructors ------------------------------------------------------------------

struct ListCase {
  char const* what;
  Orb::OrbType const* (*type)();
  // A null element stands for an argument that is present in the list but has no value.
  std::vector<Ptr<GenericIf>> elements;
  std::string error;  // "" when the list builds
};

Orb::OrbType const* configType() { return Cli::Config::_fwkType(); }
Orb::OrbType const* statusType() { return Cli::Status::_fwkType(); }
Orb::OrbType const* aaaType() { return Cli::AaaCliConfig::_fwkType(); }
Orb::OrbType const* helpersType() { return Cli::CHelpers::_fwkType(); }
Orb::OrbType const* aliasType() { return Cli::Config::Alias::_fwkType(); }
Orb::OrbType const* indexType() { return Cli::HistoryEventTableIndex::_fwkType(); }
Orb::OrbType const* entryType() { return Cli::HistoryEventTableEntry::_fwkType(); }
Orb::OrbType const* walkType() { return Cli::CliSaveWalk::_fwkType(); }

// Cuts or pads the seven valid constructor arguments to n: 6 drops the destination URL scheme, 8
// appends one argument too many.
std::vector<Ptr<GenericIf>> entryArgs(std::size_t n) {
  std::vector<Ptr<GenericIf>> all = {val(7u),
                                     val(1.5),
                                     val(HistoryEventCommandSource::snmp),
                                     val(HistoryEventConfigMedium::url),
                                     val(HistoryEventConfigMedium::running),
                                     str("tftp"),
                                     str("")};
  all.resize(n, str("extra"));
  return all;
}

TEST(ListConstructorTest, EveryArgumentErrorPassesItsText) {
  // The expected texts follow a pattern: too many arguments give the type's name, a missing or
  // null one gives the parameter's name, and a wrong type gives the name of the type passed, such
  // as I32. "entry one" supplies only the index, so the second parameter, historyEventTime, is
  // reported. The index accepts 127 and refuses 200. Alias, index and entry may be empty or
  // complete, but Config needs its name.
  ListCase const cases[] = {
      {"config without name", &configType, {}, "name"},
      {"config null name", &configType, {nullptr}, "name"},
      {"config two", &configType, {str("a"), str("b")}, "Config"},
      {"config wrong type", &configType, {val(3)}, "I32"},
      {"status two", &statusType, {str("a"), str("b")}, "Status"},
      {"aaa named", &aaaType, {str("aaa")}, ""},
      {"helpers empty", &helpersType, {}, ""},
      {"helpers one", &helpersType, {str("x")}, "CHelpers"},
      {"alias empty", &aliasType, {}, ""},
      {"alias null", &aliasType, {nullptr}, "cmdAlias"},
      {"alias two", &aliasType, {str("a"), str("b")}, "Alias"},
      {"index 127", &indexType, {val(static_cast<unsigned char>(127))}, ""},
      {"index 200",
       &indexType,
       {val(static_cast<unsigned char>(200))},
       "HistoryEventTableIndex::value < 0 or > 127 not allowed"},
      {"index null", &indexType, {nullptr}, "value"},
      {"index two",
       &indexType,
       {val(static_cast<unsigned char>(1)), val(static_cast<unsigned char>(2))},
       "HistoryEventTableIndex"},
      {"index as int", &indexType, {val(1)}, "I32"},
      {"entry empty", &entryType, {}, ""},
      {"entry seven", &entryType, entryArgs(7), ""},
      {"entry six", &entryType, entryArgs(6), "historyEventConfigDestURLScheme"},
      {"entry one", &entryType, entryArgs(1), "historyEventTime"},
      {"entry eight", &entryType, entryArgs(8), "HistoryEventTableEntry"},
      {"walk one", &walkType, {str("x")}, "CliSaveWalk"},
  };
  for (ListCase const& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = GenericIf::List_::List_Is(c.elements);
    Ptr<GenericIf> made;
    // made is assigned inside the lambda, so it stays null when genericIf throws.
    std::string const got =
        error([&] { made = c.type()->genericIf(static_cast<GenericIf const*>(list.ptr()), true); });
    if (c.error.empty()) {
      EXPECT_EQ(got, "no error");
      ASSERT_NE(made, nullptr);
      // The call above passed true as the const flag, yet an object built from a list must come
      // out writable.
      EXPECT_FALSE(made->isConst());
      EXPECT_TRUE(made->hasNotificationActive());
    } else {
      EXPECT_EQ(got, c.error);
    }
  }
  // The argument must be a list at all.
  for (auto type : {&configType, &aliasType, &entryType, &walkType}) {
    // The cast selects the overload taking a list. A null there is an error, whereas the plain
    // nullptr used in the earlier tests yields a default value.
    EXPECT_EQ(error([&] { type()->genericIf(static_cast<GenericIf const*>(nullptr), false); }),
              "Orb::GenericIf::List_");
    // A valid wrapper around something other than a list must fail with the same text as null.
    Ptr<GenericIf> notAList = str("x");
    EXPECT_EQ(
        error([&] { type()->genericIf(static_cast<GenericIf const*>(notAList.ptr()), false); }),
        "Orb::GenericIf::List_");
  }
}

TEST(ListConstructorTest, BuildsWhatTheArgumentsSay) {
  auto list = [](std::vector<Ptr<GenericIf>> e) { return GenericIf::List_::List_Is(std::move(e)); };
  auto build = [&](Orb::OrbType const* t, std::vector<Ptr<GenericIf>> e) {
    // The local keeps the list alive during genericIf, which only receives a raw pointer to it.
    auto l = list(std::move(e));
    return t->genericIf(static_cast<GenericIf const*>(l.ptr()), false);
  };
  Ptr<GenericIf> config = build(Config::_fwkType(), {str("cli")});
  // The result is an untyped pointer, so the cast has to name exactly the type passed to
  // voidPtrIs.
  auto const* e = static_cast<Orb::Entity const*>(config->voidPtrIs(Orb::Entity::_fwkType()));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name(), "cli");
  EXPECT_EQ(config->type(), Config::_fwkType());
  EXPECT_EQ(
      Cli::valueOf<HistoryEventTableEntry>(*build(entryType(), entryArgs(7))),
      HistoryEventTableEntry(7, 1.5, HistoryEventCommandSource::snmp, HistoryEventConfigMedium::url,
                             HistoryEventConfigMedium::running, "tftp", ""));
  // An empty list is the one exception to needing all seven arguments: it equals the
  // default-constructed entry.
  EXPECT_EQ(Cli::valueOf<HistoryEventTableEntry>(*build(entryType(), {})),
            HistoryEventTableEntry());
  EXPECT_EQ(Cli::valueOf<Config::Alias>(*build(aliasType(), {str("sv")})), Config::Alias("sv"));
  EXPECT_EQ(Cli::valueOf<HistoryEventTableIndex>(*build(indexType(), {})).value(), 0);
}

}  // namespace
