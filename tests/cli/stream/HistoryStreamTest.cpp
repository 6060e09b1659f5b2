// The history table of a Cli::ConfigHistory on the attribute log: one message per slot
// change, a snapshot that replaces the reader's table, and hostile slot messages that a
// mounted copy refuses whole.
#include <gtest/gtest.h>

#include "cli/stream/ConfigHistoryStream.h"
#include "cli/stream/ValueStream.h"
#include "cli/values/HistoryEventTableMetadata.h"
#include "tests/cli/stream/Link.h"

namespace {

using Cli::ConfigHistory;
using Cli::HistoryEventTableEntry;
using Cli::HistoryEventTableIndex;
using Src = Cli::HistoryEventCommandSource;
using Med = Cli::HistoryEventConfigMedium;

// The number n can be read back from several fields: entry(3) has index 3, time 4.5 and source
// scheme "s3". The destination scheme stays empty, so an empty string is encoded as well.
HistoryEventTableEntry entry(std::uint32_t n) {
  return HistoryEventTableEntry(n, n * 1.5, Src::commandLine, Med::running, Med::startup,
                                "s" + std::to_string(n), "");
}

// Spells out the expected encoding field by field instead of asking the stream code for it, so a
// change of field order or width there fails the comparison. The enums travel as signed 32-bit
// values. The slot number is not part of the result; callers put it in front as one byte.
std::string entryBytes(HistoryEventTableEntry const& e) {
  using namespace wire;
  return u32(e.historyEventIndex()) + f64(e.historyEventTime()) +
         s32(static_cast<int>(e.historyEventCommandSource())) +
         s32(static_cast<int>(e.historyEventConfigSource())) +
         s32(static_cast<int>(e.historyEventConfigDest())) +
         str(e.historyEventConfigSourceURLScheme().str()) +
         str(e.historyEventConfigDestURLScheme().str());
}

// A history table mounted on the writer end and its copy on the reader end, already synchronised
// when the constructor returns. The members are destroyed in reverse order, so link outlives the
// pointers declared after it.
struct HistoryLink {
  Link link;
  Orb::Ptr<ConfigHistory> h = Cli::configHistoryFactory("history");
  Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> sa;
  Orb::Ptr<ConfigHistory> copy;
  HistoryLink() {
    // Mounts on the endpoint itself, because Link::mount would discard the bytes that the
    // following pump must carry to the reader to create the copy.
    sa = link.w->mount(h);
    link.pump();
    copy = Orb::ptr_dynamic_cast<ConfigHistory>(link.r->copy("Cli::ConfigHistory", "history"));
  }
  // Gives the entry indexes in the iterator's order, so comparisons check order as well as
  // content. It dereferences copy, hence the ASSERT_TRUE(f.copy) in the tests that call it.
  std::vector<std::uint32_t> copied() const {
    std::vector<std::uint32_t> v;
    for (auto it = copy->historyEventTableIteratorConst(); !it.done(); ++it)
      v.push_back(it->historyEventIndex());
    return v;
  }
};

TEST(HistoryStreamTest, SlotFilledAndEmptiedAreOneMessageEach) {
  using namespace wire;
  HistoryLink f;
  f.h->historyEventTableEnq(entry(1));
  f.h->historyEventTableDeq();
  // The constructor's pump has already carried the mount's output away, so only the two changes
  // are left to take. Both name slot 0: the removal is the negated attribute number with the slot
  // byte alone as its payload.
  std::vector<Msg> m = f.link.take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].attrId, 261);
  EXPECT_EQ(m[0].sizeFlag, 1u);
  EXPECT_EQ(m[0].body, body(u8(0) + entryBytes(entry(1))));
  EXPECT_EQ(m[1].attrId, -261);
  EXPECT_EQ(m[1].body, body(u8(0)));
}

TEST(HistoryStreamTest, CopyFollowsEnqueuesAndDequeues) {
  HistoryLink f;
  ASSERT_TRUE(f.copy);
  for (std::uint32_t i = 1; i <= 130; ++i) {
    // The table holds 128 entries, so enqueuing 129 and 130 first drops 1 and 2. That leaves 3 to
    // 130, with the newest two in the slots the oldest had, and the copy has to list them oldest
    // first across that wrap.
    if (f.h->historyEventTable().full()) f.h->historyEventTableDeq();
    f.h->historyEventTableEnq(entry(i));
  }
  f.link.pump();
  std::vector<std::uint32_t> want;
  for (std::uint32_t i = 3; i <= 130; ++i) want.push_back(i);
  EXPECT_EQ(f.copied(), want);
  EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
}

