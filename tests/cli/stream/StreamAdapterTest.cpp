// The stream adapters of the six entity types on a real in-memory connection: the
// messages each change becomes (exact bytes), the guard sequence, flow-outs and the
// walk, adapter lifecycle, and what a mounted copy makes of what arrives.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli/stream/AaaCliConfigStream.h"
#include "cli/stream/CHelpersStream.h"
#include "cli/stream/ConfigHistoryStream.h"
#include "cli/stream/ConfigHistoryTrapStatusStream.h"
#include "cli/stream/ConfigStream.h"
#include "cli/stream/StatusStream.h"
#include "tests/cli/stream/FlagWordCases.h"
#include "tests/cli/stream/Link.h"

namespace {

using Sa = Orb::Entity::OrbNboAttrLogSa;

// ---- exact messages of every scalar and string attribute ---------------------------------

struct Row {
  // Label for SCOPED_TRACE. The rows share one loop, so without it a failed check would not tell
  // which attribute broke.
  char const* what;
  // Makes a new entity for the row. It returns the base type so that rows of different entity
  // types fit in one table; change has to cast back to the real type.
  std::function<Orb::Ptr<Orb::Entity>()> make;
  std::function<void(Orb::Entity&)> change;
  std::int32_t attrId;
  // 0 for bools and 32-bit numbers, whose length then stands in fixedSize (1 or 4). Strings,
  // doubles and the two-number metadata have 1 here and a fixedSize of 0.
  std::uint8_t sizeFlag;
  std::uint32_t fixedSize;
  std::string payload;
};

// Wraps a change written for X as one taking the base entity. The static_cast is unchecked, so X
// must be the type that the row's make returns. X has to be named at the call, because it cannot
// be deduced from a generic lambda.
template <class X>
std::function<void(Orb::Entity&)> on(std::function<void(X&)> f) {
  return [f](Orb::Entity& e) { f(static_cast<X&>(e)); };
}

TEST(StreamMessageTest, EveryScalarRowIsOneExactMessage) {
  using namespace wire;
  using Meta = Cli::ConfigHistory::HistoryEventTableMetadata;
  // The explicit Orb::Ptr<Orb::Entity> fixes the lambda's return type to the base pointer that
  // Row::make is declared with.
  auto config = [] { return Orb::Ptr<Orb::Entity>(Cli::configFactory("cli")); };
  auto history = [] { return Orb::Ptr<Orb::Entity>(Cli::configHistoryFactory("h")); };
  Row const rows[] = {
      {"Config.isNondestructing", config, [](Orb::Entity& e) { e.isNondestructingIs(true); }, 6, 0,
       1, u8(1)},
      {"Config.prompt", config, on<Cli::Config>([](auto& c) { c.promptIs("r1> "); }), 259, 1, 0,
       piece(4, 0, "r1> ")},
      {"Config.prompt empty", config, on<Cli::Config>([](auto& c) { c.promptIs(""); }), 259, 1, 0,
       piece(0, 0, "")},
      {"Config.terminalLengthOverride", config,
       on<Cli::Config>([](auto& c) { c.terminalLengthOverrideIs(24); }), 261, 0, 4, s32(24)},
      {"Config.terminalWidthOverride", config,
       on<Cli::Config>([](auto& c) { c.terminalWidthOverrideIs(-80); }), 263, 0, 4, s32(-80)},
      {"Config.validateOutput", config, on<Cli::Config>([](auto& c) { c.validateOutputIs(true); }),
       266, 0, 1, u8(1)},
      {"Status.startupConfigLastWriteTime",
       [] { return Orb::Ptr<Orb::Entity>(Cli::statusFactory("s")); },
       on<Cli::Status>([](auto& s) { s.startupConfigLastWriteTimeIs(12.5); }), 258, 1, 0,
       f64(12.5)},
      {"ConfigHistory.historyEventCount", history,
       on<Cli::ConfigHistory>([](auto& h) { h.historyEventCountIs(0xfffffffe); }), 258, 0, 4,
       u32(0xfffffffe)},
      {"ConfigHistory.runningConfigLastChanged", history,
       on<Cli::ConfigHistory>([](auto& h) { h.runningConfigLastChangedIs(-3.25); }), 259, 1, 0,
       f64(-3.25)},
      {"ConfigHistory.historyEventTableMetadata", history,
       on<Cli::ConfigHistory>([](auto& h) { h.historyEventTableMetadataIs(Meta(5, 9)); }), 260, 1,
       0, u32(5) + u32(9)},
      {"ConfigHistoryTrapStatus.lastTrapSentTime",
       [] { return Orb::Ptr<Orb::Entity>(Cli::configHistoryTrapStatusFactory("t")); },
       on<Cli::ConfigHistoryTrapStatus>([](auto& t) { t.lastTrapSentTimeIs(1e9); }), 258, 1, 0,
       f64(1e9)},
      {"AaaCliConfig.aaaProvider",
       [] { return Orb::Ptr<Orb::Entity>(Cli::aaaCliConfigFactory("a")); },
       on<Cli::AaaCliConfig>([](auto& a) { a.aaaProviderIs("tacacs+"); }), 258, 1, 0,
       piece(7, 0, "tacacs+")},
      {"CHelpers.isNondestructing", [] { return Orb::Ptr<Orb::Entity>(Cli::cHelpersFactory()); },
       [](Orb::Entity& e) { e.isNondestructingIs(true); }, 6, 0, 1, u8(1)},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    // A new connection for each row, so no message or report of an earlier row can be counted
    // here.
    Link link;
    Orb::Ptr<Orb::Entity> e = row.make();
    // Needs a mount that leaves none of its own messages for take(): the size check expects
    // exactly one message, that of the change.
    Orb::Ptr<Sa> sa = link.mount(e);
    row.change(*e);
    std::vector<wire::Msg> m = link.take();
    ASSERT_EQ(m.size(), 1u);
    // The message is addressed to the entity through the id its adapter holds on this connection,
    // low and high half apart.
    EXPECT_EQ(m[0].low, sa->entityId().low);
    EXPECT_EQ(m[0].high, sa->entityId().high);
    EXPECT_EQ(m[0].attrId, row.attrId);
    EXPECT_EQ(m[0].sizeFlag, row.sizeFlag);
    EXPECT_EQ(m[0].fixedSize, row.fixedSize);
    EXPECT_EQ(m[0].reserved, 0u);
    EXPECT_EQ(m[0].kind, 0u);
    EXPECT_EQ(m[0].body, body(row.payload));
    // The copy on the other end ends equal: every row is applied there too.
    link.w->flush();
    link.r->receive();
    // front() would be undefined on an empty vector, but gtest evaluates the streamed text only
    // when the check fails, and then there is at least one report.
    EXPECT_TRUE(link.reports.empty()) << link.reports.front();
    // A non-destructing entity is never freed: let both go.
    e->isNondestructingIs(false);
    link.pump();
    // The cleared flag has to arrive as well. A copy that kept isNondestructing would stay alive
    // after the test just as the original would.
    for (auto const& c : link.r->copies()) EXPECT_FALSE(c->isNondestructing());
  }
}

// Mounts straight through the writer endpoint, so that the announcement is still among the
// messages taken. It must be the first one, since the settings that follow are addressed to the id
// it introduces.
TEST(StreamMessageTest, OrphanAnnouncesTypeNameAndEntityId) {
  using namespace wire;
  struct Case {
    Orb::Ptr<Orb::Entity> e;
    std::string type, name;
  } const cases[] = {
      {Cli::configFactory("cli"), "Cli::Config", "cli"},
      {Cli::statusFactory("st"), "Cli::Status", "st"},
      {Cli::configHistoryFactory("h"), "Cli::ConfigHistory", "h"},
      {Cli::configHistoryTrapStatusFactory("t"), "Cli::ConfigHistoryTrapStatus", "t"},
      {Cli::aaaCliConfigFactory("a"), "Cli::AaaCliConfig", "a"},
      {Cli::cHelpersFactory(), "Cli::CHelpers", ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type);
    Link link;
    Orb::Ptr<Sa> sa = link.w->mount(c.e);
    std::vector<wire::Msg> m = link.take();
    // Only a lower bound, because messages about the entity's contents may follow the
    // announcement; just the first is examined.
    ASSERT_GE(m.size(), 1u);
    // The announcement does not go to the new entity's own id, which the reader cannot know yet,
    // but to id 1/0. The new id travels inside the body.
    EXPECT_EQ(m[0].low, 1u);
    EXPECT_EQ(m[0].high, 0u);
    EXPECT_EQ(m[0].attrId, 136);
    EXPECT_EQ(m[0].sizeFlag, 1u);
    EXPECT_EQ(m[0].fixedSize, 0u);
    // CHelpers is made without a name, so its argument section is left empty altogether instead of
    // holding an encoded empty string.
    std::string const args = c.type == "Cli::CHelpers" ? "" : str(c.name);
    // Three sections, each opened by 0xfe and a number: 1 before the type name, 3 before the
    // arguments, 4 before the entity id, low half first.
    EXPECT_EQ(m[0].body, body(u8(0xfe) + u8(1) + str(c.type) + u8(0xfe) + u8(3) + args + u8(0xfe) +
                              u8(4) + u32(sa->entityId().low) + u32(sa->entityId().high)));
  }
}

// ---- the whole entity, and the copy ----------------------------------------------------------

TEST(StreamCopyTest, MountSendsEverySettingAndTheCopyHearsEachChange) {
  Link link;
  auto config = Cli::configFactory("cli");
  // Set before the mount, so these two values can reach the copy only through what mounting sends,
  // not through a change notification.
  config->promptIs("edge> ");
  config->terminalLengthOverrideIs(40);
  link.w->mount(config);
  link.pump();
  auto copy = Orb::ptr_dynamic_cast<Cli::Config>(link.r->copy("Cli::Config", "cli"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->prompt(), "edge> ");
  EXPECT_EQ(copy->terminalLengthOverride(), 40);

  // Records what the copy tells its listeners, in order. The handlers read the value from the
  // notifier at call time, so a notification that came before its value was set would log the old
  // one.
  struct Heard : Cli::Config::Notifiee {
    std::vector<std::string> log;
    void onPrompt() override { log.push_back("prompt " + notifier()->prompt().str()); }
    void onValidateOutput() override { log.push_back("validateOutput"); }
    void onTerminalWidthOverride() override {
      log.push_back("width " + std::to_string(notifier()->terminalWidthOverride()));
    }
  };
  auto heard = Orb::make<Heard>();
  heard->isRegisteredNotifieeIs(true);
  // Attached only after the first pump, so the prompt and length that came with the mount are not
  // in the log.
  heard->notifierIs(copy);
  config->promptIs("core> ");
  config->validateOutputIs(true);
  config->terminalWidthOverrideIs(132);
  // Two changes of one attribute with no pump between them. With room in the output each becomes
  // its own message, so the copy logs both 132 and 133 and not just the last.
  config->terminalWidthOverrideIs(133);
  link.pump();
  EXPECT_EQ(heard->log, (std::vector<std::string>{"prompt core> ", "validateOutput", "width 132",
                                                  "width 133"}));
  // The copy's adapter applied them without sending anything back.
  EXPECT_EQ(link.r->out()->messagesWritten(), 0u);
  EXPECT_TRUE(link.reports.empty());
  // Takes the listener off the copy while both still exist, before the locals are released.
  heard->notifierIs(nullptr);
}

// ---- the guard sequence ----------------------------------------------------------------------

TEST(StreamGuardTest, FlagWordDecidesEveryHandler) {
  using namespace flagword;
  // Each case combines a flag word and the room in the output with the outcome expected of a
  // handler and the state of isApplyingUpdate afterwards.
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.what);
    Link link;
    auto config = Cli::configFactory("cli");
    auto sa = Orb::ptr_dynamic_cast<Cli::Config::OrbNboAttrLogSa>(link.mount(config));
    ASSERT_TRUE(sa);
    sa->orbFlagsIs(c.flags);
    // With a capacity of 100 bytes the output is too tight for the handler to write at once, which
    // is the other way, besides the flags, to steer its decision.
    if (!c.roomy) link.w->out()->capacityIs(100);
    config->isNondestructingIs(false);  // no change: notifies nobody
    config->terminalLengthOverrideIs(7);
    sa->orbFlagsIs(c.flags);  // the change above already ran the handler once
    // The refusal is looked for on a direct call. The same handler run by terminalLengthOverrideIs
    // above must not let an exception out to the code that changes the entity.
    if (c.outcome == Outcome::RefusedReadOnly) {
      EXPECT_THROW(sa->onTerminalLengthOverride(), Orb::RangeException);
    } else {
      sa->onTerminalLengthOverride();
    }
    std::vector<wire::Msg> m = link.take();
    // Raw pointer, read before the drain. The walk in the Deferred branch removes the flow-out, so
    // from there on the adapter is asked again and fo is not used.
    auto* fo = sa->flowOut();
    switch (c.outcome) {
      case Outcome::SentNow:
        // The handler may have sent twice, once for the change and once for the direct call, so
        // there can be more than one message and the last is the one checked.
        ASSERT_GE(m.size(), 1u);
        EXPECT_EQ(m.back().attrId, 261);
        EXPECT_EQ(m.back().body, wire::body(wire::s32(7)));
        break;
      case Outcome::Deferred:
        EXPECT_TRUE(m.empty());
        ASSERT_NE(fo, nullptr);
        EXPECT_EQ(fo->attrId(), 261);
        // Only its bit; the collections count as synced in a handler's flow-out.
        EXPECT_EQ(fo->dirtyWord().bits() & ~0x30u, 1u << 2);
        // Once there is room the walk sends it, with the value it has by then.
        config->terminalLengthOverrideIs(8);
        // Both obstacles have to go before the drain: the small output and the deferring flag.
        // Either one left in place could hold the walk back.
        link.w->out()->capacityIs(Orb::NboAttrLog::Out::kDefaultCapacity);
        sa->orbFlagsIs(c.flags & ~Sa::kIsDeferringAll);
        link.w->drainFlowOuts();
        m = link.take();
        ASSERT_GE(m.size(), 1u);
        // The value is read when it is sent, so the 8 set while the change was waiting goes out
        // and the 7 that caused the deferral never does.
        EXPECT_EQ(m[0].attrId, 261);
        EXPECT_EQ(m[0].body, wire::body(wire::s32(8)));
        EXPECT_EQ(sa->flowOut(), nullptr);
        break;
      case Outcome::Nothing:
      case Outcome::RefusedReadOnly:
        EXPECT_TRUE(m.empty());
        EXPECT_EQ(fo, nullptr);
        break;
    }
    EXPECT_EQ(sa->isApplyingUpdate(), c.applyingAfter);
  }
}

