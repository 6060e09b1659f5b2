// Text forms of the framework's values: exact forms, round trips of awkward values,
// malformed inputs with their messages, and entity references.
#include "Orb/Strep.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Orb/Type.h"

namespace {

using Orb::StrepIterator;
using Orb::String8;

// The explicit size keeps embedded zero bytes, at which a conversion from a C string would stop.
String8 bytes(std::string const& s) { return String8(s.data(), s.size()); }

// The null pointer carries only a type: it selects the reader for T and is not a place to store
// the result.
template <class T>
T read(String8 const& text) {
  return Orb::strepToValue(text, static_cast<T*>(nullptr));
}

// Compares bits, because == would take 0.0 and -0.0 as equal. For NaN only the sign is compared,
// as the texts "nan" and "-nan" carry no payload.
bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Runs f and returns the RangeException message it raised ("" when it raised none).
std::string rangeError(std::function<void()> const& f) {
  // Only RangeException is turned into text. Another exception leaves this function and fails the
  // test that called it.
  try {
    f();
  } catch (Orb::RangeException const& e) {
    return e.text().str();
  }
  return "";
}

bool printableAscii(String8 const& s) {
  // Reading as unsigned char matters: where char is signed, a byte such as 0xc3 would be negative.
  // It is rejected either way, but here by the upper bound, as the range 0x20 to 0x7e intends.
  for (unsigned char c : s.view())
    if (c < 0x20 || c >= 0x7f) return false;
  return true;
}

TEST(StrepString, ExactForms) {
  // std::string rather than a C string, since one value starts with a zero byte and needs its
  // length of 2 given.
  struct Case {
    std::string value, text;
  } const cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", "'it\\'s'"},
      {"a\\b", "'a\\\\b'"},
      {"\n\r\t", "'\\n\\r\\t'"},
      {std::string("\0x", 2), "'\\x00x'"},
      {"\x1f\x7f", "'\\x1f\\x7f'"},
      {"caf\xc3\xa9", "'caf\\xc3\\xa9'"},
      {"\"double\" ok", "'\"double\" ok'"},
  };
  // Each pair is checked in both directions, so the writer and the reader cannot share a mistake
  // that a mere round trip would hide.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Orb::valueToStrep(bytes(c.value)).str(), c.text);
    EXPECT_EQ(read<String8>(bytes(c.text)), bytes(c.value));
  }
  EXPECT_EQ(Orb::valueToStrep("lit").str(), "'lit'");  // a literal is a text, not a bool
}

TEST(StrepString, EveryByteRoundTrips) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Runs of characters that need escaping make the text much longer than the value: 300 quotes
  // become 602 characters, two for each plus the enclosing pair. The last value mixes quotes and
  // backslashes that already look like escapes.
  std::vector<std::string> values = {all, std::string(300, '\''), std::string(300, '\\'),
                                     std::string(17, '\0'), "x' ' \\' \\\\'"};
  for (int i = 0; i < 256; ++i) values.push_back(std::string(1, static_cast<char>(i)));
  for (auto const& v : values) {
    SCOPED_TRACE(testing::PrintToString(v));
    String8 text = Orb::valueToStrep(bytes(v));
    // Checked apart from the round trip, which would also succeed if the writer let raw bytes
    // through and the reader took them.
    EXPECT_TRUE(printableAscii(text));
    EXPECT_EQ(read<String8>(text), bytes(v));
  }
}

TEST(StrepInteger, ExactFormsAndExtremes) {
  // The magnitude of kMin is one more than kMax, so a reader that parses the digits as a signed
  // number and then negates would overflow on it.
  constexpr long long kMin = std::numeric_limits<long long>::min();
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr unsigned long long kUMax = std::numeric_limits<unsigned long long>::max();
  EXPECT_EQ(Orb::valueToStrep(0).str(), "0");
  EXPECT_EQ(Orb::valueToStrep(-1).str(), "-1");
  EXPECT_EQ(Orb::valueToStrep(kMax).str(), "9223372036854775807");
  EXPECT_EQ(Orb::valueToStrep(kMin).str(), "-9223372036854775808");
  EXPECT_EQ(Orb::valueToStrep(kUMax).str(), "18446744073709551615");
  EXPECT_EQ(Orb::valueToStrep(4294967295u).str(), "4294967295");
  for (long long v : {0ll, 1ll, -1ll, 127ll, 128ll, kMax, kMin, kMin + 1}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(read<long long>(Orb::valueToStrep(v)), v);
  }
  // 9223372036854775808 is one above the signed maximum and shows that the unsigned reader uses
  // the full 64 bits.
  for (unsigned long long v : {0ull, 1ull, 4294967295ull, 9223372036854775808ull, kUMax}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(read<unsigned long long>(Orb::valueToStrep(v)), v);
  }
  // The reader accepts more than the writer produces: a negative zero, and leading zeros, which do
  // not switch to octal.
  EXPECT_EQ(read<long long>("-0"), 0);
  EXPECT_EQ(read<long long>("007"), 7);
}

