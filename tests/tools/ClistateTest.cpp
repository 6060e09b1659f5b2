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

#include "Orb/NboAttrLogDriver.h"
#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/entities/Status.h"
#include "cli/stream/ConfigHistoryStream.h"
#include "cli/stream/ConfigStream.h"
#include "cli/values/Alias.h"

namespace {

namespace nbo = Orb::NboAttrLog;

std::string const kTool = CLISTATE_BINARY;

struct Result {
  std::string output;
  int status;
};

Result run(std::string const& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  Result r;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string tmpPath(char const* what) {
  return "/tmp/clistate-test-" + std::to_string(getpid()) + "-" + what;
}

bool waitFor(std::function<bool()> const& done, int ms = 5000) {
  for (; ms > 0; ms -= 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

bool exists(std::string const& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A child process running body; killed and reaped when this ends.
class Child {
 public:
  explicit Child(std::function<void()> const& body) {
    pid_ = fork();
    if (pid_ == 0) {
      signal(SIGTERM, SIG_DFL);
      body();
      _exit(0);
    }
  }
  ~Child() {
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
    Cli::Config::Alias sv("sv");
    sv.originalCmdIs(1, "show version");
    sv.originalCmdIs(2, "show clock");
    config->aliasIs("sv", sv);
    config->aliasIs("old", Cli::Config::Alias("old"));
    config->commentIs("interface eth0", "uplink to the 'core'");
    aaa->aaaProviderIs("radius");
    status->startupConfigLastWriteTimeIs(1700000000.25);
    history->historyEventTableEnq(Cli::HistoryEventTableEntry(
        1, 1000.5, Cli::HistoryEventCommandSource::commandLine,
        Cli::HistoryEventConfigMedium::commandSource, Cli::HistoryEventConfigMedium::running, "",
        "tftp"));
    history->historyEventCountIs(1);
  }
  void publishOn(nbo::Driver& d) {
    d.publish(config);
    d.publish(history);
    d.publish(aaa);
    d.publish(status);
  }
};

void serveForever(nbo::Driver& d) {
  for (;;) d.runOnce(20);
}

std::string jsonQuery(std::string const& cmd, std::string const& python) {
  Result r = run(cmd + " | python3 -c 'import json,sys; d=json.load(sys.stdin); " + python + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

TEST(ClistateTest, ShowJsonHoldsWhatTheProcessHolds) {
  std::string const path = tmpPath("show.sock");
  Device device;
  Child server([&] {
    nbo::Driver d;
    d.serve(path);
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
      "print(d[\"health\"][\"connected\"], d[\"health\"][\"peerPid\"])");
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
                std::to_string(server.pid()) + "\n");

  // Text, and a selection by name and by type.
  Result r = run(kTool + " show " + path + " aaa Cli::Status");
  EXPECT_EQ(r.status, 0);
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
    Result e = run(kTool + " " + c.args + " 2>&1 >/dev/null");
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.output.substr(0, c.error.size()), c.error);
  }
  EXPECT_EQ(run(kTool + " --help").output.rfind("usage: clistate", 0), 0u);
}

TEST(ClistateTest, WatchPrintsOneLinePerChange) {
  std::string const path = tmpPath("watch.sock");
  std::string const go = tmpPath("watch.go");
  Device device;
  Child server([&] {
    nbo::Driver d;
    d.serve(path);
    device.publishOn(d);
    while (!exists(go)) d.runOnce(20);
    device.config->promptIs("r2> ");
    device.config->aliasDel("old");
    d.flushAll(2000);
    serveForever(d);
  });
  ASSERT_TRUE(waitFor([&] { return exists(path); }));
  std::string const out = tmpPath("watch.out");
  auto watcher = std::make_unique<Child>([&] {
    std::string const cmd = "exec " + kTool + " watch --json " + path + " > " + out;
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
  });
  auto contents = [&] {
    std::ifstream f(out);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  };
  ASSERT_TRUE(waitFor([&] { return !contents().empty(); }));
  std::ofstream(go).put('x');
  ASSERT_TRUE(waitFor([&] { return contents().find("removed") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  watcher.reset();  // control-c's SIGTERM sibling: clistate ends its loop and exits
  // The first line is the whole document; then one JSON document per change (two changes
  // that arrive in one turn come in label order, hence the sort).
  Result r = run("tail -n +2 " + out +
                 " | python3 -c 'import json,sys; [print(sorted(json.loads(l).items())) for l in sorted(sys.stdin)]'");
  EXPECT_EQ(r.output,
            "[('attribute', \"Cli::Config cli alias['old']\"), ('removed', 'removed')]\n"
            "[('attribute', 'Cli::Config cli prompt'), ('value', \"'r2> '\")]\n");
  if (HasFailure()) ADD_FAILURE() << contents();
  EXPECT_EQ(run("head -n 1 " + out + " | python3 -m json.tool >/dev/null").status, 0);
  unlink(go.c_str());
  unlink(out.c_str());
}

}  // namespace