// ---- flow-outs and the walk --------------------------------------------------------------------

TEST(StreamFlowOutTest, StartIdMarksTheTailDirtyAndTheHeadSynced) {
  Link link;
  auto config = Cli::configFactory("cli");
  auto sa = link.mount(config);
  struct Case {
    Orb::AttributeId start;
    // Settings and collections use opposite senses. A set bit means still to send for 6, 259, 261,
    // 263 (bits 0 to 3) and 266 (bit 6), but already synced for the collections 264 (0x10) and 265
    // (0x20).
    std::uint32_t bits;
  } const cases[] = {
      {6, 0x4f},           // everything, no collection synced yet
      {259, 0x4e},         // not isNondestructing
      {263, 0x48},         // width and validateOutput
      {265, 0x40 | 0x10},  // validateOutput; alias synced, comment not
      {266, 0x40 | 0x30},  // validateOutput; both synced
      {0x7fffffff, 0x30},  // clean
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.start);
    // For start 263 the settings at or after it are 263 (0x08) and 266 (0x40), giving 0x48.
    // Collections 264 and 265 lie after the start, so their synced bits stay clear. Start 265
    // drops 263 and marks 264 synced: 0x40 | 0x10.
    auto fo = sa->flowOutIs(link.w->out(), Orb::ConnectDesc(), false, c.start);
    EXPECT_EQ(static_cast<Cli::Config::OrbNboAttrLogSa::FlowOut&>(*fo).dirtyWord().bits(), c.bits);
  }
}

