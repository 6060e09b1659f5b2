// The printer: structure bytes, member lists, escaping, attributes, the format scanner,
// environment-chosen mode and stream, streams that cannot be set up, the stream's lock around
// text content, and assertions.
#include "print/CliPrint"

#include <stdio_ext.h>
#include <sys/resource.h>

#include <signal.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/PrintStuff.h"
#include "print/cliprint.h"
#include "tests/print/PrintTestSupport.h"

using cliprint::Attr32Info;
using cliprint::IntAttrInfo;
using cliprint::Printer;
using cliprint::StringAttrInfo;
using printtest::expectStrictJson;
using printtest::printed;
using printtest::runInChild;

namespace {

// Read before any printer of this process exists (static initialisation of this file runs
// before main, after the library's).
const uint32_t kFormatAtLoad = Printer::outputFormat;

// Fills the 64-bit member of the value directly, so a test can give a type raw bits that the typed
// helpers below can't express, such as a bool holding 7 or a type code the printer rejects.
// hasValue is set by hand because getArg asserts it.
Attr32Info attr(const char* name, uint32_t type, uint64_t bits, bool isKey = false) {
  Attr32Info a(name, isKey, type);
  a.value.u64 = bits;
  a.hasValue = true;
  return a;
}
Attr32Info intAttr(const char* name, int32_t v) {
  Attr32Info a(name, false, cliprint::kInt32);
  a.value.i32 = v;
  a.hasValue = true;
  return a;
}
Attr32Info u32Attr(const char* name, uint32_t v) {
  Attr32Info a(name, false, cliprint::kUint32);
  a.value.u32 = v;
  a.hasValue = true;
  return a;
}
// Keeps the pointer v itself, not a copy of the text, so the string must outlive the printing. A
// null v is allowed and prints as null in JSON.
Attr32Info strAttr(const char* name, const char* v, bool isKey = false) {
  Attr32Info a(name, isKey, cliprint::kString);
  a.value.str = v;
  a.hasValue = true;
  return a;
}
Attr32Info floatAttr(const char* name, float v) {
  Attr32Info a(name, false, cliprint::kFloat);
  a.value.f32 = v;
  a.hasValue = true;
  return a;
}
Attr32Info doubleAttr(const char* name, double v) {
  Attr32Info a(name, false, cliprint::kDouble);
  a.value.f64 = v;
  a.hasValue = true;
  return a;
}

// outputFormat is one static shared by all printers, so the last constructor to run decides the
// mode. The value is stored unchecked: 7 is kept as 7, and a mode that a call can't handle shows
// up only when that call is made.
TEST(PrinterMode, IsJsonBeforeAnyPrinterAndSetByEveryConstructor) {
  EXPECT_EQ(kFormatAtLoad, 2u);
  printed(1, [](Printer&) {});
  EXPECT_EQ(Printer::outputFormat, 1u);
  printed(7, [](Printer&) {});
  EXPECT_EQ(Printer::outputFormat, 7u);
}

// --- Structure calls: exact bytes in both modes.

struct StructureCase {
  const char* what;
  // Run twice on separate printers, once for each mode, so the calls must leave nothing behind
  // that would change the second run.
  std::function<void(Printer&)> calls;
  const char* json;
  const char* text;
};

// Structure calls write nothing in text mode, so the text column is empty except for the startObj
// family, which writes the same bytes in both modes. The comparison is byte for byte, which pins
// each comma and the newline that end() adds after the closing brace.
TEST(PrinterStructure, WritesTheExactBytesInBothModes) {
  Attr32Info usa = strAttr("key", "USA", true);
  Attr32Info maxU = u32Attr("id", 4294967295u);
  Attr32Info minusOne = intAttr("id", -1);
  Attr32Info quoted = strAttr("key", "a\"b", true);
  const StructureCase cases[] = {
      {"empty document", [](Printer& p) { p.start(), p.end(); }, "{}\n", ""},
      {"dict", [](Printer& p) { p.startDict("d"), p.endDict(); }, "\"d\":{}", ""},
      {"submodel", [](Printer& p) { p.startSubmodel("s"), p.endSubmodel(); }, "\"s\":{}", ""},
      {"list", [](Printer& p) { p.startList("l"), p.endList(); }, "\"l\":[]", ""},
      {"list entries",
       [](Printer& p) {
         p.startList("l");
         // No comma is asked for by the caller. The printer remembers that an entry was closed and
         // writes the comma before the next one, which gives [{},{},{}] with none after the last.
         for (int i = 0; i < 3; ++i) p.startListEntry(), p.endListEntry();
         p.endList();
       },
       "\"l\":[{},{},{}]", ""},
      {"two dict entries",
       [&](Printer& p) {
         p.startDict("d");
         // The same key is used twice on purpose: the printer keeps no record of the keys it has
         // written, so both entries appear.
         p.startDictEntry(usa), p.endDictEntry();
         p.startDictEntry(usa), p.endDictEntry();
         p.endDict();
       },
       "\"d\":{\"USA\":{},\"USA\":{}}", ""},
      {"unsigned and signed keys",
       [&](Printer& p) {
         // Both keys hold the same 32 bits, all ones. The attribute's type alone decides whether
         // they print as "4294967295" or "-1", and either number is quoted because a JSON key must
         // be a string.
         p.startDictEntry(maxU), p.endDictEntry();
         p.startDictEntry(minusOne), p.endDictEntry();
       },
       "\"4294967295\":{},\"-1\":{}", ""},
      {"key with a quote", [&](Printer& p) { p.startDictEntry(quoted), p.endDictEntry(); },
       "\"a\\\"b\":{}", ""},
      {"name with a quote", [](Printer& p) { p.startList("x\"y"), p.endList(); }, "\"x\\\"y\":[]",
       ""},
      {"simple dict entries",
       [&](Printer& p) {
         // A simple entry writes just the key and its colon and leaves the value to a later call.
         // Here no value follows, yet the second key still gets its comma, because ending the
         // entry is what makes the separator due.
         p.startSimpleDictEntry(usa), p.endSimpleDictEntry();
         p.startSimpleDictEntry(minusOne), p.endSimpleDictEntry();
       },
       "\"USA\":,\"-1\":", ""},
      {"sibling containers",
       [](Printer& p) {
         p.start();
         p.startDict("a"), p.endDict();
         p.startSubmodel("b"), p.endSubmodel();
         p.startList("c"), p.endList();
         p.end();
       },
       "{\"a\":{},\"b\":{},\"c\":[]}\n", ""},
      {"objects write in text mode too",
       [](Printer& p) {
         p.startObj("o"), p.endObj();
         // Without a name only the braces are written, and the comma still comes from the object
         // closed before. startSimpleObj then writes a name and colon with no brace, so there is
         // nothing for it to close.
         p.startObj(), p.endObj();
         p.startSimpleObj("s");
       },
       "\"o\":{},{},\"s\":", "\"o\":{},{},\"s\":"},
      {"first member after an opener has no comma",
       [](Printer& p) {
         p.startList("l");
         p.startListEntry();
         // The enclosing entry has just been opened, so "s" gets no comma. Closing "s" makes one
         // due, and "t" starts with it.
         p.startSubmodel("s"), p.endSubmodel();
         p.startSubmodel("t"), p.endSubmodel();
         p.endListEntry();
         p.endList();
       },
       "\"l\":[{\"s\":{},\"t\":{}}]", ""},
      {"start and end leave the separator alone",
       [](Printer& p) {
         // The separator state belongs to the printer and start() does not reset it. After
         // endDict() a comma is due, and it survives end() and the next start(), so the second
         // document opens with a brace and then a comma.
         p.start(), p.startDict("a"), p.endDict(), p.end();
         p.start(), p.startDict("b"), p.endDict(), p.end();
       },
       "{\"a\":{}}\n{,\"b\":{}}\n", ""},
  };
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printed(2, c.calls), c.json);
    EXPECT_EQ(printed(1, c.calls), c.text);
  }
}

