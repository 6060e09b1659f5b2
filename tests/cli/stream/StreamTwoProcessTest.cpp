// Two processes on the two ends of a socketpair: the writer mounts one entity of each
// type and changes every setting many times; the reader, a forked child that reads
// slowly, must end with every setting's latest value, and the writer must defer rather
// than buffer without bound.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "tests/support/ForkChild.h"
#include "Orb/NboAttrLogConnection.h"
#include "cli/stream/AaaCliConfigStream.h"
#include "cli/stream/CHelpersStream.h"
#include "cli/stream/ConfigHistoryStream.h"
#include "cli/stream/ConfigHistoryTrapStatusStream.h"
#include "cli/stream/ConfigStream.h"
#include "cli/stream/StatusStream.h"

namespace {

using Orb::NboAttrLog::Endpoint;

// Large enough for the writer to outrun the reader. The final values follow from it: the last
// round is 19999, an odd number, so validateOutput ends false.
constexpr int kRounds = 20000;

// Builds 200000 bytes cycling through the 90 printable characters from '!' to 'z'. The first byte
// is '!', not 'p', which lets PromptWatch tell a cut-off piece of it from a short prompt.
std::string bigPrompt() {
  std::string s(200000, ' ');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('!' + i % 90);
  return s;
}

// The writer's side only. It is created after the fork, so whatever the reader holds must have
// come over the socket.
struct Entities {
  Orb::Ptr<Cli::Config> config = Cli::configFactory("cli");
  Orb::Ptr<Cli::Status> status = Cli::statusFactory("status");
  Orb::Ptr<Cli::ConfigHistory> history = Cli::configHistoryFactory("history");
  Orb::Ptr<Cli::ConfigHistoryTrapStatus> trap = Cli::configHistoryTrapStatusFactory("trap");
  Orb::Ptr<Cli::AaaCliConfig> aaa = Cli::aaaCliConfigFactory("aaa");
  Orb::Ptr<Cli::CHelpers> helpers = Cli::cHelpersFactory();

