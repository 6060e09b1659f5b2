// orbpoke as a user runs it: the binary with arguments, its output and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <vector>

#include "tests/support/RunProgram.h"

namespace {

// Holds what one run of the binary left behind. The two streams are captured apart and joined
// afterwards, so output cannot tell how their writes were interleaved in time; a test that cares
// which stream carried a message must look at out or err.
struct Result {
  std::string output;  // standard output, then standard error
  // The tests compare this directly with 0, 1 and 2, so it has to be the plain exit code.
  int status;
  std::string out, err;  // each on its own
};

// Keeps an argument in one piece on its way through the shell. Without it, "prompt=router> " would
// become a redirection, and the quotes, brackets and parentheses of the other operations would be
// read as shell syntax.
std::string quoted(std::string const& a) { return CliTest::shellQuoted(a); }

// Builds one shell command line, runs it to its end and gathers both streams. runProgram supplies
// standard output and the status; standard error takes a detour through a temporary file so that
// it can be checked separately. An empty args vector runs the binary with no arguments at all.
Result orbpoke(std::vector<std::string> const& args) {
  std::string cmd = ORBPOKE_BINARY;
  for (auto const& a : args) cmd += " " + quoted(a);
  // An unnamed file that disappears when it is closed, so it must stay open until its text has
  // been read.
  FILE* err = std::tmpfile();
  EXPECT_NE(err, nullptr);
  // The shell inherits the open descriptor and reaches the file through its /dev/fd path. The
  // redirection is added unquoted, after the quoted arguments, so the shell acts on it and does
  // not pass it to the program.
  cmd += " 2>/dev/fd/" + std::to_string(fileno(err));
  CliTest::ProgramRun run = CliTest::runProgram(cmd);
  Result r;
  r.out = run.out;
  // Reading has to wait until the run is over, and starts from the first byte wherever the file
  // position stands by then.
  std::rewind(err);
  r.err = CliTest::readAll(err);
  std::fclose(err);
  r.output = r.out + r.err;
  r.status = run.status;
  return r;
}

// One command line and its complete expected result. The first of args is the entity, the rest are
// operations carried out from left to right; output is matched against both streams joined, so an
// error message comes after whatever was printed before it.
struct Case {
  std::vector<std::string> args;
  std::string output;
  int status;
};

TEST(Orbpoke, ReadsAndWritesByName) {
  // The text form shows originalCmd as None even though showAliases, tested further down, lists a
  // command under sv. This text therefore does not tell whether an alias has commands.
  std::string const sv =
      "Value('Cli::Config::Alias', ** {'cmdAlias': 'sv', 'originalCmd': None})\n";
  // What reading an absent key gives: a value with an empty cmdAlias and status 0, not an error.
  std::string const none =
      "Value('Cli::Config::Alias', ** {'cmdAlias': '', 'originalCmd': None})\n";
  // Writes print nothing, while reads, counts and removals each print a line. In the removal case
  // alias# gives 2, alias[sv]- prints the value it takes out, the next alias# gives 1, and reading
  // sv again gives the empty value. The queue holds 3 entries at indexes 0 to 2, so writing index
  // 3 appends and the count becomes 4, whereas index 9 is outside the queue. Index 200 fails
  // earlier, because the key type itself stops at 127.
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
      {{"Config", "prompt", "nope"},
       "'%H%R%v%P'\norbpoke: nope: Config has no attribute nope (closest: name)\n",
       1},
      {{"Config", "terminalWidthOverride=99999999999"},
       "orbpoke: terminalWidthOverride=99999999999: terminalWidthOverride takes a value of type "
       "I32: 99999999999 out of range for I32\n",
       1},
      {{"ConfigHistory", "historyEventTable[200]"},
       "orbpoke: historyEventTable[200]: historyEventTable key takes a value of type "
       "Cli::HistoryEventTableIndex: HistoryEventTableIndex::value < 0 or > 127 not allowed\n",
       1},
      {{"ConfigHistory", "historyEventTable[9]=Value('Cli::HistoryEventTableEntry', ** {})"},
       "orbpoke: historyEventTable[9]=Value('Cli::HistoryEventTableEntry', ** {}): outside of "
       "queue\n",
       1},
  };
  for (Case const& c : cases) {
    // The cases share the same assertions, so a failure needs the arguments printed to show which
    // one it belongs to.
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result r = orbpoke(c.args);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, c.status);
  }
}