// Mode 3 is neither text nor JSON. Structure calls compare against text alone and so write JSON
// here, while the content calls abort in such a mode, as the assertion tests at the end show.
TEST(PrinterStructure, AnyModeButTextIsJsonForStructureCalls) {
  EXPECT_EQ(printed(3, [](Printer& p) { p.start(), p.startList("l"), p.endList(), p.end(); }),
            "{\"l\":[]}\n");
}

// --- Content calls.

struct MemberCase {
  const char* what;
  // An attribute with an empty name is written as a bare value, without a name or colon.
  Attr32Info attr;
  const char* json;
};

TEST(PrinterContent, WritesEachTypeAsAMemberWithOrWithoutName) {
  // The smallest int is spelled -2147483647 - 1 because 2147483648 does not fit in an int. The
  // bool holding 7 checks that a nonzero value other than 1 prints as true. JSON has no infinity
  // or NaN, so those become null, which keeps the document parseable.
  const MemberCase cases[] = {
      {"int", intAttr("n", -2147483647 - 1), "\"n\":-2147483648"},
      {"int bare", intAttr("", 42), "42"},
      {"string", strAttr("s", "x"), "\"s\":\"x\""},
      {"string bare", strAttr("", "x"), "\"x\""},
      {"null string", strAttr("s", nullptr), "\"s\":null"},
      {"bool true", attr("b", cliprint::kBool, 7), "\"b\":true"},
      {"bool false", attr("b", cliprint::kBool, 0), "\"b\":false"},
      {"bool bare", attr("", cliprint::kBool, 1), "true"},
      {"uint64", attr("u", cliprint::kUint64, UINT64_MAX), "\"u\":18446744073709551615"},
      {"uint32", u32Attr("u", 4294967295u), "\"u\":4294967295"},
      {"uint32 zero", u32Attr("", 0), "0"},
      {"float", floatAttr("f", 1.5f), "\"f\":1.500000"},
      {"double", doubleAttr("d", -0.25), "\"d\":-0.250000"},
      {"float infinity", floatAttr("f", INFINITY), "\"f\":null"},
      {"double NaN", doubleAttr("d", NAN), "\"d\":null"},
      {"double -infinity", doubleAttr("", -INFINITY), "null"},
  };
  std::vector<std::string> docs;
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is const and getArg is not a const method, so a copy is needed. The call to getArg
    // stays inside the lambda because its result depends on the mode that the printer's
    // constructor sets.
    Attr32Info a = c.attr;
    std::string doc = printed(2, [&](Printer& p) {
      p.start();
      // In JSON mode the format is not consulted: the count says how many addresses follow, and
      // each attribute supplies its own name and type. The words in the format must therefore not
      // turn up in the output.
      p.addAttributes("ignored %s", 1, a.getArg());
      p.end();
    });
    EXPECT_EQ(doc, "{" + std::string(c.json) + "}\n");
    // A bare value is a member only inside a simple dict entry; wrap it to parse it.
    if (c.attr.name[0]) {
      docs.push_back(doc);
    } else {
      docs.push_back(printed(2, [&](Printer& p) {
        // The name and colon come from startSimpleObj and the bare value completes the member. For
        // the value 42 this makes {"v":42}, which a strict parser accepts.
        p.start(), p.startSimpleObj("v"), p.addAttributesJson(1, a.getArg()), p.end();
      }));
    }
  }
  expectStrictJson(docs);
}

// A program may run in a locale whose decimal mark is a comma: JSON numbers keep the point
// (a comma would read as the next member), while text mode prints as the locale says.
TEST(PrinterContent, JsonNumbersKeepTheDecimalPointInACommaLocale) {
  // mkdtemp writes the final name over the six X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char dir[] = "/tmp/cliprint-locale-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string const locales = dir;
  std::string const make = "localedef -i de_DE -f UTF-8 " + locales + "/de_DE.UTF-8 2>/dev/null";
  bool const made = std::system(make.c_str()) == 0;
  // glibc looks in LOCPATH for compiled locales, so the one just built is found without being
  // installed on the system. It has to be set before setlocale is called.
  setenv("LOCPATH", locales.c_str(), 1);
  bool const comma = made && setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  char probe[32];
  // A successful setlocale does not prove that the decimal mark changed. Printing 0.5 and looking
  // for "0,500000" does, and without that result the comparison below would test nothing.
  std::snprintf(probe, sizeof probe, "%f", 0.5);
  std::string json, text;
  if (comma && std::string(probe) == "0,500000") {
    json = printed(2, [](Printer& p) {
      Attr32Info d = doubleAttr("d", -0.25), f = floatAttr("f", 1.5f);
      p.start(), p.addAttributes("", 2, d.getArg(), f.getArg()), p.end();
    });
    text = printed(1, [](Printer& p) { p.addArgs("%f\n", 0.5); });
  }
  // The locale and the environment belong to the whole process, so they are put back before the
  // skip and the checks. GTEST_SKIP returns at once, and cleaning up after it would leave later
  // tests with a comma locale.
  setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  std::system(("rm -rf " + locales).c_str());
  if (!comma || std::string(probe) != "0,500000")
    GTEST_SKIP() << "no decimal-comma locale could be made here (localedef, locales package)";
  EXPECT_EQ(json, "{\"d\":-0.250000,\"f\":1.500000}\n");
  expectStrictJson(json);
  EXPECT_EQ(text, "0,500000\n");
}