TEST(StreamFlowOutTest, WalkFromAStartSendsOnlyTheTail) {
  Link link;
  auto config = Cli::configFactory("cli");
  auto sa = link.mount(config);
  // Starting at 6 marks everything dirty, so what the next call leaves out is due to the walk's
  // own start id and not to clean bits.
  link.w->demuxer()->createFlowOut(sa.ptr(), Orb::ConnectDesc(), false, 6);
  Orb::AttributeId next;
  { next = sa->handleAttrFlowOut(263); }
  // Attribute messages only: the empty maps' snapshots add their markers.
  auto attributes = [&link] {
    std::vector<std::int32_t> ids;
    for (auto const& x : link.take())
      if (x.kind == 0) ids.push_back(x.attrId);
    return ids;
  };
  // Ids below 263 are skipped but keep their dirty bits. The later walk from 6 finds 6, 259 and
  // 261 still to send, and the one after that finds nothing.
  EXPECT_EQ(attributes(), (std::vector<std::int32_t>{263, 266}));
  EXPECT_EQ(next, 0);
  // A second walk sends nothing again: the walk cleared the bits of what it sent.
  EXPECT_EQ(sa->handleAttrFlowOut(6), 0);
  EXPECT_EQ(attributes(), (std::vector<std::int32_t>{6, 259, 261}));
  EXPECT_EQ(sa->handleAttrFlowOut(6), 0);
  EXPECT_TRUE(link.take().empty());
  // A start beyond the ids of Config has nothing to visit and gives 0, like a finished walk.
  EXPECT_EQ(sa->handleAttrFlowOut(300), 0);
}

