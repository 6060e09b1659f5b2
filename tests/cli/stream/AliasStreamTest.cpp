// The alias map of a Cli::Config on the attribute log: one message per key change, keys
// deferred once however often they change, resumable snapshots, and the replacement of
// the reader's map.
#include <gtest/gtest.h>

#include "cli/stream/ConfigStream.h"
#include "cli/stream/ValueStream.h"
#include "tests/cli/stream/FlagWordCases.h"
#include "tests/cli/stream/Link.h"
#include "tests/cli/values/AliasHolds.h"

namespace {

using Cli::Config;
using Sa = Orb::Entity::OrbNboAttrLogSa;

Config::Alias alias(std::string const& text, unsigned cmds = 1) {
  Config::Alias a(text);
  for (unsigned k = 1; k <= cmds; ++k) a.originalCmdIs(k, text + "-" + std::to_string(k));
  return a;
}

std::string aliasBytes(Config::Alias const& a) {
  using namespace wire;
  std::string s = str(a.cmdAlias().str());
  for (auto it = a.originalCmdIteratorConst(); it; ++it)
    s += u32(it->fwkKey()) + str(it->fwkValue().str());
  return s + u32(0);
}

struct ConfigLink {
  Link link;
  Orb::Ptr<Config> config = Cli::configFactory("cli");
  Orb::Ptr<Config::OrbNboAttrLogSa> sa;
  Orb::Ptr<Config> copy;
  explicit ConfigLink(bool mount = true) {
    if (!mount) return;
    sa = Orb::ptr_dynamic_cast<Config::OrbNboAttrLogSa>(link.w->mount(config));
    link.pump();
    copy = Orb::ptr_dynamic_cast<Config>(link.r->copy("Cli::Config", "cli"));
  }
  static std::map<std::string, std::string> aliases(Config const& c) {
    std::map<std::string, std::string> m;
    for (auto it = c.aliasIteratorConst(); it; ++it)
      m[it->fwkKey().str()] = it->fwkValue().cmdAlias().str();
    return m;
  }
};

TEST(AliasStreamTest, ChangeAndRemovalAreOneExactMessageEach) {
  using namespace wire;
  ConfigLink f;
  f.link.take();
  f.config->aliasIs("sv", alias("show version", 2));
  f.config->aliasDel("sv");
  std::vector<Msg> m = f.link.take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].attrId, 264);
  EXPECT_EQ(m[0].sizeFlag, 1u);
  EXPECT_EQ(m[0].fixedSize, 0u);
  EXPECT_EQ(m[0].body, body(str("sv") + aliasBytes(alias("show version", 2))));
  EXPECT_EQ(m[1].attrId, -264);
  EXPECT_EQ(m[1].body, body(str("sv")));
}