// Each mistake is told as what was expected, in one line on standard error, and stops the
// run with status 1; the output of the operations before it stays.
TEST(Orbpoke, ErrorsSayWhatWasExpected) {
  // These three texts are shared by several rows, because different misuses of one attribute get
  // the same answer: its kind, its type and the forms it accepts.
  std::string const alias =
      "alias is a keyed collection (Cli::Config::Alias by String): expected alias[KEY], "
      "alias[KEY]=TEXT, alias[KEY]- or alias#";
  std::string const prompt = "prompt is a setting (String): expected prompt or prompt=TEXT";
  std::string const create =
      "createAliases is a function (config Cli::Config, count U32): expected "
      "createAliases(CONFIG, COUNT)";
  // error holds just the part that varies. The loop adds the program name and the offending
  // operation in front and the newline behind, so a row must not repeat them.
  struct ErrorCase {
    char const* entity;
    char const* op;
    std::string error;
  } const cases[] = {
      {"Config", "promt", "Config has no attribute promt (closest: prompt)"},
      {"Config", "prompt-", "Config has no attribute prompt- (closest: prompt)"},
      {"ConfigHistory", "historyEventTableMetadata",
       "ConfigHistory has no attribute historyEventTableMetadata (closest: historyEventTable)"},
      {"Config", "alias", alias},
      {"Config", "alias[sv]#", alias},  // a count takes no key
      {"Config", "alias=x", alias},
      {"Config", "prompt#", prompt},
      {"Config", "prompt[x]", prompt},
      {"Config", "prompt[x]=y", prompt},
      {"Config", "promptDefault=x",
       "promptDefault is a constant (String): expected promptDefault (read only)"},
      {"Config", "name=x", "name is a constant (String): expected name (read only)"},
      {"Config", "terminalLengthOverride=abc",
       "terminalLengthOverride takes a value of type I32: expected an integer at column 0"},
      {"Config", "validateOutput=maybe",
       "validateOutput takes a value of type bool: expected True or False at column 0"},
      {"Config", "alias[x]=foo",
       "alias takes a value of type Cli::Config::Alias: expected \"Value\" at column 0"},
      {"ConfigHistory", "historyEventTable[x]",
       "historyEventTable key takes a value of type Cli::HistoryEventTableIndex: attribute "
       "value: expected an integer at column 0"},
      {"CHelpers", "createAliases", create},
      {"CHelpers", "createAliases[x]", create},
      {"CHelpers", "createAliases(cli)",
       "createAliases takes 2 arguments (config Cli::Config, count U32), not 1"},
      {"CHelpers", "showAliases()", "showAliases takes 1 argument (config Cli::Config), not 0"},
      {"CHelpers", "createAliases(clu, 3)",
       "createAliases argument config takes a Cli::Config: expected its name (cli) or None, "
       "not clu"},
      {"CHelpers", "createAliases(cli, x)",
       "createAliases argument count takes a value of type U32: expected an integer at column "
       "0"},
      {"CHelpers", "createAliases(cli, -1)",
       "createAliases argument count takes a value of type U32: -1 out of range for U32"},
  };
  for (ErrorCase const& c : cases) {
    SCOPED_TRACE(c.op);
    // The operation under test sits between two reads of name. The first must print and the second
    // must not, which shows both that earlier output is kept and that the run stops at the
    // mistake.
    Result r = orbpoke({c.entity, "name", c.op, "name"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("orbpoke: ") + c.op + ": " + c.error + "\n");
    // The expected text is a single name, that of the row's entity. Entities other than CHelpers
    // and Config fall through to 'history', so a row for a further entity needs its own branch
    // here. Wrapping the literal in std::string makes the comparison one of text and not of
    // pointers.
    EXPECT_EQ(r.out, c.entity == std::string("CHelpers") ? "''\n"
                     : c.entity == std::string("Config") ? "'cli'\n"
                                                         : "'history'\n");
  }

  // What the attribute check lets through reaches the value reader.
  Result r = orbpoke({"Config", "alias[x]=Value('Cli::Config::Alias', ** {})x", "alias#"});
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 returns 0 just when the text begins with the given prefix, which leaves
  // the column number after it open.
  EXPECT_EQ(r.err.rfind("orbpoke: alias[x]=Value('Cli::Config::Alias', ** {})x: alias takes a "
                        "value of type Cli::Config::Alias: junk at column",
                        0),
            0u)
      << r.err;
  // The alias# that follows the bad value must not have run, otherwise a count would appear here.
  EXPECT_EQ(r.out, "");
}

TEST(Orbpoke, HelpAndBadUsage) {
  Result h = orbpoke({"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.out.rfind("usage: orbpoke ENTITY OPERATION...", 0), 0u) << h.out;
  // A few phrases stand for the body of the help, so the rest can be reworded without touching
  // this test.
  for (char const* part : {"Every run starts from freshly seeded state", "NAME(ARG, ...)", "?"})
    EXPECT_NE(h.out.find(part), std::string::npos) << part;

  // As in the error table above, error is the varying middle; the program name and the usage line
  // are added in the loop. The row with "status" shows that entity names are case-sensitive, and
  // the row with empty args runs the bare binary.
  struct UsageCase {
    std::vector<std::string> args;
    std::string error;
  } const cases[] = {
      {{"Confg", "prompt"}, "no such entity: Confg (closest: Config)"},
      {{"status", "x"}, "no such entity: status (closest: Status)"},
      {{"Config"}, "no operation for Config"},
      {{}, "no entity given"},
  };
  for (UsageCase const& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result u = orbpoke(c.args);
    // Status 2 sets a bad command line apart from an operation that failed, which gives 1.
    EXPECT_EQ(u.status, 2);
    EXPECT_EQ(u.out, "");
    EXPECT_EQ(u.err, "orbpoke: " + c.error +
                         "\nusage: orbpoke ENTITY OPERATION... [ENTITY OPERATION...] (orbpoke "
                         "--help tells more)\n");
  }
}

TEST(Orbpoke, ListsAttributesWithKindAndType) {
  Result c = orbpoke({"Config", "?"});
  EXPECT_EQ(c.status, 0);
  // The full listing is compared, so adding, renaming or reordering an attribute of Config, or
  // changing the column widths, means updating this text. Names are padded to 32 characters and
  // kinds to 18: "keyed collection" has 16 and gets two spaces.
  EXPECT_EQ(c.out,
            "name                            constant          String\n"
            "isNondestructing                setting           bool\n"
            "promptDefault                   constant          String\n"
            "prompt                          setting           String\n"
            "terminalLengthOverrideDefault   constant          I32\n"
            "terminalLengthOverride          setting           I32\n"
            "terminalWidthOverrideDefault    constant          I32\n"
            "terminalWidthOverride           setting           I32\n"
            "alias                           keyed collection  Cli::Config::Alias by String\n"
            "comment                         keyed collection  String by String\n"
            "validateOutput                  setting           bool\n");
  // The history metadata is not reachable by name, so it is not offered.
  Result h = orbpoke({"ConfigHistory", "?"});
  EXPECT_EQ(h.out.find("historyEventTableMetadata"), std::string::npos) << h.out;
  // A queue names its entry type and then its index type, as a keyed collection does with value
  // and key. Just this line is looked for, so other attributes of the entity may change freely.
  EXPECT_NE(h.out.find("historyEventTable               queue             "
                       "Cli::HistoryEventTableEntry by Cli::HistoryEventTableIndex\n"),
            std::string::npos)
      << h.out;
  Result f = orbpoke({"CHelpers", "?"});
  // For a function the type column carries the parameter list, each name before its type.
  EXPECT_NE(f.out.find("createAliases                   function          config Cli::Config, "
                       "count U32\n"),
            std::string::npos)
      << f.out;
}

// A CHelpers function called with an entity and a count; a later ENTITY argument turns the
// operations to that entity, so its effect can be read in the same run.
TEST(Orbpoke, CallsCHelpersFunctionsWithArguments) {
  // cli is the name of the Config entity, passed as an argument. Count 3 adds alias1 and alias2,
  // each with commands keyed 1 to 3; together with the seeded si and sv that makes 4, which the
  // closing alias# confirms from the Config side.
  Result r = orbpoke({"CHelpers", "createAliases(cli, 3)", "showAliases(cli)", "Config", "alias#"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "count 4\n"
            "key alias1\n  key 1  val cmd1-1\n  key 2  val cmd2-1\n  key 3  val cmd3-1\n"
            "key alias2\n  key 1  val cmd1-2\n  key 2  val cmd2-2\n  key 3  val cmd3-2\n"
            "key si\n  key 1  val show interfaces\nkey sv\n  key 1  val show version\n"
            "4\n");
  // Each call times itself on standard error.
  EXPECT_TRUE(testing::internal::RE::FullMatch(r.err, "TIME [0-9.]+\nTIME [0-9.]+\n")) << r.err;

  // None for the config: the function only times itself.
  Result s = orbpoke({"CHelpers", "showAliases(None)"});
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out, "");
  // The elapsed time differs from run to run, so a pattern is matched. It has to cover the whole
  // text, which rules out any further message on standard error.
  EXPECT_TRUE(testing::internal::RE::FullMatch(s.err, "TIME [0-9.]+\n")) << s.err;
}

// Nothing outlives a run: each starts from the seeded state.
TEST(Orbpoke, EachRunStartsFromSeededState) {
  // The order of these two runs matters: the first changes the prompt and removes a comment,
  // printing the removed text and the remaining count of 1, and the second must still find the
  // seeded prompt and 2 comments.
  EXPECT_EQ(orbpoke({"Config", "prompt=x", "comment[motd]-", "comment#"}).out, "'welcome'\n1\n");
  EXPECT_EQ(orbpoke({"Config", "prompt", "comment#"}).out, "'%H%R%v%P'\n2\n");
}

}  // namespace