  // Round i of the writer's changes; the last round leaves the values final() checks.
  void round(int i) {
    config->terminalLengthOverrideIs(i);
    config->terminalWidthOverrideIs(-i);
    config->validateOutputIs(i % 2 == 0);
    // Changed in only one round of a hundred, so the last short prompt is "p19900> ", later
    // replaced by the big one.
    if (i % 100 == 0) config->promptIs("p" + std::to_string(i) + "> ");
    status->startupConfigLastWriteTimeIs(i + 0.5);
    history->historyEventCountIs(static_cast<std::uint32_t>(i) * 3);
    history->runningConfigLastChangedIs(i * 0.25);
    // The two moduli differ so that the fields drift apart: round 128 gives (0, 128) and round 129
    // gives (1, 0). A swapped pair or a half taken from another round would then show up as a
    // difference.
    history->historyEventTableMetadataIs(Cli::ConfigHistory::HistoryEventTableMetadata(
        static_cast<std::uint32_t>(i) % 128, i % 129));
    trap->lastTrapSentTimeIs(-i);
    if (i % 50 == 0) aaa->aaaProviderIs("provider-" + std::to_string(i));
    if (i == kRounds / 2) config->isNondestructingIs(true);
    // The big prompt comes in the very last round, when the reader is already behind. At 4096
    // bytes per receive it needs at least 49 receives, so it reaches the reader in pieces.
    if (i == kRounds - 1) {
      config->promptIs(bigPrompt());
      helpers->isNondestructingIs(true);
    }
  }
};

// What the reader checks at the end: one line per difference.
std::string differences(Cli::Config const& c, Cli::Status const& s, Cli::ConfigHistory const& h,
                        Cli::ConfigHistoryTrapStatus const& t, Cli::AaaCliConfig const& a,
                        Cli::CHelpers const& x) {
  int const last = kRounds - 1;
  std::string d;
  auto check = [&d](bool ok, char const* what) {
    if (!ok) d += std::string(what) + "\n";
  };
  check(c.terminalLengthOverride() == last, "terminalLengthOverride");
  check(c.terminalWidthOverride() == -last, "terminalWidthOverride");
  check(c.validateOutput() == (last % 2 == 0), "validateOutput");
  check(c.prompt() == bigPrompt(), "prompt");
  check(c.isNondestructing(), "Config isNondestructing");
  // Exact comparison of doubles works here because halves and quarters of integers this small have
  // exact binary forms.
  check(s.startupConfigLastWriteTime() == last + 0.5, "startupConfigLastWriteTime");
  check(h.historyEventCount() == static_cast<std::uint32_t>(last) * 3, "historyEventCount");
  check(h.runningConfigLastChanged() == last * 0.25, "runningConfigLastChanged");
  check(h.historyEventTableMetadata() ==
            Cli::ConfigHistory::HistoryEventTableMetadata(last % 128, last % 129),
        "historyEventTableMetadata");
  check(t.lastTrapSentTime() == -last, "lastTrapSentTime");
  // Rounds down to the last multiple of 50: 19999 - 49 gives "provider-19950".
  check(a.aaaProvider() == "provider-" + std::to_string(last - last % 50), "aaaProvider");
  check(x.isNondestructing(), "CHelpers isNondestructing");
  return d;
}

// Every prompt the reader's observer sees is whole: one the writer set, never a part.
struct PromptWatch : Cli::Config::Notifiee {
  int bad = 0;
  void onPrompt() override {
    Orb::String8 const& p = notifier()->prompt();
    // A prompt of full length must match byte for byte; any other length must start with "p", as
    // the short prompts do. A truncated big prompt starts with '!' and is counted as bad.
    bool const whole = p.size() == 200000 ? p == bigPrompt() : p.view().starts_with("p");
    if (!whole) ++bad;
  }
};

// The child: reads at most a few kilobytes at a time, with pauses, until the writer's
// last change has arrived (or a minute has passed).
[[noreturn]] void reader(Orb::Ptr<Endpoint> r) {
  auto start = std::chrono::steady_clock::now();
  Orb::Ptr<PromptWatch> watch;
  auto get = [&](char const* type, char const* name) { return r->copy(type, name); };
  for (;;) {
    r->receive(4096);
    r->flush();
    usleep(200);
    auto c = Orb::ptr_dynamic_cast<Cli::Config>(get("Cli::Config", "cli"));
    // The observer can only be attached once the copy exists, and the watch pointer doubles as the
    // flag that keeps this to one time.
    if (c && !watch) {
      watch = Orb::make<PromptWatch>();
      watch->isRegisteredNotifieeIs(true);
      watch->notifierIs(c);
    }
    auto s = Orb::ptr_dynamic_cast<Cli::Status>(get("Cli::Status", "status"));
    auto h = Orb::ptr_dynamic_cast<Cli::ConfigHistory>(get("Cli::ConfigHistory", "history"));
    auto t = Orb::ptr_dynamic_cast<Cli::ConfigHistoryTrapStatus>(
        get("Cli::ConfigHistoryTrapStatus", "trap"));
    auto a = Orb::ptr_dynamic_cast<Cli::AaaCliConfig>(get("Cli::AaaCliConfig", "aaa"));
    auto x = Orb::ptr_dynamic_cast<Cli::CHelpers>(get("Cli::CHelpers", ""));
    bool const timedOut = std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
    if (c && s && h && t && a && x) {
      std::string const d = differences(*c, *s, *h, *t, *a, *x);
      // Equality is tested before the timeout and the closed connection, so a reader that catches
      // up on its final pass still succeeds.
      if (d.empty()) {
        int const bad = watch->bad;
        watch->notifierIs(nullptr);
        _exit(bad == 0 ? 0 : 3);
      }
      if (timedOut || !r->isOpen()) {
        std::fprintf(stderr, "reader: differs:\n%s", d.c_str());
        _exit(1);
      }
    } else if (timedOut || !r->isOpen()) {
      std::fprintf(stderr, "reader: copies missing\n");
      _exit(2);
    }
  }
}

TEST(StreamTwoProcessTest, SlowReaderEndsEqualAndWriterStaysBounded) {
  auto [w, r] = Endpoint::socketPair();
  pid_t const pid = CliTest::forkChild();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Each process drops the end it does not use. A socket's peer sees it close only when no
    // process holds it any more, so a spare copy here could hide the writer's exit from the
    // reader.
    w = nullptr;
    reader(r);
  }
  r = nullptr;
  Entities e;
  std::vector<Orb::Ptr<Orb::Entity::OrbNboAttrLogSa>> adapters;
  // The list names the base pointer type because the six members have different types and could
  // not be deduced as one.
  for (Orb::Ptr<Orb::Entity> x : std::initializer_list<Orb::Ptr<Orb::Entity>>{
           e.config, e.status, e.history, e.trap, e.aaa, e.helpers})
    adapters.push_back(w->mount(x));
  std::size_t peakWaiting = 0, deferred = 0;
  for (int i = 0; i < kRounds; ++i) {
    e.round(i);
    // Counts adapters with a flow-out pending after each round, not single changes, so the total
    // can reach 6 * 20000.
    for (auto const& sa : adapters)
      if (sa->flowOut()) ++deferred;
    // Sampled before step(), which may send some of the output and so hide the peak.
    peakWaiting = std::max(peakWaiting, w->out()->waiting());
    w->step();
  }
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Both conditions are needed: the output may be empty while a flow-out still holds changes not
  // yet written to it.
  while (std::chrono::steady_clock::now() < until &&
         (w->out()->waiting() > 0 || !w->demuxer()->flowOuts().empty())) {
    w->step();
    peakWaiting = std::max(peakWaiting, w->out()->waiting());
    usleep(200);
  }
  int status = 0;
  // waitpid returns 0 while the child runs, so this polls for about 60 seconds and keeps stepping
  // the connection meanwhile.
  for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    w->step();
    usleep(100000);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "reader did not finish";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The reader was slow enough that changes had to wait in flow-outs, and the output
  // never held more than its capacity and one frame.
  EXPECT_GT(deferred, 0u);
  EXPECT_LE(peakWaiting, w->out()->capacity() + Orb::NboAttrLog::kMaxFrameSize);
  e.config->isNondestructingIs(false);  // else never freed
  e.helpers->isNondestructingIs(false);
  std::printf("writer: peak output %zu bytes (capacity %zu), %zu deferrals over %d rounds\n",
              peakWaiting, w->out()->capacity(), deferred, kRounds);
}