// The writer reserves an alias message's room from its size: a message that fills the
// largest frame to the byte goes out whole, one byte more is refused and leaves nothing
// on the output, which goes on taking the next change. An entry under key 0 is not sent,
// so it takes no room.
TEST(AliasStreamTest, AliasMessageUpToTheFrameLimitGoesOutOneByteMoreIsRefused) {
  using namespace wire;
  using Entries = std::vector<std::pair<unsigned, std::string>>;
  struct Case {
    char const* what;
    Entries entries;
    std::size_t over;  // bytes past the largest frame
  };
  Case const cases[] = {
      {"text alone fills the frame", {}, 0},
      {"text alone, one byte over", {}, 1},
      {"text and entries fill the frame", {{1, "a"}, {7, std::string(300, 'b')}}, 0},
      {"with an entry under key 0", {{0, std::string(500, 'z')}, {1, "a"}}, 0},
      {"with an entry under key 0, one byte over", {{0, std::string(500, 'z')}, {1, "a"}}, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigLink f;
    f.link.take();
    Config::Alias sent;  // what goes on the wire: the entries but key 0's
    for (auto const& [k, t] : c.entries)
      if (k != 0) sent.originalCmdIs(k, t);
    std::size_t const rest = str("k").size() + aliasBytes(sent).size();
    std::size_t const text = Orb::NboAttrLog::kMaxFrameSize - 28 - rest + c.over;
    Config::Alias a(std::string(text, 'c'));
    for (auto const& [k, t] : c.entries) a.originalCmdIs(k, t);
    sent = Config::Alias(std::string(text, 'c'));
    for (auto const& [k, t] : c.entries)
      if (k != 0) sent.originalCmdIs(k, t);
    std::uint64_t const before = f.link.w->out()->messagesWritten();
    f.config->aliasIs("k", a);
    std::vector<Msg> m = f.link.take();
    if (c.over == 0) {
      ASSERT_EQ(m.size(), 1u);
      EXPECT_EQ(26 + m[0].body.size(), Orb::NboAttrLog::kMaxFrameSize);
      EXPECT_EQ(m[0].body, body(str("k") + aliasBytes(sent)));
    } else {
      EXPECT_TRUE(m.empty());
      EXPECT_EQ(f.link.w->out()->messagesWritten(), before);
      EXPECT_EQ(f.link.w->out()->waiting(), 0u);
    }
    f.config->aliasIs("after", alias("next"));
    m = f.link.take();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].body, body(str("after") + aliasBytes(alias("next"))));
    EXPECT_EQ(f.config->alias("k"), a);  // stored whether or not it went out
  }
}

// The adapter serializes the member the last change stored without a second lookup; a
// key notified again later, after other keys changed or that member went, still goes
// out as the map holds it.
TEST(AliasStreamTest, RenotifiedKeyGoesOutAsTheMapHoldsIt) {
  using namespace wire;
  ConfigLink f;
  f.config->aliasIs("a", alias("first"));
  f.config->aliasIs("b", alias("second"));
  f.link.take();
  f.config->aliasNotify("a");
  f.config->aliasDel("b");
  f.config->aliasNotify("b");
  f.config->aliasIs("c", alias("third"));
  f.config->aliasDelAll();
  f.config->aliasNotify("c");
  std::vector<Msg> m = f.link.take();
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[0].attrId, 264);
  EXPECT_EQ(m[0].body, body(str("a") + aliasBytes(alias("first"))));
  EXPECT_EQ(m[1].attrId, -264);
  EXPECT_EQ(m[2].attrId, -264);
  EXPECT_EQ(m[2].body, body(str("b")));
  EXPECT_EQ(m[3].attrId, 264);
  EXPECT_EQ(m[4].attrId, -264);
  EXPECT_EQ(m[5].attrId, -264);
  EXPECT_EQ(m[6].attrId, -264);
  EXPECT_EQ(m[6].body, body(str("c")));
}

// A key notified right after another was stored goes out with its own member whenever
// it is not that key: at every length to 40, differing from the stored key in any one
// byte, or one byte longer or shorter; and the stored key itself, notified from a copy
// in another block, goes out with the stored member.
TEST(AliasStreamTest, NotifiedKeyIsToldFromTheKeyJustStoredByEveryByte) {
  using namespace wire;
  ConfigLink f;
  auto notified = [&](std::string const& key) {
    f.link.take();
    f.config->aliasNotify(Orb::String8(key));
    std::vector<Msg> m = f.link.take();
    return m.size() == 1 ? m[0].body : std::string("(") + std::to_string(m.size()) + " messages)";
  };
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string const stored(n, 'k');
    std::vector<std::string> others;
    for (std::size_t i = 0; i < n; ++i) others.push_back(std::string(stored).replace(i, 1, "j"));
    others.push_back(stored + "k");
    if (n > 0) others.push_back(stored.substr(1));
    for (std::string const& other : others) {
      SCOPED_TRACE("stored " + std::to_string(n) + " bytes, notified '" + other + "'");
      f.config->aliasIs(other, alias("other"));
      f.config->aliasIs(stored, alias("stored"));
      EXPECT_EQ(notified(other), body(str(other) + aliasBytes(alias("other"))));
      f.config->aliasIs(stored, alias("again"));
      EXPECT_EQ(notified(std::string(stored)), body(str(stored) + aliasBytes(alias("again"))));
      f.config->aliasDel(other);
    }
  }
}