// Integers are formatted without printf, by digit count: every count and both sides of
// each power of ten, as values and as dictionary keys.
TEST(PrinterContent, IntegersOfEveryLengthMatchPrintf) {
  std::vector<uint64_t> values = {0, UINT32_MAX, UINT32_MAX + 1ull, UINT64_MAX};
  // Runs from 10 to 10^18 and stops on reaching 10^19. One more multiplication would give 10^20,
  // which does not fit in 64 bits. The last boundary, 10^19 - 1 and 10^19, is added by hand after
  // the loop.
  for (uint64_t p = 10; p != 10000000000000000000ull; p *= 10) {
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  values.insert(values.end(), {9999999999999999999ull, 10000000000000000000ull});
  std::string doc, expected = "{";
  doc = printed(2, [&](Printer& p) {
    p.start();
    for (uint64_t v : values) {
      char text[64];
      Attr32Info u64 = attr("", cliprint::kUint64, v);
      p.addAttributesJson(1, u64.getArg());
      // The expected text starts as a single brace, so a size above 1 means a value is already
      // there and a comma is due.
      std::snprintf(text, sizeof text, "%s%llu", expected.size() > 1 ? "," : "",
                    static_cast<unsigned long long>(v));
      expected += text;
      // Larger values would be cut down by the 32-bit casts, so only the 64-bit form is checked
      // for them.
      if (v > UINT32_MAX) continue;
      auto u = static_cast<uint32_t>(v);
      // The same bits are read as signed, which brings in negative numbers: 4294967295 becomes -1,
      // so that round expects 4294967295,4294967295,-1,"4294967295": in the output.
      auto i = static_cast<int32_t>(u);
      Attr32Info u32 = u32Attr("", u), i32 = intAttr("", i), key = u32Attr("", u);
      p.addAttributesJson(2, u32.getArg(), i32.getArg());
      // The key is left without a value, so this document is not valid JSON. That is why it is
      // compared as bytes and never handed to the strict parser.
      p.startSimpleDictEntry(key), p.endSimpleDictEntry();
      std::snprintf(text, sizeof text, ",%u,%d,\"%u\":", u, i, u);
      expected += text;
    }
    p.end();
  });
  EXPECT_EQ(doc, expected + "}\n");
}

TEST(PrinterContent, MemberListSkipsTheKeyAndPlacesCommas) {
  Attr32Info key = strAttr("key", "USA", true);
  Attr32Info population = intAttr("population", 1000);
  Attr32Info capital = strAttr("capital", "DC");
  Attr32Info extra = attr("ok", cliprint::kBool, 1);
  std::string doc = printed(2, [&](Printer& p) {
    p.start();
    p.startDict("countries");
    p.startDictEntry(key);
    // The key attribute was already written as the name of the entry. It still counts among the
    // three arguments and takes its place in the list, but is skipped, and no stray comma is left
    // where it stood.
    p.addAttributes("%s %d %s", 3, key.getArg(), population.getArg(), capital.getArg());
    p.addAttributesJson(2, key.getArg(), extra.getArg());
    // No count is passed here: the two conversions in the format say how many addresses to read.
    // The comma before "capital" shows that the separator state carries over from one content call
    // to the next.
    p.addArgs("%s%d", capital.getArg(), population.getArg());
    p.endDictEntry();
    // The dictionary entry is closed by now, so this lands beside "USA" and not inside it.
    p.startSubmodel("after");
    p.endSubmodel();
    p.endDict();
    p.end();
  });
  EXPECT_EQ(doc,
            "{\"countries\":{\"USA\":{\"population\":1000,\"capital\":\"DC\",\"ok\":true,"
            "\"capital\":\"DC\",\"population\":1000},\"after\":{}}}\n");
  expectStrictJson(doc);
}

TEST(PrinterContent, TextModePrintsTheSentenceAndJsonOnlyCallsNothing) {
  StringAttrInfo key("key", true);
  IntAttrInfo population("population");
  key.setValue("USA");
  population.setValue(-5);
  std::string text = printed(1, [&](Printer& p) {
    p.start();
    // The results are printf's character counts: "USA: -5" and its newline make 8. getArg gives
    // plain values in text mode, so the attributes can feed an ordinary printf format. The
    // JSON-only call returns 0 and leaves no trace in the text.
    EXPECT_EQ(p.addAttributes("%s: %d\n", 2, key.getArg(), population.getArg()), 8);
    EXPECT_EQ(p.addAttributesJson(2, key.getArg(), population.getArg()), 0);
    EXPECT_EQ(p.addArgs("[%s]", key.getArg()), 5);
    EXPECT_EQ(p.addFrills("--%d--\n", 3), 6);
    p.end();
  });
  EXPECT_EQ(text, "USA: -5\n[USA]--3--\n");
  EXPECT_EQ(printed(2, [](Printer& p) { EXPECT_EQ(p.addFrills("--%d--\n", 3), 0); }), "");
}

// addArgs finds the attributes from the format: every argument is an address, whatever the
// conversion, and must be read at full pointer width. Heap attributes sit far above 4 GiB.
TEST(PrinterContent, AddArgsReadsEveryArgumentAsAFullAddress) {
  auto a = std::make_unique<Attr32Info>(intAttr("a", 1));
  auto b = std::make_unique<Attr32Info>(strAttr("b", "two"));
  auto c = std::make_unique<Attr32Info>(doubleAttr("c", 3.0));
  auto d = std::make_unique<Attr32Info>(attr("d", cliprint::kUint64, 1ull << 40));
  std::string doc = printed(2, [&](Printer& p) {
    p.start();
    // Four conversions are counted, matching the four arguments. The doubled percent sign and the
    // one after a backslash are text and take no argument. Width and precision have no effect in
    // JSON: 3.0 appears as 3.000000, not as the format's 3.00.
    p.addArgs("%d %s %5.2f %llu 100%% \\%d", a->getArg(), b->getArg(), c->getArg(), d->getArg());
    // With no conversions there is no attribute to read, so nothing is written, not even a comma.
    p.addArgs("no conversions");
    p.end();
  });
  EXPECT_EQ(doc, "{\"a\":1,\"b\":\"two\",\"c\":3.000000,\"d\":1099511627776}\n");
  expectStrictJson(doc);
}

// --- Escaping: every document parses, and parses back to what was given.

struct EscapeCase {
  const char* what;
  std::string raw;
  std::string escaped;
};

TEST(PrinterEscaping, NamesAndStringsAreEscapedAndValidUtf8) {
  // Each byte that is not part of a well-formed sequence becomes its own U+FFFD, the bytes ef bf
  // bd. So f4 90 80 80 gives four replacements, not one, while valid sequences pass through
  // unescaped.
  const EscapeCase cases[] = {
      {"plain", "abc", "abc"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"short escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"other controls", std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {"DEL and slash pass", "\x7f/", "\x7f/"},
      {"valid UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"stray continuation", "a\x80z", "a\xef\xbf\xbdz"},
      {"truncated sequence", "\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"0xff", "\xff", "\xef\xbf\xbd"},
      {"mixed", "\"\xc3\xa9\n\xc3", "\\\"\xc3\xa9\\n\xef\xbf\xbd"},
  };
  std::vector<std::string> docs, uniques;
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const char* raw = c.raw.c_str();
    // The same raw text is used in four places: as an attribute name, as a value, as a list name
    // and as a dictionary key. All four must escape alike. The raw pointer stays valid because the
    // table outlives the loop body.
    Attr32Info byName = strAttr(raw, "v");
    Attr32Info byValue = strAttr("n", raw);
    Attr32Info asKey = strAttr("k", raw, true);
    std::string doc = printed(2, [&](Printer& p) {
      p.start();
      p.addAttributesJson(2, byName.getArg(), byValue.getArg());
      p.startList(raw), p.endList();
      p.startDictEntry(asKey), p.endDictEntry();
      p.end();
    });
    const std::string& e = c.escaped;
    std::string expected =
        "{\"" + e + "\":\"v\",\"n\":\"" + e + "\",\"" + e + "\":[],\"" + e + "\":{}}\n";
    EXPECT_EQ(doc, expected);
    // Python writes back with the same escapes; duplicate keys collapse, so compare with a
    // document without them.
    std::string unique = printed(2, [&](Printer& p) {
      p.start(), p.addAttributesJson(2, byName.getArg(), byValue.getArg()), p.end();
    });
    uniques.push_back(unique);
    docs.push_back(doc);
  }
  // The strict parser hands back each document as it writes it again, so equality means the
  // escapes chosen here are the same ones. The full documents repeat their names, so they are only
  // checked for being parseable.
  EXPECT_EQ(expectStrictJson(uniques), uniques);
  expectStrictJson(docs);
}

// The writer copies plain text eight bytes at a time and formats each member straight into
// the stream's buffer, or beside it when the buffer is short or the stream is not fully
// buffered: every byte that needs care must be found wherever it falls in a word, and the
// bytes must not depend on the buffering or on where the buffer fills up.
TEST(PrinterEscaping, SameBytesAtEveryOffsetAndWithEveryBuffering) {
  const EscapeCase cases[] = {
      {"quote", "\"", "\\\""},
      {"backslash", "\\", "\\\\"},
      {"newline", "\n", "\\n"},
      {"control", "\x1f", "\\u001f"},
      {"space and DEL pass", " \x7f", " \x7f"},
      {"valid UTF-8", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"stray continuation", "\x80", "\xef\xbf\xbd"},
      {"truncated sequence", "\xf0\x9f\x98", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  struct Buffering {
    const char* what;
    int mode;
    size_t size;
  };
  // Mode -1 means the stream keeps the buffering it was created with, and setvbuf is not called.
  const Buffering bufferings[] = {
      {"default", -1, 0}, {"tiny", _IOFBF, 7}, {"line", _IOLBF, 64}, {"none", _IONBF, 0}};
  const std::string pad = "0123456789abcdefghij";
  for (const Buffering& b : bufferings) {
    SCOPED_TRACE(b.what);
    std::string doc, expected = "{";
    {
      // The file is declared outside the printer's block so that it outlives the printer. The
      // contents are read after the printer is destroyed, when nothing is left in the stream's
      // buffer.
      printtest::TempFile out;
      {
        Printer p(out.fd(), 2, false);
        if (b.mode >= 0) {
          // setvbuf may only be called before the first output on a stream, so this has to stay
          // ahead of start().
          ASSERT_EQ(setvbuf(p.fp, nullptr, b.mode, b.size), 0);
        }
        p.start();
        for (const EscapeCase& c : cases) {
          // Offsets 0 to 9 put the special byte at each of the eight positions of a word and then
          // into the next word. At least eleven plain bytes follow it, so the return to plain
          // copying is covered as well.
          for (size_t at = 0; at <= 9; ++at) {
            std::string raw = pad.substr(0, at) + c.raw + pad.substr(at);
            std::string esc = pad.substr(0, at) + c.escaped + pad.substr(at);
            Attr32Info v = strAttr(raw.c_str(), raw.c_str());
            p.addAttributesJson(1, v.getArg());
            expected += (expected.size() > 1 ? ",\"" : "\"") + esc + "\":\"" + esc + "\"";
          }
        }
        // Longer than the writer formats in one piece, with a sequence across every slice.
        std::string longText;
        // Five characters take 9 bytes: a quote and four two-byte letters. As 9 is odd, the
        // letters fall on even and odd offsets in turn, and over the 5400 bytes a cut at a fixed
        // size can land in the middle of one.
        for (int i = 0; i < 3000; ++i) longText += i % 5 ? "\xc3\xa9" : "\"";
        std::string longEscaped;
        for (int i = 0; i < 3000; ++i) longEscaped += i % 5 ? "\xc3\xa9" : "\\\"";
        Attr32Info v = strAttr(longText.c_str(), longText.c_str());
        p.addAttributesJson(1, v.getArg());
        p.startList(longText.c_str()), p.endList();
        expected += ",\"" + longEscaped + "\":\"" + longEscaped + "\",\"" + longEscaped + "\":[]";
        IntAttrInfo n("n");
        // A short number after the long texts checks that the separator and the write position are
        // still right once the long path has been taken.
        n.setValue(-2147483647 - 1);
        p.addAttributesJson(1, n.getArg());
        expected += ",\"n\":-2147483648";
        p.end();
        expected += "}\n";
      }
      doc = out.contents();
    }
    EXPECT_EQ(doc, expected);
  }
}

TEST(PrinterEscaping, LongStringsWithManyEscapesRoundTrip) {
  std::string raw;
  // Cycles through the byte values 1 to 255. Zero is replaced by 'x' because it would end the C
  // string early.
  for (int i = 0; i < 5000; ++i) raw += static_cast<char>(i % 256 ? i % 256 : 'x');
  Attr32Info s = strAttr("s", raw.c_str());
  std::string doc =
      printed(2, [&](Printer& p) { p.start(), p.addAttributesJson(1, s.getArg()), p.end(); });
  // The input has bytes from 0x80 up that never form a valid sequence, since each is followed by
  // the next higher value, so the original text can't come back. What is compared is the document
  // with its own parsed and rewritten form.
  EXPECT_EQ(expectStrictJson(doc), doc);
}

// --- Attributes.

TEST(Attributes, GetArgGivesTheValueInTextAndTheAddressInJson) {
  IntAttrInfo n("n");
  n.setValue(-3);
  StringAttrInfo s("s");
  const char* text = "abc";
  s.setValue(text);
  Attr32Info big = attr("u", cliprint::kUint64, 0x123456789abcdefull);
  printed(1, [&](Printer&) {
    // getArg returns an unsigned machine word, so the cast back to int is needed before comparing
    // with -3.
    EXPECT_EQ(static_cast<int>(n.getArg()), -3);
    EXPECT_EQ(s.getArg(), reinterpret_cast<uintptr_t>(text));
    EXPECT_EQ(big.getArg(), 0x123456789abcdefull);
  });
  printed(2, [&](Printer&) {
    // The address given is that of the Attr32Info base, which is the type the printer reads it as.
    // The cast makes the comparison hold even if the base is not at the start of the derived
    // object.
    EXPECT_EQ(n.getArg(), reinterpret_cast<uintptr_t>(static_cast<Attr32Info*>(&n)));
    EXPECT_EQ(s.getArg(), reinterpret_cast<uintptr_t>(static_cast<Attr32Info*>(&s)));
  });
}

TEST(Attributes, StringValuesUpTo99BytesAreInlineAndLongerOnesOwned) {
  std::string text(150, 'x');
  StringAttrInfo s("s");
  EXPECT_FALSE(s.hasValue);
  EXPECT_FALSE(s.owned);

  // The source has 150 characters and no terminator at 99, so the terminator checked below must
  // have been added by the copy.
  s.setValue(text.data(), 99);
  EXPECT_EQ(s.value.str, s.buffer);
  EXPECT_FALSE(s.owned);
  EXPECT_EQ(std::string(s.value.str), std::string(99, 'x'));  // terminated at len

  s.setValue(text.data(), 100);
  EXPECT_TRUE(s.owned);
  EXPECT_NE(s.value.str, text.data());
  EXPECT_EQ(std::string(s.value.str), std::string(100, 'x'));

  // std::string::data() on a non-const string is a char*, and that overload copies the text. A
  // const char*, as with "borrowed" below, is kept as a pointer and must stay valid for as long as
  // the attribute uses it. Changing the constness of an argument therefore changes who owns the
  // text.
  s.setValue(text.data());  // strlen 150: owned again, the previous copy freed
  EXPECT_TRUE(s.owned);
  EXPECT_EQ(std::string(s.value.str), text);

  const char* borrowed = "borrowed";
  s.setValue(borrowed);
  EXPECT_EQ(s.value.str, borrowed);
  EXPECT_FALSE(s.owned);

  s.setValue(Orb::String8(std::string(120, 'y')));  // the String8 dies here: must be copied
  EXPECT_TRUE(s.owned);
  EXPECT_EQ(std::string(s.value.str), std::string(120, 'y'));
  // Short text goes back to the inline buffer, so the 120-character copy held until now has to be
  // released at this point.
  s.setValue(Orb::String8("short"));
  EXPECT_EQ(s.value.str, s.buffer);
  EXPECT_STREQ(s.value.str, "short");
  EXPECT_TRUE(s.hasValue);
  char shortText[] = "abc";
  s.setValue(shortText, 50);  // a length past the terminator reads no further than it
  EXPECT_STREQ(s.value.str, "abc");
  s.setValue(text.data(), 130);  // left owned: the destructor frees it (leak check)
}

TEST(Attributes, CopiedValuesOutliveTheirSource) {
  StringAttrInfo shortCopy("s"), longCopy("l");
  {
    std::string temp = "temporary";
    std::string long_(200, 'z');
    // data() gives a char* here, so both texts are copied: 9 bytes into the inline buffer and 200
    // into owned memory. Passing c_str() instead would leave both attributes pointing at strings
    // destroyed at the closing brace.
    shortCopy.setValue(temp.data());
    longCopy.setValue(long_.data());
  }
  EXPECT_EQ(
      printed(2,
              [&](Printer& p) { p.addAttributesJson(2, shortCopy.getArg(), longCopy.getArg()); }),
      "\"s\":\"temporary\",\"l\":\"" + std::string(200, 'z') + "\"");
}

// --- The format scanner and one-conversion-at-a-time printing.

struct ScanCase {
  const char* fmt;
  // Not the size of the argument: it is 8 for the ll lengths and for floating conversions and 4
  // for the rest of the table, including %s, %p and %ld.
  std::vector<int> widths;
  std::vector<bool> floats;
  // Where each segment stops, as an offset into fmt. A segment ends just past its conversion
  // letter, except the last, which takes the rest of the string. In the first case "%d" ends at
  // 15, while the final "%s" ends at 27 and its segment at 28, after the newline.
  std::vector<int> ends;
  int cutOff = 0;  // a conversion cut off by the end of fmt: counted, nothing recorded
};

TEST(FormatScan, CountsConversionsWithWidthsAndSegments) {
  const ScanCase cases[] = {
      {"%s: populace %d, capital %s\n", {4, 4, 4}, {false, false, false}, {2, 15, 28}},
      {"%5.2f %llu 100%%", {8, 8}, {true, false}, {5, 16}},
      {"no conversion", {}, {}, {}},
      {"100%% \\%d", {}, {}, {}},
      {"%c%i%o%p%u%x%X", {4, 4, 4, 4, 4, 4, 4}, {0, 0, 0, 0, 0, 0, 0}, {2, 4, 6, 8, 10, 12, 14}},
      {"%e|%g|%E|%G|%F", {8, 8, 8, 8, 8}, {1, 1, 1, 1, 1}, {2, 5, 8, 11, 14}},
      {"%lld%llx%ld%hd", {8, 8, 4, 4}, {0, 0, 0, 0}, {4, 8, 11, 14}},
      {"%-08.3lf end", {8}, {true}, {12}},
      {"%d trailing %", {4}, {false}, {13}, 1},
      {"%d %5", {4}, {false}, {5}, 1},
      {"abc %", {}, {}, {}, 1},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.fmt);
    int widths[10], ends[10];
    bool floats[10];
    int n = cliprint::getArgLenList(c.fmt, widths, ends, floats);
    // A conversion cut off by the end adds to the count but leaves its array entries unwritten.
    // The loop below stops short of it so that it doesn't read uninitialised values, and a wrong
    // count ends the test before any indexing.
    ASSERT_EQ(n, static_cast<int>(c.widths.size()) + c.cutOff);
    for (int i = 0; i < n - c.cutOff; ++i) {
      EXPECT_EQ(widths[i], c.widths[i]) << i;
      EXPECT_EQ(floats[i], c.floats[i]) << i;
      EXPECT_EQ(ends[i], c.ends[i]) << i;
    }
  }
}

std::string vprinted(const char* fmt, ...) {
  printtest::TempFile out;
  // fclose closes the descriptor it was given, so the stream gets a duplicate and the file can
  // still be read afterwards. Closing also flushes, which has to happen before contents() is
  // called.
  FILE* fp = fdopen(dup(out.fd()), "w");
  va_list args;
  va_start(args, fmt);
  cliprint::cliprint_vfprintf(fp, fmt, args);
  va_end(args);
  std::fclose(fp);
  return out.contents();
}

TEST(FormatScan, PrintsOneConversionAtATimeWithFullWidthArguments) {
  // Heap strings lie above 4 GiB: a truncated pointer would crash here.
  auto heap = std::make_unique<std::string>("on the heap");
  const char* s = heap->c_str();
  void* ptr = heap.get();
  char expectedPtr[32];
  std::snprintf(expectedPtr, sizeof expectedPtr, "%p", ptr);

  EXPECT_EQ(vprinted("%s: %d, %s\n", s, -7, "x"), "on the heap: -7, x\n");
  EXPECT_EQ(vprinted("<%p>", ptr), "<" + std::string(expectedPtr) + ">");
  EXPECT_EQ(vprinted("%5.2f|%llu|%lld|%e", 3.14159, 1ull << 40, -1ll, 1.0),
            " 3.14|1099511627776|-1|1.000000e+00");
  EXPECT_EQ(vprinted("%ld %zu %c", -5l, static_cast<size_t>(1) << 33, 'q'), "-5 8589934592 q");
  EXPECT_EQ(vprinted("%Lf", 2.5L), "2.500000");
  EXPECT_EQ(vprinted("%d%% done", 50), "50% done");
  // Text is printed as part of a conversion's segment. With no conversion there is no segment, so
  // the result is empty, unlike with printf.
  EXPECT_EQ(vprinted("no conversions at all\n"), "");
  // A '%' the scan takes for text is printed as it stands, never read as a conversion.
  EXPECT_EQ(vprinted("%d \\%s", 1), "1 \\%s");
  EXPECT_EQ(vprinted("%d then %", 2), "2 then %");
  EXPECT_EQ(vprinted("%d %5", 3), "3 %5");
}

// The formats printf reads otherwise than the scan: the scan's text is printed as it stands,
// and every counted conversion as glibc prints it for the same format and argument.
TEST(FormatScan, PrintsTheScansTextLiterallyAndConversionsAsGlibcDoes) {
  // A '%' with no known conversion letter after it runs on to the next '%', and both are text.
  // Here "%y%" is taken that way, the "s" after it is plain text too, and 42 goes to "%d".
  EXPECT_EQ(vprinted("%y%s %d", 42), "%y%s 42");
  EXPECT_EQ(vprinted("load 50%, %s up %d", 7), "load 50%, %s up 7");
  EXPECT_EQ(vprinted("%d%% done", 5), "5% done");
  const char* s = "text";
  // "%.*s" is printed as it stands but still counts as a conversion and uses up its argument. That
  // is why s must be passed, and why 9 reaches "%d".
  EXPECT_EQ(vprinted("%.*s|%d", s, 9), "%.*s|9");  // '*' would read a second argument
  // Had "%nd" reached printf, it would write through the null pointer passed for it.
  EXPECT_EQ(vprinted("%nd|%d", 0, 3), "%nd|3");
  EXPECT_EQ(vprinted("%n %d|%d", 3), "%n %d|3");  // "%n %" is text: one conversion
  EXPECT_EQ(vprinted("%1$d|%d", 1, 2), "%1$d|2");
  EXPECT_EQ(vprinted("%ad|%d", 1, 4), "%ad|4");
  EXPECT_EQ(vprinted("%md|%d", 0, 8), "%md|8");
  char expected[128];
  // glibc reads ll and q like L for floating conversions.
  const char* longDoubles = "%Ld %qd %llf %qf %Lg";
  // glibc's own output is the reference, so the expected text depends on no assumption about how
  // it prints long doubles.
  std::snprintf(expected, sizeof expected, longDoubles, 1LL << 40, -(1LL << 41), 2.5L, 3.25L,
                1e-300L);
  EXPECT_EQ(vprinted("%Ld %qd %llf %qf %Lg", 1LL << 40, -(1LL << 41), 2.5L, 3.25L, 1e-300L),
            expected);
  // The 300 does not fit in a signed char, so %hhd prints 300 - 256 = 44. Both sides have to
  // narrow the argument the same way.
  std::snprintf(expected, sizeof expected, "%llo %jd %td %zx %hhd %lc %ls", 1LL << 40,
                static_cast<intmax_t>(-3), static_cast<ptrdiff_t>(1) << 35,
                static_cast<size_t>(1) << 36, 300, static_cast<wint_t>('w'), L"wide");
  EXPECT_EQ(vprinted("%llo %jd %td %zx %hhd %lc %ls", 1LL << 40, static_cast<intmax_t>(-3),
                     static_cast<ptrdiff_t>(1) << 35, static_cast<size_t>(1) << 36, 300,
                     static_cast<wint_t>('w'), L"wide"),
            expected);
  // The scan's count and types are unchanged by the printing.
  cliprint::ArgType types[10];
  // Four, although the format shows five letters that look like conversions: "%y%s" is text and
  // gets no entry. The check ends the test on a wrong count, before entries that may never have
  // been written are read.
  ASSERT_EQ(cliprint::getArgTypeList("%y%s %d %Lf %ls %p", types), 4);
  EXPECT_EQ(types[0], cliprint::ArgType::Int);
  EXPECT_EQ(types[1], cliprint::ArgType::LongDouble);
  EXPECT_EQ(types[2], cliprint::ArgType::WideString);
  EXPECT_EQ(types[3], cliprint::ArgType::Pointer);
}

// --- The demonstration.

std::string printStuffWith(const char* format) {
  auto r = runInChild([&] {
    if (format) setenv("CLIPRINT_FORMAT", format, 1);
    printStuff();
    return 0;
  });
  EXPECT_TRUE(r.exitedWith(0));
  return r.out;
}

TEST(PrintStuff, WritesTheCountriesAsTextOrJson) {
  EXPECT_EQ(printStuffWith(nullptr),
            "USA: populace 1000, capital DC\nCAN: populace 100, capital Toronto\n");
  std::string doc = printStuffWith("json");
  EXPECT_EQ(doc,
            "{\"countries\":{\"USA\":{\"population\":1000,\"capital\":\"DC\"},\"CAN\":{"
            "\"population\":100,\"capital\":\"Toronto\"}}}\n");
  EXPECT_EQ(expectStrictJson(doc), doc);
}

// --- The environment: CLIPRINT_FORMAT and CLIPRINT_FD, in a child process each.

TEST(PrinterEnvironment, FormatIsJsonOnlyForExactlyJson) {
  // The comparison is exact, so a different case or a trailing blank selects text, just as an
  // unset variable does.
  struct Case {
    const char* value;  // null: unset
    uint32_t format;
  } const cases[] = {{nullptr, 1}, {"json", 2}, {"JSON", 1}, {"json ", 1}, {"text", 1}, {"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    auto r = runInChild([&] {
      if (c.value)
        setenv("CLIPRINT_FORMAT", c.value, 1);
      else
        unsetenv("CLIPRINT_FORMAT");
      // The default constructor is the one that reads the environment, so the variable must be set
      // or cleared before this line.
      Printer p;
      p.start();
      p.startList("l"), p.endList();
      p.end();
      // The mode is a small number and fits in an exit status, which is how the child reports it
      // to the parent.
      return static_cast<int>(Printer::outputFormat);
    });
    EXPECT_TRUE(r.exitedWith(static_cast<int>(c.format)));
    EXPECT_EQ(r.out, c.format == 2 ? "{\"l\":[]}\n" : "");
  }
}

TEST(PrinterEnvironment, FdThreeIsWrittenAndClosedAtDestruction) {
  auto r = runInChild([] {
    setenv("CLIPRINT_FD", "3", 1);
    setenv("CLIPRINT_FORMAT", "json", 1);
    {
      Printer p;
      p.start();
      p.end();
      if (fcntl(3, F_GETFD) < 0) return 10;  // still open while the printer lives
    }
    // EBADF separates a closed descriptor from another failure of fcntl. The distinct exit codes
    // 10 and 11 tell a descriptor closed too early from one left open.
    bool closed = fcntl(3, F_GETFD) < 0 && errno == EBADF;
    return closed ? 0 : 11;
  });
  EXPECT_TRUE(r.exitedWith(0)) << r.status;
  EXPECT_EQ(r.fd3, "{}\n");
  EXPECT_EQ(r.out, "");
}

TEST(PrinterEnvironment, DefaultStreamIsStandardOutputAndIsClosed) {
  auto r = runInChild([] {
    {
      Printer p;
      p.startObj("x"), p.endObj();
    }
    // Looked at after the inner block, when the destructor has run. Closing descriptor 1 would
    // silence the test program itself, so this too needs a child process.
    return fcntl(1, F_GETFD) < 0 ? 0 : 1;
  });
  EXPECT_TRUE(r.exitedWith(0));
  EXPECT_EQ(r.out, "\"x\":{}");
}

// --- A stream that cannot be set up: a diagnostic, no stream, every call harmless.

void driveEverything(Printer& p) {
  Attr32Info key = strAttr("k", "K", true);
  Attr32Info n = intAttr("n", 1);
  p.start();
  p.startDict("d"), p.startDictEntry(key);
  p.addAttributes("%d", 1, n.getArg());
  p.addAttributesJson(1, n.getArg());
  p.addArgs("%d", n.getArg());
  p.addFrills("frills");
  p.endDictEntry(), p.endDict();
  p.startObj("o"), p.endObj();
  p.end();
}

// Counts the open descriptors below 1024. Comparing the count before and after shows a leak
// without knowing which number leaked.
int openDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) >= 0;
  return n;
}

TEST(PrinterNoStream, ReportsAndWritesNothingWhenTheStreamCannotBeSetUp) {
  struct Case {
    const char* what;
    std::function<int()> body;
    const char* diagnostic;
  } const cases[] = {
      {"bad CLIPRINT_FD",
       [] {
         setenv("CLIPRINT_FD", "77", 1);
         // Both modes are tried because text and JSON content take different paths, and each has
         // to cope with the missing stream.
         for (int format : {1, 2}) {
           setenv("CLIPRINT_FORMAT", format == 2 ? "json" : "text", 1);
           Printer p;
           if (p.good() || p.fp) return 1;
           driveEverything(p);
         }
         return 0;
       },
       "cannot open descriptor 77 for output"},
      {"descriptor that cannot be duplicated",
       [] {
         Printer p(-1, 2, false);
         if (p.good()) return 1;
         driveEverything(p);
         return 0;
       },
       "cannot duplicate descriptor -1 for output"},
      {"no descriptor left for the duplicate",
       [] {
         int lowestFree = 0;
         while (fcntl(lowestFree, F_GETFD) >= 0) ++lowestFree;
         // All descriptors below the lowest free one are in use, so a limit of exactly that number
         // leaves none for a duplicate. Those already open keep working, which lets the diagnostic
         // still reach standard error. The hard limit is lowered as well, which is harmless in a
         // child.
         rlimit lim{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
         setrlimit(RLIMIT_NOFILE, &lim);
         Printer p(1, 2, false);
         if (p.good()) return 1;
         driveEverything(p);
         return 0;
       },
       "cannot duplicate descriptor 1 for output"},
      {"duplicate that cannot be opened for writing",
       [] {
         int readOnly = open("/dev/null", O_RDONLY);
         // Counted after the read-only descriptor is opened, so that one is in both counts.
         // Duplicating it succeeds and only opening the duplicate for writing fails, which leaves
         // the printer with a descriptor it has to close itself.
         int before = openDescriptors();
         {
           Printer p(readOnly, 1, false);
           if (p.good()) return 1;
           driveEverything(p);
         }
         return openDescriptors() == before ? 0 : 2;  // the duplicate is not leaked
       },
       "cannot open descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = runInChild(c.body);
    EXPECT_TRUE(r.exitedWith(0)) << r.status;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << r.err;
  }
}

// CLIPRINT_FD must name a descriptor plainly; anything else is a descriptor that cannot be
// opened: one line on standard error, nothing written anywhere, nothing closed.
TEST(PrinterEnvironment, FdMustBeAPlainDecimalDescriptor) {
  struct Case {
    const char* what;
    // Some values depend on the child's own descriptors: one case closes 7 to be sure that it is
    // not open, another opens a read-only file and names the number it got. Evaluating them in the
    // parent would describe the wrong process.
    std::function<std::string()> value;  // run in the child
    bool writes;                         // to descriptor 3
  } const cases[] = {
      {"empty", [] { return std::string(); }, false},
      {"blanks around 3", [] { return std::string(" 3 "); }, true},
      {"3abc", [] { return std::string("3abc"); }, false},
      {"-1", [] { return std::string("-1"); }, false},
      {"wraps to 1", [] { return std::string("4294967297"); }, false},
      {"99999", [] { return std::string("99999"); }, false},
      {"a closed descriptor",
       [] {
         close(7);
         return std::string("7");
       },
       false},
      {"a read-only descriptor",
       [] {
         int fd = open("/dev/null", O_RDONLY);
         return std::to_string(fd);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = runInChild([&] {
      // The value 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1 and the document would go
      // to standard output, so it must be refused as out of range.
      setenv("CLIPRINT_FD", c.value().c_str(), 1);
      setenv("CLIPRINT_FORMAT", "json", 1);
      {
        Printer p;
        if (p.good() != c.writes) return 1;
        driveEverything(p);
      }
      // A refused value closes nothing: standard input is still open.
      return fcntl(0, F_GETFD) >= 0 ? 0 : 2;
    });
    EXPECT_TRUE(r.exitedWith(0)) << r.status;
    EXPECT_EQ(r.out, "");
    if (c.writes) {
      // The three equal members come from addAttributes, addAttributesJson and addArgs in turn.
      // Duplicate names are written as given.
      EXPECT_EQ(r.fd3, "{\"d\":{\"K\":{\"n\":1,\"n\":1,\"n\":1}},\"o\":{}}\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.fd3, "");
      // The whole run of calls on the refused printer adds no further lines, so the diagnostic
      // comes once for each printer and not once for each call.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find("output is discarded"), std::string::npos) << r.err;
    }
  }
}

// A reader that went away: the content call throws sigintException naming the cause, and the
// process's SIGPIPE disposition is what it set, before and after.
TEST(PrinterWriteFailure, BrokenPipeIsNamedAndSigpipeIsLeftAlone) {
  auto r = runInChild([] {
    // With the signal ignored, a write to a pipe without a reader returns EPIPE instead of ending
    // the process, and that error is what becomes the exception.
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0) return 1;
    close(fds[0]);
    // 65536 bytes are far more than the stream's buffer holds, so the write reaches the pipe
    // during the call. A short text could stay in the buffer and the call would succeed.
    std::string big(1 << 16, 'x');
    // Stays 3 if the call returns without throwing, so a missing exception is told apart from a
    // wrong message, which gives 4.
    int code = 3;
    {
      Printer p(fds[1], 1, true);
      try {
        p.addAttributes("%s", 1, big.c_str());
      } catch (const cliprint::sigintException& e) {
        code = std::string(e.what()) == "write failed: Broken pipe" ? 0 : 4;
        std::fprintf(stderr, "%s\n", e.what());
      }
      std::string json(1 << 16, 'j');
      // Creating q switches the shared mode to JSON, so getArg below gives an address. From here
      // on p must not be used for content, even though it is still alive.
      Printer q(fds[1], 2, false);
      Attr32Info a = strAttr("s", json.c_str());
      try {
        q.addAttributesJson(1, a.getArg());
      } catch (const cliprint::sigintException& e) {
        if (std::string(e.what()) != "write failed: Broken pipe") code = 5;
      }
    }
    // Read after both printers are destroyed, so a disposition changed by a constructor, a failed
    // write or a destructor would show up here.
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler == SIG_IGN ? code : 6;
  });
  EXPECT_TRUE(r.exitedWith(0)) << r.status << r.err;
  // With the default disposition the process dies of SIGPIPE, as any writer would.
  auto d = runInChild([] {
    signal(SIGPIPE, SIG_DFL);
    int fds[2];
    if (pipe(fds) != 0) return 1;
    close(fds[0]);
    std::string big(1 << 16, 'x');
    // The signal should end the child inside the next call. Reaching the return would make it a
    // normal exit, and the check on the wait status would fail.
    Printer p(fds[1], 1, false);
    p.addAttributes("%s", 1, big.c_str());
    return 0;
  });
  EXPECT_TRUE(WIFSIGNALED(d.status) && WTERMSIG(d.status) == SIGPIPE) << d.status;
}

// Turns ordinary arguments into the va_list that addVaFrillsWrapper takes. The count passed is 0
// even when arguments follow: in text mode the format alone decides what is read.
int vaFrills(Printer& p, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = p.addVaFrillsWrapper(fmt, 0, args);
  va_end(args);
  return n;
}

// --- The stream's lock around text content.

// Every call that prints text content, each writing "x=1\n".
struct TextCall {
  const char* what;
  // A plain function pointer is enough because none of the lambdas in the table captures anything.
  // Each returns the number of characters printed, which is 4 for "x=1" and its newline.
  int (*run)(Printer&);
};
const TextCall kTextCalls[] = {
    {"addAttributes", [](Printer& p) { return p.addAttributes("x=%d\n", 1, 1); }},
    {"addArgs", [](Printer& p) { return p.addArgs("x=%d\n", 1); }},
    {"addFrills", [](Printer& p) { return p.addFrills("x=%d\n", 1); }},
    {"addVaFrillsWrapper", [](Printer& p) { return vaFrills(p, "x=%d\n", 1); }},
    {"C addFrills", [](Printer& p) { return addFrills(&p, "x=%d\n", 1, 1); }},
    {"C cliprintAddFrills", [](Printer& p) { return cliprintAddFrills(&p, "x=%d\n", 1, 1); }},
};

// A process with one thread prints without the stream's lock; the stream must come back with
// the locking it had, its owner's choice included, also from a write that failed.
TEST(PrinterTextLock, ContentCallsLeaveTheStreamsLockingAsTheyFoundIt) {
  for (int locking : {FSETLOCKING_INTERNAL, FSETLOCKING_BYCALLER}) {
    for (const TextCall& c : kTextCalls) {
      SCOPED_TRACE(std::string(c.what) + (locking == FSETLOCKING_BYCALLER ? ", by caller" : ""));
      std::string out = printed(1, [&](Printer& p) {
        // The owner's choice is made on the open stream before the call. FSETLOCKING_QUERY
        // afterwards reports the mode without changing it, so a call that switched the locking off
        // and put back a fixed value would fail one of the two rounds.
        __fsetlocking(p.fp, locking);
        EXPECT_EQ(c.run(p), 4);
        EXPECT_EQ(__fsetlocking(p.fp, FSETLOCKING_QUERY), locking);
      });
      EXPECT_EQ(out, "x=1\n");
    }
  }
  // The same must hold when the call leaves by an exception. The locking is queried while the
  // printer still exists, since its stream is gone after destruction.
  auto r = runInChild([] {
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0) return 1;
    close(fds[0]);
    const std::string big(1 << 16, 'x');
    Printer p(fds[1], 1, false);
    try {
      p.addAttributes("%s", 1, big.c_str());
      return 2;
    } catch (const cliprint::sigintException&) {
    }
    return __fsetlocking(p.fp, FSETLOCKING_QUERY) == FSETLOCKING_INTERNAL ? 0 : 3;
  });
  EXPECT_TRUE(r.exitedWith(0)) << r.status << r.err;
}

// Once another thread runs, text content takes the stream's lock again: it waits for a thread
// that holds it.
TEST(PrinterTextLock, ContentCallsWaitForAnotherThreadHoldingTheStream) {
  for (const TextCall& c : kTextCalls) {
    SCOPED_TRACE(c.what);
    std::string out = printed(1, [&](Printer& p) {
      std::atomic<bool> held{false}, released{false};
      std::thread holder([&] {
        // The order of these steps makes the test sound. The lock is taken before held is set, so
        // the main thread can't call too early, and released is set before the unlock. A call that
        // waited for the lock is then certain to see released as true.
        flockfile(p.fp);
        held = true;
        // Keeps the lock long enough for the main thread to make its call. Without the pause the
        // lock could be free again by then, and a call that ignores it would go unnoticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
        funlockfile(p.fp);
      });
      while (!held) std::this_thread::yield();
      EXPECT_EQ(c.run(p), 4);
      EXPECT_TRUE(released);
      holder.join();
    });
    EXPECT_EQ(out, "x=1\n");
  }
}

// --- Programming errors.

// Each assertion names the place and function callers know it by.
TEST(PrinterAssertions, AbortWithTheFailedAssertion) {
  // In this style the child starts the test program afresh and runs up to the death statement,
  // instead of carrying on from a plain fork. A fork copies only the calling thread, which is
  // fragile once threads are in use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Attr32Info noValue("n", false, cliprint::kInt32);
  Attr32Info boolKey = attr("b", cliprint::kBool, 1);
  Attr32Info badType = attr("t", 7, 1);
  struct Case {
    const char* what;
    std::function<void()> run;
    // A regular expression, not plain text: the parentheses, stars and dots of the function
    // signatures have to be escaped with a double backslash.
    const char* message;
  } const cases[] = {
      {"descriptor 0", [] { Printer p(0, 2, false); },
       "CliPrint:63: cliprint::Printer::Printer\\(int, uint32_t, bool\\): Assertion `0' failed"},
      {"no value", [&] { noValue.getArg(); },
       "CliPrint:196: uintptr_t cliprint::Attr32Info::getArg\\(\\): Assertion `hasValue' failed"},
      {"getArg in an unknown mode",
       [&] {
         // The constructor accepts mode 3, and the assertion fires in the call after it, because
         // getArg must choose between a value and an address and neither fits.
         Printer p(1, 3, false);
         boolKey.getArg();
       },
       "CliPrint:201: uintptr_t cliprint::Attr32Info::getArg\\(\\): Assertion `0' failed"},
      {"bool dict key",
       [&] {
         Printer p(1, 2, false);
         p.startDictEntry(boolKey);
       },
       "CliPrint:159: void cliprint::Printer::startDictEntry\\(const cliprint::Attr32Info&\\): "
       "Assertion `0' failed"},
      {"bool simple dict key",
       [&] {
         Printer p(1, 2, false);
         p.startSimpleDictEntry(boolKey);
       },
       "CliPrint:179: void cliprint::Printer::startSimpleDictEntry\\(const "
       "cliprint::Attr32Info&\\): Assertion `0' failed"},
      {"addAttributes in an unknown mode",
       [] {
         Printer p(1, 3, false);
         p.addAttributes("x", 0);
       },
       "CliPrint:304: int cliprint::Printer::addAttributes\\(const char\\*, int, \\.\\.\\.\\): "
       "Assertion `0' failed"},
      {"addArgs in an unknown mode",
       [] {
         Printer p(1, 3, false);
         p.addArgs("x");
       },
       "CliPrint:416: void cliprint::Printer::addArgs\\(const char\\*, \\.\\.\\.\\): Assertion `0' "
       "failed"},
      {"addFrills in an unknown mode",
       [] {
         Printer p(1, 3, false);
         p.addFrills("x");
       },
       "CliPrint:437: int cliprint::Printer::addFrills\\(const char\\*, \\.\\.\\.\\): Assertion "
       "`0' failed"},
      {"unknown type code",
       [&] {
         Printer p(1, 2, false);
         // getArg itself succeeds, since in JSON mode it hands over the address without looking at
         // the type. The unknown code is found when the member is written.
         p.addAttributesJson(1, badType.getArg());
       },
       "CliPrint:520: void cliprint::Printer::addJsonAttributes\\(const char\\*, int, va_list\\): "
       "Assertion `0' failed"},
      {"unknown type code in addArgs",
       [&] {
         Printer p(1, 2, false);
         p.addArgs("%d", badType.getArg());
       },
       "CliPrint:710: void cliprint::Printer::addJsonAttributesNoArgCount\\(const char\\*, "
       "va_list\\): Assertion `0' failed"},
      {"addVaFrillsWrapper in an unknown mode",
       [] {
         Printer p(1, 3, false);
         vaFrills(p, "x");
       },
       "CliPrint:320: int cliprint::Printer::addVaFrillsWrapper\\(const char\\*, int, va_list\\): "
       "Assertion `0' failed"},
      {"C addFrills in an unknown mode",
       [] {
         Printer p(1, 3, false);
         // The C functions end up in addVaFrillsWrapper, so the assertion names that method and
         // not the function that was called.
         addFrills(&p, "x", 0);
       },
       "CliPrint:320: int cliprint::Printer::addVaFrillsWrapper\\(const char\\*, int, va_list\\): "
       "Assertion `0' failed"},
      {"C cliprintAddFrills in an unknown mode",
       [] {
         Printer p(1, 3, false);
         cliprintAddFrills(&p, "x", 0);
       },
       "CliPrint:320: int cliprint::Printer::addVaFrillsWrapper\\(const char\\*, int, va_list\\): "
       "Assertion `0' failed"},
      {"eleven conversions",
       [] {
         int w[10], e[10];
         bool f[10];
         // Ten conversions fill the arrays. The next '%' trips the assertion even though "%%" is
         // only text, because the check comes before the scanner knows what follows it. Callers
         // can rely on ten entries being enough.
         cliprint::getArgLenList("%d%d%d%d%d%d%d%d%d%d%%", w, e, f);
       },
       "CliPrint:547: int cliprint::getArgLenList\\(const char\\*, int\\*, int\\*, bool\\*\\): "
       "Assertion `0' failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The statement runs in a child process, so the mode changes and the abort don't touch this
    // one.
    EXPECT_DEATH(c.run(), c.message);
  }
  int w[10], e[10];
  bool f[10];
  // Exactly ten is still accepted, which fixes the limit from the other side.
  EXPECT_EQ(cliprint::getArgLenList("%d%d%d%d%d%d%d%d%d%d", w, e, f), 10);
}

}  // namespace