TEST(StreamFlowOutTest, DoNotificationCallsTheHandlerOfItsIdOnly) {
  Link link;
  auto config = Cli::configFactory("cli");
  auto sa = Orb::ptr_dynamic_cast<Cli::Config::OrbNboAttrLogSa>(link.mount(config));
  sa->doNotification(258, nullptr);  // promptDefault: never streamed
  sa->doNotification(260, nullptr);
  EXPECT_TRUE(link.take().empty());
  // The value has not changed; the notification alone makes the handler send. The ids before it
  // have no handler that sends, so they must pass without a message.
  sa->doNotification(261, nullptr);
  std::vector<wire::Msg> m = link.take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].attrId, 261);
}

// ---- strings in pieces --------------------------------------------------------------------------

std::string pattern(std::size_t n, char base = 'a') {
  std::string s(n, ' ');
  // Repeats 26 letters from base, so pattern(28) ends in "zab". A piece that is lost, doubled or
  // put in the wrong place changes the text, except for a shift by a multiple of 26, which the
  // length or offset checks have to catch.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(base + i % 26);
  return s;
}

TEST(StreamStringTest, LongPromptGoesOutOnePieceNowAndTheRestFromTheWalk) {
  Link link;
  auto config = Cli::configFactory("cli");
  auto sa = Orb::ptr_dynamic_cast<Cli::Config::OrbNboAttrLogSa>(link.mount(config));
  std::string const big = pattern(100000);
  config->promptIs(big);
  std::vector<wire::Msg> m = link.take();
  // The most text one piece may hold on this output. The expected pieces are computed from it, so
  // the test does not depend on the actual size.
  std::size_t const limit = link.w->out()->pieceLimit();
  ASSERT_EQ(m.size(), 1u);
  // A piece carries the full length of the string, the offset of its text and the text itself. The
  // reader can therefore tell from the first piece how much is still to come.
  EXPECT_EQ(m[0].body, wire::body(wire::piece(100000, 0, big.substr(0, limit))));
  ASSERT_NE(sa->flowOut(), nullptr);
  // The iterator keeps the read position between walks. Without it the next walk could not
  // continue at the offset where the first piece ended.
  EXPECT_TRUE(sa->flowOut()->valueIter());
  // Each later walk sends the following pieces, one per message, in order.
  std::size_t offset = limit;
  // The bound of 10 walks stops the test from hanging if the flow-out never finishes; the offset
  // check after the loop then fails.
  for (int walk = 0; walk < 10 && sa->flowOut(); ++walk) {
    link.w->drainFlowOuts();
    for (wire::Msg const& x : link.take()) {
      ASSERT_EQ(x.attrId, 259);
      // All pieces are full except the last, which holds only what is left of the string.
      std::size_t const n = std::min(limit, big.size() - offset);
      EXPECT_EQ(x.body, wire::body(wire::piece(100000, offset, big.substr(offset, n))));
      offset += n;
    }
  }
  EXPECT_EQ(offset, big.size());
  EXPECT_EQ(sa->flowOut(), nullptr);
}

// Collects every prompt the copy reports, so a prompt shown half received or shown twice appears
// as an extra entry.
struct PromptLog : Cli::Config::Notifiee {
  std::vector<std::string> seen;
  void onPrompt() override { seen.push_back(notifier()->prompt().str()); }
};

// A mounted Config with its copy and a prompt log on the copy. Members are destroyed in reverse
// order, so link, declared first, outlives the entities and adapter that use it.
struct CopyFixture {
  Link link;
  Orb::Ptr<Cli::Config> config = Cli::configFactory("cli");
  Orb::Ptr<Cli::Config::OrbNboAttrLogSa> sa;
  Orb::Ptr<Cli::Config> copy;
  Orb::Ptr<PromptLog> log = Orb::make<PromptLog>();
  CopyFixture() {
    sa = Orb::ptr_dynamic_cast<Cli::Config::OrbNboAttrLogSa>(link.w->mount(config));
    link.pump();
    copy = Orb::ptr_dynamic_cast<Cli::Config>(link.r->copy("Cli::Config", "cli"));
    log->isRegisteredNotifieeIs(true);
    // Attached after the first pump, so seen holds only prompts that change later and not the one
    // that came with the mount.
    log->notifierIs(copy);
  }
  // Detaches the log while the copy is still there. It also runs when no copy was found, since
  // then the log had no notifier to begin with.
  ~CopyFixture() { log->notifierIs(nullptr); }
};

TEST(StreamStringTest, CopySeesALongPromptOnceWhole) {
  // Runs once with the default flags and once with only sending and the weak reference enabled,
  // because the two words schedule the remaining pieces differently.
  for (std::uint32_t flags : {Sa::kDefaultFlags, Sa::kIsSendEnabled | Sa::kWantsWeakReference}) {
    SCOPED_TRACE(flags);
    CopyFixture f;
    ASSERT_TRUE(f.copy);
    f.sa->orbFlagsIs(flags);
    std::string const big = pattern(200000);
    f.config->promptIs(big);
    f.link.pump();
    // One entry for 200000 characters: the copy gathers the pieces and sets its prompt only when
    // the last has come.
    EXPECT_EQ(f.log->seen, std::vector<std::string>{big});
    EXPECT_TRUE(f.link.reports.empty());
  }
}

