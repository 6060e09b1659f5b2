/*
 * Lays out a small device tree and lists the configuration found in it, once as text and once as
 * JSON. Each listing builds its own tree, so both start from the same state.
 */
#include "demo/RunningConfigDemo.h"

#include <cstdio>

#include "Orb/Dir.h"
#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/entities/Status.h"
#include "cli/values/Alias.h"
#include "savewalk/RunningConfig.h"

namespace {

Orb::Ptr<Orb::Dir> deviceTree() {
  auto root = Orb::dirFactory("");
  auto sys = root->dirIs("sys");

  auto config = Cli::configFactory("cli");
  config->promptIs("router> ");
  config->terminalWidthOverrideIs(132);
  Cli::Config::Alias sv("sv");
  sv.originalCmdIs(1, "show version");
  config->aliasIs("sv", sv);
  config->commentIs("motd", "authorised use only");
  sys->entityIs(config);

  auto aaa = Cli::aaaCliConfigFactory("aaa");
  aaa->aaaProviderIs("radius");
  sys->entityIs(aaa);

  // State, not configuration: walked but not listed.
  sys->entityIs(Cli::configHistoryFactory("history"));
  sys->entityIs(Cli::statusFactory("status"));

  // A second CLI instance in a directory of its own, left at its defaults but the prompt.
  auto lab = root->dirIs("lab");
  // It has the same name as the entity under sys; the directory is what tells the two apart.
  auto labConfig = Cli::configFactory("cli");
  labConfig->promptIs("lab# ");
  lab->entityIs(labConfig);
  return root;
}

void show(char const* label, uint32_t format) {
  std::printf("== show running-config (%s)\n", label);
  // The printer is given descriptor 1 directly, so the buffered heading has to be written out
  // first.
  std::fflush(stdout);
  std::size_t shown;
  {
    // The inner block destroys the printer before the count is printed, which keeps its output
    // ahead of that line.
    cliprint::Printer p(1, format, false);
    shown = Cli::showRunningConfig(p, deviceTree());
  }
  std::printf("(%zu configuration entities)\n", shown);
}

}  // namespace

void runningConfigDemo() {
  show("text", 1);
  show("JSON", 2);
}