// ---- 100,000 alias changes against a throttled reader ---------------------------------------

constexpr int kAliasChanges = 100000;
constexpr unsigned kAliasKeys = 2000;

// Change i of the writer: mostly updates, every fifth a removal, over kAliasKeys keys.
void aliasChange(Cli::Config& c, int i) {
  std::uint32_t const x = static_cast<std::uint32_t>(i) * 2654435761u;
  std::string const key = "a" + std::to_string(x % kAliasKeys);
  // Change 0 lands here with key "a0" before any alias has been set, so aliasDel is called for an
  // absent key.
  if (x % 5 == 0) {
    c.aliasDel(key);
    return;
  }
  Cli::Config::Alias a("cmd " + std::to_string(i));
  a.originalCmdIs(1, "show " + std::to_string(i % 97));
  c.aliasIs(key, a);
}

// Flattens each alias to one string, such as "cmd 1|show 1", so that two maps compare with ==.
// Only the original command at index 1 is included, the one aliasChange sets.
std::map<std::string, std::string> aliasesOf(Cli::Config const& c) {
  std::map<std::string, std::string> m;
  for (auto it = c.aliasIteratorConst(); it; ++it)
    m[it->fwkKey().str()] =
        it->fwkValue().cmdAlias().str() + "|" + it->fwkValue().originalCmd(1).str();
  return m;
}