// A prompt changed while an earlier value is partly sent: the transfer is aborted and the
// new value goes out from its first piece, in both scheduling modes; the copy never
// shows a mix or the superseded value.
TEST(StreamStringTest, ChangeWhilePartlySentAbortsAndRestarts) {
  for (std::uint32_t flags : {Sa::kDefaultFlags, Sa::kIsSendEnabled | Sa::kWantsWeakReference}) {
    SCOPED_TRACE(flags);
    CopyFixture f;
    ASSERT_TRUE(f.copy);
    f.sa->orbFlagsIs(flags);
    // Different letter case and different length, so any mix of the two values is visible and a
    // length taken from the wrong one would not fit.
    std::string const one = pattern(100000, 'a'), two = pattern(90000, 'A');
    f.config->promptIs(one);
    // The first piece reaches the copy; then the value changes.
    f.link.w->flush();
    // One flush and one receive instead of a pump, which would carry the whole string over and
    // leave nothing to abort.
    f.link.r->receive();
    f.config->promptIs(two);
    ASSERT_NE(f.sa->flowOut(), nullptr);
    // The reader already holds a part of the old value. The flow-out has to remember that an abort
    // is owed, or the new pieces would arrive in the middle of the old string.
    EXPECT_TRUE(f.sa->flowOut()->pendingAbort(259));
    f.link.pump();
    EXPECT_EQ(f.log->seen, std::vector<std::string>{two});
    EXPECT_EQ(f.copy->prompt(), two);
    EXPECT_TRUE(f.link.reports.empty()) << f.link.reports.front();
  }
}

TEST(StreamStringTest, AaaProviderResumesWhereItStopped) {
  Link link;
  auto aaa = Cli::aaaCliConfigFactory("aaa");
  link.w->mount(aaa);
  link.pump();
  auto copy = Orb::ptr_dynamic_cast<Cli::AaaCliConfig>(link.r->copy("Cli::AaaCliConfig", "aaa"));
  ASSERT_TRUE(copy);
  // The same transfer in pieces for a string of another entity type, whose adapter has to keep its
  // own read position.
  std::string const big = pattern(70000);
  aaa->aaaProviderIs(big);
  link.pump();
  EXPECT_EQ(copy->aaaProvider(), big);
  EXPECT_TRUE(link.reports.empty());
}

// ---- lifecycle ------------------------------------------------------------------------------