TEST(StrepBool, Forms) {
  EXPECT_EQ(Orb::valueToStrep(true).str(), "True");
  EXPECT_EQ(Orb::valueToStrep(false).str(), "False");
  EXPECT_TRUE(read<bool>("True"));
  EXPECT_FALSE(read<bool>(" False "));
}

TEST(StrepReal, ExactForms) {
  // Most values use their shortest text. The last needs 21 significant digits, because reading its
  // 16-digit form as long double and then narrowing rounds twice and can land on a neighbouring
  // double.
  struct Case {
    double v;
    char const* text;
  } const cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
      // Shortest form "-1.706777165336792e-07" goes wrong through long double.
      {-1.706777165336792e-07, "-1.70677716533679186768e-07"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Orb::valueToStrep(c.v).str(), c.text);
  }
}

// Both readers bring back exactly the double that was written: directly, and through
// long double (how a time attribute is read).
void expectRealRoundTrip(double v) {
  // One text serves both readers, so the writer must choose digits that survive either path.
  String8 text = Orb::valueToStrep(v);
  SCOPED_TRACE(text.str());
  EXPECT_TRUE(sameDouble(read<double>(text), v));
  EXPECT_TRUE(sameDouble(static_cast<double>(read<long double>(text)), v));
}

TEST(StrepReal, AwkwardValuesRoundTrip) {
  using L = std::numeric_limits<double>;
  // Covers both zeros, the ends of the normal and subnormal ranges, infinities and NaNs of both
  // signs, and decimals near rounding ties. 9007199254740993 is 2^53 + 1, which a double cannot
  // hold; the literal already becomes 9007199254740992 and that is what must come back.
  for (double v :
       {0.0, -0.0, 0.1, 1.0 / 3, 123456789.125, L::max(), L::lowest(), L::min(), L::denorm_min(),
        -L::denorm_min(), L::epsilon(), L::infinity(), -L::infinity(), L::quiet_NaN(),
        -L::quiet_NaN(), 1e23, 9007199254740993.0, -1.706777165336792e-07, 3.81349208894303e+232})
    expectRealRoundTrip(v);
}

TEST(StrepReal, RandomBitPatternsRoundTrip) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(7);
  int failures = 0;
  // Stops after five failures, so a broken writer does not flood the log with up to 200000
  // reports.
  for (int i = 0; i < 200000 && failures < 5; ++i) {
    // Random bits rather than random numbers spread the values over all exponents, and include
    // subnormals and NaNs.
    double v = std::bit_cast<double>(rng());
    String8 text = Orb::valueToStrep(v);
    bool ok = sameDouble(read<double>(text), v) &&
              sameDouble(static_cast<double>(read<long double>(text)), v);
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "no round trip for " << text.str();
    }
  }
}

TEST(StrepWhitespace, ReadersSkipBlanksAroundTheirValue) {
  EXPECT_EQ(read<String8>(" \t'x' \n"), String8("x"));
  EXPECT_EQ(read<long long>("\r\n-12\f\v"), -12);
  EXPECT_EQ(read<unsigned long long>("  5  "), 5u);
  EXPECT_EQ(read<double>(" 2.5 "), 2.5);
  // Blanks inside the quotes are part of the text.
  EXPECT_EQ(read<String8>("' a '"), String8(" a "));

  // Columns 0 and 1 are blank, 'a' fills 2 to 4, and 5 is blank again. Reading the first value
  // therefore leaves the iterator at 6, ready for the next element without its own skipping.
  StrepIterator text(String8("  'a' 'b'"), 0);
  StrepIterator end(text.text(), text.text().size());
  EXPECT_EQ(Orb::sequenceToValue(text, end, static_cast<String8*>(nullptr)), String8("a"));
  EXPECT_EQ(text.position(), 6u);  // at the next value, past the blank
}