TEST(AliasStreamTest, DeferredKeysGoOutOnceWithTheirLatestValue) {
  ConfigLink f;
  ASSERT_TRUE(f.copy);
  f.config->aliasIs("gone", alias("x"));
  f.link.pump();
  f.sa->orbFlagIs(Sa::kIsDeferringAll, true);
  f.config->aliasIs("a", alias("first"));
  f.config->aliasIs("a", alias("second"));
  f.config->aliasIs("b", alias("b"));
  f.config->aliasDel("gone");
  EXPECT_TRUE(f.link.take().empty());
  ASSERT_NE(f.sa->flowOut(), nullptr);
  EXPECT_EQ(f.sa->flowOut()->aliasDirty().members(), 3u);
  // What the connection's health reports as waiting: the three keys, no attribute.
  Orb::NboAttrLog::FlowOut const& waiting = *f.sa->flowOut();
  EXPECT_EQ(waiting.dirtyKeys(), 3u);
  EXPECT_EQ(waiting.dirtyAttributes(), 0u);
  f.config->promptIs("deferred> ");
  EXPECT_EQ(waiting.dirtyAttributes(), 1u);
  f.sa->orbFlagIs(Sa::kIsDeferringAll, false);
  f.link.w->drainFlowOuts();
  std::vector<wire::Msg> m = f.link.take();
  std::map<std::int32_t, int> ids;
  std::vector<std::string> bodies;
  for (auto const& x : m) {
    ++ids[x.attrId];
    bodies.push_back(x.body);
  }
  EXPECT_EQ(ids, (std::map<std::int32_t, int>{{259, 1}, {264, 2}, {-264, 1}}));
  EXPECT_NE(std::find(bodies.begin(), bodies.end(),
                      wire::body(wire::str("a") + aliasBytes(alias("second")))),
            bodies.end());
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), wire::body(wire::str("gone"))), bodies.end());
  EXPECT_EQ(f.sa->flowOut(), nullptr);
}

// An alias change in the usual state goes out on a path of its own, decided by one test
// of the flag word and the room: every other state must still take the guard's way.
TEST(AliasStreamTest, FlagWordDecidesTheAliasHandler) {
  using namespace flagword;
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.what);
    ConfigLink f;
    ASSERT_TRUE(f.copy);
    f.link.take();
    f.sa->orbFlagsIs(c.flags);
    if (!c.roomy) f.link.w->out()->capacityIs(100);
    f.config->aliasIs("ll", alias("ls -l"));  // its own handler run: what the flags decide
    f.sa->orbFlagsIs(c.flags);
    if (c.outcome == Outcome::RefusedReadOnly)
      EXPECT_THROW(f.sa->onAlias("ll"), Orb::RangeException);
    else
      f.sa->onAlias("ll");
    std::vector<wire::Msg> m = f.link.take();
    auto* fo = f.sa->flowOut();
    switch (c.outcome) {
      case Outcome::SentNow:
        ASSERT_EQ(m.size(), 2u);
        for (wire::Msg const& x : m) {
          EXPECT_EQ(x.attrId, 264);
          EXPECT_EQ(x.body, wire::body(wire::str("ll") + aliasBytes(alias("ls -l"))));
        }
        break;
      case Outcome::Deferred: {
        EXPECT_TRUE(m.empty());
        ASSERT_NE(fo, nullptr);
        EXPECT_EQ(fo->attrId(), 264);
        EXPECT_EQ(fo->aliasDirty().members(), 1u);
        // Once there is room the walk sends the key once, with the value it has by then.
        f.config->aliasIs("ll", alias("ls -la"));
        f.link.w->out()->capacityIs(Orb::NboAttrLog::Out::kDefaultCapacity);
        f.sa->orbFlagsIs(c.flags & ~Sa::kIsDeferringAll);
        f.link.w->drainFlowOuts();
        m = f.link.take();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].attrId, 264);
        EXPECT_EQ(m[0].body, wire::body(wire::str("ll") + aliasBytes(alias("ls -la"))));
        EXPECT_EQ(f.sa->flowOut(), nullptr);
        break;
      }
      case Outcome::Nothing:
      case Outcome::RefusedReadOnly:
        EXPECT_TRUE(m.empty());
        EXPECT_EQ(fo, nullptr);
        break;
    }
    EXPECT_EQ(f.sa->isApplyingUpdate(), c.applyingAfter);
  }
}