TEST(StreamLifecycleTest, OneAdapterPerOutputReachedThroughItsReactor) {
  Link link;
  auto config = Cli::configFactory("cli");
  auto out = link.w->out();
  auto a = config->orbNboAttrLogSaIs(Sa::kDefaultFlags, 0, out, nullptr);
  auto b = config->orbNboAttrLogSaIs(Sa::kDefaultFlags, 0, out, nullptr);
  // Asking again for the same output returns the existing adapter. A second one would send every
  // change twice.
  EXPECT_EQ(a, b);
  EXPECT_EQ(config->orbNboAttrLogSa(Orb::Ptr<Orb::NboAttrLog::Out const>(out.ptr())), a);
  // Different flags under the mask: updated in place.
  auto c = config->orbNboAttrLogSaIs(Sa::kDefaultFlags | Sa::kIsDeferringAll, 0, out, nullptr);
  EXPECT_EQ(c, a);
  EXPECT_TRUE(a->isDeferringAll());
  // The list holds the reactor once, never the adapter.
  int members = 0, adapters = 0;
  // Walks the raw list to look at the members themselves. The adapter must be reachable through
  // orbRawReactor() but must not be a member, hence the address comparison after a cast to the
  // common base.
  for (auto* n = config->notifieeList().first(); n;
       n = Orb::ListRaw<Cli::Config::NotifieeConst>::next(n)) {
    ++members;
    if (n->orbRawReactor() == a.ptr()) ++adapters;
    EXPECT_NE(static_cast<Orb::PtrInterface const*>(n), a.ptr());
  }
  EXPECT_EQ(members, 1);
  EXPECT_EQ(adapters, 1);
  // A try block in place of EXPECT_THROW, because the text of the exception is checked too.
  try {
    config->orbNboAttrLogSaIs(Sa::kDefaultFlags, 0, nullptr, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (Orb::RangeException const& e) {
    EXPECT_STREQ(e.what(), "null ValidPtr");
  }
  // Another connection's output: no adapter there, nothing removed.
  Link other;
  EXPECT_EQ(config->orbNboAttrLogSaDel(Orb::Ptr<Orb::NboAttrLog::Out const>(other.w->out().ptr())),
            nullptr);
  // The failed removal for the other output must leave the adapter registered here.
  EXPECT_EQ(link.w->demuxer()->reactor(a->entityId()), a.ptr());
  // Removal hands back the adapter it took out. a still holds a reference, so its entity id can be
  // used for the lookup that follows.
  EXPECT_EQ(config->orbNboAttrLogSaDel(Orb::Ptr<Orb::NboAttrLog::Out const>(out.ptr())), a);
  EXPECT_EQ(link.w->demuxer()->reactor(a->entityId()), nullptr);
}

TEST(StreamLifecycleTest, AdapterOutlivesItsEntityAndEntityItsAdapter) {
  Link link;
  {
    auto config = Cli::configFactory("cli");
    auto sa = config->orbNboAttrLogSaIs(Sa::kDefaultFlags, 0, link.w->out(), nullptr);
    // Drops the last reference to the entity while sa is still held. The adapter must then answer
    // null for its entity and not keep the old address.
    config = nullptr;  // weak adapter: the entity goes
    EXPECT_EQ(sa->orbNotifierEntity(), nullptr);
  }
  auto config = Cli::configFactory("cli");
  {
    auto sa = config->orbNboAttrLogSaIs(Sa::kDefaultFlags, 0, link.w->out(), nullptr);
    // The opposite order: the adapter goes first and the entity stays. Once sa leaves the block
    // too, the later prompt change must not reach a reactor that is gone.
    link.w->demuxer()->reactorDel(sa->entityId());
  }
  config->promptIs("after");  // the reactor is gone from the list
  EXPECT_TRUE(config->notifieeList().empty());
}

TEST(StreamLifecycleTest, ZombieAndNotificationSwitchReachBoth) {
  Link link;
  auto config = Cli::configFactory("cli");
  auto sa = Orb::ptr_dynamic_cast<Cli::Config::OrbNboAttrLogSa>(link.mount(config));
  sa->hasNotificationActiveIs(false);
  EXPECT_TRUE(config->notifieeList().empty());
  // Happens while the adapter is off the list, so nothing is sent, and switching notification on
  // again does not make up for it: the test ends with one message, not two.
  config->validateOutputIs(true);
  EXPECT_TRUE(link.take().empty());
  sa->hasNotificationActiveIs(true);
  EXPECT_FALSE(config->notifieeList().empty());
  // Marking as zombie has to take the reactor off the entity's list and switch it off as well;
  // undoing it puts the reactor back.
  sa->orbDoZombieReactors(true);
  EXPECT_TRUE(config->notifieeList().empty());
  EXPECT_FALSE(sa->reactor()->hasNotificationActive());
  sa->orbDoZombieReactors(false);
  EXPECT_FALSE(config->notifieeList().empty());
  // A real change, since validateOutput has been true since the silent change. Setting true again
  // would notify nobody and prove nothing.
  config->validateOutputIs(false);
  EXPECT_EQ(link.take().size(), 1u);
}

}  // namespace

namespace {

// ---- the receiving side ---------------------------------------------------------------------

struct Copied {
  // Declared first so that it is destroyed last, after the entities and adapters that depend on
  // the connection.
  Link link;
  Orb::Ptr<Cli::Config> config = Cli::configFactory("cli");
  Orb::Ptr<Cli::Config::OrbNboAttrLogSa> sa;
  Orb::Ptr<Cli::Config> copy;
  // The copy's adapter towards the reader's own output. It applies arriving messages and would
  // send the copy's changes back to the writer.
  Orb::Ptr<Sa> copySa;
  explicit Copied(Orb::NboAttrLog::EndpointOptions const& o = {}) : link(8u << 20, o) {
    sa = Orb::ptr_dynamic_cast<Cli::Config::OrbNboAttrLogSa>(link.w->mount(config));
    link.pump();
    copy = Orb::ptr_dynamic_cast<Cli::Config>(link.r->copy("Cli::Config", "cli"));
    // gtest's ASSERT macros cannot be used in a constructor, so a missing copy is only skipped
    // here and each test checks copy itself before using it.
    if (copy)
      copySa = copy->orbNboAttrLogSa(Orb::Ptr<Orb::NboAttrLog::Out const>(link.r->out().ptr()));
  }
};

std::string marker(Orb::EntityId id, std::int32_t attr, unsigned type) {
  using namespace wire;
  // Builds by hand a message that is no attribute value. The 26 is the header, counting the length
  // word itself: 4 + 4 + 4 + 4 + 1 + 4 + 4 + 1 bytes before the body.
  std::string const b = body(u8(type) + u32(0));
  return u32(static_cast<std::uint32_t>(26 + b.size())) + u32(id.low) + u32(id.high) + s32(attr) +
         u8(1) + u32(0) + u32(0) + u8(1) + b;
}

TEST(StreamReceiveTest, AbortMidPromptDropsThePartAndKeepsTheOldPrompt) {
  using namespace wire;
  Copied f;
  ASSERT_TRUE(f.copy);
  Orb::EntityId const id = f.sa->entityId();
  f.link.inject(frame(id, 259, piece(9, 0, "abc")));
  // Together the two pieces give 6 of the announced 9 characters, so the prompt is still
  // incomplete and the copy has to keep its default.
  f.link.inject(frame(id, 259, piece(9, 3, "def")));
  f.link.r->receive();
  EXPECT_EQ(f.copy->prompt(), Cli::Config::kPromptDefault);
  // The marker of type 1 discards "abcdef". Without it the next piece, at offset 0 with a total of
  // 3, would not follow on from offset 6.
  f.link.inject(marker(id, 259, 1));
  f.link.inject(frame(id, 259, piece(3, 0, "new")));
  f.link.r->receive();
  EXPECT_EQ(f.copy->prompt(), "new");
  EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
}

TEST(StreamReceiveTest, ReadOnlyPeerMayNotWriteBack) {
  Orb::NboAttrLog::EndpointOptions o;
  o.readOnlyPeer = true;
  Copied f(o);  // the writer regards its reader as read-only
  ASSERT_TRUE(f.copy);
  f.copy->terminalWidthOverrideIs(99);  // the copy's adapter sends it to the writer
  f.link.pump();
  // -1 is the value before the test, so the 99 was refused on the writer's side and did not just
  // get overwritten afterwards.
  EXPECT_EQ(f.config->terminalWidthOverride(), -1);
  EXPECT_NE(f.link.allReports().find("write-update from readonly proxy: cli peerName: "),
            std::string::npos)
      << f.link.allReports();
}

// With an input of its own the call is a request for the current value: the entity is
// left as it is and the adapter sends what it holds.
TEST(StreamReceiveTest, MessageWithItsOwnInputResendsTheCurrentValue) {
  Copied f;
  ASSERT_TRUE(f.copy);
  f.config->terminalWidthOverrideIs(80);
  // Discards the message of the change to 80, so the one counted at the end can only be the answer
  // to the request.
  f.link.take();
  auto in = Orb::make<Orb::NboAttrLog::In>(wire::s32(5));
  // The input holds 5, a valid value for 263. If it were applied the entity would change to 5; the
  // adapter must answer with its 80 instead.
  f.sa->handleAttrDeserialization(263, 0, 4, in);
  EXPECT_EQ(f.config->terminalWidthOverride(), 80);
  std::vector<wire::Msg> m = f.link.take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].attrId, 263);
  EXPECT_EQ(m[0].body, wire::body(wire::s32(80)));
}