TEST(StrepErrors, MalformedInputSaysWhatAndWhere) {
  // Columns count from 0. A missing closing quote is reported at the end of the input, a bad
  // escape at its backslash, and a bad number at its first character after blanks, so " 1e" gives
  // 1. Junk is reported at the first character after the value and its blanks, so "12 x" gives 3.
  // Hex digits in escapes must be lower case, and so must the exponent letter.
  struct Case {
    char const* kind;
    std::string input, message;
  } const cases[] = {
      {"string", "", "expected a quoted string at column 0"},
      {"string", "  x", "expected a quoted string at column 2"},
      {"string", "\"x\"", "expected a quoted string at column 0"},
      {"string", "'abc", "expected the closing \"'\" at column 4"},
      {"string", "'abc\\'", "expected the closing \"'\" at column 6"},
      {"string", "'a\\q'", "expected an escape (\\\\ \\' \\n \\r \\t \\xhh) at column 2"},
      {"string", "'a\\x4'", "expected an escape (\\\\ \\' \\n \\r \\t \\xhh) at column 2"},
      {"string", "'a\\xAB'", "expected an escape (\\\\ \\' \\n \\r \\t \\xhh) at column 2"},
      {"string", "'ab\\", "expected an escape (\\\\ \\' \\n \\r \\t \\xhh) at column 3"},
      {"string", "'a\x01'", "expected a printable character or an escape at column 2"},
      {"string", "'caf\xc3\xa9'", "expected a printable character or an escape at column 4"},
      {"string", "'a\nb'", "expected a printable character or an escape at column 2"},
      {"string", "'x'y", "junk at column 3 deserializing 'x'y"},
      {"integer", "", "expected an integer at column 0"},
      {"integer", " -", "expected an integer at column 1"},
      {"integer", "+1", "expected an integer at column 0"},
      {"integer", "0x10", "junk at column 1 deserializing 0x10"},
      {"integer", "9223372036854775808", "expected an integer within 64 bits at column 0"},
      {"integer", "-9223372036854775809", "expected an integer within 64 bits at column 0"},
      {"integer", "99999999999999999999999", "expected an integer within 64 bits at column 0"},
      {"integer", "1.5", "junk at column 1 deserializing 1.5"},
      {"integer", "12 x", "junk at column 3 deserializing 12 x"},
      {"unsigned", "-1", "expected an unsigned integer at column 0"},
      {"unsigned", "18446744073709551616",
       "expected an unsigned integer within 64 bits at column 0"},
      {"real", "", "expected a real number at column 0"},
      {"real", "1.", "expected a real number at column 0"},
      {"real", ".5", "expected a real number at column 0"},
      {"real", " 1e", "expected a real number at column 1"},
      {"real", "1E5", "junk at column 1 deserializing 1E5"},
      {"real", "Inf", "expected a real number at column 0"},
      {"real", "+1", "expected a real number at column 0"},
      {"real", "1e400", "expected a real number within range at column 0"},
      {"real", "1e-400", "expected a real number within range at column 0"},
      {"real", "infinity", "junk at column 3 deserializing infinity"},
      {"bool", "true", "expected True or False at column 0"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ": " + c.input);
    String8 in = bytes(c.input);
    std::string kind = c.kind;
    // The kind picks one reader. A kind that matches none would leave the message empty and so
    // fail the comparison below.
    std::string got = rangeError([&] {
      if (kind == "string") read<String8>(in);
      if (kind == "integer") read<long long>(in);
      if (kind == "unsigned") read<unsigned long long>(in);
      if (kind == "real") read<double>(in);
      if (kind == "bool") read<bool>(in);
    });
    EXPECT_EQ(got, c.message);
    // Both inputs treated apart lie outside double, which ends near 1.8e308 and, for subnormals,
    // near 4.9e-324. They pass here only where long double has a wider exponent range.
    if (kind == "real") {
      // The extended reader takes the same forms; only its range is wider.
      std::string ext = rangeError([&] { read<long double>(in); });
      if (c.input == "1e400" || c.input == "1e-400")
        EXPECT_EQ(ext, "");
      else
        EXPECT_EQ(ext, c.message);
    }
  }
}