// A snapshot stopped for lack of room after its first alias resumes at the bookmark:
// begin and end once, every alias once, also when the bookmarked alias goes meanwhile.
TEST(AliasStreamTest, InterruptedSnapshotResumesAtTheBookmark) {
  for (bool removeBookmarked : {false, true}) {
    SCOPED_TRACE(removeBookmarked);
    ConfigLink f(false);
    for (char const* k : {"a", "b", "c"}) f.config->aliasIs(k, alias(k));
    auto sa = Orb::ptr_dynamic_cast<Config::OrbNboAttrLogSa>(
        f.config->orbNboAttrLogSaIs(Sa::kDefaultFlags, 0, f.link.w->out(), nullptr));
    f.link.w->demuxer()->createFlowOut(sa.ptr(), Orb::ConnectDesc(), false, 264);
    auto& out = *f.link.w->out();
    out.capacityIs(out.waiting() + Orb::NboAttrLog::Out::kSufficientFree + 40);
    EXPECT_EQ(sa->handleAttrFlowOut(264), 264);
    std::vector<wire::Msg> first = f.link.take();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].kind, 1u);  // begin
    EXPECT_EQ(first[0].body, wire::body(wire::u8(0) + wire::u32(0)));
    EXPECT_EQ(first[1].attrId, 264);
    ASSERT_TRUE(sa->flowOut()->bookmark());
    out.capacityIs(Orb::NboAttrLog::Out::kDefaultCapacity);
    std::string bookmarked =
        static_cast<Orb::NboAttrLog::FlowSlot<Orb::String8>*>(sa->flowOut()->bookmark().ptr())
            ->value.str();
    if (removeBookmarked) f.config->aliasDel(bookmarked);
    while (sa->flowOut() && sa->handleAttrFlowOut(sa->flowOut()->resumeId()) != 0) {
    }
    std::vector<wire::Msg> rest = f.link.take();
    int begins = 0, ends = 0;
    std::map<std::string, int> sent;
    for (auto const& x : first) {
      if (x.kind == 0) ++sent[x.body.substr(5, 1)];
    }
    for (auto const& x : rest) {
      if (x.attrId == 264 && x.kind == 1) (x.body[1] == 0 ? begins : ends) += 1;
      if (x.attrId == 264 && x.kind == 0) ++sent[x.body.substr(5, 1)];
    }
    EXPECT_EQ(begins, 0);
    EXPECT_EQ(ends, 1);
    std::map<std::string, int> want{{"a", 1}, {"b", 1}, {"c", 1}};
    if (removeBookmarked) want.erase(bookmarked);
    EXPECT_EQ(sent, want);
  }
}

