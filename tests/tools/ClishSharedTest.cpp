// clish in shared mode between real processes: a `clish --serve PATH` in the background
// fed commands on a pipe, and `clish --connect PATH` shells, run with -c or fed on a pipe
// too, each reading what the others changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <vector>

#include "tests/support/RunProgram.h"

namespace {

using Clock = std::chrono::steady_clock;

// A clish with its standard input, output and error on pipes.
class Clish {
 public:
  explicit Clish(std::vector<std::string> const& args) {
    int in[2], out[2], err[2];
    // Close-on-exec: another shell holding this one's input open would keep it from its end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
      std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      std::vector<char*> argv{const_cast<char*>(CLISH_BINARY)};
      for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(CLISH_BINARY, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~Clish() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      finish();
    }
    close(out_);
    close(err_);
  }
  Clish(Clish const&) = delete;
  Clish& operator=(Clish const&) = delete;

  void send(std::string const& line) {
    std::string const l = line + "\n";
    ASSERT_EQ(write(in_, l.data(), l.size()), ssize_t(l.size()));
  }
  // Waits until standard output (or error) holds text after position from.
  bool waitOut(std::string const& text, std::size_t from = 0, int ms = 5000) {
    return waitFor(out, text, from, ms);
  }
  bool waitErr(std::string const& text, int ms = 5000) { return waitFor(err, text, 0, ms); }
  // Sends cmd until its output shows text: what another process changed has arrived.
  bool ask(std::string const& cmd, std::string const& text) {
    for (int i = 0; i < 50; ++i) {
      std::size_t const mark = out.size();
      send(cmd);
      if (waitOut(text, mark, 100)) return true;
    }
    ADD_FAILURE() << cmd << " never showed \"" << text << "\"; output:\n" << out << err;
    return false;
  }
  // Closes standard input and returns the exit status, reading what the shell still
  // writes meanwhile.
  int finish() {
    if (in_ >= 0) close(in_), in_ = -1;
    if (pid_ > 0) {
      int st = 0;
      while (waitpid(pid_, &st, WNOHANG) == 0) {
        drain();
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        poll(p, 2, 20);
      }
      pid_ = -1;
      drain();
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return status_;
  }
  void killHard() {
    kill(pid_, SIGKILL);
    finish();
  }

  std::string out, err;

 private:
  void drain() {
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    while ((n = read(err_, buf, sizeof buf)) > 0) err.append(buf, std::size_t(n));
  }
  bool waitFor(std::string& where, std::string const& text, std::size_t from, int ms) {
    auto const end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      drain();
      if (where.find(text, std::min(from, where.size())) != std::string::npos) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0 || pid_ < 0) return false;
      pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      poll(p, 2, int(std::min<long long>(left.count(), 50)));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = -1;
};

struct Result {
  std::string out, err;
  int status;
};

// One clish run to its end with the given arguments.
Result clish(std::vector<std::string> const& args) {
  Clish c(args);
  Result r;
  r.status = c.finish();
  r.out = c.out;
  r.err = c.err;
  return r;
}

using CliTest::shellQuoted;

// stdout of a bash line, $CLISH naming the binary; status in *status.
std::string bash(std::string const& line, int* status) {
  std::string const cmd =
      "bash -c " + shellQuoted("CLISH=" + shellQuoted(CLISH_BINARY) + "; " + line);
  CliTest::ProgramRun r = CliTest::runProgram(cmd);
  *status = r.status;
  return r.out;
}

class ClishShared : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // a shell that died must fail the test, not end it
    char tmpl[] = "/tmp/clish-shared-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/cli.sock";
  }
  void TearDown() override { std::system(("rm -rf " + shellQuoted(dir_)).c_str()); }

  // A serving shell, ready once it has answered a first command.
  std::unique_ptr<Clish> server() {
    auto s = std::make_unique<Clish>(std::vector<std::string>{"--serve", path_});
    s->send("show status");
    EXPECT_TRUE(s->waitOut("state            served (on " + path_)) << s->err;
    return s;
  }
  Result connectC(std::string const& commands) {
    return clish({"--connect", path_, "-c", commands});
  }

  std::string dir_, path_;
};