TEST(StrepNeedString, BlanksInThePatternAreOptionalWhitespace) {
  // One iterator runs through three patterns in turn, each starting where the previous one
  // stopped. The text has two blanks, a tab or none where the patterns have one blank.
  String8 text("  Value  (\t** {");
  StrepIterator it(text, 0), end(text, text.size());
  Orb::needString(it, end, " Value (");
  Orb::needString(it, end, " **");
  Orb::needString(it, end, " {");
  EXPECT_EQ(it, end);

  // Pattern blanks may also match nothing, including one at the very end of the text.
  String8 tight("Value(");
  StrepIterator t(tight, 0), tend(tight, tight.size());
  Orb::needString(t, tend, " Value ( ");
  EXPECT_EQ(t, tend);

  // The message names only the token that failed, not the whole pattern, at the column where that
  // token should start. In "Value (x" the parenthesis is at 6, so the missing ")" is reported at
  // 7.
  struct Case {
    char const* text;
    char const* pattern;
    char const* message;
  } const cases[] = {
      {"Valu(", " Value", "expected \"Value\" at column 0"},
      {"   Vxlue", " Value", "expected \"Value\" at column 3"},
      {"Value", " Value (", "expected \"(\" at column 5"},
      {"Value (x", " Value ( )", "expected \")\" at column 7"},
      {"' Cli'", " 'Cli'", "expected \"'Cli'\" at column 0"},  // no blanks inside the token
  };
  // The iterators refer to s, so it must outlive both the call and the message check.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    String8 s(c.text);
    StrepIterator i(s, 0), e(s, s.size());
    EXPECT_EQ(rangeError([&] { Orb::needString(i, e, c.pattern); }), c.message);
  }
}

TEST(StrepDeserializeAttr, NamesTheAttributeAndKeepsTheIds) {
  String8 text("'ok' x");
  StrepIterator it(text, 0), end(text, text.size());
  // Consumes 'ok' and the blank after it, leaving the shared iterator at column 5. The failing
  // read below starts there, which is why its message counts from the start of the text and not of
  // the attribute.
  EXPECT_EQ(Orb::deserializeAttr(it, end, static_cast<String8*>(nullptr), "scheme"), String8("ok"));
  EXPECT_EQ(rangeError([&] {
              Orb::deserializeAttr(it, end, static_cast<long long*>(nullptr), "historyEventIndex");
            }),
            "attribute historyEventIndex: expected an integer at column 5");

  // An arbitrary bit serves to show that the rethrown exception gains the attribute's name in its
  // text while its ids stay the same.
  Orb::Exception::IdBitArray ids;
  ids.set(3);
  try {
    Orb::rethrowFromDeserializeAttr(Orb::RangeException("HistoryEventConfigMedium", ids),
                                    "historyEventConfigDest");
  } catch (Orb::RangeException const& e) {
    EXPECT_EQ(e.text().str(), "attribute historyEventConfigDest: HistoryEventConfigMedium");
    EXPECT_EQ(e.ids(), ids);
  }
}

TEST(StrepFormat, PrintfIntoString) {
  EXPECT_EQ(Orb::format("%s=%d", "n", 42).str(), "n=42");
  // Long enough that the result cannot fit a small fixed buffer, so a truncating formatter would
  // be noticed.
  std::string longText(1000, 'z');
  EXPECT_EQ(Orb::format("<%s>", longText.c_str()).str(), "<" + longText + ">");
}

}  // namespace

// --- Entity references ------------------------------------------------------------------

namespace streptest {

// Has its own framework type, so its references begin with 'Widget'. If selfRef is set, the
// destructor tries to resolve it and keeps the error in a static, which can still be read after
// the object is gone.
class Widget : public Orb::Entity {
 public:
  using Orb::Entity::Entity;
  ~Widget() override {
    // A reference resolved while the entity dies must not hand it out again.
    if (!selfRef.empty()) dyingLookup = rangeError([&] { read<Orb::Ptr<Widget>>(selfRef); });
  }
  static Orb::OrbType const* _fwkType() {
    // Created on first use and not deleted, so entities may refer to it until the program ends.
    static Orb::OrbType const* const t = new Orb::OrbType("Widget", nullptr, Entity::_fwkType(), 0);
    return t;
  }
  Orb::OrbType const* fwkType() const override { return _fwkType(); }