TEST(AliasStreamTest, EmptyMapSnapshotIsBeginAndEnd) {
  ConfigLink f(false);
  auto sa = Orb::ptr_dynamic_cast<Config::OrbNboAttrLogSa>(
      f.config->orbNboAttrLogSaIs(Sa::kDefaultFlags, 0, f.link.w->out(), nullptr));
  f.link.w->demuxer()->createFlowOut(sa.ptr(), Orb::ConnectDesc(), false, 264);
  sa->flowOut()->attrIdIs(264);
  EXPECT_TRUE(sa->orbHandleAliasSerializeColl());
  std::vector<wire::Msg> m = f.link.take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].body, wire::body(wire::u8(0) + wire::u32(0)));
  EXPECT_EQ(m[1].body, wire::body(wire::u8(2) + wire::u32(0)));
  EXPECT_TRUE(sa->flowOut()->dirtyBit(4));
}

// The reader's map ends as the writer's: begin, a, b, end on a copy holding a, c and d
// leaves a and b, and the copy's removals of c and d do not go back.
TEST(AliasStreamTest, SnapshotReplacesTheReadersMap) {
  ConfigLink f;
  ASSERT_TRUE(f.copy);
  // Entries only the copy has (its adapter told not to send them back).
  auto copySa =
      f.copy->orbNboAttrLogSa(Orb::Ptr<Orb::NboAttrLog::Out const>(f.link.r->out().ptr()));
  ASSERT_TRUE(copySa);
  copySa->orbFlagIs(0x20, true);
  for (char const* k : {"a", "c", "d"}) f.copy->aliasIs(k, alias("old"));
  copySa->orbFlagIs(0x20, false);
  f.link.take();
  std::uint64_t const echoed = f.link.r->out()->messagesWritten();
  f.config->aliasIs("a", alias("a"));
  f.config->aliasIs("b", alias("b"));
  f.link.w->demuxer()->createFlowOut(f.sa.ptr(), Orb::ConnectDesc(), false, 264);
  f.link.pump();
  EXPECT_EQ(ConfigLink::aliases(*f.copy),
            (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}}));
  EXPECT_EQ(ConfigLink::aliases(*f.config), ConfigLink::aliases(*f.copy));
  EXPECT_EQ(f.link.r->out()->messagesWritten(), echoed);
  EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
}

// What the copy's observer hears: the key and the copy's value for it at that moment.
struct AliasLog : Config::Notifiee {
  std::vector<std::pair<std::string, Config::Alias>> seen;
  void onAlias(Orb::String8 key) override { seen.emplace_back(key.str(), notifier()->alias(key)); }
};

std::string contentOf(Config::Alias const& a) {
  std::string c = a.cmdAlias().str();
  for (auto it = a.originalCmdIteratorConst(); it; ++it)
    c += "|" + std::to_string(it->fwkKey()) + "=" + it->fwkValue().str();
  return c;
}

// A received update of an alias the copy holds under the same keys: whatever a caller
// holds of the copy's old value (a copy, a counted entry node, an iterator on the stored
// entries) keeps the old texts, the copy holds the new value before its observer hears of
// it, once, and the same value received again is heard by nobody. Held by the map alone,
// the entry nodes stay and take the new texts.
TEST(AliasStreamTest, ReceivedUpdateLeavesWhatTheCopysCallersHoldAsItWas) {
  using namespace wire;
  for (AliasHold::Held held : AliasHold::kAll) {
    SCOPED_TRACE(static_cast<int>(held));
    ConfigLink f;
    ASSERT_TRUE(f.copy);
    auto log = Orb::make<AliasLog>();
    log->isRegisteredNotifieeIs(true);
    log->notifierIs(f.copy);
    Config::Alias const old = alias("show interfaces counters", 2);
    f.config->aliasIs("sic", old);
    f.link.pump();
    ASSERT_EQ(f.copy->alias("sic"), old);
    auto stored = [&] { return &f.copy->aliasMap()["sic"]->fwkValue(); };
    AliasHold const hold(held, *stored(), [&] { return f.copy->alias("sic"); });
    log->seen.clear();

    Config::Alias const update = alias("show interfaces errors", 2);
    f.config->aliasIs("sic", update);
    f.link.pump();
    ASSERT_EQ(log->seen.size(), 1u);
    EXPECT_EQ(log->seen[0].first, "sic");
    EXPECT_EQ(contentOf(log->seen[0].second), contentOf(update));
    EXPECT_EQ(contentOf(*stored()), contentOf(update));
    EXPECT_EQ(stored()->originalCmdMap().auditErrors(), 0u);
    hold.expectKept(*stored(), old, "show interfaces counters-1");
    // The writer sends no unchanged value; a peer may (a snapshot does).
    log->seen.clear();
    f.link.inject(frame(f.sa->entityId(), 264, str("sic") + aliasBytes(update)));
    f.link.r->receive();
    EXPECT_TRUE(log->seen.empty());
    EXPECT_EQ(contentOf(*stored()), contentOf(update));
    EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
    log->notifierIs(nullptr);
  }
}

