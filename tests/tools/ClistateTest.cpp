// clistate as a user runs it: against a serving process on a Unix socket, its JSON read by
// a real parser, its transcripts replayed into a fresh process and transcribed again, and
// its refusals of malformed lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "../platform/StreamTestEntity.h"
#include "Orb/GenericIf.h"
#include "Orb/NboAttrLogDriver.h"
#include "Orb/NboAttrLogHealth.h"
#include "Orb/Type.h"
#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/entities/Status.h"
#include "cli/stream/ConfigHistoryStream.h"
#include "cli/stream/ConfigStream.h"
#include "cli/values/Alias.h"
#include "tests/support/RunProgram.h"

namespace {

namespace nbo = Orb::NboAttrLog;

// Runs the clistate program against forked processes that serve entities on Unix sockets, and
// checks what it prints, what it sends and how it exits. A Child holds the serving side and its
// driver loop; the test process waits for a socket or marker file to appear, runs the tool through
// a shell and compares the text. Files are the only way results come back from a child, as fork
// gives it its own copy of memory. The replay tests chain three sockets in one fresh process, used
// strictly in turn: input, raw bytes received, and the resulting copies.
std::string const kTool = CLISTATE_BINARY;

struct Result {
  std::string output;
  int status;
};

// Gives standard output only; commands whose error text matters add 2>&1 themselves.
Result run(std::string const& cmd) {
  CliTest::ProgramRun r = CliTest::runProgram(cmd);
  return {r.out, r.status};
}

// The process id keeps test runs going on side by side apart. Call it before forking: in a child
// getpid differs, and the two sides would disagree on the path. Keep the names short, as a socket
// path has to fit sun_path, 108 bytes on Linux.
std::string tmpPath(char const* what) {
  return "/tmp/clistate-test-" + std::to_string(getpid()) + "-" + what;
}

// Polls every 10 ms and counts just the sleeps, so the default gives up to 500 tries and a slow
// done() stretches the total. The last call after the loop catches a change during the final
// sleep, and makes ms = 0 a single check.
bool waitFor(std::function<bool()> const& done, int ms = 5000) {
  for (; ms > 0; ms -= 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// True for a socket as well as for a plain file, so it serves both to see a server come up and to
// see a marker file.
bool exists(std::string const& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A child process running body; killed and reaped when this ends.
class Child {
 public:
  // The body works on a copy of the parent's memory, even for variables captured by reference, so
  // nothing it changes is visible to the test.
  explicit Child(std::function<void()> const& body) {
    pid_ = fork();
    if (pid_ == 0) {
      // Restores the default action, so the destructor's SIGTERM ends the child whatever handling
      // it inherited.
      signal(SIGTERM, SIG_DFL);
      body();
      // Leaves without the parent's exit handlers and static destructors, which belong to the test
      // program.
      _exit(0);
    }
  }
  ~Child() {
    // A child that has already exited stays a zombie until the waitpid below, so its pid can't
    // have passed to another process by now.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The device the tests serve: every entity type that streams, with something in each
// collection.
struct Device {
  Orb::Ptr<Cli::Config> config = Cli::configFactory("cli");
  Orb::Ptr<Cli::ConfigHistory> history = Cli::configHistoryFactory("history");
  Orb::Ptr<Cli::AaaCliConfig> aaa = Cli::aaaCliConfigFactory("aaa");
  Orb::Ptr<Cli::Status> status = Cli::statusFactory("status");

  Device() {
    config->promptIs("router> ");
    config->terminalWidthOverrideIs(132);
    // An alias with numbered command lines beside one with none, so that listings must cope with
    // both.
    Cli::Config::Alias sv("sv");
    sv.originalCmdIs(1, "show version");
    sv.originalCmdIs(2, "show clock");
    config->aliasIs("sv", sv);
    config->aliasIs("old", Cli::Config::Alias("old"));
    // The inner quotes make the value need escaping when it is shown as a quoted literal.
    config->commentIs("interface eth0", "uplink to the 'core'");
    aaa->aaaProviderIs("radius");
    // A quarter is exact in binary, so the number prints back without rounding digits; the other
    // times in these tests are chosen alike.
    status->startupConfigLastWriteTimeIs(1700000000.25);
    // The entry carries event number 1, but its place in the table is 0, which is why the show
    // test expects the key '0'.
    history->historyEventTableEnq(
        Cli::HistoryEventTableEntry(1, 1000.5, Cli::HistoryEventCommandSource::commandLine,
                                    Cli::HistoryEventConfigMedium::commandSource,
                                    Cli::HistoryEventConfigMedium::running, "", "tftp"));
    // The count is an attribute of its own and has to be set beside the table.
    history->historyEventCountIs(1);
  }
  void publishOn(nbo::Driver& d) {
    d.publish(config);
    d.publish(history);
    d.publish(aaa);
    d.publish(status);
  }
};

// Does not return; the process ends by the SIGTERM from ~Child.
void serveForever(nbo::Driver& d) {
  for (;;) d.runOnce(20);
}

// Loads the command's output as d and runs the given statements on it. They sit inside single
// quotes for the shell, so they must not contain one and use double quotes throughout. The status
// is that of python3, last in the pipe; a tool that printed no JSON shows up as a failure to
// parse.
std::string jsonQuery(std::string const& cmd, std::string const& python) {
  Result r = run(cmd + " | python3 -c 'import json,sys; d=json.load(sys.stdin); " + python + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

nbo::ListenOptions withHealth() {
  nbo::ListenOptions o;
  o.publishHealth = true;
  return o;
}

TEST(ClistateTest, ShowJsonHoldsWhatTheProcessHolds) {
  std::string const path = tmpPath("show.sock");
  Device device;
  // Device is built before the fork, so the child serves its own copy of it.
  Child server([&] {
    nbo::Driver d;
    d.serve(path, withHealth());
    device.publishOn(d);
    serveForever(d);
  });
  ASSERT_TRUE(waitFor([&] { return exists(path); }));

  // Python reads the document and prints what a user looks up in it.
  std::string const out = jsonQuery(
      kTool + " show --json " + path,
      "e={(x[\"type\"],x[\"name\"]):x[\"attributes\"] for x in d[\"entities\"]}; "
      "print(sorted(e)); c=e[(\"Cli::Config\",\"cli\")]; "
      "print(c[\"prompt\"], c[\"terminalWidthOverride\"], c[\"validateOutput\"]); "
      "print(sorted(c[\"alias\"])); print(c[\"alias\"][\"sv\"][\"originalCmd\"]); "
      "print(c[\"comment\"]); h=e[(\"Cli::ConfigHistory\",\"history\")]; "
      "print(h[\"historyEventCount\"], list(h[\"historyEventTable\"])); "
      "print(e[(\"Cli::AaaCliConfig\",\"aaa\")][\"aaaProvider\"]); "
      "print(e[(\"Cli::Status\",\"status\")][\"startupConfigLastWriteTime\"]); "
      "print(d[\"health\"][\"connected\"], d[\"health\"][\"peerPid\"]); "
      "s=d[\"servedHealth\"]; print(s[\"connected\"], s[\"dirtyAttributes\"], "
      "s[\"dirtyKeys\"], s[\"snapshotInProgress\"], s[\"bookmark\"], "
      "float(s[\"lastResyncTime\"]) > 0, float(s[\"messagesWritten\"]) > 20, "
      "float(s[\"bytesSent\"]) > 0, s[\"freeBufferSpace\"], s[\"lastAbortOrDisconnect\"])");
  // Values appear in quotes because the JSON holds their printed form: the prompt is the text
  // 'router> ' with its quotes. The health member describes the tool's own connection, so its peer
  // must be the forked server; servedHealth is what that server publishes about itself.
  EXPECT_EQ(out,
            "[('Cli::AaaCliConfig', 'aaa'), ('Cli::Config', 'cli'), ('Cli::ConfigHistory', "
            "'history'), ('Cli::Status', 'status')]\n"
            "'router> ' 132 False\n"
            "['old', 'sv']\n"
            "{'1': \"'show version'\", '2': \"'show clock'\"}\n"
            "{'interface eth0': \"'uplink to the \\\\'core\\\\''\"}\n"
            "1 ['0']\n"
            "'radius'\n"
            "1700000000.25\n"
            "True " +
                std::to_string(server.pid()) +
                "\n"
                "True 0 0 False '' True True True " +
                std::to_string(nbo::Out::kDefaultCapacity) + " ''\n");

  // Text, and a selection by name and by type.
  Result r = run(kTool + " show " + path + " aaa Cli::Status");
  EXPECT_EQ(r.status, 0);
  // Cut where the connection's health begins, since those figures vary. The two entities were
  // picked in different ways, aaa by its name and Cli::Status by its type.
  EXPECT_EQ(r.output.substr(0, r.output.find("this connection")),
            "Cli::AaaCliConfig aaa\n  aaaProvider 'radius'\n"
            "Cli::Status status\n  startupConfigLastWriteTime 1700000000.25\n");
  EXPECT_NE(r.output.find("  connected True\n"), std::string::npos) << r.output;

  struct Case {
    std::string args;
    std::string error;
    int status;
  } const errors[] = {
      {"show " + path + " nothere", "clistate: no entity 'nothere' at " + path + "\n", 1},
      {"show /nonexistent.sock", "clistate: attribute log: cannot connect to /nonexistent.sock", 1},
      {"show", "usage: clistate", 2},
      {"frobnicate " + path, "usage: clistate", 2},
  };
  for (Case const& c : errors) {
    SCOPED_TRACE(c.args);
    // The order of the redirections matters: standard error is first joined to the pipe, then
    // standard output alone is thrown away.
    Result e = run(kTool + " " + c.args + " 2>&1 >/dev/null");
    EXPECT_EQ(e.status, c.status);
    // Compares just the beginning, as a message may go on with more text, such as the rest of the
    // usage.
    EXPECT_EQ(e.output.substr(0, c.error.size()), c.error);
  }
  EXPECT_EQ(run(kTool + " --help").output.rfind("usage: clistate", 0), 0u);
}

TEST(ClistateTest, WatchPrintsOneLinePerChange) {
  std::string const path = tmpPath("watch.sock");
  // A marker file that tells the server to make its changes. Shared memory is not available
  // between the two processes, and the changes must wait until the watcher has its first document.
  std::string const go = tmpPath("watch.go");
  Device device;
  Child server([&] {
    nbo::Driver d;
    d.serve(path, withHealth());
    device.publishOn(d);
    while (!exists(go)) d.runOnce(20);
    device.config->promptIs("r2> ");
    device.config->aliasDel("old");
    d.flushAll(2000);
    serveForever(d);
  });
  ASSERT_TRUE(waitFor([&] { return exists(path); }));
  std::string const out = tmpPath("watch.out");
  // Held by pointer so that the watcher can be stopped before its output is examined, while the
  // server goes on.
  auto watcher = std::make_unique<Child>([&] {
    // With exec the shell is replaced by clistate, so the pid that Child signals is the tool's own
    // and not that of a shell in front of it.
    std::string const cmd = "exec " + kTool + " watch --json " + path + " > " + out;
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
  });
  auto contents = [&] {
    std::ifstream f(out);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  };
  // Output in the file means the watcher is connected and has begun its document; changes made
  // earlier would just be part of that document.
  ASSERT_TRUE(waitFor([&] { return !contents().empty(); }));
  // The temporary stream is closed at the end of the statement, which puts the file in place for
  // the server to see.
  std::ofstream(go).put('x');
  // The deletion of the alias is the one change that prints this word.
  ASSERT_TRUE(waitFor([&] { return contents().find("removed") != std::string::npos; }));
  // Leaves time for the writer's health lines, which may follow the changes they count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  watcher.reset();  // control-c's SIGTERM sibling: clistate ends its loop and exits
  // The first line is the whole document; then one JSON document per change (two changes
  // that arrive in one turn come in label order, hence the sort). The writer's health
  // changes too: it sent two more messages.
  std::string const first =
      jsonQuery("head -n 1 " + out, "print(d[\"servedHealth\"][\"messagesWritten\"], end=\"\")");
  // Skips the first document. Lines about health are left out of the printed changes, and the last
  // messagesWritten less the first gives 2.0: one message for the prompt, one for the removed
  // alias.
  Result r = run("tail -n +2 " + out +
                 " | python3 -c 'import json,sys; raw=list(sys.stdin); "
                 "l=[json.loads(x) for x in sorted(raw)]; "
                 "[print(sorted(x.items())) for x in l if \"Health\" not in x[\"attribute\"]]; "
                 "w=[x[\"value\"] for x in map(json.loads, raw) if "
                 "x[\"attribute\"].startswith(\"Orb::NboAttrLogHealth "
                 "uid \") and x[\"attribute\"].endswith(\" messagesWritten\")]; "
                 "print(float(w[-1]) - float(" +
                 first + "))'");
  // Sorted as text, the alias line comes before the prompt line, whichever was written first.
  EXPECT_EQ(r.output,
            "[('attribute', \"Cli::Config cli alias['old']\"), ('removed', 'removed')]\n"
            "[('attribute', 'Cli::Config cli prompt'), ('value', \"'r2> '\")]\n"
            "2.0\n");
  if (HasFailure()) ADD_FAILURE() << contents();
  // Checks that the first line is a complete JSON document on its own; the status is that of
  // json.tool.
  EXPECT_EQ(run("head -n 1 " + out + " | python3 -m json.tool >/dev/null").status, 0);
  unlink(go.c_str());
  unlink(out.c_str());
}

// A reader that takes at most a few hundred bytes per turn.
class Throttle : public nbo::Transport {
 public:
  explicit Throttle(Orb::Ptr<nbo::Transport> inner) : inner_(std::move(inner)) {}
  Result writeSome(char const* p, std::size_t n) override { return inner_->writeSome(p, n); }
  Result readSome(char* p, std::size_t n) override {
    // Capping the read spreads a burst over many turns of the reader's loop. Writing is passed
    // through unchanged.
    return inner_->readSome(p, std::min<std::size_t>(n, 700));
  }
  int readFd() const override { return inner_->readFd(); }
  int writeFd() const override { return inner_->writeFd(); }
  void close() override { inner_->close(); }
  Orb::String8 name() const override { return inner_->name(); }

 private:
  Orb::Ptr<nbo::Transport> inner_;
};

// The health a serving process publishes, seen by a throttled reader in another process:
// after a burst of changes its dirty keys rise, then fall to 0 as the reader catches up;
// the writer records why the reader went.
TEST(ClistateTest, ServedHealthOfAThrottledReaderRisesAndFalls) {
  std::string const path = tmpPath("health.sock"), seen = tmpPath("health.seen");
  // Enough tags that the burst can't fit the 40000 bytes of output set below.
  constexpr int kTags = 3000;
  StreamTest::Widget::_fwkType();  // filed in both processes
  // Forked before the driver below exists, so the reader inherits none of its descriptors; it
  // waits for the socket path instead. The exit codes tell which wait failed.
  Child reader([&] {
    if (!waitFor([&] { return exists(path); })) _exit(5);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    int small = 4096;
    // A small receive buffer, set before connecting, keeps the kernel from swallowing the burst on
    // the reader's behalf, which would hide that it is slow.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The path appears when it is bound, a moment before it listens.
    if (!waitFor([&] { return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0; }))
      _exit(6);
    auto t = Orb::make<Throttle>(nbo::fdTransport(fd, fd, "throttled", true));
    nbo::Driver d;
    // Each change of the served health's dirty keys, as its notifiees hear it.
    struct Recorder : nbo::NboAttrLogHealth::NotifieeConst {
      void onHealth(Orb::AttributeId id) override {
        if (id == nbo::NboAttrLogHealth::kDirtyKeys) keys.push_back(notifier()->dirtyKeys());
      }
      std::vector<unsigned> keys;
    };
    auto rec = Orb::make<Recorder>();
    rec->isRegisteredNotifieeIs(true);
    // Set before the endpoint is added, so the copy of the health is caught when it arrives. Other
    // entities, such as the Widget, are passed over.
    d.copyHandlerIs([&](Orb::Ptr<Orb::Entity> const& c) {
      if (dynamic_cast<nbo::NboAttrLogHealth*>(c.ptr())) rec->notifierIs(c);
    });
    Orb::Ptr<nbo::Endpoint> e = d.add(Orb::make<nbo::Endpoint>(Orb::Ptr<nbo::Transport>(t.ptr())));
    // Gives 0 until the Widget's copy has arrived, as the cast of a null pointer is null.
    auto tags = [&] {
      auto* c =
          dynamic_cast<StreamTest::Widget*>(d.copy("StreamTest::Widget", Orb::Name("w")).ptr());
      return c ? static_cast<unsigned>(c->tags().size()) : 0u;
    };
    d.runUntil(
        [&] {
          // Slows each turn further, on top of the 700-byte reads.
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          // Zero dirty keys alone would not do, as that also holds before the burst; all 3000 tags
          // have to be there too.
          return tags() == kTags && !rec->keys.empty() && rec->keys.back() == 0;
        },
        20000);
    // Written under another name and then renamed, so the result file appears complete or not at
    // all.
    std::ofstream f(seen + ".tmp");
    unsigned peak = 0;
    for (unsigned k : rec->keys) peak = std::max(peak, k);
    // With no health heard at all the last value is given as 99, which makes the parent's check
    // for 0 fail.
    f << peak << ' ' << (rec->keys.empty() ? 99 : rec->keys.back()) << ' ' << tags() << '\n';
    f.close();
    rename((seen + ".tmp").c_str(), seen.c_str());
    _exit(0);  // the connection closes with the process
  });

  auto w = Orb::make<StreamTest::Widget>("w");
  nbo::Driver d;
  d.reporterIs([](std::string const&) {});
  nbo::ListenOptions o = withHealth();
  o.outCapacity = 40000;  // above one string piece, which a flow-out waits room for
  d.serve(path, o);
  d.publish(w);
  ASSERT_TRUE(d.runUntil([&] { return d.endpoints().size() == 1; }, 5000));
  Orb::Ptr<nbo::Endpoint> e = d.endpoints().front();
  // The snapshot has to be finished first, so that the dirty keys measured below come from the
  // burst.
  ASSERT_TRUE(d.runUntil([&] { return !e->health()->snapshotInProgress(); }, 10000))
      << e->health()->dirtyAttributes() << " " << e->health()->messagesWritten() << " "
      << e->health()->bytesSent() << " " << e->isOpen();
  // A burst in one go: far more than the output holds, so the tags wait as dirty keys.
  for (int i = 0; i < kTags; ++i) w->tagIs(Orb::String8("interface-" + std::to_string(i)), i);
  // Brings the health figures up to date before they are read on the next line.
  e->refreshHealth();
  EXPECT_GT(e->health()->dirtyKeys(), 0u);
  // Waits for the reader's exit to close the connection. The limit is longer than the reader's own
  // 20000, so a reader that gives up still gets to report.
  EXPECT_TRUE(d.runUntil([&] { return !e->isOpen(); }, 30000));
  std::ifstream f(seen);
  unsigned peak = 0, last = 0, tags = 0;
  // The reader writes its file before it exits, so once the connection is closed the three numbers
  // can be read.
  ASSERT_TRUE(f >> peak >> last >> tags);
  EXPECT_GT(peak, 0u);  // the reader saw the writer fall behind ...
  EXPECT_EQ(last, 0u);  // ... and catch up
  EXPECT_EQ(tags, static_cast<unsigned>(kTags));
  // Read by name, as a tool reads it.
  Orb::Ptr<Orb::GenericIf> g =
      Orb::OrbType::genericIf(Orb::Ptr<Orb::PtrInterface>(e->health()), true);
  Orb::GenericIf::AttributeOp const read(g->attributeId("lastAbortOrDisconnect"),
                                         Orb::GenericIf::AttributeOp::kRead);
  // strRep gives the printed form, so the quotes are part of the expected text.
  EXPECT_EQ(g->attributeOp(read, nullptr, nullptr)->strRep().str(), "'peer closed'");
  EXPECT_FALSE(e->health()->connected());
  unlink(seen.c_str());
}

// The bytes a transport reads, kept: what a fresh process received, to be transcribed
// again.
class Tap : public nbo::Transport {
 public:
  explicit Tap(Orb::Ptr<nbo::Transport> inner) : inner_(std::move(inner)) {}
  Result writeSome(char const* p, std::size_t n) override { return inner_->writeSome(p, n); }
  Result readSome(char* p, std::size_t n) override {
    Result r = inner_->readSome(p, n);
    // Appends the count the inner transport reports, not the size asked for, so short reads add no
    // stray bytes.
    received.append(p, r.bytes);
    return r;
  }
  int readFd() const override { return inner_->readFd(); }
  int writeFd() const override { return inner_->writeFd(); }
  void close() override { inner_->close(); }
  Orb::String8 name() const override { return inner_->name(); }
  std::string received;

 private:
  Orb::Ptr<nbo::Transport> inner_;
};

// Meant for a forked child: a failure ends the process with status 3 instead of returning.
int listenAt(std::string const& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  // bind refuses a path that already exists, so a socket file left from before has to go first.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) _exit(3);
  return fd;
}

// A fresh process: takes one peer on `in` (what replay sends is applied to copies, as from
// any writer), then hands the bytes it received, unchanged, to one peer on `raw` (for
// `clistate transcript`), then serves its copies on `out` (for `clistate show`).
void freshProcess(std::string const& in, std::string const& raw, std::string const& out) {
  int const l = listenAt(in);
  int const fd = accept(l, nullptr, nullptr);
  auto tap = Orb::make<Tap>(nbo::fdTransport(fd, fd, "replay", true));
  auto e = Orb::make<nbo::Endpoint>(Orb::Ptr<nbo::Transport>(tap.ptr()));
  nbo::Driver d;
  d.add(e);
  // Runs until replay closes its end, so the tap then holds all that was sent. The limit stops the
  // process from waiting on a peer that stays connected.
  d.runUntil([&] { return !e->isOpen(); }, 10000);
  int const r = listenAt(raw);
  int const c = accept(r, nullptr, nullptr);
  // Sent before any copy is published, straight from the tap and without a driver, so nothing of
  // this process's own is mixed in.
  if (write(c, tap->received.data(), tap->received.size()) !=
      static_cast<ssize_t>(tap->received.size()))
    _exit(4);
  ::close(c);
  // The writer's health is its connection's, not the device's: it is not served again.
  for (Orb::Ptr<Orb::Entity> const& copy : e->copies())
    if (!dynamic_cast<nbo::NboAttrLogHealth*>(copy.ptr())) d.publish(copy);
  // Opened after the copies are published, so the first reader finds them all.
  d.serve(out);
  serveForever(d);
}

// Takes just the entities, with keys sorted, so that two processes holding the same state give
// equal text whatever their connections' health says.
std::string entitiesJson(std::string const& path) {
  return jsonQuery(kTool + " show --json " + path,
                   "print(json.dumps(d[\"entities\"], sort_keys=True))");
}

void writeFile(std::string const& path, std::string const& text) { std::ofstream(path) << text; }

TEST(ClistateTest, TranscriptReplayTranscriptGivesTheSameText) {
  std::string const a = tmpPath("a.sock"), bIn = tmpPath("b-in.sock"), bRaw = tmpPath("b-raw.sock"),
                    bOut = tmpPath("b-out.sock"), file = tmpPath("t1.txt");
  Device device;
  Child writer([&] {
    nbo::Driver d;
    d.serve(a, withHealth());
    device.publishOn(d);
    // Once the transcript's snapshot is out, every other message kind, one at a time.
    d.runUntil([&] { return d.endpoints().size() == 1; }, 10000);
    Orb::Ptr<nbo::Endpoint> e = d.endpoints().front();
    d.runUntil([&] { return !e->health()->snapshotInProgress(); }, 10000);
    d.flushAll(2000);
    // Set after the snapshot, so that the later strings are split. The prompt has 28 characters
    // and goes in steps of 8, which gives the second piece ' of seve' at 8/28.
    e->out()->pieceLimitIs(8);
    Cli::Config& c = *device.config;
    Cli::ConfigHistory& h = *device.history;
    Cli::Config::Alias sh("sh");
    sh.originalCmdIs(3, "show 'history'");
    // Each step is one kind of change: plain values, a long string, keyed entries added and
    // removed, and the queue. The banner is 15 characters of text plus 40000, the 40015 expected
    // in its pieces.
    std::function<void()> const steps[] = {
        [&] { c.terminalLengthOverrideIs(24); },
        [&] { c.validateOutputIs(true); },
        [&] { c.promptIs("a prompt of several pieces> "); },
        [&] { c.aliasIs("sh", sh); },
        [&] { c.aliasDel("old"); },
        [&] { c.commentIs("banner", "a long\ncomment " + std::string(40000, 'c')); },
        [&] { c.commentDel("interface eth0"); },
        [&] {
          h.historyEventTableEnq(
              Cli::HistoryEventTableEntry(2, 2000.125, Cli::HistoryEventCommandSource::commandLine,
                                          Cli::HistoryEventConfigMedium::running,
                                          Cli::HistoryEventConfigMedium::startup, "", ""));
        },
        [&] { h.historyEventCountIs(2); },
        [&] { h.historyEventTableDel(Cli::HistoryEventTableIndex(std::int64_t{1})); },
        [&] { device.aaa->aaaProviderIs("tacacs+"); },
        [&] { device.status->startupConfigLastWriteTimeIs(-0.5); },
    };
    for (auto const& step : steps) {
      step();
      // Sends each change before the next is made, so they go out as separate messages in a known
      // order.
      d.flushAll(2000);
    }
    // Ends the transcript command, which reads until the connection closes.
    e->close("session done");
    // The process stays up because its entities are read once more at the end of the test.
    serveForever(d);
  });
  ASSERT_TRUE(waitFor([&] { return exists(a); }));
  Result t1 = run(kTool + " transcript " + a);
  ASSERT_EQ(t1.status, 0);
  // These are fragments of the printed lines, one or more for each kind of message, so that the
  // comparison of the two transcripts later rests on a rich sample.
  for (char const* kind : {"# orphan Cli::Config",
                           "# Cli::Config sync mode 2",
                           "# Cli::Config sync mode 1",
                           "# begin of Cli::Config alias",
                           "# end of Cli::Config alias",
                           "# Cli::Config terminalLengthOverride",
                           "piece(8/28,' of seve')",
                           "# Cli::Config alias removed",
                           "str('banner') piece(0/40015,'a long\\ncomment cccc",
                           "# Cli::Config comment removed",
                           "# Cli::ConfigHistory historyEventTable removed",
                           "str('show \\'history\\'')",
                           "f64(2000.125)",
                           "f64(-0.5)",
                           "# orphan Orb::NboAttrLogHealth",
                           "# Orb::NboAttrLogHealth sync mode 1",
                           "# Orb::NboAttrLogHealth dirtyKeys",
                           "# Orb::NboAttrLogHealth bookmark",
                           "# Orb::NboAttrLogHealth lastResyncTime",
                           "# Orb::NboAttrLogHealth connected"})
    EXPECT_NE(t1.output.find(kind), std::string::npos) << kind << "\n" << t1.output;
  // The served health's messages are read by its type's description like every other.
  EXPECT_EQ(t1.output.find("not decoded"), std::string::npos) << t1.output;
  // The comment came in more than one piece.
  EXPECT_NE(t1.output.find("str('banner') piece(", t1.output.find("str('banner') piece(0/") + 1),
            std::string::npos);
  writeFile(file, t1.output);

  // The file is complete before this process starts. The test then follows its stages by waiting
  // for one path after the other.
  Child fresh([&] { freshProcess(bIn, bRaw, bOut); });
  ASSERT_TRUE(waitFor([&] { return exists(bIn); }));
  Result replayed = run(kTool + " replay " + file + " " + bIn + " 2>&1");
  EXPECT_EQ(replayed.status, 0) << replayed.output;
  // Standard error is included here, so an empty text means that no line was refused.
  EXPECT_EQ(replayed.output, "");
  ASSERT_TRUE(waitFor([&] { return exists(bRaw); }));
  Result t2 = run(kTool + " transcript " + bRaw);
  EXPECT_EQ(t2.status, 0);
  // Equality of the whole text shows that replay rebuilt each message as it was, with its piece
  // boundaries and order.
  EXPECT_EQ(t2.output, t1.output);

  ASSERT_TRUE(waitFor([&] { return exists(bOut); }));
  std::string const held = entitiesJson(a);
  // This value is set by one of the last steps, so the comparison below is made on the final state
  // and not on the device as first published.
  EXPECT_NE(held.find("tacacs+"), std::string::npos);
  EXPECT_EQ(entitiesJson(bOut), held);
  unlink(file.c_str());
}

TEST(ClistateTest, ReplayRefusesMalformedLinesOneByOne) {
  std::string const bIn = tmpPath("m-in.sock"), bRaw = tmpPath("m-raw.sock"),
                    bOut = tmpPath("m-out.sock"), file = tmpPath("m.txt");
  // A Cli::Status announced and set; the bad lines around the good ones.
  std::string const orphan =
      "entity=1/0 attr=136 sizeFlag=1 fixedSize=0 reserved=0 kind=0 length=67 : section(1) "
      "type('Cli::Status') section(3) str('status') section(4) id(5/0)";
  // The length counts the whole message: 28 bytes besides the value, so an 8-byte f64 makes 36 and
  // the 4-byte u32 of the sync lines makes 32.
  std::string const set =
      "entity=5/0 attr=258 sizeFlag=1 fixedSize=0 reserved=0 kind=0 length=36 : f64(42.5)";
  std::string const resync =
      "entity=5/0 attr=135 sizeFlag=0 fixedSize=4 reserved=0 kind=0 length=32 : u32(2)";
  std::string const synced =
      "entity=5/0 attr=135 sizeFlag=0 fixedSize=4 reserved=0 kind=0 length=32 : u32(1)";
  struct Bad {
    // The line as written and a part of the complaint it must cause. Columns count from 0: in the
    // second case the number after "length=" starts at column 68, in the fourth the one after
    // "sizeFlag=" at 29.
    std::string line, error;
  } const bad[] = {
      {"garbage", "expected \"entity=\" at column 0"},
      {"entity=5/0 attr=258 sizeFlag=1 fixedSize=0 reserved=0 kind=0 length=37 : f64(1)",
       "length=37 but the message is 36 bytes at column 68"},
      {"entity=5/0 attr=258 sizeFlag=1 fixedSize=0 reserved=0 kind=0 length=32 : u32(1)",
       "the items do not fit the message's layout"},
      {"entity=5/0 attr=258 sizeFlag=300 fixedSize=0 reserved=0 kind=0 length=36 : f64(1)",
       "number out of range 0..255 at column 29"},
      {"entity=5/0 attr=258 sizeFlag=1 fixedSize=0 reserved=0 kind=0 length=36 : str('x", "column"},
      {"entity=5/0 attr=258 sizeFlag=1 fixedSize=0 reserved=0 kind=0 length=36 : nope(1)",
       "expected an item"},
  };
  std::string text = "# a hand-made case\n" + orphan + "\n" + resync + "\n";
  for (Bad const& b : bad) text += b.line + "\n";
  // The good lines carry a trailing remark and an empty line between them, both of which replay
  // has to accept.
  text += set + "  # the good lines after the bad ones\n\n" + synced + "\n";
  writeFile(file, text);

  Child fresh([&] { freshProcess(bIn, bRaw, bOut); });
  ASSERT_TRUE(waitFor([&] { return exists(bIn); }));
  Result r = run(kTool + " replay " + file + " " + bIn + " 2>&1");
  // Refusing some lines gives status 1 even though the good ones were sent.
  EXPECT_EQ(r.status, 1);
  std::istringstream errors(r.output);
  std::string line;
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE(bad[i].line);
    ASSERT_TRUE(std::getline(errors, line));
    std::string const where = "clistate: " + file + ":" + std::to_string(i + 4) + ": ";
    EXPECT_EQ(line.substr(0, where.size()), where) << line;
    EXPECT_NE(line.find(bad[i].error), std::string::npos) << line;
  }
  // One complaint for each bad line and no more, so nothing was said about the remark, the empty
  // line or the good lines.
  EXPECT_FALSE(std::getline(errors, line)) << line;

  // Nothing of the bad lines arrived: the fresh process received the good two, and its
  // copy holds the value set.
  ASSERT_TRUE(waitFor([&] { return exists(bRaw); }));
  Result t = run(kTool + " transcript " + bRaw);
  // The tool adds its own remark after each message; the one written in the file was not sent
  // along. The order is that of the file with the bad lines left out.
  EXPECT_EQ(t.output, orphan + " # orphan Cli::Status\n" + resync + " # Cli::Status sync mode 2\n" +
                          set + " # Cli::Status startupConfigLastWriteTime\n" + synced +
                          " # Cli::Status sync mode 1\n");
  ASSERT_TRUE(waitFor([&] { return exists(bOut); }));
  // Reads the value from the copy, which shows that the messages were applied as well as received.
  // The f64(1) in the bad lines would have left another number.
  EXPECT_EQ(jsonQuery(kTool + " show --json " + bOut,
                      "print(d[\"entities\"][0][\"attributes\"][\"startupConfigLastWriteTime\"])"),
            "42.5\n");
  unlink(file.c_str());
}

}  // namespace
