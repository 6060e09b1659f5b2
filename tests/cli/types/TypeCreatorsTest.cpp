// The type objects' reflective creators: over an object (of the right type or not), over
// a copy of a value or the default, from a whole text (junk after the value refused), and
// which type objects offer which forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Orb/Exception.h"
#include "Orb/Strep.h"
#include "cli/reflect/ConfigGenericIf.h"
#include "cli/reflect/StatusGenericIf.h"
#include "cli/reflect/ValueGenericIf.h"
#include "cli/types/Types.h"
#include "cli/values/Strep.h"

namespace {

using Cli::Config;
using Orb::GenericIf;
using Orb::Ptr;
using Orb::String8;

// Returns the message as a copy, because the exception is gone once the handler ends. Exceptions
// of other types pass through and fail the calling test.
std::string rangeError(std::function<void()> const& f) {
  try {
    f();
  } catch (Orb::RangeException const& e) {
    return e.what();
  }
  return "no error";
}

TEST(TypeCreatorsTest, AnObjectOfAnotherTypeGivesAnInterfaceOverNoEntity) {
  auto status = Cli::statusFactory("status");
  auto config = Cli::configFactory("cli");
  Ptr<GenericIf> wrong = Config::_fwkType()->genericIf_(status.ptr(), false);
  ASSERT_NE(wrong, nullptr);
  // The cast is unchecked. It relies on Config's type object making a Config interface even when
  // handed a Status; the mismatch shows only in the null entity and the text None.
  EXPECT_EQ(static_cast<Config::GenericIf_*>(wrong.ptr())->entityX(), nullptr);
  EXPECT_EQ(wrong->strRep(), "None");
  Ptr<GenericIf> right = Config::_fwkType()->genericIf_(config.ptr(), true);
  EXPECT_EQ(static_cast<Config::GenericIf_*>(right.ptr())->entityX(), config.ptr());
  EXPECT_TRUE(right->isConst());
  EXPECT_TRUE(right->hasNotificationActive());
  // Through the entity's own type object.
  Ptr<GenericIf> own = Orb::OrbType::genericIf(Ptr<Orb::PtrInterface>(status), false);
  // The static form is given no type, so the result shows that the type was taken from the object
  // itself.
  EXPECT_EQ(own->type(), Cli::Status::_fwkType());
  // Values and enumerations are no objects.
  EXPECT_EQ(Config::Alias::_fwkType()->genericIf_(config.ptr(), false), nullptr);
}

TEST(TypeCreatorsTest, ValueFormsWrapACopyOrTheDefault) {
  // A null pointer asks for the default value, which for the index is 0.
  Ptr<GenericIf> idx = Cli::HistoryEventTableIndex::_fwkType()->genericIf(nullptr, true);
  EXPECT_EQ(Cli::valueOf<Cli::HistoryEventTableIndex>(*idx).value(), 0);
  EXPECT_TRUE(idx->isConst());
  EXPECT_TRUE(idx->hasNotificationActive());
  Config::Alias a("sv");
  // The void pointer tells the type object nothing about what it points at, so the caller must
  // pass a value of exactly this type.
  Ptr<GenericIf> w = Config::Alias::_fwkType()->genericIf(static_cast<void const*>(&a), false);
  // Changed only after wrapping: an interface that pointed at the original would now read "later"
  // at key 1 instead of an empty string.
  a.originalCmdIs(1, "later");
  EXPECT_EQ(Cli::valueOf<Config::Alias>(*w).originalCmd(1), "");  // a copy
  // Entities have no value form.
  EXPECT_EQ(Config::_fwkType()->genericIf(nullptr, false), nullptr);
}

TEST(TypeCreatorsTest, TextFormsReadAWholeValueAndRefuseJunk) {
  String8 const alias = Cli::valueToStrep(Config::Alias("sv"));
  Ptr<GenericIf> g = Config::Alias::_fwkType()->genericIf(alias, true);
  EXPECT_EQ(Cli::valueOf<Config::Alias>(*g).cmdAlias(), "sv");
  EXPECT_TRUE(g->isConst());
  std::string const junk = std::string(alias.view()) + "  x";
  // Columns count from 0 and the blanks after the value are skipped, so with two spaces the x is
  // reported at the value's length plus 2.
  EXPECT_EQ(rangeError([&] { Config::Alias::_fwkType()->genericIf(String8(junk), false); }),
            "junk at column " + std::to_string(alias.size() + 2) + " deserializing " + junk);

  // Each text is read and printed back. "5 5" ends its value at column 1, skips the blank and
  // fails at column 2; 'snmp' with its quotes takes columns 0 to 5, so the x is at 6. The index
  // accepts 127 and refuses 128 although it is described as a U8. The table entry names one field,
  // and the others come back with their defaults.
  struct Case {
    Orb::OrbType const* type;
    char const* text;
    char const* strep;  // what comes back, or the error
  } const cases[] = {
      {Cli::HistoryEventTableIndex::_fwkType(), " 127 ", "127"},
      {Cli::HistoryEventTableIndex::_fwkType(), "128",
       "HistoryEventTableIndex::value < 0 or > 127 not allowed"},
      {Cli::HistoryEventTableIndex::_fwkType(), "5 5", "junk at column 2 deserializing 5 5"},
      {Cli::_fwkType_HistoryEventConfigMedium(), "'url'", "'url'"},
      {Cli::_fwkType_HistoryEventCommandSource(), "'snmp'x",
       "junk at column 6 deserializing 'snmp'x"},
      {Cli::HistoryEventTableEntry::_fwkType(),
       "Value('Cli::HistoryEventTableEntry', ** {'historyEventIndex': 4})",
       "Value('Cli::HistoryEventTableEntry', ** {'historyEventIndex': 4, 'historyEventTime': 0, "
       "'historyEventCommandSource': 'commandLine', 'historyEventConfigSource': 'none', "
       "'historyEventConfigDest': 'none', 'historyEventConfigSourceURLScheme': '', "
       "'historyEventConfigDestURLScheme': ''})"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    std::string got;
    std::string const err =
        rangeError([&] { got = c.type->genericIf(String8(c.text), false)->strRep().view(); });
    // got stays empty when reading throws, so the message is compared instead; otherwise the
    // printed value is.
    EXPECT_EQ(err == "no error" ? got : err, c.strep);
  }
}

TEST(TypeCreatorsTest, EntityReferencesFromText) {
  auto config = Cli::configFactory("cli");
  auto status = Cli::statusFactory("status");
  // The text is a plain string and holds no reference, so config and status have to stay alive in
  // this test while their texts are read back.
  String8 const ref = Orb::valueToStrepOfRawPtr(config.ptr(), typeid(Orb::Entity));
  Ptr<GenericIf> g = Config::_fwkType()->genericIf(ref, false);
  EXPECT_EQ(static_cast<Config::GenericIf_*>(g.ptr())->entityX(), config.ptr());
  EXPECT_EQ(g->strRep(), ref);
  // None names no entity: an interface over none.
  Ptr<GenericIf> none = Config::_fwkType()->genericIf(String8("None"), false);
  EXPECT_EQ(static_cast<Config::GenericIf_*>(none.ptr())->entityX(), nullptr);
  // A reference to a Status read as a Config is the framework's conversion error.
  String8 const statusRef = Orb::valueToStrepOfRawPtr(status.ptr(), typeid(Orb::Entity));
  // rfind with position 0 matches only at the start, so this checks the beginning of the message
  // and leaves the rest of its wording free. The result "no error" would give npos and fail.
  EXPECT_EQ(rangeError([&] {
              Config::_fwkType()->genericIf(statusRef, false);
            }).rfind("cannot convert " + std::string(statusRef.view()), 0),
            0u);
  std::string const junk = std::string(ref.view()) + "!";
  // Nothing separates the reference from the added character, so the column is exactly the
  // reference's length.
  EXPECT_EQ(rangeError([&] { Config::_fwkType()->genericIf(String8(junk), false); }),
            "junk at column " + std::to_string(ref.size()) + " deserializing " + junk);
}

TEST(TypeCreatorsTest, BuiltinTypesReadTheirTextForms) {
  EXPECT_EQ(Orb::Builtin<Orb::String8>::_fwkType()->genericIf(String8("'a b'"), false)->strRep(),
            "'a b'");
  EXPECT_EQ(Orb::Builtin<int>::_fwkType()->genericIf(String8("-3"), false)->strRep(), "-3");
  EXPECT_EQ(Orb::Builtin<bool>::_fwkType()->genericIf(String8("True"), false)->strRep(), "True");
  // 256 is one above the largest U8 and -1 one below the smallest U32. Both must be refused by
  // name of the type rather than wrapped to 0 or 4294967295.
  EXPECT_EQ(
      rangeError([] { Orb::Builtin<unsigned char>::_fwkType()->genericIf(String8("256"), false); }),
      "256 out of range for U8");
  EXPECT_EQ(
      rangeError([] { Orb::Builtin<unsigned int>::_fwkType()->genericIf(String8("-1"), false); }),
      "-1 out of range for U32");
}

}  // namespace
