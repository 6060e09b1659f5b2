// `show running-config` through the library function: exactly the configuration entities
// of the tree, in walk order, every non-default attribute by name in its text form,
// collection members sorted by key and each alias's commands below it, as text and as
// JSON (the exact bytes; tests/tools/ClirunningTest.cpp feeds the tool's JSON to a real
// parser).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Orb/Dir.h"
#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/values/Alias.h"
#include "savewalk/RunningConfig.h"

namespace {

Orb::Ptr<Orb::Dir> device() {
  auto root = Orb::dirFactory("");
  auto sys = root->dirIs("sys");
  auto config = Cli::configFactory("cli");
  config->promptIs("r1> ");
  config->validateOutputIs(true);
  // Keys given out of order (the hash map lists these comments in neither order): the
  // listing sorts them, text keys bytewise, originalCmd keys by number (10 after 2).
  Cli::Config::Alias sv("sv");
  sv.originalCmdIs(10, "show \"it's\"");
  sv.originalCmdIs(2, "show version");
  config->aliasIs("sv", sv);
  config->aliasIs("b", Cli::Config::Alias("b"));  // no commands: its text form only
  for (char const* k : {"z", "m", "A", "a", "c\"1", "q"})
    config->commentIs(k, k == std::string("c\"1") ? "50%" : k);  // JSON escaping; a '%'
  sys->entityIs(config);
  sys->entityIs(Cli::aaaCliConfigFactory("aaa"));       // all defaults: listed, no attributes
  auto history = Cli::configHistoryFactory("history");  // state, not configuration
  history->historyEventCountIs(3);
  sys->entityIs(history);
  return root;
}

std::string show(Orb::Ptr<Orb::Entity> const& root, uint32_t format, std::size_t* shown) {
  std::FILE* f = std::tmpfile();
  {
    cliprint::Printer p(fileno(f), format, false);
    *shown = Cli::showRunningConfig(p, root);
  }
  std::rewind(f);
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(RunningConfigTest, TextListsNonDefaultAttributesOfTheConfigurationTypes) {
  std::size_t shown = 0;
  EXPECT_EQ(
      show(device(), 1, &shown),
      "Cli::AaaCliConfig aaa (/sys/aaa)\n"
      "Cli::Config cli (/sys/cli)\n"
      "  prompt 'r1> '\n"
      "  alias['b'] Value('Cli::Config::Alias', ** {'cmdAlias': 'b', 'originalCmd': None})\n"
      "  alias['sv'] Value('Cli::Config::Alias', ** {'cmdAlias': 'sv', 'originalCmd': None})\n"
      "    originalCmd[2] 'show version'\n"
      "    originalCmd[10] 'show \"it\\'s\"'\n"
      "  comment['A'] 'A'\n"
      "  comment['a'] 'a'\n"
      "  comment['c\"1'] '50%'\n"
      "  comment['m'] 'm'\n"
      "  comment['q'] 'q'\n"
      "  comment['z'] 'z'\n"
      "  validateOutput True\n");
  EXPECT_EQ(shown, 2u);
}

TEST(RunningConfigTest, JsonIsOneDocumentWithTheSameContent) {
  std::size_t shown = 0;
  EXPECT_EQ(
      show(device(), 2, &shown),
      "{\"runningConfig\":["
      "{\"type\":\"Cli::AaaCliConfig\",\"name\":\"aaa\",\"path\":\"/sys/aaa\",\"attributes\":{}},"
      "{\"type\":\"Cli::Config\",\"name\":\"cli\",\"path\":\"/sys/cli\",\"attributes\":{"
      "\"prompt\":\"'r1> '\","
      "\"alias\":{"
      "\"b\":{\"text\":\"Value('Cli::Config::Alias', ** {'cmdAlias': 'b', 'originalCmd': "
      "None})\"},"
      "\"sv\":{\"text\":\"Value('Cli::Config::Alias', ** {'cmdAlias': 'sv', 'originalCmd': "
      "None})\","
      "\"originalCmd\":{\"2\":\"'show version'\",\"10\":\"'show \\\"it\\\\'s\\\"'\"}}},"
      "\"comment\":{\"A\":\"'A'\",\"a\":\"'a'\",\"c\\\"1\":\"'50%'\",\"m\":\"'m'\","
      "\"q\":\"'q'\",\"z\":\"'z'\"},"
      "\"validateOutput\":\"True\"}}]}\n");
}

TEST(RunningConfigTest, ARootThatIsAnEntityOrNothing) {
  std::size_t shown = 7;
  auto config = Cli::configFactory("solo");
  EXPECT_EQ(show(config, 1, &shown), "Cli::Config solo (/solo)\n");
  EXPECT_EQ(shown, 1u);
  EXPECT_EQ(show(nullptr, 2, &shown), "{\"runningConfig\":[]}\n");
  EXPECT_EQ(shown, 0u);
}

}  // namespace
