/*
 * Runs a writer and a reader as two processes and checks that they end with the same state.
 * streamDemo() publishes its entities on a socket path, starts this program again as the reader,
 * and applies the script one step at a time; streamReaderMain() mirrors the entities and reports
 * what its observers heard. Two pipes keep them in step: the writer sends 's' after a step and 'e'
 * at the end, and the reader answers '.' when ready and after each step. Its last answer is its
 * whole state as text, which the writer compares with its own.
 */
#include "demo/StreamDemo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Orb/NboAttrLogDriver.h"
#include "cli/notify/AaaCliConfigNotifiee.h"
#include "cli/notify/ConfigHistoryNotifiee.h"
#include "cli/notify/ConfigHistoryTrapStatusNotifiee.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/notify/StatusNotifiee.h"
#include "cli/stream/AaaCliConfigStream.h"
#include "cli/stream/CHelpersStream.h"
#include "cli/stream/ConfigHistoryStream.h"
#include "cli/stream/ConfigHistoryTrapStatusStream.h"
#include "cli/stream/ConfigStream.h"
#include "cli/stream/StatusStream.h"
#include "demo/DemoState.h"
#include "print/CliPrint"

namespace {

using demo::Line;

// JSON needs the exact word "json"; an unset variable or other text selects plain text.
std::uint32_t outputFormat() {
  char const* f = std::getenv("CLIPRINT_FORMAT");
  return f && std::strcmp(f, "json") == 0 ? 2 : 1;
}

// One line of narration: text "writer: ...", JSON {"writer":"..."}.
void say(char const* who, std::string const& what) {
  std::fflush(stdout);
  cliprint::Printer p(1, outputFormat(), false);
  cliprint::StringAttrInfo text(who);
  text.setValue(what.c_str());
  p.start();
  // who becomes part of the format string, so it must not contain a percent sign. The message is
  // passed as an argument and may contain one.
  std::string const fmt = std::string(who) + ": %s\n";
  p.addAttributes(fmt.c_str(), 1, text.getArg());
  p.end();
}

// A list of lines under a title: text, a heading and one indented line each; JSON,
// {"reader":{"<title>":[{"entity":..,"attribute":..,"key":..,"value":..},..]}}.
void printLines(char const* title, std::string const& heading, std::vector<Line> const& lines) {
  std::fflush(stdout);
  cliprint::Printer p(1, outputFormat(), false);
  cliprint::StringAttrInfo entity("entity"), attribute("attribute"), key("key"), value("value");
  p.start();
  p.startSubmodel("reader");
  p.addFrills("reader: %s\n", heading.c_str());
  p.startList(title);
  for (Line const& l : lines) {
    entity.setValue(l.entity.c_str());
    attribute.setValue(l.attribute.c_str());
    key.setValue(l.key.c_str());
    // Prints the short form; the full value is used only in the final comparison.
    value.setValue(l.shown.c_str());
    p.startListEntry();
    // Both formats consume the same four attributes, so the key is handed over even when it is
    // empty. In text that gives "cli.prompt = ..." beside "cli.alias[sv] = ...".
    if (l.key.empty())
      p.addAttributes("  %s.%s%s = %s\n", 4, entity.getArg(), attribute.getArg(), key.getArg(),
                      value.getArg());
    else
      p.addAttributes("  %s.%s[%s] = %s\n", 4, entity.getArg(), attribute.getArg(), key.getArg(),
                      value.getArg());
    p.endListEntry();
  }
  p.endList();
  p.endSubmodel();
  p.end();
}

// The reader's observers: each change they hear becomes a line, printed with the next
// step's report.
std::vector<Line> heard;
// The line is built during the callback, so it keeps the value of that moment even if the
// attribute changes again before the report.
void hear(Orb::Entity const* e, char const* attr, std::string const& key = "") {
  if (e) heard.push_back(demo::lineOf(*e, attr, key));
}

// The attribute names must match those used in linesOf() exactly, since lineOf() finds the line by
// them.
struct ConfigEar : Cli::Config::Notifiee {
  void onPrompt() override { hear(notifier(), "prompt"); }
  void onTerminalLengthOverride() override { hear(notifier(), "terminalLengthOverride"); }
  void onTerminalWidthOverride() override { hear(notifier(), "terminalWidthOverride"); }
  void onValidateOutput() override { hear(notifier(), "validateOutput"); }
  void onAlias(Orb::String8 k) override { hear(notifier(), "alias", k.str()); }
  void onComment(Orb::String8 k) override { hear(notifier(), "comment", k.str()); }
};
struct StatusEar : Cli::Status::Notifiee {
  void onStartupConfigLastWriteTime() override { hear(notifier(), "startupConfigLastWriteTime"); }
};
struct HistoryEar : Cli::ConfigHistory::Notifiee {
  void onHistoryEventCount() override { hear(notifier(), "historyEventCount"); }
  void onRunningConfigLastChanged() override { hear(notifier(), "runningConfigLastChanged"); }
  void onHistoryEventTable(Cli::HistoryEventTableIndex i) override {
    // The slot number as decimal text, the same key that linesOf() gives table entries.
    hear(notifier(), "historyEventTable", std::to_string(i.value()));
  }
};
struct TrapEar : Cli::ConfigHistoryTrapStatus::Notifiee {
  void onLastTrapSentTime() override { hear(notifier(), "lastTrapSentTime"); }
};
struct AaaEar : Cli::AaaCliConfig::Notifiee {
  void onAaaProvider() override { hear(notifier(), "aaaProvider"); }
};

template <class Ear, class X>
Orb::Ptr<Ear> listen(Orb::Ptr<X> const& x) {
  auto ear = Orb::make<Ear>();
  ear->isRegisteredNotifieeIs(true);
  // Attached only after registration is switched on. The caller keeps the result, so that it can
  // detach the observer later.
  ear->notifierIs(x);
  return ear;
}

// True once all six copies exist and each reports the synchronised mode on this endpoint. A copy
// that exists but is still being filled does not count.
bool synchronised(Orb::NboAttrLog::Driver const& d, Orb::NboAttrLog::Endpoint const& e) {
  demo::Entities const c = demo::Entities::copiesOf(d);
  if (!c.complete()) return false;
  for (auto const& x : c.all()) {
    auto sa = x->orbNboAttrLogSa(Orb::Ptr<Orb::NboAttrLog::Out const>(e.out().ptr()));
    if (!sa || sa->syncMode() != Orb::syncModeSynchronised) return false;
  }
  return true;
}

// write() may accept only part of the data, so the loop goes on from where it stopped. A result of
// zero or less ends it with false.
bool writeAll(int fd, std::string const& s) {
  for (std::size_t at = 0; at < s.size();) {
    ssize_t const k = write(fd, s.data() + at, s.size() - at);
    if (k <= 0) return false;
    at += static_cast<std::size_t>(k);
  }
  return true;
}

// Serves the driver until one byte has come on fd, or timeoutMs passed.
bool awaitByte(Orb::NboAttrLog::Driver& d, int fd, char* got, int timeoutMs) {
  // Each pass checks the pipe without waiting and then gives the driver up to 10 ms, so entity
  // traffic keeps flowing during the wait. The limit is approximate, since only those 10 ms slices
  // are counted. A closed pipe makes read() return 0, which is reported as false.
  for (; timeoutMs > 0; timeoutMs -= 10) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1) return read(fd, got, 1) == 1;
    d.runOnce(10);
  }
  return false;
}

}  // namespace

