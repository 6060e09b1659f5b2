// The comment map of a Cli::Config on the attribute log: long comments in pieces that
// the reader shows only when whole, aborted and restarted when they change meanwhile,
// and keys too long for any message refused before anything is written.
#include <gtest/gtest.h>

#include "cli/stream/ConfigStream.h"
#include "tests/cli/stream/Link.h"

namespace {

using Cli::Config;
using Sa = Orb::Entity::OrbNboAttrLogSa;

// The letters repeat every 26 bytes from base, so pattern(28, 'a') ends in "ab". Texts built from
// 'a' and from 'A' share no byte, so a value mixed from the two could equal neither of them.
std::string pattern(std::size_t n, char base) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(base + i % 26);
  return s;
}

// Keeps the size the comment has at the moment of the callback. A notification for a half-received
// comment would leave an extra entry with a smaller size, which the tests would see even if the
// text became whole later.
struct CommentLog : Config::Notifiee {
  std::vector<std::pair<std::string, std::size_t>> seen;  // key, size of the text then
  void onComment(Orb::String8 key) override {
    seen.emplace_back(key.str(), notifier()->comment(key).size());
  }
};

// Mounts an empty config, pumps it across and attaches the log to the copy only after that, so
// seen holds just the changes a test makes itself.
struct CommentLink {
  Link link;
  Orb::Ptr<Config> config = Cli::configFactory("cli");
  Orb::Ptr<Config::OrbNboAttrLogSa> sa;
  Orb::Ptr<Config> copy;
  Orb::Ptr<CommentLog> log = Orb::make<CommentLog>();
  explicit CommentLink(std::uint32_t flags = Sa::kDefaultFlags) {
    sa = Orb::ptr_dynamic_cast<Config::OrbNboAttrLogSa>(link.w->mount(config, flags));
    link.pump();
    copy = Orb::ptr_dynamic_cast<Config>(link.r->copy("Cli::Config", "cli"));
    // Without a copy the log stays unattached and copy stays null, which is why tests that read
    // the copy assert it first.
    if (!copy) return;
    log->isRegisteredNotifieeIs(true);
    log->notifierIs(copy);
  }
  ~CommentLink() { log->notifierIs(nullptr); }
  // Copies the comments into an ordered map, so that two configs compare equal whatever order
  // their own iterators use.
  std::map<std::string, std::string> comments(Config const& c) const {
    std::map<std::string, std::string> m;
    for (auto it = c.commentIteratorConst(); it; ++it) m[it->fwkKey().str()] = it->fwkValue().str();
    return m;
  }
};

TEST(CommentStreamTest, ShortCommentAndRemovalAreOneExactMessageEach) {
  using namespace wire;
  CommentLink f;
  f.link.take();
  f.config->commentIs("interface eth0", "uplink");
  f.config->commentDel("interface eth0");
  std::vector<Msg> m = f.link.take();
  ASSERT_EQ(m.size(), 2u);
  // A comment set travels under 265 and its removal under the negated id. The set carries the key
  // and then a piece made of total size 6, offset 0 and the text; the removal carries the key
  // alone.
  EXPECT_EQ(m[0].attrId, 265);
  EXPECT_EQ(m[0].sizeFlag, 1u);
  EXPECT_EQ(m[0].body, body(str("interface eth0") + piece(6, 0, "uplink")));
  EXPECT_EQ(m[1].attrId, -265);
  EXPECT_EQ(m[1].body, body(str("interface eth0")));
}

TEST(CommentStreamTest, LongCommentIsVisibleOnlyWhenWhole) {
  // Runs once with the default flags and once without kIsSelfScheduling, where the adapter asks
  // the framework whether there is room.
  for (std::uint32_t flags : {Sa::kDefaultFlags, Sa::kIsSendEnabled | Sa::kWantsWeakReference}) {
    SCOPED_TRACE(flags);
    CommentLink f(flags);
    ASSERT_TRUE(f.copy);
    std::string const text = pattern(100000, 'a');
    f.config->commentIs("k", text);
    f.link.pump();
    EXPECT_EQ(f.log->seen, (std::vector<std::pair<std::string, std::size_t>>{{"k", 100000}}));
    EXPECT_TRUE(f.copy->comment("k") == text);
    EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
  }
}

TEST(CommentStreamTest, ChangedWhilePartlySentIsAbortedAndRestarted) {
  for (std::uint32_t flags : {Sa::kDefaultFlags, Sa::kIsSendEnabled | Sa::kWantsWeakReference}) {
    SCOPED_TRACE(flags);
    CommentLink f(flags);
    ASSERT_TRUE(f.copy);
    std::string const one = pattern(100000, 'a'), two = pattern(70000, 'A');
    f.config->commentIs("k", one);
    // flush and receive are called without drainFlowOuts, so the remaining pieces stay with the
    // writer. A pump here would deliver the whole of the first text and leave nothing to abort.
    f.link.w->flush();
    f.link.r->receive();  // the first piece has arrived
    f.config->commentIs("k", two);
    ASSERT_NE(f.sa->flowOut(), nullptr);
    EXPECT_TRUE(f.sa->flowOut()->pendingAbort(265));
    f.link.pump();
    // One entry of 70000 shows that the first text was dropped: had it been completed or mixed in,
    // another callback or another size would be recorded.
    EXPECT_EQ(f.log->seen, (std::vector<std::pair<std::string, std::size_t>>{{"k", 70000}}));
    EXPECT_TRUE(f.copy->comment("k") == two);
    EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
  }
}

