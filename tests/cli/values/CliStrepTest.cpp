// Text forms of the Cli values and entity references: exact written forms, round trips
// of awkward values, the whitespace the readers take, and every failure with its message.
#include "cli/values/Strep.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Cli::HistoryEventCommandSource;
using Cli::HistoryEventConfigMedium;
using Cli::HistoryEventTableEntry;
using Cli::HistoryEventTableIndex;
using Alias = Cli::Config::Alias;
using Orb::StrepIterator;
using Orb::String8;

// Passes the length explicitly, so a text with NUL bytes in it reaches the reader whole.
String8 bytes(std::string const& s) { return String8(s.data(), s.size()); }

// The null pointer carries nothing but the type that selects the overload. The whole text has to
// be one value: anything but blanks after it raises the "junk at column" message.
template <class T>
T read(String8 const& text) {
  return Orb::strepToValue(text, static_cast<T*>(nullptr));
}

// Runs f and returns the RangeException message it raised ("" when it raised none).
std::string rangeError(std::function<void()> const& f) {
  // Exceptions of other types are not caught here and fail the test that called.
  try {
    f();
  } catch (Orb::RangeException const& e) {
    return e.text().str();
  }
  return "";
}

template <class T>
std::string printed(T const& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// Plain == would call 0 and -0 equal and a NaN unequal to itself, so numbers are compared by their
// bits. Two NaNs count as the same when their signs agree, whatever their remaining bits are.
bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Entry equality that also holds for a time that is not a number, and tells -0 from 0.
bool sameEntry(HistoryEventTableEntry const& a, HistoryEventTableEntry const& b) {
  // Members are compared one by one, so a member added to the entry has to be added here too, or
  // the round trips will not notice its loss.
  return a.historyEventIndex() == b.historyEventIndex() &&
         sameDouble(a.historyEventTime(), b.historyEventTime()) &&
         a.historyEventCommandSource() == b.historyEventCommandSource() &&
         a.historyEventConfigSource() == b.historyEventConfigSource() &&
         a.historyEventConfigDest() == b.historyEventConfigDest() &&
         a.historyEventConfigSourceURLScheme() == b.historyEventConfigSourceURLScheme() &&
         a.historyEventConfigDestURLScheme() == b.historyEventConfigDestURLScheme();
}

// Frames a member list as a whole alias text; an empty list gives "** {}". The frame fixes the
// columns expected below: "Value(" takes 0 to 5, so the type name starts at 6, the "**" at 28 and
// the members at 32.
std::string aliasText(std::string const& members) {
  return "Value('Cli::Config::Alias', ** {" + members + "})";
}
std::string entryText(std::string const& members) {
  return "Value('Cli::HistoryEventTableEntry', ** {" + members + "})";
}

// Texts that stress the string form: quotes, backslashes, controls, NUL, high bytes,
// texts that look like the structured form, one beyond the inline size.
std::vector<std::string> awkwardTexts() {
  std::string all;
  // One string with all 256 byte values in order, so the escapes and the bytes written as they are
  // also meet inside a single text.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  return {"",
          "'",
          "\\",
          "\\'",
          "''''",
          std::string(1, '\0'),
          std::string("a\0b", 3),
          "\x01\x1f\x7f\x80\xff",
          "\n\r\t\v\f",
          "None",
          "})",
          "'}), 'originalCmd': None})",
          aliasText("'cmdAlias': 'x'"),
          "exactly sixteen!",
          "show ip interface brief | include up",
          all};
}

// The two media differ and so do the two schemes, so swapping source and destination would show.
// 1234.5 is exact in binary, and the quote in "it's" forces an escape in the written form.
HistoryEventTableEntry sample() {
  return HistoryEventTableEntry(7, 1234.5, HistoryEventCommandSource::snmp,
                                HistoryEventConfigMedium::url, HistoryEventConfigMedium::running,
                                "tftp", "it's");
}

// --- Written forms ----------------------------------------------------------------------

TEST(CliStrepEnum, NamesQuotedNamesAndFallbacks) {
  // The number is held as unsigned, yet the fallback prints it as a signed 32-bit value:
  // 0xffffffff appears as -1 and 0x80000000 as -2147483648. The first number after the last
  // enumerator, 2 here and 7 for the media, has to fall back as well.
  struct Case {
    std::uint32_t n;
    char const* name;
  };
  Case const sources[] = {{0, "commandLine"},
                          {1, "snmp"},
                          {2, "HistoryEventCommandSource(2)"},
                          {0xffffffffu, "HistoryEventCommandSource(-1)"}};
  Case const media[] = {{0, "none"},
                        {1, "erase"},
                        {2, "commandSource"},
                        {3, "running"},
                        {4, "startup"},
                        {5, "url"},
                        {6, "session"},
                        {7, "HistoryEventConfigMedium(7)"},
                        {0x80000000u, "HistoryEventConfigMedium(-2147483648)"}};
  for (auto const& c : sources) {
    SCOPED_TRACE(c.name);
    auto v = static_cast<HistoryEventCommandSource>(c.n);
    // The name has three outlets: stringValue and stream output give it bare, valueToStrep puts it
    // in quotes. The fallback text takes the same path as a real name.
    EXPECT_EQ(Cli::stringValue(v).str(), c.name);
    EXPECT_EQ(Cli::valueToStrep(v).str(), std::string("'") + c.name + "'");
    EXPECT_EQ(printed(v), c.name);
  }
  for (auto const& c : media) {
    SCOPED_TRACE(c.name);
    auto v = static_cast<HistoryEventConfigMedium>(c.n);
    EXPECT_EQ(Cli::stringValue(v).str(), c.name);
    EXPECT_EQ(Cli::valueToStrep(v).str(), std::string("'") + c.name + "'");
    EXPECT_EQ(printed(v), c.name);
  }
}