  String8 selfRef;
  static inline std::string dyingLookup;
};

// Defines no framework type and inherits the one of Entity. Its references therefore say 'Entity',
// although C++ sees a separate class.
class Gadget : public Orb::Entity {
 public:
  using Orb::Entity::Entity;
};

// Writes through the base class, so the type name in the text must come from the object and not
// from the pointer.
String8 ref(Orb::Entity const* e) { return Orb::valueToStrepOfRawPtr(e, typeid(Orb::Entity)); }

TEST(StrepEntityRef, WritesAndResolvesLiveEntities) {
  auto w = Orb::make<Widget>("w1");
  auto g = Orb::make<Gadget>("it's");
  String8 wt = ref(w.ptr());
  // rfind with position 0 tests for a prefix. The serial after it differs from run to run and is
  // left out of the comparison.
  EXPECT_EQ(wt.str().rfind("Entity('Widget', 'w1', ", 0), 0u) << wt.str();
  EXPECT_EQ(ref(w.ptr()), wt);  // the serial stays
  // Starting from the most basic interface must still lead to the entity form. The quote in the
  // name is escaped as in any string.
  String8 gt = Orb::valueToStrepOfRawPtr(static_cast<Orb::PtrInterface const*>(g.ptr()),
                                         typeid(Orb::PtrInterface));
  EXPECT_EQ(gt.str().rfind("Entity('Entity', 'it\\'s', ", 0), 0u) << gt.str();
  // The last four characters contain the end of the serial and the closing parenthesis, so a
  // difference there means that the serials differ.
  EXPECT_NE(gt.str().substr(gt.size() - 4), wt.str().substr(wt.size() - 4));

  // A resolved reference must own one count while it lives and give it back at the end of the
  // block.
  std::uint32_t before = w->references();
  {
    Orb::Ptr<Widget> back = read<Orb::Ptr<Widget>>(wt);
    EXPECT_EQ(back.ptr(), w.ptr());
    EXPECT_EQ(w->references(), before + 1);
  }
  EXPECT_EQ(w->references(), before);

  String8 spaced = "  " + wt.str() + "  ";
  // The sequence reader also takes the trailing blanks, so the iterator ends exactly at the end of
  // the text.
  StrepIterator it(spaced, 0), end(spaced, spaced.size());
  EXPECT_EQ(Orb::sequenceToValueOfPtr(it, end).ptr(), w.ptr());
  EXPECT_EQ(it, end);

  EXPECT_EQ(Orb::valueToStrepOfRawPtr(nullptr, typeid(Orb::Entity)).str(), "None");
  EXPECT_EQ(read<Orb::Ptr<Widget>>(" None "), nullptr);
}

TEST(StrepEntityRef, RefusesDeadForgedAndMistypedReferences) {
  auto w = Orb::make<Widget>("w2");
  String8 wt = ref(w.ptr());
  // Everything after the last blank, that is the live serial with its closing parenthesis. The
  // forged texts below reuse it, which shows that a valid serial alone is not enough: name and
  // type must match too.
  std::string serial = wt.str().substr(wt.str().rfind(' ') + 1);  // "N)"

  // Here the reference itself resolves; only the conversion to the requested class fails, hence a
  // different message.
  EXPECT_EQ(rangeError([&] { read<Orb::Ptr<Gadget>>(wt); }),
            "cannot convert " + wt.str() + " to streptest::Gadget at column 0");
  // One leading blank, the reference and one more blank come before the x, which gives the column
  // size + 2.
  EXPECT_EQ(
      rangeError([&] { read<Orb::Ptr<Widget>>(" " + wt.str() + " x"); }),
      "junk at column " + std::to_string(wt.size() + 2) + " deserializing  " + wt.str() + " x");
  std::string forged = "Entity('Widget', 'w3', " + serial;
  EXPECT_EQ(rangeError([&] { read<Orb::Ptr<Widget>>(forged); }),
            "no live entity " + forged + " at column 0");
  std::string retyped = "Entity('Gadget', 'w2', " + serial;
  EXPECT_EQ(rangeError([&] { read<Orb::Ptr<Widget>>(retyped); }),
            "no live entity " + retyped + " at column 0");
  // Entity( takes columns 0 to 6, 'Widget' 7 to 14, the comma and blank 15 and 16, and 'w2' 17 to
  // 20. The parenthesis at 21 stands where the comma before the serial is expected.
  EXPECT_EQ(rangeError([&] { read<Orb::Ptr<Widget>>("Entity('Widget', 'w2')"); }),
            "expected \",\" at column 21");
  EXPECT_EQ(rangeError([&] { read<Orb::Ptr<Widget>>("Nothing"); }),
            "expected \"Entity\" at column 0");

  // Set only now, so the destructor's lookup runs for this entity alone; w holds the last
  // reference, and clearing it destroys the entity at once.
  w->selfRef = wt;
  w = nullptr;  // destroyed: the reference names nothing now, not even while it dies
  EXPECT_EQ(Widget::dyingLookup, "no live entity " + wt.str() + " at column 0");
  EXPECT_EQ(rangeError([&] { read<Orb::Ptr<Widget>>(wt); }),
            "no live entity " + wt.str() + " at column 0");
  // Same type and same name as the dead entity, so only the serial keeps an old reference from
  // resolving to its successor.
  auto again = Orb::make<Widget>("w2");
  EXPECT_NE(ref(again.ptr()), wt);  // a new entity gets a new serial
}

}  // namespace streptest
