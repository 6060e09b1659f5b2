// Faults between two real processes sharing one entity of every Cli type: a reader or a
// writer killed in the middle of a snapshot and started again, a connection cut while a
// long comment is half received, and two readers of one writer, one of them slow. Each
// case ends with the two sides' state texts (demo/DemoState.h) equal: nothing the writer
// holds is lost, nothing it removed survives on the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Orb/NboAttrLogDriver.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/stream/AaaCliConfigStream.h"
#include "cli/stream/CHelpersStream.h"
#include "cli/stream/ConfigHistoryStream.h"
#include "cli/stream/ConfigHistoryTrapStatusStream.h"
#include "cli/stream/ConfigStream.h"
#include "cli/stream/StatusStream.h"
#include "cli/values/Alias.h"
#include "demo/DemoState.h"
#include "tests/support/ForkChild.h"

namespace {

using Orb::NboAttrLog::Driver;

std::string hugeComment(char fill) { return std::string(1 << 20, fill); }

// The demo's entities after its script, made large enough that a snapshot takes many
// turns: variant 2 is what a restarted writer holds instead (aliases removed and added,
// a comment removed, others changed, one history event fewer).
demo::Entities build(int variant) {
  demo::Entities e = demo::Entities::created();
  for (demo::Step const& s : demo::script()) s.run(e);
  for (int i = 0; i < 3000; ++i) {
    if (variant == 2 && i % 3 == 0) continue;
    Cli::Config::Alias a("show alias " + std::to_string(i));
    a.originalCmdIs(1, "show " + std::to_string(i));
    a.originalCmdIs(2, "| include " + std::to_string(variant));
    e.config->aliasIs("a" + std::to_string(i), a);
  }
  e.config->commentIs("huge", hugeComment(variant == 1 ? 'h' : 'H'));
  if (variant == 2) {
    e.config->aliasIs("only-in-2", Cli::Config::Alias("show clock"));
    e.config->commentDel("interface eth0");
    e.config->promptIs("second> ");
    e.history->historyEventTableDeq();
    e.status->startupConfigLastWriteTimeIs(42.5);
    e.aaa->aaaProviderIs("radius");
  }
  return e;
}

std::string socketPath(char const* tag) {
  return "/tmp/cli-resync-test-" + std::to_string(getpid()) + "-" + tag + ".sock";
}

Orb::SyncMode syncModeOf(Orb::Entity* e, Orb::NboAttrLog::Endpoint const* at) {
  if (!e || !at) return Orb::syncModeNone;
  auto sa = e->orbNboAttrLogSa(Orb::Ptr<Orb::NboAttrLog::Out const>(at->out().ptr()));
  return sa ? sa->syncMode() : Orb::syncModeNone;
}

// Every copy is there and its latest snapshot has ended.
bool synchronised(Driver const& d, Orb::NboAttrLog::Endpoint const* at) {
  demo::Entities const c = demo::Entities::copiesOf(d);
  if (!c.complete() || !at) return false;
  for (auto const& x : c.all())
    if (syncModeOf(x.ptr(), at) != Orb::syncModeSynchronised) return false;
  return true;
}

// The Config copy's snapshot has begun and not ended.
bool midSnapshot(Driver const& d, Orb::NboAttrLog::Endpoint const* at) {
  Orb::Ptr<Orb::Entity> c = d.copy("Cli::Config", "cli");
  return c && syncModeOf(c.ptr(), at) == Orb::syncModeResynchronising;
}

void writeAll(int fd, std::string const& s) {
  for (std::size_t at = 0; at < s.size();) {
    ssize_t const k = write(fd, s.data() + at, s.size() - at);
    if (k <= 0) _exit(9);
    at += static_cast<std::size_t>(k);
  }
}

// Reads what each of fds holds until every writer of it has closed it, serving d
// meanwhile. All at once: a child blocked writing to one pipe may hold another open.
std::vector<std::string> readToEnd(Driver& d, std::vector<int> const& fds, int timeoutMs) {
  std::vector<std::string> got(fds.size());
  std::vector<bool> done(fds.size());
  for (int fd : fds) fcntl(fd, F_SETFL, O_NONBLOCK);
  d.runUntil(
      [&] {
        bool all = true;
        for (std::size_t i = 0; i < fds.size(); ++i) {
          char buf[65536];
          ssize_t k = -1;
          while (!done[i] && (k = read(fds[i], buf, sizeof buf)) > 0)
            got[i].append(buf, static_cast<std::size_t>(k));
          if (!done[i] && k == 0) done[i] = true;
          all = all && done[i];
        }
        return all;
      },
      timeoutMs);
  return got;
}
std::string readToEnd(Driver& d, int fd, int timeoutMs) {
  return readToEnd(d, std::vector<int>{fd}, timeoutMs)[0];
}

void killAndWait(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A writer process serving build(variant) on path. A small output and a pause after each
// turn make its snapshot last long enough to be cut. Writes one byte to ready when it
// serves.
pid_t spawnWriter(std::string const& path, int variant, bool slow, int ready) {
  pid_t const pid = CliTest::forkChild();
  if (pid != 0) return pid;
  Driver d;
  d.reporterIs([](std::string const&) {});
  Orb::NboAttrLog::ListenOptions o;
  if (slow) o.outCapacity = 40000;
  d.serve(path, o);
  demo::Entities e = build(variant);
  for (auto const& x : e.all()) d.publish(x);
  writeAll(ready, "r");
  for (;;) {
    d.runOnce(slow ? 0 : 50);
    if (slow) usleep(1000);
  }
}

// A reader process following path: once synchronised (and, with ctl, once told so on
// ctl), it writes its state text to result and exits. slow: it reads 2 KB at a time.
pid_t spawnReader(std::string const& path, int result, bool slow, int ctl = -1) {
  pid_t const pid = CliTest::forkChild();
  if (pid != 0) return pid;
  Driver d;
  d.reporterIs([](std::string const&) {});
  d.follow(path);
  bool told = ctl < 0;
  for (int turns = 0; turns < 600000; ++turns) {
    Orb::Ptr<Orb::NboAttrLog::Endpoint> e = d.followed(path);
    if (slow && e) {
      e->receive(2048);
      e->flush();
      usleep(200);
    } else {
      d.runOnce(10);
    }
    if (!told) {
      pollfd p{ctl, POLLIN, 0};
      told = poll(&p, 1, 0) == 1;
      if (!told) continue;
      // Everything the writer sent before telling is in the socket: read all of it.
      while (e && e->receive() > 0) {
      }
    }
    if (synchronised(d, e.ptr())) {
      writeAll(result, demo::stateText(demo::Entities::copiesOf(d)));
      _exit(d.copies().size() == 6 ? 0 : 3);
    }
  }
  _exit(2);
}

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    if (pipe(p) == 0) r = p[0], w = p[1];
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
};

// The reader dies in the middle of its snapshot; the writer keeps serving, changes while
// nobody reads, and a restarted reader ends with exactly the writer's state.
TEST(ResyncTwoProcessTest, ReaderKilledMidSnapshotAndRestarted) {
  std::string const path = socketPath("rkill");
  Driver d;
  std::vector<std::string> reports;
  d.reporterIs([&](std::string const& s) { reports.push_back(s); });
  Orb::NboAttrLog::ListenOptions o;
  o.outCapacity = 40000;
  d.serve(path, o);
  demo::Entities e = build(1);
  for (auto const& x : e.all()) d.publish(x);

  Pipe mid;
  pid_t const first = CliTest::forkChild();
  if (first == 0) {
    Driver r;
    r.reporterIs([](std::string const&) {});
    r.follow(path);
    // Read in small steps: one turn of the loop may read the whole snapshot when the
    // writer keeps the socket full, and the snapshot would never be seen under way.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Orb::Ptr<Orb::NboAttrLog::Endpoint> at;
    while (!(at = r.followed(path)) && std::chrono::steady_clock::now() < until) r.runOnce(5);
    while (at && !midSnapshot(r, at.ptr()) && std::chrono::steady_clock::now() < until)
      if (at->receive(4096) == 0) usleep(200);
    writeAll(mid.w, midSnapshot(r, r.followed(path).ptr()) ? "m" : "x");
    pause();
    _exit(0);
  }
  fcntl(mid.r, F_SETFL, O_NONBLOCK);
  char said = 0;
  d.runUntil([&] { return read(mid.r, &said, 1) == 1; }, 10000);
  EXPECT_EQ(said, 'm');
  killAndWait(first);
  ASSERT_TRUE(d.runUntil([&] { return d.endpoints().empty(); }, 5000));

  // Changes while no reader is there: removals, additions, a new long comment.
  for (int i = 0; i < 3000; i += 2) e.config->aliasDel("a" + std::to_string(i));
  e.config->aliasIs("late", Cli::Config::Alias("show users"));
  e.config->commentIs("huge", hugeComment('L'));
  e.history->historyEventTableDeq();

  Pipe result;
  pid_t const second = spawnReader(path, result.w, false);
  close(result.w), result.w = -1;
  std::string const theirs = readToEnd(d, result.r, 30000);
  int status = -1;
  waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(theirs, demo::stateText(e));
}

// The writer dies in the middle of the snapshot; a writer restarted on the path holds
// other state. The reader keeps its copies, re-uses them, and ends equal to the new one.
TEST(ResyncTwoProcessTest, WriterKilledMidSnapshotAndRestarted) {
  std::string const path = socketPath("wkill");
  Pipe ready;
  pid_t writer = spawnWriter(path, 1, true, ready.w);
  char c;
  ASSERT_EQ(read(ready.r, &c, 1), 1);
  Driver d;
  d.reporterIs([](std::string const&) {});
  d.follow(path);
  ASSERT_TRUE(d.runUntil([&] { return midSnapshot(d, d.followed(path).ptr()); }, 10000));
  Orb::Ptr<Orb::Entity> const config = d.copy("Cli::Config", "cli");
  killAndWait(writer);
  ASSERT_TRUE(d.runUntil([&] { return !d.followed(path); }, 5000));
  std::string const first = demo::stateText(build(1));
  EXPECT_NE(demo::stateText(demo::Entities::copiesOf(d)), first);  // cut before its end

  writer = spawnWriter(path, 2, false, ready.w);
  ASSERT_EQ(read(ready.r, &c, 1), 1);
  std::string const second = demo::stateText(build(2));
  bool const equal = d.runUntil(
      [&] {
        return synchronised(d, d.followed(path).ptr()) &&
               demo::stateText(demo::Entities::copiesOf(d)) == second;
      },
      30000);
  killAndWait(writer);
  EXPECT_TRUE(equal);
  EXPECT_EQ(demo::stateText(demo::Entities::copiesOf(d)), second);
  EXPECT_EQ(d.copies().size(), 6u);
  EXPECT_EQ(d.copy("Cli::Config", "cli"), config);  // the same copy, updated
  EXPECT_EQ(d.connections(path), 2u);
  unlink(path.c_str());  // the killed writer's socket file
}

// Every comment the reader's observer sees is whole.
struct CommentWatch : Cli::Config::Notifiee {
  int partial = 0;
  void onComment(Orb::String8 key) override {
    if (key == "huge" && notifier()->comment(key).size() != (1u << 20)) ++partial;
  }
};

// The reader cuts its connection while the long comment is half received, in the middle
// of a message: the half is dropped, the path is followed again, and the next snapshot
// brings the comment whole.
TEST(ResyncTwoProcessTest, ConnectionClosedMidMessageAndMidChunkedComment) {
  std::string const path = socketPath("cut");
  Pipe ready;
  pid_t const writer = spawnWriter(path, 1, false, ready.w);
  char c;
  ASSERT_EQ(read(ready.r, &c, 1), 1);
  Driver d;
  std::vector<std::string> reports;
  d.reporterIs([&](std::string const& s) { reports.push_back(s); });
  d.follow(path, Orb::NboAttrLog::ReconnectPolicy{5, 100});
  Orb::Ptr<Orb::NboAttrLog::Endpoint> e = d.followed(path);
  ASSERT_TRUE(e);
  Orb::Ptr<CommentWatch> watch;
  bool halfway = false;
  for (int i = 0; i < 200000 && !halfway && e->isOpen(); ++i) {
    e->receive(1000);  // 1000 bytes: reads end inside messages
    e->flush();
    Orb::Ptr<Orb::Entity> copy = d.copy("Cli::Config", "cli");
    if (copy && !watch) {
      watch = Orb::make<CommentWatch>();
      watch->isRegisteredNotifieeIs(true);
      watch->notifierIs(Orb::ptr_dynamic_cast<Cli::Config>(copy));
    }
    auto sa = copy ? copy->orbNboAttrLogSa(Orb::Ptr<Orb::NboAttrLog::Out const>(e->out().ptr()))
                   : nullptr;
    Orb::NboAttrLog::FlowIn* in = sa ? e->demuxer()->flowIn(sa->entityId()) : nullptr;
    halfway = in && in->iter() && in->aid() == 265;
    if (!halfway) usleep(50);
  }
  ASSERT_TRUE(halfway);
  auto const copy = Orb::ptr_dynamic_cast<Cli::Config>(d.copy("Cli::Config", "cli"));
  EXPECT_NE(copy->comment("huge").size(), 1u << 20);
  e->close("cut by the test");
  e = nullptr;
  std::string const expected = demo::stateText(build(1));
  bool const equal = d.runUntil(
      [&] {
        return synchronised(d, d.followed(path).ptr()) &&
               demo::stateText(demo::Entities::copiesOf(d)) == expected;
      },
      30000);
  killAndWait(writer);
  EXPECT_TRUE(equal);
  EXPECT_EQ(copy->comment("huge"), hugeComment('h'));
  EXPECT_EQ(watch->partial, 0);
  EXPECT_EQ(d.copies().size(), 6u);
  EXPECT_EQ(d.connections(path), 2u);
  watch->notifierIs(nullptr);
  unlink(path.c_str());
}

// Two readers of one writer, one of them slow, while the writer keeps changing: aliases
// removed and added, the long comment rewritten, settings and history. Both end with the
// writer's state.
TEST(ResyncTwoProcessTest, TwoReadersOneSlowBothEndEqual) {
  std::string const path = socketPath("two");
  Driver d;
  d.reporterIs([](std::string const&) {});
  d.serve(path);
  demo::Entities e = build(1);
  for (auto const& x : e.all()) d.publish(x);
  Pipe fastResult, slowResult, fastCtl, slowCtl;
  pid_t const fast = spawnReader(path, fastResult.w, false, fastCtl.r);
  pid_t const slow = spawnReader(path, slowResult.w, true, slowCtl.r);
  close(fastResult.w), fastResult.w = -1;
  close(slowResult.w), slowResult.w = -1;
  ASSERT_TRUE(d.runUntil([&] { return d.endpoints().size() == 2; }, 10000));
  for (int round = 0; round < 300; ++round) {
    std::string const k = "a" + std::to_string(round * 7 % 3000);
    if (round % 2)
      e.config->aliasDel(k);
    else
      e.config->aliasIs(k + "-r", Cli::Config::Alias("round " + std::to_string(round)));
    e.config->terminalLengthOverrideIs(round);
    if (round % 50 == 0)
      e.config->commentIs("huge", hugeComment(static_cast<char>('a' + round / 50)));
    if (round % 30 == 0) e.history->historyEventTableDeq();
    e.status->startupConfigLastWriteTimeIs(round + 0.5);
    d.runOnce(0);
  }
  ASSERT_TRUE(d.flushAll(60000));
  writeAll(fastCtl.w, "e");
  writeAll(slowCtl.w, "e");
  std::string const want = demo::stateText(e);
  std::vector<std::string> const got = readToEnd(d, {fastResult.r, slowResult.r}, 60000);
  int fs = -1, ss = -1;
  waitpid(fast, &fs, 0);
  waitpid(slow, &ss, 0);
  EXPECT_TRUE(WIFEXITED(fs) && WEXITSTATUS(fs) == 0) << fs;
  EXPECT_TRUE(WIFEXITED(ss) && WEXITSTATUS(ss) == 0) << ss;
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1], want);
}

}  // namespace
