// The first program a new user runs: two processes sharing CLI state (the default), or,
// with --tour, a single-process tour of the library.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/entities/Config.h"
#include "cli/notify/ConfigNotifiee.h"
#include "demo/AliasDemo.h"
#include "demo/HelpersDemo.h"
#include "demo/HistoryDemo.h"
#include "demo/PrintDemo.h"
#include "demo/RunningConfigDemo.h"
#include "demo/StreamDemo.h"

namespace {

// Reports every change it hears of.
class Reporter : public Cli::Config::Notifiee {
 public:
  // The callback carries no value, so the handler asks notifier() for the prompt; it therefore
  // prints what the config holds when the handler runs. The other handlers work the same way.
  void onPrompt() override {
    std::printf("  heard: prompt is now '%s'\n", notifier()->prompt().c_str());
  }
  void onTerminalLengthOverride() override {
    std::printf("  heard: terminalLengthOverride is now %d\n",
                notifier()->terminalLengthOverride());
  }
  void onTerminalWidthOverride() override {
    std::printf("  heard: terminalWidthOverride is now %d\n", notifier()->terminalWidthOverride());
  }
  void onValidateOutput() override {
    std::printf("  heard: validateOutput is now %s\n",
                notifier()->validateOutput() ? "true" : "false");
  }
};

void show(Cli::Config const& c) {
  std::printf("config '%s': prompt='%s' terminalLength=%d terminalWidth=%d validateOutput=%s\n",
              c.name().c_str(), c.prompt().c_str(), c.terminalLengthOverride(),
              c.terminalWidthOverride(), c.validateOutput() ? "true" : "false");
}

// Prints the config, runs a table of setters against it with a Reporter attached, then prints it
// again, so the reports can be checked against the difference between the two states.
void settingsDemo() {
  auto config = Orb::make<Cli::Config>("cli");
  auto reporter = Orb::make<Reporter>();
  reporter->isRegisteredNotifieeIs(true);
  reporter->notifierIs(config);

  std::printf("== a new Cli::Config\n");
  show(*config);

  std::printf("== changes (no-ops report nothing)\n");
  // Lambdas without captures convert to plain function pointers, so the table needs no allocation.
  // The second "router> ", the length -1 and the second true set a value already held, which shows
  // the no-op case; 0 and 132 are real changes.
  struct Step {
    char const* what;
    void (*run)(Cli::Config&);
  } const steps[] = {
      {"promptIs(\"router> \")", [](Cli::Config& c) { c.promptIs("router> "); }},
      {"promptIs(\"router> \") again", [](Cli::Config& c) { c.promptIs("router> "); }},
      {"terminalLengthOverrideIs(-1) (the default)",
       [](Cli::Config& c) { c.terminalLengthOverrideIs(-1); }},
      {"terminalLengthOverrideIs(0)", [](Cli::Config& c) { c.terminalLengthOverrideIs(0); }},
      {"terminalWidthOverrideIs(132)", [](Cli::Config& c) { c.terminalWidthOverrideIs(132); }},
      {"validateOutputIs(true)", [](Cli::Config& c) { c.validateOutputIs(true); }},
      {"validateOutputIs(true) again", [](Cli::Config& c) { c.validateOutputIs(true); }},
  };
  for (Step const& s : steps) {
    // The label goes out before the call, so a report printed during the call lands beneath its
    // own step.
    std::printf("%s\n", s.what);
    s.run(*config);
  }

  std::printf("== result\n");
  show(*config);
  // Detaches the reporter while both objects are still alive, before the locals go out of scope.
  reporter->notifierIs(nullptr);
}

// The single-process tour of the library: entities, observers, collections, helpers,
// history, the printer and the save walk.
void tour() {
  std::printf("######## settings and observers\n");
  settingsDemo();
  std::printf("\n######## aliases and comments\n");
  aliasDemo();
  std::printf("\n######## entities by factory and by type name; bulk aliases\n");
  // Empties stdio's buffer so the heading comes before anything the demo writes past that buffer,
  // such as directly to the descriptor. Into a pipe or file, stdout is fully buffered and the
  // order could otherwise flip.
  std::fflush(stdout);
  helpersDemo();
  std::printf("\n######## configuration history\n");
  historyDemo();
  std::printf("\n######## command output: text and JSON from one set of calls\n");
  std::fflush(stdout);
  printDemo();
  std::printf("\n######## show running-config: a save walk over the device's directories\n");
  runningConfigDemo();
}

}  // namespace

int main(int argc, char** argv) {
  // Five arguments are the program name, --reader, the socket path and the two descriptor numbers,
  // control before acknowledge. With any other count, --reader falls through to the usage message
  // and status 2.
  if (argc == 5 && std::string_view(argv[1]) == "--reader")
    return streamReaderMain(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 2 && std::string_view(argv[1]) == "--tour") {
    tour();
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: cli-demo [--tour]\n");
    return 2;
  }
  // On Linux this link names the running executable, so starting the reader depends on neither
  // argv[0] nor the working directory.
  return streamDemo("/proc/self/exe");
}