// What a mounted shell changes reaches the writer, which passes it on to the next shell;
// each change is recorded once, by the shell that made it.
TEST_F(ClishShared, ChangesGoToTheWriterAndOnToEveryShell) {
  auto s = server();
  Result r = connectC(
      "alias st 'show status'; comment k hello world; prompt 'R9> '; terminal length 7; "
      "validate-output");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  r = connectC("st");
  EXPECT_EQ(r.out,
            "prompt           R9>  (shown as \"R9> \")\n"
            "terminal length  7 (set)\n"
            "terminal width   0 (no terminal)\n"
            "validate-output  on\n"
            "aliases          1\n"
            "comments         1\n"
            "history events   5\n"
            "state            mounted (from " +
                path_ + ")\n");
  EXPECT_EQ(r.status, 0) << r.err;

  // The writer holds the same, and a change of its own goes out to the readers too.
  std::size_t mark = s->out.size();
  s->send("show aliases; show comments; no validate-output");
  EXPECT_TRUE(s->waitOut("Alias  Command\nst     show status\nKey  Text\nk    hello world\n", mark))
      << s->out << s->err;
  int st = 0;
  std::string const json =
      bash("set -o pipefail; \"$CLISH\" --connect " + shellQuoted(path_) +
               " -c 'show status | json; show history | json' | jq -c 'if has(\"events\") then "
               "[.historyEventCount, (.events | length), ([.events[].index] | unique | length)] "
               "else [.validateOutput, .historyEventCount, .state] end'",
           &st);
  EXPECT_EQ(st, 0);
  // Six events, one per change: none doubled by the writer applying the others' changes.
  EXPECT_EQ(json, "[false,6,\"mounted\"]\n[6,6,6]\n");

  // An alias removed in one shell is gone for the next.
  r = connectC("no alias st");
  EXPECT_EQ(r.status, 0) << r.err;
  r = connectC("st");
  EXPECT_EQ(r.err, "clish: unknown command: st (did you mean no?)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(s->finish(), 0) << s->err;
  EXPECT_EQ(s->err, "");
}

// Two mounted shells that keep running see each other's changes while they wait for
// their next line, in both directions, through the writer.
TEST_F(ClishShared, TwoMountedShellsSeeEachOthersChanges) {
  auto s = server();
  Clish a({"--connect", path_}), b({"--connect", path_});
  a.send("alias x comment from-x");
  ASSERT_TRUE(b.ask("show aliases", "x      comment from-x\n"));
  b.send("x hello there");  // the alias made in the other shell, with arguments
  ASSERT_TRUE(a.ask("show comments", "from-x  hello there\n"));
  // A prompt longer than a message's piece crosses in pieces and arrives whole.
  std::string const big(70000, 'p');
  b.send("prompt " + big);
  ASSERT_TRUE(a.ask("show status | json", "\"prompt\":\"" + big + "\""));
  std::size_t mark = s->out.size();
  s->send("show status");
  EXPECT_TRUE(
      s->waitOut("aliases          1\ncomments         1\nhistory events   3\n"
                 "state            served (on " +
                     path_ + ", 2 shells connected)\n",
                 mark))
      << s->out;
  EXPECT_EQ(a.finish(), 0) << a.err;
  EXPECT_EQ(b.finish(), 0) << b.err;
  EXPECT_EQ(a.err + b.err, "");
}

// The writer gone, a mounted shell says so once, keeps its copies for listings, refuses
// changes that the next snapshot would undo, and picks up a writer started anew.
TEST_F(ClishShared, ConnectionLostAndRegained) {
  auto s = server();
  s->send("alias first show status");
  Clish a({"--connect", path_});
  ASSERT_TRUE(a.ask("show aliases", "first  show status\n"));
  s->killHard();  // no goodbye; the socket file stays behind
  EXPECT_TRUE(a.waitErr("clish: connection to " + path_ + " lost (peer closed); reconnecting\n"))
      << a.err;
  std::size_t mark = a.out.size();
  a.send("show aliases; show status");
  EXPECT_TRUE(a.waitOut("first  show status\n", mark));
  EXPECT_TRUE(a.waitOut("state            mounted (from " + path_ + ", reconnecting)\n", mark));

  // A new writer on the stale socket's path: the same copies take its state.
  auto s2 = server();
  s2->send("alias second show comments");
  EXPECT_TRUE(a.waitErr("clish: reconnected to " + path_ + "\n")) << a.err;
  ASSERT_TRUE(a.ask("show aliases", "second  show comments\n"));
  EXPECT_EQ(a.out.find("first ", a.out.rfind("Alias")), std::string::npos) << a.out;
  a.send("alias third show history");
  ASSERT_TRUE(s2->ask("show aliases", "third   show history\n"));

  EXPECT_EQ(s2->finish(), 0);
  EXPECT_TRUE(a.waitErr("lost (peer closed); reconnecting\nclish: reconnected to " + path_ +
                        "\nclish: connection to " + path_ + " lost (peer closed); reconnecting\n"))
      << a.err;
  a.send("alias fourth show status");
  EXPECT_EQ(a.finish(), 1);
  EXPECT_NE(a.err.find("clish: not connected to " + path_ + " (reconnecting); nothing changed\n"),
            std::string::npos)
      << a.err;
}

// What `clistate show --json` reads from a serving shell: the Cli entities, and the health
// the shell publishes of that very connection, caught up (nothing dirty, no snapshot under
// way) although the snapshot was larger than the writer's output buffer.
TEST_F(ClishShared, ClistateShowsTheServedHealthCaughtUp) {
  auto s = server();
  std::string const text(300, 't');
  std::string commands;
  for (int i = 0; i < 1000; ++i) commands += "comment k" + std::to_string(i) + " " + text + "\n";
  s->send(commands + "alias sv show version");
  ASSERT_TRUE(s->ask("show aliases", "show version\n"));

  // The shell prints its pid and becomes clistate, so the health's peer can be checked.
  int status = 0;
  std::string const out = bash(
      "sh -c 'echo $$; exec " + std::string(CLISTATE_BINARY) + " show --json " +
          shellQuoted(path_) +
          "' | python3 -c 'import json,sys; pid=sys.stdin.readline().strip(); "
          "d=json.load(sys.stdin); e={x[\"type\"]:x[\"attributes\"] for x in d[\"entities\"]}; "
          "print(sorted(e)); c=e[\"Cli::Config\"]; print(len(c[\"comment\"]), list(c[\"alias\"])); "
          "h=d[\"servedHealth\"]; print(h[\"peerPid\"] == pid, h[\"connected\"], "
          "h[\"snapshotInProgress\"], h[\"dirtyAttributes\"], h[\"dirtyKeys\"], h[\"bookmark\"], "
          "float(h[\"bytesSent\"]) > 1000 * 300, float(h[\"lastResyncTime\"]) > 0)'",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "['Cli::Config', 'Cli::ConfigHistory', 'Cli::Status']\n"
            "1000 ['sv']\n"
            "True True False 0 0 '' True True\n");
}

TEST_F(ClishShared, ErrorsAreOneLine) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  };
  std::string const file = dir_ + "/plain";
  std::ofstream(file) << "not a socket\n";
  // A socket file nobody listens on.
  std::string const stale = dir_ + "/stale.sock";
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, stale.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
  }
  auto s = server();
  std::vector<Case> const cases = {
      {"nobody there",
       {"--connect", dir_ + "/none.sock", "-c", "show status"},
       "clish: cannot connect to " + dir_ + "/none.sock: No such file or directory\n"},
      {"stale socket",
       {"--connect", stale, "-c", "show status"},
       "clish: cannot connect to " + stale + ": Connection refused\n"},
      {"not a socket",
       {"--connect", file},
       "clish: cannot connect to " + file + ": Connection refused\n"},
      {"serve on a file",
       {"--serve", file, "-c", "show status"},
       "clish: " + file + " exists and is not a socket; left alone\n"},
      {"served already",
       {"--serve", path_, "-c", "show status"},
       "clish: " + path_ + " is served by another process\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = clish(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
  // The failed attempts left the file and the live server alone.
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "not a socket");
  Result r = connectC("show aliases");
  EXPECT_EQ(r.out, "no aliases\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