int streamReaderMain(char const* path, int ctlFd, int ackFd) {
  try {
    Orb::NboAttrLog::Driver d;
    Orb::Ptr<Orb::NboAttrLog::Endpoint> e = d.connect(path);
    if (!d.runUntil([&] { return synchronised(d, *e); }, 10000)) {
      std::fprintf(stderr, "reader: the writer's entities did not arrive\n");
      return 1;
    }
    // Taken once and used to the end: the pointers refer to the driver's live copies, so the final
    // view includes all updates.
    demo::Entities const copies = demo::Entities::copiesOf(d);
    printLines("mounted", "mounted a copy of each entity; the snapshot held",
               demo::stateLines(copies));
    auto ears = std::make_tuple(listen<ConfigEar>(copies.config), listen<StatusEar>(copies.status),
                                listen<HistoryEar>(copies.history), listen<TrapEar>(copies.trap),
                                listen<AaaEar>(copies.aaa));
    // Tells the writer that the observers are in place; it runs no step of the script before this.
    if (!writeAll(ackFd, ".")) return 1;
    for (;;) {
      char token = 0;
      if (!awaitByte(d, ctlFd, &token, 30000)) {
        std::fprintf(stderr, "reader: the writer went quiet\n");
        return 1;
      }
      // The writer has handed everything of this step to the socket: read all of it.
      while (d.runOnce(0) > 0) {
      }
      if (token == 's') {
        // Printed before the answer goes out. The writer waits for that answer, so the two
        // processes' output does not mix.
        printLines("heard", "heard " + std::to_string(heard.size()) + " change(s)", heard);
        heard.clear();
        if (!writeAll(ackFd, ".")) return 1;
        continue;
      }
      // A token other than 's' ends the session.
      printLines("view", "my view at the end", demo::stateLines(copies));
      std::apply([](auto&... ear) { (ear->notifierIs(nullptr), ...); }, ears);
      // No '.' is sent here: the state text is the answer, and it ends when this process exits and
      // its end of the pipe closes.
      return writeAll(ackFd, demo::stateText(copies)) ? 0 : 1;
    }
  } catch (std::exception const& x) {
    std::fprintf(stderr, "reader: %s\n", x.what());
    return 1;
  }
}