TEST(CliStrepEnum, NameLookupIsExact) {
  // A name must match byte for byte: neither letter case nor blanks are forgiven, and names of the
  // other enumeration are refused. The fallback form is refused even when its number belongs to a
  // real enumerator, as in HistoryEventCommandSource(1). The exception text is just the name of
  // the enumeration.
  EXPECT_EQ(Cli::HistoryEventCommandSourceInstance(String8("snmp")),
            HistoryEventCommandSource::snmp);
  EXPECT_EQ(Cli::HistoryEventConfigMediumInstance(String8("session")),
            HistoryEventConfigMedium::session);
  for (char const* bad :
       {"", "Snmp", "snmp ", " snmp", "commandline", "HistoryEventCommandSource(1)", "none"})
    EXPECT_EQ(rangeError([&] { Cli::HistoryEventCommandSourceInstance(String8(bad)); }),
              "HistoryEventCommandSource")
        << bad;
  for (char const* bad : {"", "None", "url\n", "sessions", "HistoryEventConfigMedium(3)", "snmp"})
    EXPECT_EQ(rangeError([&] { Cli::HistoryEventConfigMediumInstance(String8(bad)); }),
              "HistoryEventConfigMedium")
        << bad;
  // The length of 4 makes the NUL part of the name, so this must not match "url" the way a
  // comparison of C strings would.
  EXPECT_EQ(
      rangeError([] { Cli::HistoryEventConfigMediumInstance(bytes(std::string("url\0", 4))); }),
      "HistoryEventConfigMedium");
}

TEST(CliStrepWrite, ExactStructuredForms) {
  // The default entry shows that no member is left out: zeros, first enumerators and empty strings
  // are written too, in a fixed order.
  EXPECT_EQ(Cli::valueToStrep(HistoryEventTableEntry()).str(),
            "Value('Cli::HistoryEventTableEntry', ** {'historyEventIndex': 0, "
            "'historyEventTime': 0, 'historyEventCommandSource': 'commandLine', "
            "'historyEventConfigSource': 'none', 'historyEventConfigDest': 'none', "
            "'historyEventConfigSourceURLScheme': '', 'historyEventConfigDestURLScheme': ''})");
  // In the written text the quote is escaped with a single backslash, it\'s; the second backslash
  // belongs to the C++ literal.
  EXPECT_EQ(Cli::valueToStrep(sample()).str(),
            "Value('Cli::HistoryEventTableEntry', ** {'historyEventIndex': 7, "
            "'historyEventTime': 1234.5, 'historyEventCommandSource': 'snmp', "
            "'historyEventConfigSource': 'url', 'historyEventConfigDest': 'running', "
            "'historyEventConfigSourceURLScheme': 'tftp', "
            "'historyEventConfigDestURLScheme': 'it\\'s'})");
  EXPECT_EQ(printed(sample()), Cli::valueToStrep(sample()).str());

  // Two entries are set, and still the text says 'originalCmd': None. The written form of an alias
  // carries its command text alone, so the entries cannot be recovered from it.
  Alias a("sh ip");
  a.originalCmdIs(1, "show ip");
  a.originalCmdIs(4000000000u, "show interfaces");
  std::string const aliasForm =
      "Value('Cli::Config::Alias', ** {'cmdAlias': 'sh ip', 'originalCmd': None})";
  EXPECT_EQ(Cli::valueToStrep(a).str(), aliasForm);
  EXPECT_EQ(printed(a), aliasForm);
  EXPECT_EQ(Cli::valueToStrep(Alias()).str(),
            "Value('Cli::Config::Alias', ** {'cmdAlias': '', 'originalCmd': None})");

  // An index is written as a bare number, without the Value(...) frame that aliases and entries
  // get.
  EXPECT_EQ(Cli::valueToStrep(HistoryEventTableIndex(0)).str(), "0");
  EXPECT_EQ(printed(HistoryEventTableIndex(127)), "127");
  // A plain number is not taken for an index.
  EXPECT_EQ(Cli::valueToStrep(300).str(), "300");
  EXPECT_EQ(Cli::valueToStrep(String8("x")).str(), "'x'");
  // An index carried past 127 by addition is still written, as the number it holds.
  EXPECT_EQ(Cli::valueToStrep(HistoryEventTableIndex(100) + HistoryEventTableIndex(100)).str(),
            "200");
}