// Several long comments deferred at once: each key stays dirty until its comment has
// gone out whole, so none is left half sent.
TEST(CommentStreamTest, DeferredLongCommentsAllArriveWhole) {
  CommentLink f;
  ASSERT_TRUE(f.copy);
  // While this flag is set the four changes write nothing, as the empty take below checks. They
  // wait in the flow-out until the flag is cleared and pump runs the walk.
  f.sa->orbFlagIs(Sa::kIsDeferringAll, true);
  for (char k : {'x', 'y', 'z'}) f.config->commentIs(std::string(1, k), pattern(80000, k));
  f.config->promptIs(pattern(60000, 'p'));
  EXPECT_TRUE(f.link.take().empty());
  f.sa->orbFlagIs(Sa::kIsDeferringAll, false);
  f.link.pump();
  EXPECT_TRUE(f.comments(*f.copy) == f.comments(*f.config));
  EXPECT_TRUE(f.copy->prompt() == f.config->prompt());
  // One callback for each of x, y and z: none was shown in part, and none was announced twice.
  EXPECT_EQ(f.log->seen.size(), 3u);
  EXPECT_EQ(f.sa->flowOut(), nullptr);
  EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
}

// A mount sends every comment as a snapshot that replaces the reader's map, the last
// comment partly sent included.
TEST(CommentStreamTest, MountSnapshotCarriesLongCommentsAndReplacesTheMap) {
  Link link;
  auto config = Cli::configFactory("cli");
  // Both comments are set before the mount so that they travel in its snapshot. The endpoint's own
  // mount is used because Link::mount would throw away what the mount writes.
  config->commentIs("big", pattern(100000, 'b'));
  config->commentIs("small", "s");
  link.w->mount(config);
  link.pump();
  auto copy = Orb::ptr_dynamic_cast<Config>(link.r->copy("Cli::Config", "cli"));
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->comment("big") == config->comment("big"));
  EXPECT_EQ(copy->comment("small"), "s");
  EXPECT_TRUE(link.reports.empty()) << link.allReports();
}

// What the reader reserves for a comment in pieces. A peer that has sent an eighth of
// it gets the whole length reserved at the first piece; one announcing a long comment and
// sending little besides gets at most a bounded multiple of what it sent. Neither half
// comment is visible.
TEST(CommentStreamTest, ReservesForAPartialCommentWhatThePeerPaidFor) {
  using namespace wire;
  using It = Orb::String8::Iterator;
  auto partialOf = [](CommentLink& f) -> It const* {
    Orb::NboAttrLog::FlowIn* fi = f.link.r->demuxer()->flowIn(f.sa->entityId());
    return fi ? Orb::orbFlowInIterator(fi, 265, true) : nullptr;
  };
  {
    SCOPED_TRACE("a megabyte from the writer, as much as its output holds received");
    CommentLink f;
    ASSERT_TRUE(f.copy);
    f.config->commentIs("k", pattern(1u << 20, 'm'));
    f.link.w->drainFlowOuts();  // the pieces that fit the writer's output behind the first
    f.link.w->flush();
    f.link.r->receive();
    It const* p = partialOf(f);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->complete());
    EXPECT_EQ(p->capacity(), std::size_t{1} << 20);
    EXPECT_EQ(f.copy->comment("k"), "");
    f.link.pump();
    EXPECT_TRUE(f.copy->comment("k") == f.config->comment("k"));
  }
  struct Case {
    char const* name;
    std::uint32_t announced;
    std::size_t behind;  // bytes of harmless messages after the first piece
    bool whole;
  };
  Case const cases[] = {
      {"64 MB announced, 1 MB sent behind", 64u << 20, 1u << 20, false},
      {"4 MB announced, 600 KB sent behind", 4u << 20, 600u << 10, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CommentLink f;
    ASSERT_TRUE(f.copy);
    std::string bytes = frame(f.sa->entityId(), 265, str("k") + piece(c.announced, 0, "x"));
    std::string const removal = frame(f.sa->entityId(), -265, str("none"));
    while (bytes.size() < c.behind) bytes += removal;
    f.link.inject(bytes);
    f.link.r->receive();
    It const* p = partialOf(f);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->size(), 1u);
    EXPECT_LE(p->capacity(), It::kReserveFactor * bytes.size());
    if (c.whole)
      EXPECT_EQ(p->capacity(), c.announced);
    else
      EXPECT_LE(p->capacity(), It::kReserveFactor);
    EXPECT_EQ(f.copy->comment("k"), "");
    EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
  }
}

TEST(CommentStreamTest, KeyTooLongForAnyMessageIsRefusedBeforeAnythingIsWritten) {
  CommentLink f;
  f.link.take();
  // One byte over the limit: 49118 + 1 = 49119, the two numbers in the expected message.
  std::string const key(Config::kCommentKeyMax + 1, 'k');
  try {
    f.config->commentIs(key, "text");
    ADD_FAILURE() << "accepted";
  } catch (Orb::RangeException const& e) {
    EXPECT_STREQ(e.what(), "comment key of 49119 bytes is longer than 49118");
  }
  EXPECT_THROW(f.config->newComment(key, "text"), Orb::RangeException);
  // The refused key is not in the writer's own map either, so the check comes before the entity
  // changes and not merely before the message is written.
  EXPECT_EQ(f.config->commentMap().members(), 0u);
  EXPECT_TRUE(f.link.take().empty());
  // The longest key that is accepted streams.
  std::string const longest(Config::kCommentKeyMax, 'k');
  f.config->commentIs(longest, "t");
  f.link.pump();
  EXPECT_EQ(f.copy->comment(longest), "t");
  EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
}

}  // namespace
