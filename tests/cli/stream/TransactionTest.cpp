// The receiving side of a Cli::Config's map replacements: begin marks every entry, each
// entry that arrives keeps its own, end removes what is still marked (without sending the
// removals back), abort drops a half received string and leaves the marks for the next
// end.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cli/stream/ConfigStream.h"
#include "tests/cli/stream/Link.h"

namespace {

using Cli::Config;
using wire::frame;
using wire::piece;
using wire::str;
using wire::u32;
using wire::u8;

std::string marker(Orb::EntityId id, std::int32_t attr, unsigned type) {
  using namespace wire;
  std::string const b = body(u8(type) + u32(0));
  return u32(static_cast<std::uint32_t>(26 + b.size())) + u32(id.low) + u32(id.high) +
         wire::s32(attr) + u8(1) + u32(0) + u32(0) + u8(1) + b;
}
enum : unsigned { kBegin = 0, kAbort = 1, kEnd = 2 };

// A writer's Cli::Config mounted on a link, its reader's copy, and raw messages for the
// copy as the writer would send them.
struct Replacement {
  Link link;
  Orb::Ptr<Config> config = Cli::configFactory("cli");
  Orb::Ptr<Config> copy;
  Orb::EntityId id;
  Replacement() {
    id = link.w->mount(config)->entityId();
    link.pump();
    copy = Orb::ptr_dynamic_cast<Config>(link.r->copy("Cli::Config", "cli"));
  }
  // Entries only the copy has: its adapter is told not to send them to the writer.
  void copyHolds(std::string const& map, std::vector<std::string> const& keys) {
    auto sa = copy->orbNboAttrLogSa(Orb::Ptr<Orb::NboAttrLog::Out const>(link.r->out().ptr()));
    sa->orbFlagIs(0x20, true);
    for (auto const& k : keys) {
      if (map == "alias")
        copy->aliasIs(k, Config::Alias("old " + k));
      else
        copy->commentIs(k, "old " + k);
    }
    sa->orbFlagIs(0x20, false);
  }
  std::string alias(std::string const& key) const {
    return frame(id, 264, str(key) + str("new " + key) + u32(0));
  }
  std::string comment(std::string const& key, std::string const& text) const {
    return frame(id, 265, str(key) + piece(static_cast<std::uint32_t>(text.size()), 0, text));
  }
  void send(std::string const& bytes) {
    link.inject(bytes);
    link.r->receive();
  }
  std::set<std::string> keys(std::string const& map) const {
    std::set<std::string> s;
    if (map == "alias")
      for (auto it = copy->aliasIteratorConst(); it; ++it) s.insert(it->fwkKey().str());
    else
      for (auto it = copy->commentIteratorConst(); it; ++it) s.insert(it->fwkKey().str());
    return s;
  }
  std::uint64_t sentBack() const { return link.r->out()->messagesWritten(); }
};

// Begin, a and b, end on a copy holding a, c and d leaves exactly a and b, for both maps,
// and nothing goes back to the writer; an end without a begin removes nothing, and an
// abort between begin and end leaves the marks for the end.
TEST(TransactionTest, ReplacementKeepsExactlyWhatItCarried) {
  struct Case {
    char const* sequence;  // B begin, A abort, E end; a and b the entries
    std::set<std::string> left;
  } const cases[] = {
      {"BabE", {"a", "b"}},  {"abE", {"a", "b", "c", "d"}}, {"BabA", {"a", "b", "c", "d"}},
      {"BaAbE", {"a", "b"}}, {"BBabE", {"a", "b"}},         {"BabEE", {"a", "b"}},
  };
  for (std::string map : {"alias", "comment"}) {
    for (Case const& c : cases) {
      SCOPED_TRACE(map + ": " + c.sequence);
      Replacement f;
      ASSERT_TRUE(f.copy);
      f.copyHolds(map, {"a", "c", "d"});
      std::uint64_t const echoed = f.sentBack();
      Orb::AttributeId const aid = map == "alias" ? 264 : 265;
      for (char const* t = c.sequence; *t; ++t) {
        std::string const k(1, *t);
        if (*t == 'B' || *t == 'A' || *t == 'E')
          f.send(marker(f.id, aid, *t == 'B' ? kBegin : *t == 'A' ? kAbort : kEnd));
        else
          f.send(map == "alias" ? f.alias(k) : f.comment(k, "new " + k));
      }
      EXPECT_EQ(f.keys(map), c.left);
      EXPECT_EQ(f.sentBack(), echoed);
      EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
    }
  }
}

// An abort in the middle of a comment in pieces drops the part: the copy keeps the old
// text, and the next comment of that key arrives whole.
TEST(TransactionTest, AbortMidChunkedCommentKeepsTheOldComment) {
  Replacement f;
  ASSERT_TRUE(f.copy);
  f.copyHolds("comment", {"banner"});
  f.send(frame(f.id, 265, str("banner") + piece(9, 0, "abc")));
  f.send(frame(f.id, 265, str("banner") + piece(9, 3, "def")));
  EXPECT_EQ(f.copy->comment("banner"), "old banner");
  f.send(marker(f.id, 265, kAbort));
  EXPECT_EQ(f.copy->comment("banner"), "old banner");
  f.send(frame(f.id, 265, str("banner") + piece(9, 6, "ghi")));  // the rest of the old one
  EXPECT_EQ(f.copy->comment("banner"), "old banner");
  f.send(f.comment("banner", "whole"));
  EXPECT_EQ(f.copy->comment("banner"), "whole");
}

// An observer that changes the map while it hears of a removal: the sweep starts over,
// every marked entry still goes, what the observer added stays, and the copy ends equal
// to what the observer and the replacement left.
struct Meddler : Config::Notifiee {
  bool done = false;
  void onAlias(Orb::String8 key) override {
    Config* c = const_cast<Config*>(notifier());
    if (done || c->aliasMap()[key]) return;  // only a removal
    done = true;
    c->aliasIs("added", Config::Alias("by the observer"));
    c->aliasDel(key == "c" ? "d" : "c");
  }
};

TEST(TransactionTest, SweepRestartsWhenTheMapChangesUnderIt) {
  Replacement f;
  ASSERT_TRUE(f.copy);
  std::vector<std::string> held;
  for (int i = 0; i < 50; ++i) held.push_back("k" + std::to_string(i));
  held.insert(held.end(), {"a", "c", "d"});
  f.copyHolds("alias", held);
  auto meddler = Orb::make<Meddler>();
  meddler->isRegisteredNotifieeIs(true);
  meddler->notifierIs(f.copy);
  f.send(marker(f.id, 264, kBegin));
  f.send(f.alias("a"));
  f.send(marker(f.id, 264, kEnd));
  EXPECT_TRUE(meddler->done);
  EXPECT_EQ(f.keys("alias"), (std::set<std::string>{"a", "added"}));
  // The observer's own changes are the copy's, not the replacement's: they go to the
  // writer, which ends with the same map.
  f.link.pump();
  std::set<std::string> writer;
  for (auto it = f.config->aliasIteratorConst(); it; ++it) writer.insert(it->fwkKey().str());
  EXPECT_EQ(writer, (std::set<std::string>{"added"}));
  meddler->notifierIs(nullptr);
}

// A change made on the copy while a replacement is open is not swept away by its end:
// it went to the writer as well, so both keep it.
TEST(TransactionTest, LocalChangeDuringAReplacementSurvivesItsEnd) {
  Replacement f;
  ASSERT_TRUE(f.copy);
  f.copyHolds("alias", {"mine", "stale"});
  f.send(marker(f.id, 264, kBegin));
  f.copy->aliasIs("mine", Config::Alias("changed here"));
  f.copy->aliasIs("fresh", Config::Alias("made here"));
  f.send(marker(f.id, 264, kEnd));
  EXPECT_EQ(f.keys("alias"), (std::set<std::string>{"fresh", "mine"}));
  f.link.pump();
  EXPECT_EQ(f.config->alias("mine"), Config::Alias("changed here"));
  EXPECT_EQ(f.config->alias("fresh"), Config::Alias("made here"));
}

}  // namespace