TEST(CliStrepWrite, StreamOutputIsOneUnformattedWrite) {
  // A field width does not pad an unformatted write.
  auto padded = [](auto const& v) {
    std::ostringstream os;
    // A formatted write would pad "running" with 113 asterisks to reach 120. The alias form is
    // shorter than 120 too. The entry form is longer, so there the width would show only if the
    // text were written in formatted pieces, the first of which would be padded.
    os << std::setw(120) << std::setfill('*') << v;
    return os.str();
  };
  EXPECT_EQ(padded(HistoryEventConfigMedium::running), "running");
  EXPECT_EQ(padded(HistoryEventCommandSource::snmp), "snmp");
  EXPECT_EQ(padded(HistoryEventTableIndex(5)), "5");
  EXPECT_EQ(padded(Alias("x")), Cli::valueToStrep(Alias("x")).str());
  EXPECT_EQ(padded(sample()), Cli::valueToStrep(sample()).str());
}

// --- Round trips ------------------------------------------------------------------------

TEST(CliStrepRoundTrip, AliasKeepsCmdAliasAndDropsOriginalCmd) {
  // Reading back must restore the command text exactly, whatever bytes it holds, and must leave
  // the map empty.
  for (std::string const& t : awkwardTexts()) {
    // The trace shows the quoted form, so control bytes and NUL stay readable in a failure report.
    SCOPED_TRACE(Orb::valueToStrep(bytes(t)).str());
    Alias a(bytes(t));
    a.originalCmdIs(0, "first");
    // The awkward text is also stored as an entry, to show that nothing of it leaks into the
    // written form.
    a.originalCmdIs(0xffffffffu, bytes(t));
    String8 text = Cli::valueToStrep(a);
    Alias back = read<Alias>(text);
    EXPECT_EQ(back.cmdAlias(), a.cmdAlias());
    EXPECT_EQ(back.originalCmdMap().members(), 0u);
    EXPECT_TRUE(back == Alias(bytes(t)));
    // Writing the value read back gives the same text again, so the form is stable after one pass.
    EXPECT_EQ(Cli::valueToStrep(back), text);
  }
}

TEST(CliStrepRoundTrip, EntriesOfAwkwardMembers) {
  double const inf = std::numeric_limits<double>::infinity();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // The list holds signed zeros, infinities, NaNs of both signs and the limits of the double
  // range. The last literal, 2^53 + 1, is not a double and rounds to 9007199254740992 before the
  // test begins.
  std::vector<double> times = {0.0,
                               -0.0,
                               inf,
                               -inf,
                               nan,
                               -nan,
                               std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::lowest(),
                               std::numeric_limits<double>::epsilon(),
                               0.1,
                               1.0 / 3,
                               1e300,
                               -1e-300,
                               1700000000.123456,
                               9007199254740993.0};
  // Random bit patterns reach the doubles whose shortest form would not survive the
  // extended-precision reader.
  std::mt19937_64 rng(7);
  // The fixed seed gives the same patterns in each run, so a failure can be repeated. With the 18
  // listed values there are 4018 times in all.
  for (int i = 0; i < 4000; ++i) times.push_back(std::bit_cast<double>(rng()));
  std::uint32_t const indices[] = {0, 1, 127, 128, 0x7fffffffu, 0x80000000u, 0xffffffffu};
  std::vector<std::string> const texts = awkwardTexts();

  // k runs on through both loops below and picks index, time and texts by remainder. The first
  // loop makes 2 * 7 * 7 = 98 entries and uses times 0 to 97; the second goes on from 98, so no
  // time is skipped.
  std::size_t k = 0;
  // Writes an entry, reads it and writes it again. The members are compared with sameEntry,
  // because == cannot confirm an entry whose time is a NaN, and the second text must equal the
  // first.
  auto roundTrip = [&](HistoryEventTableEntry const& e) {
    String8 text = Cli::valueToStrep(e);
    SCOPED_TRACE(text.str());
    HistoryEventTableEntry back = read<HistoryEventTableEntry>(text);
    EXPECT_TRUE(sameEntry(back, e));
    // A time that is not a number makes the entry unequal even to its own copy.
    EXPECT_EQ(back == e, !std::isnan(e.historyEventTime()));
    EXPECT_EQ(Cli::valueToStrep(back), text);
  };
  // Covers each combination of the named enumerators. Other numbers are left out because their
  // fallback names can be written but not read. The two scheme texts are taken five places apart,
  // so they differ and a mix-up of source and destination would show.
  for (std::uint32_t s = 0; s <= 1; ++s)
    for (std::uint32_t from = 0; from <= 6; ++from)
      for (std::uint32_t to = 0; to <= 6; ++to, ++k)
        roundTrip(HistoryEventTableEntry(
            indices[k % std::size(indices)], times[k % times.size()],
            static_cast<HistoryEventCommandSource>(s), static_cast<HistoryEventConfigMedium>(from),
            static_cast<HistoryEventConfigMedium>(to), bytes(texts[k % texts.size()]),
            bytes(texts[(k + 5) % texts.size()])));
  for (; k < times.size(); ++k)
    roundTrip(HistoryEventTableEntry(indices[k % std::size(indices)], times[k],
                                     HistoryEventCommandSource::snmp, HistoryEventConfigMedium::url,
                                     HistoryEventConfigMedium::session,
                                     bytes(texts[k % texts.size()]), ""));
  // The default entry is also compared with plain ==, which works here because its time is 0.
  roundTrip(HistoryEventTableEntry());
  EXPECT_TRUE(read<HistoryEventTableEntry>(Cli::valueToStrep(HistoryEventTableEntry())) ==
              HistoryEventTableEntry());
}

