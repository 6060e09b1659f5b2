// clirunning as a user runs it: a separate process, its JSON read by a real parser, its
// settings applied through reflection, its errors on one line with a non-zero status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/RunProgram.h"

namespace {

struct Result {
  std::string output;
  int status;
};

Result run(std::string const& cmd) {
  CliTest::ProgramRun r = CliTest::runProgram(cmd);
  return {r.out, r.status};
}

std::string const kTool = CLIRUNNING_BINARY;

TEST(ClirunningTest, JsonGoesThroughARealParser) {
  // Python reads the document and prints what the user would look up in it.
  Result r = run(kTool +
                 " --format json /sys/cli.prompt=\"'r1> '\" /lab/cli.terminalLengthOverride=24"
                 " | python3 -c 'import json,sys; d=json.load(sys.stdin)[\"runningConfig\"];"
                 " print([(e[\"path\"], sorted(e[\"attributes\"])) for e in d]);"
                 " print(d[2][\"attributes\"][\"prompt\"]);"
                 " print(d[2][\"attributes\"][\"alias\"][\"sv\"][\"originalCmd\"])'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "[('/lab/cli', ['terminalLengthOverride']), ('/sys/aaa', []), ('/sys/cli', ['alias', "
            "'prompt'])]\n'r1> '\n{'1': \"'show version'\"}\n");
}

TEST(ClirunningTest, TextBelowARootAndTheErrors) {
  struct Case {
    std::string args;
    std::string output;
    int status;
  } const cases[] = {
      {"--root /lab", "Cli::Config cli (/lab/cli)\n", 0},
      {"--root /sys",
       "Cli::AaaCliConfig aaa (/sys/aaa)\nCli::Config cli (/sys/cli)\n"
       "  alias['sv'] Value('Cli::Config::Alias', ** {'cmdAlias': 'sv', 'originalCmd': None})\n"
       "    originalCmd[1] 'show version'\n",
       0},
      {"--help", "", 0},  // checked by its first word below
      {"/sys/cli.nope=1", "clirunning: no such attribute: nope\n", 1},
      {"/sys/cli.prompt=\"'x' y\"", "clirunning: junk at column 4 deserializing 'x' y\n", 1},
      {"/nowhere.prompt=\"'x'\"", "clirunning: no entity at /nowhere\n", 1},
      {"--format yaml", "clirunning: unknown format 'yaml'\n", 2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = run(kTool + " " + c.args + " 2>&1");
    EXPECT_EQ(r.status, c.status);
    if (c.args == "--help")
      EXPECT_EQ(r.output.rfind("usage: clirunning", 0), 0u);
    else
      EXPECT_EQ(r.output, c.output);
  }
}

}  // namespace