// Only a collection has removals: the negation of any other id is no message of the
// entity's, refused without touching the copy, which goes on with the next good message.
TEST(StreamReceiveTest, NegatedIdOfASettingIsUnknown) {
  using namespace wire;
  Copied f;
  ASSERT_TRUE(f.copy);
  Orb::EntityId const id = f.copySa->entityId();
  struct Case {
    std::int32_t attr;
    std::string payload;
    std::uint8_t sizeFlag;
    std::uint32_t fixedSize;
  } const cases[] = {
      {-6, u8(1), 0, 1},    {-259, piece(3, 0, "xy>"), 1, 0},
      {-261, s32(5), 0, 4}, {-263, s32(5), 0, 4},
      {-266, u8(1), 0, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.attr);
    // Cleared for each case, so a report left by the previous id cannot satisfy the search for
    // this one.
    f.link.reports.clear();
    f.link.inject(frame(id, c.attr, c.payload, c.sizeFlag, c.fixedSize));
    f.link.r->receive();
    EXPECT_NE(f.link.allReports().find("unknown attribute id " + std::to_string(c.attr)),
              std::string::npos)
        << f.link.allReports();
    EXPECT_FALSE(f.copy->isNondestructing());
    EXPECT_EQ(f.copy->prompt(), Cli::Config::kPromptDefault);
    EXPECT_EQ(f.copy->terminalLengthOverride(), -1);
    EXPECT_EQ(f.copy->terminalWidthOverride(), -1);
    EXPECT_FALSE(f.copy->validateOutput());
  }
  f.link.reports.clear();
  // A refused message must be consumed completely. If any of it were left in the input, this good
  // message would be read from the wrong place.
  f.link.inject(frame(id, 261, s32(5), 0, 4));
  f.link.r->receive();
  EXPECT_EQ(f.copy->terminalLengthOverride(), 5);
  EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
}