// Changes made while the output has no room wait as the table's dirty bit; the walk
// then sends a snapshot, which also removes from the copy what the writer removed
// meanwhile (a dequeue of the oldest entry, here).
TEST(HistoryStreamTest, SnapshotAfterDeferralReplacesTheCopysTable) {
  HistoryLink f;
  ASSERT_TRUE(f.copy);
  for (std::uint32_t i = 1; i <= 3; ++i) f.h->historyEventTableEnq(entry(i));
  f.link.pump();
  EXPECT_EQ(f.copied(), (std::vector<std::uint32_t>{1, 2, 3}));
  f.sa->orbFlagIs(Orb::Entity::OrbNboAttrLogSa::kIsDeferringAll, true);
  f.h->historyEventTableDeq();
  f.h->historyEventTableEnq(entry(4));
  // Neither change was written when it was made, so no removal message for entry 1 exists. If the
  // later snapshot only added entries, the copy would end with 1, 2, 3, 4.
  EXPECT_TRUE(f.link.take().empty());
  f.sa->orbFlagIs(Orb::Entity::OrbNboAttrLogSa::kIsDeferringAll, false);
  f.link.pump();
  EXPECT_EQ(f.copied(), (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
}

TEST(HistoryStreamTest, HostileSlotMessagesChangeNothingAndTheNextGoodOneApplies) {
  using namespace wire;
  HistoryLink f;
  ASSERT_TRUE(f.copy);
  f.h->historyEventTableEnq(entry(1));
  f.link.pump();
  Orb::EntityId const id = f.sa->entityId();
  std::string const good = entryBytes(entry(9));
  // The first two fields of an entry, index and time, both valid. The cases below append the
  // remaining fields, so the bad enum or the early end is the only thing wrong with them.
  std::string const head = u32(9) + f64(1.0);
  struct Case {
    char const* what;
    std::string bytes;
    char const* report;
  } const cases[] = {
      {"index 128", frame(id, 261, u8(128) + good),
       "HistoryEventTableIndex::value < 0 or > 127 not allowed"},
      {"index 255 removed", frame(id, -261, u8(255)),
       "HistoryEventTableIndex::value < 0 or > 127 not allowed"},
      {"command source 9",
       frame(id, 261, u8(1) + head + s32(9) + s32(0) + s32(0) + str("") + str("")),
       "HistoryEventCommandSource"},
      {"medium 7", frame(id, 261, u8(1) + head + s32(0) + s32(7) + s32(0) + str("") + str("")),
       "HistoryEventConfigMedium"},
      {"entry cut short", frame(id, 261, u8(1) + head + s32(0)), "attribute log"},
  };
  // frame() computes the length from the payload it is given, so even the entry cut short is a
  // correctly framed message, and the failure arises while its fields are decoded. That is why the
  // connection can stay open and the next message still be found.
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Two cases expect the same report text, so one left over from the first would let the second
    // pass without a report of its own.
    f.link.reports.clear();
    f.link.inject(c.bytes);
    f.link.r->receive();
    EXPECT_NE(f.link.allReports().find(c.report), std::string::npos) << f.link.allReports();
    EXPECT_EQ(f.copied(), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(f.link.r->isOpen());
  }
  f.link.reports.clear();
  // Slot 1 follows the occupied slot 0, so the copy lists 9 after 1. Injected bytes bypass the
  // writer's table, which still holds entry 1 alone.
  f.link.inject(frame(id, 261, u8(1) + good));
  f.link.r->receive();
  EXPECT_EQ(f.copied(), (std::vector<std::uint32_t>{1, 9}));
  EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
}

}  // namespace

// A snapshot cut for lack of room resumes at the slot it stopped at; when the writer
// has dequeued that slot meanwhile, the snapshot must still carry the entries after it,
// and the copy must end with the writer's head and members.
TEST(HistoryStreamTest, SnapshotResumedAfterItsBookmarkSlotWasDequeued) {
  Orb::NboAttrLog::EndpointOptions o;
  // The smallest output an endpoint may have, together with the 900-byte scheme in each entry,
  // keeps 128 entries from fitting in one go.
  o.outCapacity = Orb::NboAttrLog::Out::kMinEndpointCapacity;
  // The slot where the snapshot stops depends on the output's capacity, so the counts range from a
  // single dequeue to all but one entry.
  for (unsigned dropped : {1u, 40u, 100u, 127u}) {
    SCOPED_TRACE(dropped);
    Link link(8u << 20, o);
    Orb::Ptr<ConfigHistory> h = Cli::configHistoryFactory("history");
    Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> sa = link.w->mount(h);
    link.pump();
    auto copy = Orb::ptr_dynamic_cast<ConfigHistory>(link.r->copy("Cli::ConfigHistory", "history"));
    ASSERT_TRUE(copy);
    std::string const wide(900, 'u');
    auto big = [&](std::uint32_t n) {
      return HistoryEventTableEntry(n, n * 1.5, Src::commandLine, Med::running, Med::startup, wide,
                                    "");
    };
    // Deferring while the table fills makes the 128 entries leave as one snapshot rather than as a
    // message per slot.
    sa->orbFlagIs(Orb::Entity::OrbNboAttrLogSa::kIsDeferringAll, true);
    for (std::uint32_t i = 1; i <= 128; ++i) h->historyEventTableEnq(big(i));
    sa->orbFlagIs(Orb::Entity::OrbNboAttrLogSa::kIsDeferringAll, false);
    link.w->drainFlowOuts();  // the snapshot stops part way: the output is full
    // Without a flow still pending here the snapshot would have gone out whole, and the dequeues
    // below would not touch a resumed one.
    ASSERT_FALSE(link.w->demuxer()->flowOuts().empty());
    for (unsigned i = 0; i < dropped; ++i) h->historyEventTableDeq();
    link.pump();
    // An ordinary enqueue after the resumed snapshot shows that both ends agree on the next slot.
    // With 127 dropped, entry 128 remains in slot 127 and 500 wraps to slot 0, so both sides must
    // list 128, 500.
    h->historyEventTableEnq(big(500));
    link.pump();
    std::vector<std::uint32_t> want, got;
    for (auto it = h->historyEventTableIteratorConst(); !it.done(); ++it)
      want.push_back(it->historyEventIndex());
    for (auto it = copy->historyEventTableIteratorConst(); !it.done(); ++it)
      got.push_back(it->historyEventIndex());
    EXPECT_EQ(got, want);
    // Equal index lists do not show where in the ring the entries sit, so head and member count
    // are compared separately.
    EXPECT_EQ(copy->historyEventTableMetadata().head(), h->historyEventTableMetadata().head());
    EXPECT_EQ(copy->historyEventTableMetadata().members(),
              h->historyEventTableMetadata().members());
    EXPECT_TRUE(link.reports.empty()) << link.allReports();
  }
}