TEST(CliStrepRoundTrip, EveryIndexAndEnumerator) {
  // These are all the numbers the reader accepts for an index; 128 and -1 are refused in the
  // failure cases.
  for (int i = 0; i <= 127; ++i) {
    HistoryEventTableIndex v(i);
    EXPECT_EQ(Cli::valueToStrep(v).str(), std::to_string(i));
    EXPECT_EQ(read<HistoryEventTableIndex>(Cli::valueToStrep(v)), v);
  }
  for (std::uint32_t n = 0; n <= 1; ++n) {
    auto v = static_cast<HistoryEventCommandSource>(n);
    EXPECT_EQ(read<HistoryEventCommandSource>(Cli::valueToStrep(v)), v);
  }
  for (std::uint32_t n = 0; n <= 6; ++n) {
    auto v = static_cast<HistoryEventConfigMedium>(n);
    EXPECT_EQ(read<HistoryEventConfigMedium>(Cli::valueToStrep(v)), v);
  }
}

// --- Reading ----------------------------------------------------------------------------

TEST(CliStrepRead, KeysInAnyOrderLeftOutOrRepeated) {
  // Members may be missing, and an alias with none is the default one. The order of the keys is
  // free, and when a key is repeated the later value wins, so 'a' followed by 'b' gives "b".
  EXPECT_TRUE(read<Alias>(bytes(aliasText(""))) == Alias());
  EXPECT_TRUE(read<Alias>(bytes(aliasText("'cmdAlias': 'x'"))) == Alias("x"));
  EXPECT_TRUE(read<Alias>(bytes(aliasText("'originalCmd': None, 'cmdAlias': 'x'"))) == Alias("x"));
  EXPECT_TRUE(read<Alias>(bytes(aliasText("'cmdAlias': 'a', 'cmdAlias': 'b'"))) == Alias("b"));

  EXPECT_TRUE(read<HistoryEventTableEntry>(bytes(entryText(""))) == HistoryEventTableEntry());
  // The same members as sample(), listed from last to first.
  EXPECT_TRUE(read<HistoryEventTableEntry>(bytes(entryText(
                  "'historyEventConfigDestURLScheme': 'it\\'s', "
                  "'historyEventConfigSourceURLScheme': 'tftp', 'historyEventConfigDest': "
                  "'running', 'historyEventConfigSource': 'url', 'historyEventCommandSource': "
                  "'snmp', 'historyEventTime': 1234.5, 'historyEventIndex': 7"))) == sample());
  // The index is given as 1 and then as 2, so 2 stays; the five members that are not named keep
  // their defaults.
  HistoryEventTableEntry partial = read<HistoryEventTableEntry>(
      bytes(entryText("'historyEventTime': 2.5, 'historyEventIndex': 1, 'historyEventIndex': 2")));
  EXPECT_TRUE(partial == HistoryEventTableEntry(2, 2.5, HistoryEventCommandSource::commandLine,
                                                HistoryEventConfigMedium::none,
                                                HistoryEventConfigMedium::none, "", ""));
}

TEST(CliStrepRead, EntryIndexKeepsLow32BitsOfAny64BitNumber) {
  // The number is read with 64 bits and then cut to its low 32 without an error: 4294967297 is
  // 2^32 + 1 and leaves 1, while 9223372036854775807 has all its low bits set and leaves
  // 0xffffffff. This differs from HistoryEventTableIndex, which refuses numbers outside 0 to 127.
  struct Case {
    char const* text;
    std::uint32_t index;
  } const cases[] = {{"-1", 0xffffffffu},
                     {"4294967296", 0},
                     {"4294967297", 1},
                     {"9223372036854775807", 0xffffffffu},
                     {"-9223372036854775808", 0},
                     {"-0", 0},
                     {"007", 7}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    HistoryEventTableEntry e = read<HistoryEventTableEntry>(
        bytes(entryText(std::string("'historyEventIndex': ") + c.text)));
    EXPECT_EQ(e.historyEventIndex(), c.index);
  }
}

