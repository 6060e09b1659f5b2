// orbpoke as a user runs it: the binary with arguments, its output and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Result {
  std::string output;  // standard output, then standard error
  int status;
};

std::string quoted(std::string const& a) {
  std::string q = "'";
  for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Result orbpoke(std::vector<std::string> const& args) {
  std::string cmd = ORBPOKE_BINARY;
  for (auto const& a : args) cmd += " " + quoted(a);
  cmd += " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  Result r;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

struct Case {
  std::vector<std::string> args;
  std::string output;
  int status;
};

TEST(Orbpoke, ReadsAndWritesByName) {
  std::string const sv =
      "Value('Cli::Config::Alias', ** {'cmdAlias': 'sv', 'originalCmd': None})\n";
  std::string const none =
      "Value('Cli::Config::Alias', ** {'cmdAlias': '', 'originalCmd': None})\n";
  Case const cases[] = {
      {{"Config", "prompt"}, "'%H%R%v%P'\n", 0},
      {{"Config", "prompt=router> ", "prompt"}, "'router> '\n", 0},
      {{"Config", "prompt='a\\'b'", "prompt"}, "'a\\'b'\n", 0},
      {{"Config", "terminalLengthOverride=24", "terminalLengthOverride", "validateOutput"},
       "24\nFalse\n",
       0},
      {{"Config", "alias[sv]"}, sv, 0},
      {{"Config", "alias#", "alias[sv]-", "alias#", "alias[sv]"}, "2\n" + sv + "1\n" + none, 0},
      {{"Config", "comment[motd]", "comment[motd]=hello", "comment[motd]", "comment[none]"},
       "'welcome'\n'hello'\n''\n",
       0},
      {{"ConfigHistory", "historyEventTable#", "historyEventCount", "historyEventTable[2]"},
       "3\n3\nValue('Cli::HistoryEventTableEntry', ** {'historyEventIndex': 3, "
       "'historyEventTime': 3000, 'historyEventCommandSource': 'commandLine', "
       "'historyEventConfigSource': 'commandSource', 'historyEventConfigDest': 'running', "
       "'historyEventConfigSourceURLScheme': '', 'historyEventConfigDestURLScheme': ''})\n",
       0},
      {{"ConfigHistory", "historyEventTable[3]=Value('Cli::HistoryEventTableEntry', ** {})",
        "historyEventTable#"},
       "4\n",
       0},
      {{"Status", "startupConfigLastWriteTime=12.5", "startupConfigLastWriteTime"}, "12.5\n", 0},
      {{"ConfigHistoryTrapStatus", "lastTrapSentTime"}, "0\n", 0},
      {{"AaaCliConfig", "aaaProvider", "aaaProvider=radius", "aaaProvider", "name"},
       "'local'\n'radius'\n'aaa'\n",
       0},
      {{"CHelpers", "isNondestructing", "name"}, "False\n''\n", 0},
      // Errors: the framework's message, and what was printed before it stays.
      {{"Config", "prompt", "nope"}, "'%H%R%v%P'\norbpoke: nope: no such attribute: nope\n", 1},
      {{"Config", "promptDefault=x"},
       "orbpoke: promptDefault=x: operation 128 not supported by attribute promptDefault\n",
       1},
      {{"Config", "prompt[x]"}, "orbpoke: prompt[x]: attribute prompt takes no key or index\n", 1},
      {{"Config", "terminalWidthOverride=99999999999"},
       "orbpoke: terminalWidthOverride=99999999999: 99999999999 out of range for I32\n",
       1},
      {{"ConfigHistory", "historyEventTable[200]"},
       "orbpoke: historyEventTable[200]: HistoryEventTableIndex::value < 0 or > 127 not "
       "allowed\n",
       1},
      {{"ConfigHistory", "historyEventTable[9]=Value('Cli::HistoryEventTableEntry', ** {})"},
       "orbpoke: historyEventTable[9]=Value('Cli::HistoryEventTableEntry', ** {}): outside of "
       "queue\n",
       1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result r = orbpoke(c.args);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(Orbpoke, MalformedTextAndBadUsage) {
  for (char const* op : {"terminalLengthOverride=abc", "alias[x]=foo",
                         "alias[x]=Value('Cli::Config::Alias', ** {})x"}) {
    Result r = orbpoke({"Config", op, "alias#"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind(std::string("orbpoke: ") + op + ": ", 0), 0u) << r.output;
  }

  for (auto const& args : {std::vector<std::string>{"Bogus", "x"}, {"Config"}, {}}) {
    Result u = orbpoke(args);
    EXPECT_EQ(u.status, 2);
    EXPECT_EQ(u.output.rfind("usage: orbpoke", 0), 0u) << u.output;
  }
}

}  // namespace