// A received alias that is cut short or lies about a length is refused before anything
// changes: the copy keeps its value and its entry nodes, nobody hears of it, and the next
// good message applies.
TEST(AliasStreamTest, BrokenAliasMessageLeavesTheCopyAsItWas) {
  using namespace wire;
  ConfigLink f;
  ASSERT_TRUE(f.copy);
  auto log = Orb::make<AliasLog>();
  log->isRegisteredNotifieeIs(true);
  log->notifierIs(f.copy);
  Config::Alias const held = alias("show version", 2);
  f.config->aliasIs("sv", held);
  f.link.pump();
  ASSERT_EQ(f.copy->alias("sv"), held);
  log->seen.clear();
  Config::Alias::OrbOriginalCmd const* const node =
      f.copy->aliasMap()["sv"]->fwkValue().originalCmdMap()[1];
  Orb::EntityId const id = f.sa->entityId();
  std::string const entry1 = u32(1) + str("show version-one");
  struct Case {
    char const* what;
    std::string payload;
  } const cases[] = {
      {"text longer than the message", str("sv") + u32(40) + "show"},
      {"entry without its text", str("sv") + str("show ver") + u32(1)},
      {"entry text longer than the message",
       str("sv") + str("show ver") + entry1 + u32(2) + u32(60) + "short"},
      {"no end mark", str("sv") + str("show ver") + entry1 + u32(2) + str("show version-two")},
      {"key cut short", u32(9) + "sv"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    f.link.reports.clear();
    f.link.inject(frame(id, 264, c.payload));
    f.link.r->receive();
    EXPECT_NE(f.link.allReports().find("attribute log"), std::string::npos) << f.link.allReports();
    EXPECT_TRUE(f.link.r->isOpen());
    EXPECT_TRUE(log->seen.empty());
    EXPECT_EQ(contentOf(f.copy->alias("sv")), contentOf(held));
    EXPECT_EQ(f.copy->aliasMap()["sv"]->fwkValue().originalCmdMap()[1], node);
  }
  f.link.reports.clear();
  Config::Alias const next = alias("show ver", 2);
  f.link.inject(frame(id, 264, str("sv") + aliasBytes(next)));
  f.link.r->receive();
  EXPECT_EQ(contentOf(f.copy->alias("sv")), contentOf(next));
  EXPECT_EQ(log->seen.size(), 1u);
  EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
  log->notifierIs(nullptr);
}

// Messages for the copy that arrive in one read are applied by its adapter in one go: in
// order, each as it is when it arrives alone, a setting between the aliases applied too,
// a broken alias refused and reported while the ones after it still apply.
TEST(AliasStreamTest, MessagesReadTogetherApplyAsEachAlone) {
  using namespace wire;
  Config::Alias const a1 = alias("show clock", 2), a2 = alias("show users"),
                      b = alias("show ip route", 3);
  struct Outcome {
    std::vector<std::string> heard;
    std::map<std::string, std::string> aliases;
    std::string a;
    int width;
    std::vector<std::string> reports;
    bool open;
  };
  auto apply = [&](bool together) {
    ConfigLink f;
    EXPECT_TRUE(f.copy);
    if (!f.copy) return Outcome{};
    auto log = Orb::make<AliasLog>();
    log->isRegisteredNotifieeIs(true);
    log->notifierIs(f.copy);
    Orb::EntityId const id = f.sa->entityId();
    std::string const frames[] = {
        frame(id, 264, str("a") + aliasBytes(a1)),
        frame(id, 263, s32(80), 0, 4),
        frame(id, 264, u32(9) + "sv"),  // key cut short
        frame(id, 264, str("b") + aliasBytes(b)),
        frame(id, -264, str("a")),
        frame(id, 264, str("a") + aliasBytes(a2)),
    };
    std::string all;
    for (std::string const& m : frames) {
      if (!together) {
        f.link.inject(m);
        f.link.r->receive();
      }
      all += m;
    }
    if (together) {
      f.link.inject(all);
      f.link.r->receive();
    }
    Outcome o{{}, ConfigLink::aliases(*f.copy), contentOf(f.copy->alias("a")),
              f.copy->terminalWidthOverride(), {}, f.link.r->isOpen()};
    for (auto const& [key, value] : log->seen) o.heard.push_back(key);
    // Each link's copy has an id of its own: a report names it as "the copy".
    std::string const named =
        "entity " + std::to_string(id.low) + "/" + std::to_string(id.high) + " ";
    for (std::string r : f.link.reports) {
      if (std::size_t const at = r.find(named); at != std::string::npos)
        r.replace(at, named.size(), "the copy ");
      o.reports.push_back(r);
    }
    log->notifierIs(nullptr);
    return o;
  };
  Outcome const together = apply(true), alone = apply(false);
  EXPECT_EQ(together.heard, (std::vector<std::string>{"a", "b", "a", "a"}));
  EXPECT_EQ(together.aliases, (std::map<std::string, std::string>{
                                  {"a", "show users"}, {"b", "show ip route"}}));
  EXPECT_EQ(together.a, contentOf(a2));
  EXPECT_EQ(together.width, 80);
  ASSERT_EQ(together.reports.size(), 1u);
  EXPECT_EQ(together.reports[0].find("message for the copy attribute 264 refused: attribute log"),
            0u)
      << together.reports[0];
  EXPECT_TRUE(together.open);
  EXPECT_EQ(together.heard, alone.heard);
  EXPECT_EQ(together.aliases, alone.aliases);
  EXPECT_EQ(together.a, alone.a);
  EXPECT_EQ(together.width, alone.width);
  EXPECT_EQ(together.reports, alone.reports);
  EXPECT_EQ(together.open, alone.open);
}

// An update applied to a copy goes on to the copy's other readers, not back.
TEST(AliasStreamTest, AppliedUpdateGoesOnToASecondReaderNotBack) {
  ConfigLink f;
  ASSERT_TRUE(f.copy);
  Link onward;
  onward.w->mount(f.copy);
  onward.pump();
  auto far = Orb::ptr_dynamic_cast<Config>(onward.r->copy("Cli::Config", "cli"));
  ASSERT_TRUE(far);
  std::uint64_t const back = f.link.r->out()->messagesWritten();
  f.config->aliasIs("x", alias("relayed", 3));
  f.config->terminalWidthOverrideIs(80);
  f.link.pump();
  onward.pump();
  EXPECT_EQ(far->alias("x"), alias("relayed", 3));
  EXPECT_EQ(far->terminalWidthOverride(), 80);
  EXPECT_EQ(f.link.r->out()->messagesWritten(), back);
  EXPECT_TRUE(f.link.reports.empty() && onward.reports.empty())
      << f.link.allReports() << onward.allReports();
}

}  // namespace