int streamDemo(char const* self) {
  // The process id keeps runs at the same time from using the same path.
  std::string const path = "/tmp/cli-demo-" + std::to_string(getpid()) + ".sock";
  int ctl[2], ack[2];
  if (pipe2(ctl, O_CLOEXEC) != 0 || pipe2(ack, O_CLOEXEC) != 0) return std::perror("pipe"), 1;

  demo::Entities e = demo::Entities::created();
  Orb::NboAttrLog::Driver d;
  // Serving and publishing come before the fork, so that the reader has something to connect to
  // when it starts.
  d.serve(path);
  for (auto const& x : e.all()) d.publish(x);
  say("writer",
      "serves Cli::Config, Cli::Status, Cli::ConfigHistory, "
      "Cli::ConfigHistoryTrapStatus, Cli::AaaCliConfig and Cli::CHelpers on " +
          path);

  std::fflush(stdout);
  pid_t const pid = fork();
  if (pid == 0) {
    // The reader's ends of the pipes stay open across exec; the writer's do not.
    int const c = dup(ctl[0]), a = dup(ack[1]);
    std::string const cs = std::to_string(c), as = std::to_string(a);
    // execl() does not search PATH, so self must be a path that can be run as it stands.
    execl(self, self, "--reader", path.c_str(), cs.c_str(), as.c_str(),
          static_cast<char*>(nullptr));
    std::perror("exec");
    // Reached only when the exec failed. _exit() leaves without running exit handlers inherited
    // from the writer.
    _exit(127);
  }
  close(ctl[0]);
  // While this copy of the write end stayed open, the read loop at the end would never see end of
  // file.
  close(ack[1]);
  // Stops the reader and collects its exit status, so that no error path leaves a child behind.
  auto fail = [&](char const* why) {
    say("writer", why);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 1;
  };
  char b;
  // Longer than the reader's own 10 s limit for synchronising, so a reader that cannot do so gives
  // up first and prints its reason. The snapshot is sent from within this wait.
  if (!awaitByte(d, ack[0], &b, 15000)) return fail("the reader did not start");

  for (demo::Step const& s : demo::script()) {
    say("writer", s.what);
    s.run(e);
    // The data must be handed to the socket before the token goes out, because the two use
    // different channels. On the token the reader empties the socket and takes the step as
    // complete.
    if (!d.flushAll(10000)) return fail("could not send the step");
    if (!writeAll(ctl[1], "s") || !awaitByte(d, ack[0], &b, 15000))
      return fail("the reader did not answer");
  }
  d.flushAll(10000);
  if (!writeAll(ctl[1], "e")) return fail("the reader is gone");
  std::string theirs;
  char buf[4096];
  // Reads to end of file before waitpid(): the text includes the whole banner and can exceed what
  // a pipe holds, so waiting first could leave both processes blocked.
  for (ssize_t k; (k = read(ack[0], buf, sizeof buf)) > 0;) theirs.append(buf, k);
  int status = 0;
  waitpid(pid, &status, 0);
  close(ctl[1]);
  close(ack[0]);
  // A reader ended by a signal fails the first test, so its partial text is not compared.
  bool const readerOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  bool const equal = readerOk && theirs == demo::stateText(e);

  std::fflush(stdout);
  cliprint::Printer p(1, outputFormat(), false);
  cliprint::StringAttrInfo verdict("comparison");
  cliprint::Attr32Info same("equal", false, cliprint::kBool);
  same.value.u32 = equal ? 1 : 0;
  same.hasValue = true;
  std::string const text = !readerOk ? "the reader failed"
                           : equal   ? "the reader's state equals the writer's"
                                     : "the reader's state DIFFERS from the writer's";
  verdict.setValue(text.c_str());
  p.start();
  p.addAttributes("writer: %s\n", 1, verdict.getArg());
  // The yes-or-no result is added for JSON output; text output has the sentence above.
  p.addAttributesJson(1, same.getArg());
  p.end();
  return equal ? 0 : 1;
}