// The checks of a returned update come before its id is looked at: the sync mode and
// the framework's ids are refused like any other while an update is being applied or
// when the peer is read-only, and nothing changes.
TEST(StreamReceiveTest, SyncModeIsAReturnedUpdateLikeAnyOther) {
  using namespace wire;
  Copied f;
  ASSERT_TRUE(f.copy);
  Orb::SyncMode const before = f.copySa->syncMode();
  // Stands in for an update in progress, so a second one arriving now meets an adapter that is
  // already busy.
  f.copySa->isApplyingUpdateIs(true);
  // 135 is the sync mode and 777 is no setting of Config. The same error text for both shows that
  // the busy check comes before the id is looked at.
  for (Orb::AttributeId id : {135, 777}) {
    SCOPED_TRACE(id);
    try {
      f.copySa->handleAttrDeserialization(id, 0, 4, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (Orb::Exception const& e) {
      EXPECT_STREQ(e.what(), "entity reactor is already active");
    }
    // The flag belongs to the update in progress. The refused call must not clear it on its way
    // out through the exception.
    EXPECT_TRUE(f.copySa->isApplyingUpdate());
  }
  f.copySa->isApplyingUpdateIs(false);
  EXPECT_EQ(f.copySa->syncMode(), before);
  // Applied, it leaves isApplyingUpdate clear.
  f.link.inject(frame(f.copySa->entityId(), 135, u32(2), 0, 4));
  f.link.r->receive();
  EXPECT_EQ(f.copySa->syncMode(), Orb::syncModeResynchronising);
  EXPECT_FALSE(f.copySa->isApplyingUpdate());
  EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();

  Orb::NboAttrLog::EndpointOptions o;
  o.readOnlyPeer = true;
  Copied ro(o);  // the writer regards its reader as read-only
  ASSERT_TRUE(ro.sa->isRemoteReadOnly());
  Orb::SyncMode const writerMode = ro.sa->syncMode();
  try {
    ro.sa->handleAttrDeserialization(135, 0, 4, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (Orb::Exception const& e) {
    // rfind with position 0 tests for a prefix; the text after it describes the peer and is left
    // open.
    EXPECT_EQ(std::string(e.what()).rfind("write-update from readonly proxy: cli peerName: ", 0),
              0u)
        << e.what();
  }
  EXPECT_EQ(ro.sa->syncMode(), writerMode);
  EXPECT_FALSE(ro.sa->isApplyingUpdate());
}

// A piece of a string or of a comment, applied or asked for, sets the message channel to
// mode 1; a removal and a setting leave it.
TEST(StreamReceiveTest, PiecesPutTheMessageChannelInModeOne) {
  using namespace wire;
  struct Case {
    char const* what;
    std::int32_t attr;
    std::string payload;
    bool ownInput;
    // Mode expected afterwards. The channel is new in every case, so the 0 of the removal and of
    // the setting means that they left it alone.
    std::uint32_t mode;
  } const cases[] = {
      {"prompt piece", 259, piece(3, 0, "r> "), false, 1},
      {"comment piece", 265, str("k") + piece(1, 0, "c"), false, 1},
      {"comment piece, own input", 265, str("k") + piece(1, 0, "c"), true, 1},
      {"comment removal", -265, str("k"), false, 0},
      {"setting", 261, s32(5), false, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Copied f;
    ASSERT_TRUE(f.copy);
    auto channel = Orb::make<Orb::NboAttrLog::MsgChannel>();
    f.copySa->msgChannelIs(channel);
    // With its own input the piece is only a request for the current value, not an update. The
    // mode has to be set on that path as well, so it is called directly.
    if (c.ownInput) {
      auto in = Orb::make<Orb::NboAttrLog::In>(c.payload);
      f.copySa->handleAttrDeserialization(c.attr, 0, static_cast<unsigned>(c.payload.size()), in);
    } else {
      // 261 is the one fixed-size attribute here, with size flag 0 and 4 bytes; the string and
      // comment messages have flag 1 and size 0.
      f.link.inject(frame(f.copySa->entityId(), c.attr, c.payload, c.attr == 261 ? 0 : 1,
                          c.attr == 261 ? 4 : 0));
      f.link.r->receive();
    }
    EXPECT_EQ(channel->mode(), c.mode);
    EXPECT_TRUE(f.link.reports.empty()) << f.link.allReports();
  }
}

TEST(StreamReceiveTest, WalkWithoutFlowOutSendsNothing) {
  Copied f;
  // After the fixture's pump everything has been sent and the flow-out is gone. A walk called then
  // has to return 0 without touching the missing flow-out.
  ASSERT_EQ(f.sa->flowOut(), nullptr);
  EXPECT_EQ(f.sa->handleAttrFlowOut(6), 0);
  EXPECT_EQ(f.sa->handleAttrFlowOut(259), 0);
  EXPECT_TRUE(f.link.take().empty());
}

}  // namespace

namespace {

TEST(StreamFlowOutTest, FreeResyncStateReleasesWhatItsAttributeKeeps) {
  struct Case {
    Orb::Ptr<Orb::Entity> e;
    Orb::AttributeId id;
    // true means the item must still be there after the call, false that freeResyncState had to
    // release it.
    bool bookmark, iter, key;  // what is left afterwards
  } const cases[] = {
      {Cli::configFactory("cli"), 259, true, false, true},       // the prompt's read position
      {Cli::configFactory("cli"), 264, false, true, true},       // the alias snapshot's bookmark
      {Cli::configFactory("cli"), 265, false, false, false},     // bookmark, comment text, key
      {Cli::configFactory("cli"), 266, true, true, true},        // a scalar keeps nothing
      {Cli::configHistoryFactory("h"), 261, false, true, true},  // the table's bookmark
      {Cli::configHistoryFactory("h"), 258, true, true, true},
      {Cli::aaaCliConfigFactory("a"), 258, true, false, true},  // aaaProvider's position
      {Cli::statusFactory("s"), 258, true, true, true},
      {Cli::configHistoryTrapStatusFactory("t"), 258, true, true, true},
      {Cli::cHelpersFactory(), 6, true, true, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.e->fwkType()->fullTypeName().str() + " " + std::to_string(c.id));
    Link link;
    auto sa = c.e->orbNboAttrLogSaIs(Sa::kDefaultFlags, 0, link.w->out(), nullptr);
    // The start lies beyond every id, so no setting is marked dirty and only the attribute id and
    // the three items put in next matter.
    auto fo = sa->flowOutIs(link.w->out(), Orb::ConnectDesc(), false, 0x7fffffff);
    fo->attrIdIs(c.id);
    // All three items are filled in whatever the attribute, even where it would not use them. What
    // is missing afterwards was therefore released by freeResyncState for that id.
    Orb::orbFlowOutBookmarkEnq(fo.ptr(), Orb::String8("b"));
    Orb::orbFlowOutValueEnq(fo.ptr(), Orb::String8::IteratorConst(Orb::String8("text"), 1));
    Orb::orbFlowOutValueKeyEnq(fo.ptr(), Orb::String8("k"));
    sa->freeResyncState(fo);
    EXPECT_EQ(bool(fo->bookmark()), c.bookmark);
    EXPECT_EQ(bool(fo->valueIter()), c.iter);
    EXPECT_EQ(bool(fo->valueIterKey()), c.key);
  }
}

}  // namespace

// An output smaller than one ordinary message could never take the room a string piece
// waits for: the connection raises it to that size, so a whole entity still arrives.
TEST(StreamStringTest, SmallOutputStillCarriesLongStrings) {
  for (std::size_t asked : {std::size_t{0}, std::size_t{4096}, std::size_t{16384}}) {
    SCOPED_TRACE(asked);
    Orb::NboAttrLog::EndpointOptions o;
    o.outCapacity = asked;
    Link link(8u << 20, o);
    // Checked first because a capacity below one message would leave the string pieces waiting for
    // room that can never appear.
    EXPECT_GE(link.w->out()->capacity(), link.w->out()->maxMessageSize());
    auto config = Orb::make<Cli::Config>("cli");
    std::string const big = pattern(100000);
    config->promptIs(big);
    // A long comment next to the long prompt, so that both a plain string and a member of a
    // collection have to go through the small output in pieces.
    config->commentIs("motd", big);
    link.w->mount(config);
    link.pump();
    ASSERT_EQ(link.r->copies().size(), 1u);
    auto* copy = dynamic_cast<Cli::Config*>(link.r->copies()[0].ptr());
    ASSERT_NE(copy, nullptr);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 100000 characters of
    // both strings.
    EXPECT_TRUE(copy->prompt().view() == big) << copy->prompt().size() << " bytes";
    EXPECT_TRUE(copy->comment("motd").view() == big) << copy->comment("motd").size() << " bytes";
    EXPECT_TRUE(link.reports.empty()) << link.allReports();
  }
}
