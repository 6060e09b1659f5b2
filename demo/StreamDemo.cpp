#include "demo/StreamDemo.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "Orb/NboAttrLogDriver.h"
#include "cli/entities/CHelpers.h"
#include "cli/stream/ConfigHistoryStream.h"
#include "cli/stream/ConfigStream.h"
#include "print/CliPrint"

namespace {

// The reader's observer: one line per change, then a byte to the writer, which waits
// for it so that the two processes' lines come out in order.
class Printer : public Cli::Config::Notifiee {
 public:
  explicit Printer(int ackFd) : ackFd_(ackFd) {}
  void onPrompt() override { say("prompt is now '" + notifier()->prompt().str() + "'"); }
  void onTerminalLengthOverride() override {
    say("terminalLengthOverride is now " + std::to_string(notifier()->terminalLengthOverride()));
  }
  void onTerminalWidthOverride() override {
    say("terminalWidthOverride is now " + std::to_string(notifier()->terminalWidthOverride()));
  }
  void onValidateOutput() override {
    say(std::string("validateOutput is now ") + (notifier()->validateOutput() ? "true" : "false"));
  }

 private:
  void say(std::string const& line) {
    std::printf("  reader (pid %d) heard: %s\n", static_cast<int>(getpid()), line.c_str());
    std::fflush(stdout);
    char const b = '.';
    if (write(ackFd_, &b, 1) != 1) std::perror("reader: ack");
  }
  int ackFd_;
};

// Serves the driver until the reader has acknowledged n lines, or timeoutMs passed.
bool awaitAcks(Orb::NboAttrLog::Driver& d, int ackFd, int n, int timeoutMs) {
  while (n > 0) {
    d.runOnce(10);
    pollfd p{ackFd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1) {
      char b;
      if (read(ackFd, &b, 1) != 1) return false;
      --n;
      continue;
    }
    if ((timeoutMs -= 10) <= 0) return false;
  }
  return true;
}

char const* medium(Cli::HistoryEventConfigMedium m) {
  static char const* const names[] = {"none",    "erase", "commandSource", "running",
                                      "startup", "url",   "session"};
  return names[static_cast<unsigned>(m)];
}

// The reader's listing: the aliases through showAliases, comments and history events
// through the printer.
void listCollections(Orb::Ptr<Cli::Config> const& copy, Orb::Ptr<Cli::ConfigHistory> const& h) {
  std::printf("  reader (pid %d) lists its copies:\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  Cli::CHelpers::showAliases(copy);
  std::cout.flush();
  cliprint::Printer p(1, 1, false);
  cliprint::StringAttrInfo key("key", true);
  cliprint::IntAttrInfo size("size");
  p.start();
  p.startDict("comments");
  for (auto it = copy->commentIteratorConst(); it; ++it) {
    std::string const k = it->fwkKey().str();
    key.setValue(k.c_str());
    size.setValue(static_cast<int>(it->fwkValue().size()));
    p.startDictEntry(key);
    p.addAttributes("comment '%s': %d bytes\n", 2, key.getArg(), size.getArg());
    p.endDictEntry();
  }
  p.endDict();
  cliprint::IntAttrInfo index("index");
  cliprint::StringAttrInfo from("from"), to("to");
  p.startList("history");
  for (auto it = h->historyEventTableIteratorConst(); !it.done(); ++it) {
    index.setValue(static_cast<int>(it->historyEventIndex()));
    from.setValue(medium(it->historyEventConfigSource()));
    to.setValue(medium(it->historyEventConfigDest()));
    p.startListEntry();
    p.addAttributes("history event %d: %s -> %s\n", 3, index.getArg(), from.getArg(), to.getArg());
    p.endListEntry();
  }
  p.endList();
  p.end();
  std::fflush(p.fp);
}

}  // namespace

int streamReaderMain(char const* path, int ackFd) {
  try {
    Orb::NboAttrLog::Driver d;
    Orb::Ptr<Orb::NboAttrLog::Endpoint> e = d.connect(path);
    Orb::Ptr<Cli::Config> copy;
    // The copy is complete once the writer's sync-mode message has arrived.
    d.runUntil(
        [&] {
          copy = Orb::ptr_dynamic_cast<Cli::Config>(d.copy("Cli::Config", "cli"));
          auto sa =
              copy ? copy->orbNboAttrLogSa(Orb::Ptr<Orb::NboAttrLog::Out const>(e->out().ptr()))
                   : nullptr;
          return sa && sa->syncMode() == Orb::syncModeSynchronised;
        },
        5000);
    if (!copy) {
      std::fprintf(stderr, "reader: no copy of 'cli' arrived\n");
      return 1;
    }
    std::printf("  reader (pid %d) mounted a copy: prompt='%s' terminalLength=%d\n",
                static_cast<int>(getpid()), copy->prompt().c_str(), copy->terminalLengthOverride());
    std::fflush(stdout);
    auto printer = Orb::make<Printer>(ackFd);
    printer->isRegisteredNotifieeIs(true);
    printer->notifierIs(copy);
    char const b = '.';
    if (write(ackFd, &b, 1) != 1) return 1;
    // The settings' changes come one by one; then the writer's aliases, comments and
    // history, which this process lists once all of them have arrived.
    Orb::Ptr<Cli::ConfigHistory> history;
    bool listed = false;
    while (!d.endpoints().empty() && d.endpoints().front()->isOpen()) {
      d.runOnce(100);
      if (!history)
        history =
            Orb::ptr_dynamic_cast<Cli::ConfigHistory>(d.copy("Cli::ConfigHistory", "history"));
      if (listed || !history || history->historyEventCount() < 3 ||
          copy->comment("banner").empty() || copy->aliasMap().members() < 3)
        continue;
      listCollections(copy, history);
      listed = true;
      if (write(ackFd, &b, 1) != 1) return 1;
    }
    printer->notifierIs(nullptr);
    return 0;
  } catch (std::exception const& e) {
    std::fprintf(stderr, "reader: %s\n", e.what());
    return 1;
  }
}

void streamDemo(char const* self) {
  std::string const path = "/tmp/cli-demo-" + std::to_string(getpid()) + ".sock";
  int ack[2];
  if (pipe(ack) != 0) return std::perror("pipe");

  auto config = Orb::make<Cli::Config>("cli");
  config->promptIs("boot> ");
  auto history = Cli::configHistoryFactory("history");
  Orb::NboAttrLog::Driver d;
  d.serve(path);
  d.publish(config);
  d.publish(history);
  std::printf("writer (pid %d) serves Cli::Config 'cli' and Cli::ConfigHistory 'history' on %s\n",
              static_cast<int>(getpid()), path.c_str());
  std::fflush(stdout);

  pid_t const pid = fork();
  if (pid == 0) {
    close(ack[0]);
    std::string const fd = std::to_string(ack[1]);
    execl(self, self, "--reader", path.c_str(), fd.c_str(), static_cast<char*>(nullptr));
    std::perror("exec");
    _exit(127);
  }
  close(ack[1]);
  if (!awaitAcks(d, ack[0], 1, 5000)) std::printf("writer: the reader did not start\n");

  struct Step {
    char const* what;
    int heard;  // lines the reader prints for it: a no-op notifies nobody
    void (*run)(Cli::Config&);
  } const steps[] = {
      {"promptIs(\"router> \")", 1, [](Cli::Config& c) { c.promptIs("router> "); }},
      {"promptIs(\"router> \") again", 0, [](Cli::Config& c) { c.promptIs("router> "); }},
      {"terminalLengthOverrideIs(0)", 1, [](Cli::Config& c) { c.terminalLengthOverrideIs(0); }},
      {"terminalWidthOverrideIs(132)", 1, [](Cli::Config& c) { c.terminalWidthOverrideIs(132); }},
      {"validateOutputIs(true)", 1, [](Cli::Config& c) { c.validateOutputIs(true); }},
      {"validateOutputIs(true) again", 0, [](Cli::Config& c) { c.validateOutputIs(true); }},
  };
  for (Step const& s : steps) {
    std::printf("writer: %s\n", s.what);
    std::fflush(stdout);
    s.run(*config);
    if (s.heard)
      awaitAcks(d, ack[0], s.heard, 5000);
    else
      d.flushAll(200);
  }
  std::printf(
      "writer: createAliases(config, 4); two comments, one of 100000 bytes; three "
      "history events\n");
  std::fflush(stdout);
  Cli::CHelpers::createAliases(config, 4);
  config->commentIs("banner", std::string(100000, '='));
  config->commentIs("interface eth0", "uplink to the core");
  using Cli::HistoryEventConfigMedium;
  HistoryEventConfigMedium const media[][2] = {
      {HistoryEventConfigMedium::commandSource, HistoryEventConfigMedium::running},
      {HistoryEventConfigMedium::running, HistoryEventConfigMedium::startup},
      {HistoryEventConfigMedium::url, HistoryEventConfigMedium::running}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    history->historyEventTableEnq(
        Cli::HistoryEventTableEntry(i + 1, 1000.0 + i, Cli::HistoryEventCommandSource::commandLine,
                                    media[i][0], media[i][1], "", ""));
    history->historyEventCountIs(i + 1);
  }
  if (!awaitAcks(d, ack[0], 1, 10000)) std::printf("writer: the reader did not list its copies\n");
  std::printf("writer: done; closing the socket\n");
  std::fflush(stdout);
  d.unpublish(config.ptr());
  d.unpublish(history.ptr());
  int status = 0;
  for (auto const& e : d.endpoints()) e->close("writer done");
  waitpid(pid, &status, 0);
  close(ack[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("writer: the reader failed\n");
}