[[noreturn]] void aliasReader(Orb::Ptr<Endpoint> r,
                              std::map<std::string, std::string> const& want) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    r->receive(2048);  // a fraction of what the writer produces per turn
    r->flush();
    usleep(50);
    auto c = Orb::ptr_dynamic_cast<Cli::Config>(r->copy("Cli::Config", "cli"));
    // The aliases alone could match before the stream has ended, so the flag, which the writer
    // sets after its last alias change, must have arrived too.
    if (c && aliasesOf(*c) == want && c->validateOutput()) _exit(0);
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(90) || !r->isOpen()) {
      std::fprintf(stderr, "reader: %zu aliases, %zu wanted\n", c ? aliasesOf(*c).size() : 0,
                   want.size());
      _exit(1);
    }
  }
}

TEST(StreamTwoProcessTest, HundredThousandAliasChangesAgainstAThrottledReader) {
  // What the writer's map holds at the end; validateOutput marks the last change.
  std::map<std::string, std::string> want;
  {
    // A Config that is never mounted serves as the reference. It runs before the fork so that the
    // child inherits the finished map in its own memory.
    auto model = Cli::configFactory("model");
    for (int i = 0; i < kAliasChanges; ++i) aliasChange(*model, i);
    want = aliasesOf(*model);
  }
  auto [w, r] = Endpoint::socketPair();
  pid_t const pid = CliTest::forkChild();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    w = nullptr;
    aliasReader(r, want);
  }
  r = nullptr;
  auto config = Cli::configFactory("cli");
  // The concrete adapter type is needed to reach the alias dirty set through its flow-out.
  auto sa = Orb::ptr_dynamic_cast<Cli::Config::OrbNboAttrLogSa>(w->mount(config));
  std::size_t peakDirty = 0, peakWaiting = 0;
  auto const t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kAliasChanges; ++i) {
    aliasChange(*config, i);
    // The flow-out is null when nothing is deferred, and such turns add nothing to the peak.
    if (auto* fo = sa->flowOut())
      peakDirty = std::max<std::size_t>(peakDirty, fo->aliasDirty().members());
    peakWaiting = std::max(peakWaiting, w->out()->waiting());
    // Stepping once per 16 changes lets changes to the same key pile up between turns, which is
    // what the dirty set has to merge.
    if (i % 16 == 0) w->step();
  }
  // Must stay after the loop, since the reader takes it as the sign that no more alias changes
  // follow.
  config->validateOutputIs(true);
  int status = 0;
  // Drains the remaining output and waits for the child in one loop; 90000 pauses of 1 ms last at
  // least as long as the reader's own 90-second limit.
  for (int i = 0; i < 90000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    w->step();
    peakWaiting = std::max(peakWaiting, w->out()->waiting());
    usleep(1000);
  }
  // Covers the changes and the draining up to the child's exit, so it measures the reader's pace
  // as well as the writer's.
  double const seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(WIFEXITED(status)) << "reader did not finish";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The writer keeps one dirty entry per key, never one per change.
  EXPECT_LE(peakDirty, kAliasKeys);
  EXPECT_LE(peakWaiting, w->out()->capacity() + Orb::NboAttrLog::kMaxFrameSize);
  std::printf(
      "writer: %d alias changes in %.2f s; peak dirty keys %zu (%zu bytes of members) "
      "against a map of %zu aliases (%zu bytes of members, their commands not counted); "
      "peak output %zu bytes\n",
      kAliasChanges, seconds, peakDirty, peakDirty * sizeof(Cli::DirtyKey), want.size(),
      want.size() * sizeof(Cli::Config::OrbAlias), peakWaiting);
}

}  // namespace
