// The attribute-log encodings of the Cli values: exact bytes, round trips of awkward
// values, and readers that refuse what they cannot represent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/stream/ValueStream.h"
#include "tests/cli/stream/Wire.h"

namespace {

using Orb::NboAttrLog::In;
using Orb::NboAttrLog::Out;

// The payload bytes v is written as.
template <class V>
std::string bytesOf(V const& v) {
  // Only the close token is streamed beside v, no open token, so the message body is v's payload
  // plus one last byte. Cutting that byte off leaves exactly what v's own operator wrote.
  auto out = Orb::make<Out>();
  out->nextHeaderIs(Orb::NboAttrLog::MsgHeader());
  out << v;
  *out << Orb::Connection::Out::kTransactClose;
  std::vector<wire::Msg> m = wire::take(*out);
  EXPECT_EQ(m.size(), 1u);
  return m[0].body.substr(0, m[0].body.size() - 1);
}

template <class V>
V readBack(std::string const& bytes) {
  auto in = Orb::make<In>(bytes);
  V v(in.ptr(), Orb::StreamBogon());
  // A reader that stopped early would leave bytes from which the next value of a message is then
  // read, so the input must be used up exactly.
  EXPECT_EQ(in->remaining(), 0u);
  return v;
}

TEST(ValueStreamTest, AliasInAscendingKeyOrderWithEndMark) {
  using namespace wire;
  Cli::Config::Alias a("sh");
  // The keys go in as 3, 1, 2, so the ascending order of the bytes cannot come from the order of
  // insertion. The empty text of key 1 must still be written as an entry, and the zero byte inside
  // key 2's text survives because strings go by length: 00 00 00 03, then t, 00, o.
  a.originalCmdIs(3, "three");
  a.originalCmdIs(1, "");
  a.originalCmdIs(2, std::string("t\0o", 3));
  std::string const bytes = bytesOf(a);
  EXPECT_EQ(bytes, str("sh") + u32(1) + str("") + u32(2) + str(std::string("t\0o", 3)) + u32(3) +
                       str("three") + u32(0));
  EXPECT_EQ(readBack<Cli::Config::Alias>(bytes), a);

  Cli::Config::Alias empty;
  EXPECT_EQ(bytesOf(empty), str("") + u32(0));
  EXPECT_EQ(readBack<Cli::Config::Alias>(bytesOf(empty)), empty);
}

// Key 0 is the end mark: the writer leaves such an entry out, so the rest of the list
// and of the message stays readable.
TEST(ValueStreamTest, AliasEntryUnderKeyZeroIsNotCarried) {
  Cli::Config::Alias a("x");
  a.originalCmdIs(0, "lost");
  // The largest 32-bit key follows key 0 in ascending order, so it arrives only if the writer
  // skips key 0 and goes on.
  a.originalCmdIs(4294967295u, "max");
  Cli::Config::Alias back = readBack<Cli::Config::Alias>(bytesOf(a));
  EXPECT_EQ(back.cmdAlias(), "x");
  EXPECT_EQ(back.originalCmdMap().members(), 1u);
  EXPECT_EQ(back.originalCmd(4294967295u), "max");
}

TEST(ValueStreamTest, AliasReaderTakesTheLastOfARepeatedKey) {
  using namespace wire;
  // Built by hand, because an Alias holds one text per key and so bytesOf never writes key 5
  // twice. The second text replaces the first and the map still has one member.
  auto a =
      readBack<Cli::Config::Alias>(str("a") + u32(5) + str("one") + u32(5) + str("two") + u32(0));
  EXPECT_EQ(a.originalCmdMap().members(), 1u);
  EXPECT_EQ(a.originalCmd(5), "two");
}

// A value read into one that already holds entries becomes what a new value read off
// the same bytes is: entries the message lacks go, repeated or unordered keys end the
// same way; a copy (sharing the texts) and a node someone still holds keep what they had.
TEST(ValueStreamTest, AliasReadIntoAnOldValueEqualsAFreshRead) {
  using namespace wire;
  std::string many = str("many");
  for (unsigned k = 1; k <= 12; ++k) many += u32(k) + str(std::string(k * 3, 'm'));
  std::string const bodies[] = {
      str("first alias text") + u32(1) + str("one, long enough to share") + u32(4) + str("four"),
      str("x") + u32(1) + str("one, long enough, changed"),
      many,
      str(""),
      str("back") + u32(7) + str("seven") + u32(2) + str("two") + u32(7) + str("again"),
      many,
      str("few") + u32(3) + str(std::string(300, 't')) + u32(12) + str("twelve"),
  };
  auto contentOf = [](Cli::Config::Alias const& a) {
    std::string c = a.cmdAlias().str();
    for (auto it = a.originalCmdIteratorConst(); it; ++it)
      c += "|" + std::to_string(it->fwkKey()) + "=" + it->fwkValue().str();
    return c;
  };
  Cli::Config::Alias into;
  for (std::string const& body : bodies) {
    SCOPED_TRACE(body.size());
    std::string const bytes = body + u32(0);
    Cli::Config::Alias const copy = into;
    std::string const copied = contentOf(copy);
    auto held = into.originalCmdIteratorConst();
    std::string const heldText = held ? held->fwkValue().str() : "";
    auto in = Orb::make<In>(bytes);
    into.orbValueIs(in.ptr(), Orb::StreamBogon());
    EXPECT_EQ(in->remaining(), 0u);
    Cli::Config::Alias const fresh = readBack<Cli::Config::Alias>(bytes);
    EXPECT_EQ(into, fresh);
    EXPECT_EQ(contentOf(into), contentOf(fresh));
    EXPECT_EQ(contentOf(copy), copied);
    if (held) {
      EXPECT_EQ(held->fwkValue().str(), heldText);
    }
  }
}

TEST(ValueStreamTest, EntryRoundTripsEveryEnumeratorAndAwkwardValues) {
  using namespace wire;
  using Cli::HistoryEventCommandSource;
  using Cli::HistoryEventConfigMedium;
  Cli::HistoryEventTableEntry const e(7, 1.5, HistoryEventCommandSource::commandLine,
                                      HistoryEventConfigMedium::url,
                                      HistoryEventConfigMedium::startup, "tftp", "");
  EXPECT_EQ(bytesOf(e), u32(7) + f64(1.5) + s32(0) + s32(5) + s32(4) + str("tftp") + str(""));
  // Two sources by seven media make 14 rounds. The second medium runs down as the first runs up,
  // so they differ in each round but med 3, and an exchange of the two would be noticed. The 300
  // character text needs a second length byte: 00 00 01 2c.
  for (unsigned src = 0; src <= 1; ++src)
    for (unsigned med = 0; med <= 6; ++med) {
      SCOPED_TRACE(testing::Message() << src << " " << med);
      Cli::HistoryEventTableEntry const x(
          0xffffffff, -0.0, Cli::HistoryEventCommandSourceInstance(src),
          Cli::HistoryEventConfigMediumInstance(med),
          Cli::HistoryEventConfigMediumInstance(6 - med), std::string(300, 's'), "d");
      EXPECT_EQ(readBack<Cli::HistoryEventTableEntry>(bytesOf(x)), x);
    }
  // A time that is not a number equals nothing; compare it member by member.
  Cli::HistoryEventTableEntry const nan(
      1, std::numeric_limits<double>::quiet_NaN(), HistoryEventCommandSource::snmp,
      HistoryEventConfigMedium::none, HistoryEventConfigMedium::none, "", "");
  auto back = readBack<Cli::HistoryEventTableEntry>(bytesOf(nan));
  EXPECT_TRUE(std::isnan(back.historyEventTime()));
  EXPECT_EQ(back.historyEventCommandSource(), HistoryEventCommandSource::snmp);
}

TEST(ValueStreamTest, EntryWithUnknownEnumeratorOrCutShortIsRefused) {
  using namespace wire;
  // A good head of 12 bytes, so that a refusal comes from the field the case spoils. Sources end
  // at 1 and media at 6, which makes 2 and 7 the first values past them.
  std::string const head = u32(1) + f64(2.0);
  struct Case {
    char const* what;
    std::string bytes;
    char const* error;
  } const cases[] = {
      {"command source 2", head + s32(2) + s32(0) + s32(0) + str("") + str(""),
       "HistoryEventCommandSource"},
      {"config source 7", head + s32(0) + s32(7) + s32(0) + str("") + str(""),
       "HistoryEventConfigMedium"},
      {"config dest 7", head + s32(0) + s32(0) + s32(7) + str("") + str(""),
       "HistoryEventConfigMedium"},
      {"truncated scheme", head + s32(0) + s32(0) + s32(0) + u32(10) + "abc", nullptr},
      {"truncated time", u32(1) + "abc", nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = Orb::make<In>(c.bytes);
    // Only a RangeException counts as a refusal; an exception of another type passes the handler
    // and fails the test.
    try {
      Cli::HistoryEventTableEntry e(in.ptr(), Orb::StreamBogon());
      ADD_FAILURE() << "read";
    } catch (Orb::RangeException const& e) {
      if (c.error) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

TEST(ValueStreamTest, IndexIsOneByteAndAbove127IsRefused) {
  for (unsigned v : {0u, 1u, 127u}) {
    SCOPED_TRACE(v);
    Cli::HistoryEventTableIndex const i(v);
    EXPECT_EQ(bytesOf(i), wire::u8(v));
    EXPECT_EQ(readBack<Cli::HistoryEventTableIndex>(bytesOf(i)), i);
  }
  // The upper bound from the other side: 127 above is the byte 7f, the last one accepted, and 128
  // is 80, the first one refused.
  for (unsigned v : {128u, 255u}) {
    SCOPED_TRACE(v);
    auto in = Orb::make<In>(wire::u8(v));
    try {
      Cli::HistoryEventTableIndex i(in.ptr(), Orb::StreamBogon());
      ADD_FAILURE() << "read";
    } catch (Orb::RangeException const& e) {
      EXPECT_STREQ(e.what(), "HistoryEventTableIndex::value < 0 or > 127 not allowed");
    }
  }
}

TEST(ValueStreamTest, MetadataIsHeadThenMembers) {
  Cli::ConfigHistory::HistoryEventTableMetadata const m(127, 0xffffffff);
  EXPECT_EQ(bytesOf(m), wire::u32(127) + wire::u32(0xffffffff));
  EXPECT_EQ(readBack<Cli::ConfigHistory::HistoryEventTableMetadata>(bytesOf(m)), m);
}

}  // namespace