TEST(CliStrepRead, ExtendedRealsBecomeDoubles) {
  auto time = [](std::string const& t) {
    return read<HistoryEventTableEntry>(bytes(entryText("'historyEventTime': " + t)))
        .historyEventTime();
  };
  // 1e400 is beyond the largest double, about 1.8e308, but within reach of the extended-precision
  // reader. It is therefore accepted and turns into infinity only when it is stored as a double.
  EXPECT_EQ(time("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(time("-1e400"), -std::numeric_limits<double>::infinity());
  // Too small for a double, the value becomes zero and keeps its sign, which == would not show.
  EXPECT_TRUE(sameDouble(time("-1e-400"), -0.0));
  EXPECT_TRUE(sameDouble(time("-nan"), -std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(time("0.1"), 0.1);
}

TEST(CliStrepRead, WhitespaceAroundFixedTokens) {
  // Blanks may stand before, between and after the tokens, or be missing altogether. Space, tab,
  // newline, carriage return, vertical tab and form feed all count as blanks.
  std::string const accepted[] = {
      "Value('Cli::Config::Alias',**{'cmdAlias':'x','originalCmd':None})",
      "  Value('Cli::Config::Alias', ** {'cmdAlias': 'x', 'originalCmd': None})",
      "Value ( 'Cli::Config::Alias' , ** { 'cmdAlias' : 'x' , 'originalCmd' : None } ) ",
      "\tValue\n(\r'Cli::Config::Alias'\v,\f**\n{\n  'cmdAlias':\t'x',\n  'originalCmd':  "
      "None\n}\n)"
      "\n\n",
  };
  for (std::string const& t : accepted) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(read<Alias>(bytes(t)) == Alias("x"));
  }
  EXPECT_TRUE(read<HistoryEventTableEntry>(
                  bytes(" Value ( 'Cli::HistoryEventTableEntry' , ** { 'historyEventIndex' : 7 ,"
                        "'historyEventTime':1234.5 , 'historyEventCommandSource' : 'snmp' ,\n"
                        "'historyEventConfigSource' :'url', 'historyEventConfigDest': 'running',"
                        " 'historyEventConfigSourceURLScheme' : 'tftp' , "
                        "'historyEventConfigDestURLScheme' : 'it\\'s' } ) ")) == sample());
  EXPECT_EQ(read<HistoryEventTableIndex>(" \t42\n"), HistoryEventTableIndex(42));
  EXPECT_EQ(read<HistoryEventConfigMedium>("  'url' "), HistoryEventConfigMedium::url);

  // Blanks inside a token are not skipped, be it the quoted type name, "**" or "Value", and the
  // column reported is the one where that token should start. A blank inside a key makes it a
  // different key, so the message ends with the blank itself.
  struct Refused {
    std::string text, message;
  } const refused[] = {
      {"Value(' Cli::Config::Alias', ** {})", "expected \"'Cli::Config::Alias'\" at column 6"},
      {"Value('Cli::Config::Alias ', ** {})", "expected \"'Cli::Config::Alias'\" at column 6"},
      {"Value('Cli :: Config :: Alias', ** {})", "expected \"'Cli::Config::Alias'\" at column 6"},
      {"Value('Cli::Config::Alias', * * {})", "expected \"**\" at column 28"},
      {"Val ue('Cli::Config::Alias', ** {})", "expected \"Value\" at column 0"},
      {"Value('Cli::Config::Alias', ** {'cmdAlias ': 'x'})",
       "Alias has no such attribute: cmdAlias "},
  };
  for (auto const& r : refused) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(rangeError([&] { read<Alias>(bytes(r.text)); }), r.message);
  }
}

TEST(CliStrepRead, ParseConstructorsStopAfterTheValueAndItsBlanks) {
  // Two values stand one after the other in the same text, followed by something that is no value
  // at all.
  String8 const text =
      bytes(aliasText("'cmdAlias': 'a'") + " \n " + aliasText("'cmdAlias': 'b'") + " ,tail");
  // The constructors move this iterator forward, so the order of the calls decides which value
  // each one reads.
  StrepIterator it(text, 0);
  StrepIterator const end(text, text.size());
  EXPECT_TRUE(Alias(it, end) == Alias("a"));
  // The 3 stands for the blanks " \n " after the first value: the iterator rests on the "V" of the
  // second.
  EXPECT_EQ(it.position(), aliasText("'cmdAlias': 'a'").size() + 3);
  EXPECT_TRUE(Alias(it, end) == Alias("b"));
  // The blank before the comma was taken along with the second value, while the comma is left for
  // the caller.
  EXPECT_EQ(*it, ',');

  String8 const two = bytes(Cli::valueToStrep(sample()).str() + "  " + "12  34");
  StrepIterator i2(two, 0);
  StrepIterator const e2(two, two.size());
  // An entry and two indices are read in turn from one iterator. Each read consumes the blanks
  // behind its value, so the last one ends exactly at e2.
  EXPECT_TRUE(HistoryEventTableEntry(i2, e2) == sample());
  EXPECT_EQ(HistoryEventTableIndex(i2, e2), HistoryEventTableIndex(12));
  EXPECT_EQ(HistoryEventTableIndex(i2, e2), HistoryEventTableIndex(34));
  EXPECT_TRUE(i2 == e2);

  // The end iterator bounds the text even where the string goes on.
  String8 const bounded = "Value('Cli::Config::Alias', ** {'cmdAlias': 'x'})";
  StrepIterator i3(bounded, 0);
  // The text has 49 characters and its ")" is at column 48. Ending one short hides it, so the
  // reader must report it as missing although the string still holds it.
  StrepIterator const e3(bounded, bounded.size() - 1);
  EXPECT_EQ(rangeError([&] { Alias(i3, e3); }), "expected \")\" at column 48");
}

TEST(CliStrepRead, DeserializeAttrNamesTheAttribute) {
  String8 const text = "'url' 'x'";
  StrepIterator it(text, 0);
  StrepIterator const end(text, text.size());
  // Reads a single value without a key; the name given last appears only in error messages.
  EXPECT_EQ(Orb::deserializeAttr(it, end, static_cast<HistoryEventConfigMedium*>(nullptr), "dest"),
            HistoryEventConfigMedium::url);
  EXPECT_EQ(Orb::deserializeAttr(it, end, static_cast<String8*>(nullptr), "scheme"), "x");
  EXPECT_TRUE(it == end);

  String8 const bad = "'URL' 5";
  StrepIterator b(bad, 0);
  StrepIterator const bend(bad, bad.size());
  EXPECT_EQ(rangeError([&] {
              Orb::deserializeAttr(b, bend, static_cast<HistoryEventConfigMedium*>(nullptr),
                                   "dest");
            }),
            "attribute dest: HistoryEventConfigMedium");
  // The failed read before this one had already moved past 'URL' and the blank, so this one starts
  // at the 5 in column 6. A failure does not put the iterator back.
  EXPECT_EQ(
      rangeError([&] { Orb::deserializeAttr(b, bend, static_cast<String8*>(nullptr), "scheme"); }),
      "attribute scheme: expected a quoted string at column 6");
}

// --- Failures ---------------------------------------------------------------------------

// A case's message ends with the column of `at` in the text when `at` is given.
struct Failure {
  std::string text, message, at;

  std::string expected() const {
    // find returns the first occurrence, so a marker needs enough characters to be unique up to
    // the wanted place: "x}" in place of "x", for instance.
    return at.empty() ? message : message + std::to_string(text.find(at));
  }
};

void expectFailures(std::vector<Failure> const& cases,
                    std::function<void(String8 const&)> const& reader) {
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    // A marker that is not in the text would turn into a huge column number. The assertion ends
    // this function, so the cases after it are not run.
    ASSERT_TRUE(c.at.empty() || c.text.find(c.at) != std::string::npos);
    EXPECT_EQ(rangeError([&] { reader(bytes(c.text)); }), c.expected());
  }
}

TEST(CliStrepFailure, Alias) {
  // The two blanks after the value are skipped, which leaves the final y as junk; its column is
  // the size of the text minus one.
  std::string const junkText = aliasText("'cmdAlias': 'x'") + "  y";
  // Text that stops where a key, a comma or the closing brace could follow gives "premature end";
  // elsewhere the message names the token expected and its column. Errors inside a member's value
  // carry the attribute name in front. Unknown keys are shown unescaped, so the key written
  // a\x00\'b appears as four bytes, one of them NUL, and the expected message needs its length of
  // 33 spelled out. A comma before the first member or after the last one is refused, because a
  // quoted key must follow it.
  expectFailures(
      {
          {"Value('Cli::Config::Alias', ** {", "premature end of value type Alias", ""},
          {"Value('Cli::Config::Alias', ** {'cmdAlias': 'x' \n",
           "premature end of value type Alias", ""},
          {aliasText("'cmdAlias': 'x', 'bogus': 1"), "Alias has no such attribute: bogus", ""},
          {aliasText("'CmdAlias': 'x'"), "Alias has no such attribute: CmdAlias", ""},
          {aliasText("'a\\x00\\'b': 1"), std::string("Alias has no such attribute: a\0'b", 33), ""},
          {junkText,
           "junk at column " + std::to_string(junkText.size() - 1) + " deserializing " + junkText,
           ""},
          {"", "expected \"Value\" at column 0", ""},
          {"Value['Cli::Config::Alias', ** {})", "expected \"(\" at column 5", ""},
          {entryText(""), "expected \"'Cli::Config::Alias'\" at column 6", ""},
          {"Value('Cli::Config::Alias' ** {})", "expected \",\" at column ", "**"},
          {"Value('Cli::Config::Alias', {})", "expected \"**\" at column ", "{"},
          {"Value('Cli::Config::Alias', ** ('cmdAlias': 'x'))", "expected \"{\" at column ",
           "('cmd"},
          {aliasText("'cmdAlias': 'x' 'originalCmd': None"), "expected \",\" at column ", "'orig"},
          {aliasText("'cmdAlias' 'x'"), "expected \":\" at column ", "'x'"},
          {aliasText(", 'cmdAlias': 'x'"), "expected a quoted string at column ", ", 'cmd"},
          {aliasText("'cmdAlias': 'x', "), "expected a quoted string at column ", "}"},
          {"Value('Cli::Config::Alias', ** {'cmdAlias': 'x'}", "expected \")\" at column 48", ""},
          {"Value('Cli::Config::Alias', ** {'cmdAlias': 'x')", "expected \",\" at column ", ")"},
          {aliasText("'cmdAlias': x"), "attribute cmdAlias: expected a quoted string at column ",
           "x}"},
          // An unclosed string runs to the end of the text.
          {aliasText("'cmdAlias': 'x"),
           "attribute cmdAlias: expected the closing \"'\" at column " +
               std::to_string(aliasText("'cmdAlias': 'x").size()),
           ""},
          {aliasText("'cmdAlias': '\\q'"),
           "attribute cmdAlias: expected an escape (\\\\ \\' \\n \\r \\t \\xhh) at column ", "\\q"},
          {aliasText("'cmdAlias': '\x01'"),
           "attribute cmdAlias: expected a printable character or an escape at column ", "\x01"},
          {aliasText("'originalCmd': {1: 'show'}"),
           "attribute originalCmd: expected \"None\" at column ", "{1"},
          {aliasText("'originalCmd': none"), "attribute originalCmd: expected \"None\" at column ",
           "none"},
      },
      [](String8 const& t) { read<Alias>(t); });
}

TEST(CliStrepFailure, Entry) {
  // The space and the tab are taken as blanks, so the extra ")" is the junk, in the last column.
  std::string const junkText = Cli::valueToStrep(sample()).str() + " \t)";
  // Enumeration errors name the attribute and then the enumeration, without a column. Of the
  // integers, a plus sign is refused, and 9223372036854775808 is 2^63, one more than 64 signed
  // bits can hold. 1e99999 is out of range even for the extended reader, unlike the 1e400 accepted
  // above. In 1.5.5 the number ends after 1.5, so the complaint is about a missing comma where the
  // second ".5" begins.
  expectFailures(
      {
          {"Value('Cli::HistoryEventTableEntry', ** {'historyEventIndex': 3",
           "premature end of value type HistoryEventTableEntry", ""},
          {"Value('Cli::HistoryEventTableEntry', ** {'historyEventIndex': 3, "
           "'historyEventTime': 1 ",
           "premature end of value type HistoryEventTableEntry", ""},
          {entryText("'historyEventIndex': 1, 'historyeventtime': 2"),
           "HistoryEventTableEntry has no such attribute: historyeventtime", ""},
          {entryText("'': 2"), "HistoryEventTableEntry has no such attribute: ", ""},
          {junkText,
           "junk at column " + std::to_string(junkText.size() - 1) + " deserializing " + junkText,
           ""},
          {aliasText(""), "expected \"'Cli::HistoryEventTableEntry'\" at column 6", ""},
          {entryText("'historyEventCommandSource': 'SNMP'"),
           "attribute historyEventCommandSource: HistoryEventCommandSource", ""},
          {entryText("'historyEventCommandSource': 'HistoryEventCommandSource(2)'"),
           "attribute historyEventCommandSource: HistoryEventCommandSource", ""},
          {entryText("'historyEventConfigSource': 'snmp'"),
           "attribute historyEventConfigSource: HistoryEventConfigMedium", ""},
          {entryText("'historyEventConfigDest': 'HistoryEventConfigMedium(7)'"),
           "attribute historyEventConfigDest: HistoryEventConfigMedium", ""},
          {entryText("'historyEventConfigDest': running"),
           "attribute historyEventConfigDest: expected a quoted string at column ", "running"},
          {entryText("'historyEventIndex': '3'"),
           "attribute historyEventIndex: expected an integer at column ", "'3'"},
          {entryText("'historyEventIndex': +3"),
           "attribute historyEventIndex: expected an integer at column ", "+3"},
          {entryText("'historyEventIndex': 9223372036854775808"),
           "attribute historyEventIndex: expected an integer within 64 bits at column ", "92"},
          {entryText("'historyEventTime': x"),
           "attribute historyEventTime: expected a real number at column ", "x})"},
          {entryText("'historyEventTime': 1e99999"),
           "attribute historyEventTime: expected a real number within range at column ", "1e9"},
          {entryText("'historyEventTime': 1.5.5"), "expected \",\" at column ", ".5}"},
          {entryText("'historyEventConfigSourceURLScheme': 5"),
           "attribute historyEventConfigSourceURLScheme: expected a quoted string at column ",
           "5})"},
          {entryText("'historyEventConfigDestURLScheme': 'ab"),
           "attribute historyEventConfigDestURLScheme: expected the closing \"'\" at column " +
               std::to_string(entryText("'historyEventConfigDestURLScheme': 'ab").size()),
           ""},
      },
      [](String8 const& t) { read<HistoryEventTableEntry>(t); });
}

TEST(CliStrepFailure, IndexAndEnumerations) {
  // Leading zeros and a negative zero are accepted, since the number is judged by its value and
  // not by its spelling.
  for (char const* ok : {"0", "127", "-0", "0127"})
    EXPECT_NO_THROW(read<HistoryEventTableIndex>(ok)) << ok;
  std::string const range = "HistoryEventTableIndex::value < 0 or > 127 not allowed";
  // The number is read with 64 bits and checked before it is narrowed: 256 would otherwise pass as
  // 0 in a byte. 9223372036854775808 does not fit the 64 bits and fails earlier, with the integer
  // reader's own message under the attribute name "value". In 1.0 the integer ends at the dot, so
  // the rest is junk from column 1.
  expectFailures(
      {
          {"128", range, ""},
          {"255", range, ""},
          {"256", range, ""},
          {"-1", range, ""},
          {"9223372036854775807", range, ""},
          {"-9223372036854775808", range, ""},
          {"9223372036854775808", "attribute value: expected an integer within 64 bits at column 0",
           ""},
          {"", "attribute value: expected an integer at column 0", ""},
          {"x", "attribute value: expected an integer at column 0", ""},
          {"'5'", "attribute value: expected an integer at column 0", ""},
          {"5 x", "junk at column 2 deserializing 5 x", ""},
          {"1.0", "junk at column 1 deserializing 1.0", ""},
      },
      [](String8 const& t) { read<HistoryEventTableIndex>(t); });
  // An enumerator read on its own has no attribute name in its messages. NUL is not a blank, so
  // one after the closing quote is junk; both strings give their length so that it is kept.
  expectFailures(
      {
          {"'Snmp'", "HistoryEventCommandSource", ""},
          {"'HistoryEventCommandSource(1)'", "HistoryEventCommandSource", ""},
          {"snmp", "expected a quoted string at column 0", ""},
          {"'snmp' 'snmp'", "junk at column 7 deserializing 'snmp' 'snmp'", ""},
          {std::string("'snmp'\0", 7), std::string("junk at column 6 deserializing 'snmp'\0", 38),
           ""},
      },
      [](String8 const& t) { read<HistoryEventCommandSource>(t); });
  // In 'url the missing quote is reported at column 4, the end of the text. After 'none' the x is
  // junk at column 6, as no blank is needed to separate it.
  expectFailures(
      {
          {"'Running'", "HistoryEventConfigMedium", ""},
          {"'HistoryEventConfigMedium(3)'", "HistoryEventConfigMedium", ""},
          {"'url", "expected the closing \"'\" at column 4", ""},
          {"'none'x", "junk at column 6 deserializing 'none'x", ""},
      },
      [](String8 const& t) { read<HistoryEventConfigMedium>(t); });
}

// --- Entity references ------------------------------------------------------------------

TEST(CliStrepEntityRef, EachTypeReadsItsOwnAndRefusesTheOthers) {
  // Erasing the static type behind a function lets one double loop try each reader on each
  // reference. The Ptr keeps the entity alive for as long as the table exists.
  struct Kind {
    char const* cppName;
    Orb::Ptr<Orb::Entity> entity;
    std::function<Orb::Entity*(String8 const&)> read;
  };
  // The argument is a null pointer used for its type alone, and X is the entity type that the
  // returned function reads.
  auto reader = [](auto* sel) {
    using X = std::remove_pointer_t<decltype(sel)>;
    return [](String8 const& t) -> Orb::Entity* {
      // The Ptr returned by the reader is gone after this statement; the raw pointer stays valid
      // because the table holds the entity too.
      return Orb::strepToValue(t, static_cast<Orb::Ptr<X>*>(nullptr)).ptr();
    };
  };
  std::vector<Kind> const kinds = {
      {"Cli::Config", Orb::make<Cli::Config>("cfg"), reader(static_cast<Cli::Config*>(nullptr))},
      {"Cli::Status", Orb::make<Cli::Status>("st"), reader(static_cast<Cli::Status*>(nullptr))},
      {"Cli::ConfigHistory", Orb::make<Cli::ConfigHistory>("hist"),
       reader(static_cast<Cli::ConfigHistory*>(nullptr))},
      {"Cli::ConfigHistoryTrapStatus", Orb::make<Cli::ConfigHistoryTrapStatus>("trap"),
       reader(static_cast<Cli::ConfigHistoryTrapStatus*>(nullptr))},
      {"Cli::AaaCliConfig", Orb::make<Cli::AaaCliConfig>("aaa"),
       reader(static_cast<Cli::AaaCliConfig*>(nullptr))},
      {"Cli::CHelpers", Orb::make<Cli::CHelpers>(), reader(static_cast<Cli::CHelpers*>(nullptr))},
  };
  for (auto const& written : kinds) {
    // The reference is written through the base type Orb::Entity, so the text must itself say
    // enough to tell the six types apart.
    String8 ref = Orb::valueToStrepOfRawPtr(written.entity.ptr(), typeid(Orb::Entity));
    for (auto const& asType : kinds) {
      SCOPED_TRACE(ref.str() + " as " + asType.cppName);
      // Both loops walk the same vector, so equal addresses mean that a type meets its own
      // reference. That gives 6 accepted pairs and 30 refused ones.
      if (&written == &asType) {
        // Reading a reference leads back to the very same object, not to a copy of it.
        EXPECT_EQ(asType.read(ref), written.entity.ptr());
        EXPECT_EQ(asType.read(" " + ref.str() + "\n"), written.entity.ptr());
        EXPECT_EQ(asType.read("None"), nullptr);
        // The x stands one blank after the reference, hence the column of its size plus one.
        EXPECT_EQ(rangeError([&] { asType.read(ref.str() + " x"); }),
                  "junk at column " + std::to_string(ref.size() + 1) + " deserializing " +
                      ref.str() + " x");
      } else {
        // The refusal quotes the reference, names the type that was asked for and gives column 0,
        // where the reference starts.
        EXPECT_EQ(rangeError([&] { asType.read(ref); }),
                  "cannot convert " + ref.str() + " to " + asType.cppName + " at column 0");
      }
    }
  }
}

TEST(CliStrepEntityRef, SequenceReaderLeavesTheRest) {
  auto status = Orb::make<Cli::Status>("st");
  // Two references in a row: one to the entity and a None, with a comma between them that belongs
  // to neither.
  String8 text = Orb::valueToStrepOfRawPtr(status.ptr(), typeid(Orb::Entity)).str() + " , None";
  StrepIterator it(text, 0);
  StrepIterator const end(text, text.size());
  EXPECT_EQ(Orb::sequenceToValue(it, end, static_cast<Cli::Status*>(nullptr)), status);
  // The separator is left to the caller, who has to consume it before the next reference can be
  // read.
  Orb::needString(it, end, ", ");
  // None is a valid element and gives a null pointer, and reading it uses up the rest of the text.
  EXPECT_EQ(Orb::sequenceToValue(it, end, static_cast<Cli::Status*>(nullptr)), nullptr);
  EXPECT_TRUE(it == end);
}

}  // namespace
