// clish driven the way scripts drive it: `clish -c 'CMD; CMD'` (and commands on standard
// input), its standard output, standard error and exit status; JSON read back by jq.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <vector>

#include "tests/support/RunProgram.h"

namespace {

// Checks clish from outside: test tables hold command lines, which go through bash to a new clish
// process whose output, error text and exit status are compared with exact expected text. For JSON
// listings the output first passes through jq, so expected strings are in jq's compact form. Since
// a new process starts for each run, settings made in one case are gone in the next. The control-c
// test forks clish itself, because it needs the process id and unread pipes to interrupt a listing
// halfway.
struct Result {
  std::string out, err;
  int status;
};

// Makes one shell word of any text. Where a command line passes through two shells it has to be
// quoted twice, once for each.
std::string quoted(std::string const& a) { return CliTest::shellQuoted(a); }

// Runs a bash command line; $CLISH names the binary.
Result sh(std::string const& line) {
  // mkstemp overwrites the X's in place, so the template has to be a writable array rather than a
  // pointer to a literal.
  char errPath[] = "/tmp/clish-test-XXXXXX";
  int fd = mkstemp(errPath);
  EXPECT_GE(fd, 0);
  close(fd);
  // The binary's path is quoted for the inner bash, then the whole script is quoted again as the
  // one argument of bash -c. The parentheses make the redirection cover all of line, so in a
  // pipeline the error text of both clish and jq lands in the file.
  std::string const cmd =
      "bash -c " + quoted("CLISH=" + quoted(CLISH_BINARY) + "; (" + line + ") 2>" + errPath);
  CliTest::ProgramRun run = CliTest::runProgram(cmd);
  Result r;
  r.out = run.out;
  // The subshell is the script's last command, so this is the status of line itself.
  r.status = run.status;
  // Read after the program has ended, when the error text is complete, and before the unlink
  // below.
  std::ifstream e(errPath);
  std::stringstream ss;
  ss << e.rdbuf();
  r.err = ss.str();
  unlink(errPath);
  return r;
}

// The commands are quoted into a single word, so semicolons and inner quotes reach clish's own
// parser and not the shell's.
Result clish(std::string const& commands) { return sh("\"$CLISH\" -c " + quoted(commands)); }

// The JSON that the commands print, through a jq filter (jq fails on anything not JSON).
Result clishJq(std::string const& commands, std::string const& filter) {
  // Without pipefail the status would be jq's alone, and jq succeeds on empty input, so a failing
  // clish would pass unseen. With -c jq prints one line for each result, which the expected
  // strings rely on.
  return sh("set -o pipefail; \"$CLISH\" -c " + quoted(commands) + " | jq -c " + quoted(filter));
}

// Builds what the default prompt shows on this machine, so that expectations hold on any host: a
// host called "sw1.lab" gives "sw1> ". With no dot in the name, find returns npos and substr keeps
// it whole.
std::string hostPrompt() {
  char host[256] = {};
  // The zeroed buffer is offered one byte short, so a host name that fills it is still terminated.
  gethostname(host, sizeof host - 1);
  std::string h = host;
  return h.substr(0, h.find('.')) + "> ";
}

// One clish run and everything it must produce. Both texts are compared whole, so an empty err
// also demands that nothing was reported.
struct Case {
  std::string commands;
  std::string out;
  std::string err;
  int status;
};

void runCases(std::vector<Case> const& cases) {
  for (Case const& c : cases) {
    // Adds the commands to a failure message, since the failing line number is the same for every
    // case. The checks below are EXPECTs, so one bad case doesn't hide those after it.
    SCOPED_TRACE(c.commands);
    Result r = clish(c.commands);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(Clish, SettingsShowInStatus) {
  // The history counts follow from the changes made: four settings give 4 in the first case, and
  // three settings plus their three undos give 6 in the second. The last case shows that exit ends
  // the run with status 0 before show status gets its turn.
  runCases({
      {"prompt 'R1# '; terminal length 30; terminal width 100; validate-output; show status",
       "prompt           R1#  (shown as \"R1# \")\n"
       "terminal length  30 (set)\n"
       "terminal width   100 (set)\n"
       "validate-output  on\n"
       "aliases          0\n"
       "comments         0\n"
       "history events   4\n"
       "state            local (this process only)\n",
       "", 0},
      // Back to the defaults; without a terminal nothing is paged.
      {"prompt x; terminal length 3; validate-output; no prompt; no terminal length; "
       "no validate-output; show status",
       "prompt           %H%R%v%P (shown as \"" + hostPrompt() +
           "\")\n"
           "terminal length  0 (no terminal)\n"
           "terminal width   0 (no terminal)\n"
           "validate-output  off\n"
           "aliases          0\n"
           "comments         0\n"
           "history events   6\n"
           "state            local (this process only)\n",
       "", 0},
      {"exit; show status", "", "", 0},
  });
  // In this prompt %% shows as one %, the unknown %Q stays as it is and %H becomes the host name,
  // so %%%Q%H shows as %%Q and the host. A width set to 0 reads back as 0, while the length that
  // was not set reads -1.
  Result r = clishJq("prompt %%%Q%H; terminal width 0; show status | json",
                     "[.prompt, .promptShown, .terminalWidth, .terminalWidthOverride, "
                     ".terminalLengthOverride, .validateOutput, .state]");
  // Cutting two characters drops the "> " from hostPrompt and leaves the bare host name.
  EXPECT_EQ(r.out, "[\"%%%Q%H\",\"%%Q" + hostPrompt().substr(0, hostPrompt().size() - 2) +
                       "\",0,0,-1,false,\"local\"]\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Control characters are stored as they are, but never shown to the terminal.
  r = clishJq("prompt \"a\x1b[2Jb\tc> \"; show status | json", "[.prompt, .promptShown]");
  // The first value is the stored prompt with the escape and tab in JSON notation; in the second
  // each of the two has become a question mark.
  EXPECT_EQ(r.out, "[\"a\\u001b[2Jb\\tc> \",\"a?[2Jb?c> \"]\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Clish, AliasesExpandWithArgumentsAndRefuseLoops) {
  // A loop is refused when the alias is defined, also when it runs through another alias or sits
  // behind a semicolon in a quoted command line. In the case with a and b, the first definition is
  // accepted because b does not exist yet; the second closes the circle and fails.
  runCases({
      {"alias sc show comments; comment motd hello  world; sc", "Key   Text\nmotd  hello world\n",
       "", 0},
      // Arguments are appended; a quoted single word is a whole command line.
      {"alias tl terminal length; tl 40; alias both 'show aliases; show comments'; both",
       "Alias  Command\n"
       "both   show aliases; show comments\n"
       "tl     terminal length\n"
       "no comments\n",
       "", 0},
      {"alias a b; no alias a; show aliases", "no aliases\n", "", 0},
      {"alias x x", "", "clish: alias x would expand to itself\n", 1},
      {"alias a b; alias b 'show status; a'", "",
       "clish: alias b would expand to itself through a\n", 1},
      {"alias show status", "", "clish: alias show: show is a command\n", 1},
      {"no alias nope", "", "clish: unknown alias: nope\n", 1},
      {"alias a", "", "clish: usage: alias NAME COMMAND...\n", 1},
      // An alias naming a command that does not exist fails when it runs.
      {"alias up uptime; up", "", "clish: unknown command: uptime (help lists the commands)\n", 1},
  });
  // Proves that the expanded alias changed the setting: tl 40 has to arrive as terminal length 40.
  Result r = clishJq("alias tl terminal length; tl 40; show status | json", ".terminalLength");
  EXPECT_EQ(r.out, "40\n");
  // "| json" after an alias reaches the show it expands to.
  r = clishJq("alias sa show aliases; alias q 'show comments | json'; sa | json; q",
              "keys_unsorted");
  // The filter runs once on each JSON document, so two lines mean two separate documents. The
  // first got its "| json" from outside the alias, the second from inside the alias text.
  EXPECT_EQ(r.out, "[\"aliases\"]\n[\"comments\"]\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Clish, CommentsAndQuoting) {
  // Inside double quotes a backslash escapes a quote, so the stored text is say "hi". Unquoted
  // words are joined by one space, and a quote left open is an error instead of running to the end
  // of the line.
  runCases({
      {"comment b two words; comment a \"say \\\"hi\\\"\"; no comment b; show comments",
       "Key  Text\na    say \"hi\"\n", "", 0},
      {"no comment nope", "", "clish: unknown comment: nope\n", 1},
      {"comment k", "", "clish: usage: comment KEY TEXT...\n", 1},
      {"comment k 'open", "", "clish: unterminated quote\n", 1},
  });
  // Single quotes keep the double quote and the backslash as plain characters, and the second
  // comment holds a real tab. All three need escaping in JSON, which is what makes this a test of
  // the writer.
  Result r = clishJq("comment q 'a \"quoted\\ text'; comment tab \"x\ty\"; show comments | json",
                     ".comments");
  EXPECT_EQ(r.out, "{\"q\":{\"text\":\"a \\\"quoted\\\\ text\"},\"tab\":{\"text\":\"x\\ty\"}}\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Clish, ErrorsAreOneLineAndStopTheCommands) {
  // Numbers are tested just past both ends of their range: -3 and 2147483648, one above the
  // largest 32-bit signed value. An empty command string is no error.
  runCases({
      {"shwo aliases", "", "clish: unknown command: shwo (did you mean show?)\n", 1},
      {"frobnicate", "", "clish: unknown command: frobnicate (help lists the commands)\n", 1},
      {"show alases", "", "clish: unknown command: show alases (did you mean show aliases?)\n", 1},
      {"show", "",
       "clish: incomplete command: show (one of: aliases, comments, history, status, "
       "running-config)\n",
       1},
      {"terminal length abc", "",
       "clish: bad number: abc (expected a whole number from 0 to 2147483647)\n", 1},
      {"terminal length -3", "",
       "clish: bad number: -3 (expected a whole number from 0 to 2147483647)\n", 1},
      {"terminal width 2147483648", "",
       "clish: bad number: 2147483648 (expected a whole number from 0 to 2147483647)\n", 1},
      {"terminal length", "", "clish: usage: terminal length N\n", 1},
      {"show status extra", "", "clish: usage: show status\n", 1},
      {"terminal length 5 | json", "", "clish: | json applies to show commands only\n", 1},
      {"show aliases | yaml", "", "clish: unknown output filter: | yaml (only | json is offered)\n",
       1},
      {"| json", "", "clish: | json needs a command before it\n", 1},
      // The first error ends the run: what came before it was printed, nothing after it ran.
      {"comment a 1; show comments; bogus; show comments", "Key  Text\na    1\n",
       "clish: unknown command: bogus (help lists the commands)\n", 1},
      {"", "", "", 0},
  });
}

TEST(Clish, HistoryRecordsEachChange) {
  // An unchanged setting changes nothing and is not an event; a show is not either.
  Result r = clishJq(
      "prompt a; prompt a; comment k v; show aliases | json; terminal length 10; "
      "show history | json",
      "select(has(\"events\")) | [.historyEventCount, (.events | length), (.events | map(.index)), "
      ".events[0].commandSource,"
      " .events[0].configSource, .events[0].configDest, "
      "(.runningConfigLastChanged == .events[2].time)]");
  // The three events are the first prompt, the comment and the terminal length; the repeated
  // prompt and the show add none. The select drops the document of show aliases, which has no
  // events member.
  EXPECT_EQ(r.out, "[3,3,[1,2,3],\"commandLine\",\"commandSource\",\"running\",true]\n");
  EXPECT_EQ(r.status, 0) << r.err;

  // The table keeps the newest 128 events; the count goes on.
  std::string many;
  // Each round stores a different text, because setting the same one again would not be an event.
  for (int i = 0; i < 130; ++i) many += "comment k " + std::to_string(i) + "; ";
  r = clishJq(many + "show history | json",
              "[.historyEventCount, (.events | length), .events[0].index, .events[127].index]");
  // Of 130 events the first two have dropped out, so the table runs from index 3 to index 130, and
  // events[127] is its last row.
  EXPECT_EQ(r.out, "[130,128,3,130]\n");
  EXPECT_EQ(r.status, 0) << r.err;

  // A new process has an empty history, whatever the runs above recorded.
  r = clish("show history");
  EXPECT_EQ(r.out, "0 configuration events, last change never\n");
  r = clish("comment k v; show history");
  // Finding the text at position 0 means the output starts with it. The time that follows differs
  // from run to run, so only the fixed text on either side of it is compared.
  EXPECT_EQ(r.out.rfind("1 configuration events, last change ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n  Index  Time                 Source       From           To\n"
                       "      1  "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  commandLine  commandSource  running\n"), std::string::npos) << r.out;
}

// show running-config walks the shell's tree (/sys/cli, /sys/history, /sys/status) and lists
// the Config only, with what differs from a new Config's defaults.
TEST(Clish, RunningConfigShowsWhatDiffersFromTheDefaults) {
  // This line is printed even when no attribute differs from its default, so it is also the whole
  // expected text of an unchanged Config.
  std::string const heading = "Cli::Config cli (/sys/cli)\n";
  // The terminal length is set and then withdrawn in the second case, so no line for it may
  // appear. The values are written as quoted literals, hence the escaped apostrophe in it's.
  runCases({
      {"show running-config", heading, "", 0},
      {"prompt 'R1# '; terminal width 100; terminal length 30; no terminal length; "
       "validate-output; alias sv show status; comment motd hello  world; "
       "comment q \"it's\"; show running-config",
       heading + "  prompt 'R1# '\n"
                 "  terminalWidthOverride 100\n"
                 "  alias['sv'] Value('Cli::Config::Alias', ** {'cmdAlias': 'sv', 'originalCmd': "
                 "None})\n"
                 "    originalCmd[1] 'show status'\n"
                 "  comment['motd'] 'hello world'\n"  // members sorted by key
                 "  comment['q'] 'it\\'s'\n"
                 "  validateOutput True\n",
       "", 0},
      // Put back to the defaults, nothing is listed.
      {"prompt x; validate-output; alias sv show status; comment k v; no prompt; "
       "no validate-output; no alias sv; no comment k; show running-config",
       heading, "", 0},
      // A listing, not a change: no history event.
      {"show running-config; show history", heading + "0 configuration events, last change never\n",
       "", 0},
      {"show running-config all", "", "clish: usage: show running-config\n", 1},
  });

  // A length of 0 counts as a difference, since the unset value is -1. The aliases are entered as
  // sv, then b, and must come back sorted; keys_unsorted keeps the order clish wrote, where plain
  // keys would sort and hide it.
  Result r = clishJq(
      "prompt 'R1# '; terminal length 0; alias sv show status; alias b 'show aliases; show "
      "comments'; comment motd \"say \\\"hi\\\"\"; show running-config | json",
      ".runningConfig | [length, .[0].type, .[0].name, .[0].path, .[0].attributes.prompt, "
      ".[0].attributes.terminalLengthOverride, (.[0].attributes.alias | keys_unsorted), "
      ".[0].attributes.alias.b, .[0].attributes.comment.motd]");
  EXPECT_EQ(r.out,
            "[1,\"Cli::Config\",\"cli\",\"/sys/cli\",\"'R1# '\",\"0\",[\"b\",\"sv\"],"
            "{\"text\":\"Value('Cli::Config::Alias', ** {'cmdAlias': 'b', 'originalCmd': None})\","
            "\"originalCmd\":{\"1\":\"'show aliases; show comments'\"}},"
            "\"'say \\\"hi\\\"'\"]\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // With nothing changed the entity is still listed, with an empty attributes object.
  r = clishJq("show running-config | json", ".");
  EXPECT_EQ(r.out,
            "{\"runningConfig\":[{\"type\":\"Cli::Config\",\"name\":\"cli\",\"path\":\"/sys/"
            "cli\",\"attributes\":{}}]}\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Clish, JsonListingsParse) {
  // Every show command's JSON, as jq reads it back.
  struct JsonCase {
    // Commands for one run of clish. Their output goes through filter, and out is the expected
    // line without its newline, which the loop adds.
    char const* commands;
    char const* filter;
    char const* out;
  } const cases[] = {
      {"show aliases | json", ".", "{\"aliases\":{}}"},
      {"alias sv show status; alias sc show comments; show aliases | json", ".",
       "{\"aliases\":{\"sc\":{\"command\":\"show comments\"},\"sv\":{\"command\":\"show "
       "status\"}}}"},
      {"show comments | json", ".", "{\"comments\":{}}"},
      {"show history | json", ".",
       "{\"historyEventCount\":0,\"runningConfigLastChanged\":\"never\",\"events\":[]}"},
      {"help | json", "[(.commands | length), .commands[2]]",
       "[19,{\"command\":\"terminal length N\",\"help\":\"lines per page of a listing; 0 pages "
       "nothing\"}]"},
  };
  // The help case pins the number of commands at 19 and looks at the third one, so adding a
  // command to clish means changing the expected text here.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.commands);
    Result r = clishJq(c.commands, c.filter);
    EXPECT_EQ(r.out, std::string(c.out) + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(Clish, CommandsFromStandardInput) {
  // The doubled backslashes leave \n for printf to turn into line ends. The empty line in the
  // middle has to be skipped without an error.
  Result r = sh("printf 'comment a 1\\n\\nshow comments\\n' | \"$CLISH\"");
  EXPECT_EQ(r.out, "Key  Text\na    1\n");
  EXPECT_EQ(r.status, 0);
  // The unknown command on the second line stops the run, so the show on the third prints nothing.
  r = sh("printf 'comment a 1\\nxyzzy\\nshow comments\\n' | \"$CLISH\"");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "clish: unknown command: xyzzy (help lists the commands)\n");
  EXPECT_EQ(r.status, 1);
}

// Control-c (SIGINT) while a long listing is blocked writing: the listing stops at once,
// the printer's exception reports it, and nothing after it runs.
TEST(Clish, ControlCStopsALongListing) {
  struct Listing {
    char const* command;
    char const* start;  // the listing's first bytes
    // Names sort as text, so a9999 comes after a19999 and is the last of the 20000. Null skips
    // this check.
    char const* last;   // a row near its end
  } const listings[] = {
      {"show aliases", "Alias   Command\na0      show status\n", "a9999 "},
      {"show running-config", "Cli::Config cli (/sys/cli)\n  alias['a", nullptr},
  };
  for (Listing const& l : listings) {
    SCOPED_TRACE(l.command);
    // Has to be inside the loop: mkstemp replaces the X's, and the next round needs them back.
    char script[] = "/tmp/clish-test-script-XXXXXX";
    int const in = mkstemp(script);
    ASSERT_GE(in, 0);
    std::string cmds;
    // Defining aliases prints nothing, so the first output belongs to the listing. At 20 bytes or
    // more a row the listing comes to at least 400000 bytes, far beyond the 64 KiB a Linux pipe
    // holds by default.
    for (int i = 0; i < 20000; ++i) cmds += "alias a" + std::to_string(i) + " show status\n";
    cmds += std::string(l.command) + "\ncomment after listing\nshow comments\n";
    ASSERT_EQ(write(in, cmds.data(), cmds.size()), ssize_t(cmds.size()));
    // The child shares this file offset, so without the rewind it would begin at the end of the
    // file and read no commands.
    lseek(in, 0, SEEK_SET);
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t const pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(in, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // With no arguments clish takes its commands from standard input, here the script file.
      execl(CLISH_BINARY, CLISH_BINARY, static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit keeps the child from running on into the parent's test
      // code.
      _exit(127);
    }
    close(in);
    unlink(script);
    // The parent gives up its write ends; while it held them, the read loops below would never see
    // end of file.
    close(out[1]);
    close(err[1]);

    // The first bytes come from the listing; then the pipe fills and clish blocks in write.
    std::string got;
    char buf[4096];
    // Blocks until the listing has begun, so the signal can't arrive while clish is still defining
    // aliases.
    ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, std::size_t(n));
    // Time for clish to fill the pipe and stop in a write, as nobody reads meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, std::size_t(n));
    std::string errText;
    while ((n = read(err[0], buf, sizeof buf)) > 0) errText.append(buf, std::size_t(n));
    close(out[0]);
    close(err[0]);
    int st = 0;
    // Waits only after both pipes are drained to their end, so clish can't be stuck on a full pipe
    // while the test waits for it to exit.
    waitpid(pid, &st, 0);

    // An exit and a death by signal are told apart here: clish has to catch SIGINT and leave by
    // itself with status 1.
    ASSERT_TRUE(WIFEXITED(st)) << "clish died of signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(errText, "clish: interrupted by control-c\n");
    EXPECT_EQ(got.rfind(l.start, 0), 0u);
    // The rows of show aliases are 20 bytes each, name padded to 8, "show status" 11 and a
    // newline, so this is the size of the complete list.
    EXPECT_LT(got.size(), 20000u * 20);  // far from every alias
    if (l.last) {
      EXPECT_EQ(got.find(l.last), std::string::npos);
    }
    // This text is stored by the command after the listing and printed by the one after that, so
    // finding it would mean the run went on.
    EXPECT_EQ(got.find("after listing"), std::string::npos);
  }
}

TEST(Clish, ArgumentsAndHelp) {
  Result r = sh("\"$CLISH\" --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out.rfind("usage: clish [-c 'COMMAND; COMMAND...'] [--serve PATH | --connect PATH]\n", 0),
      0u);
  // The trailing spaces are part of the check: command names are padded to 24 characters so that
  // the help texts line up.
  for (char const* line : {"  terminal length N       ", "  alias NAME COMMAND...   ",
                           "  show running-config     ", "  NAME [ARG...]           "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;

  struct ArgCase {
    char const* args;
    char const* err;
    int status;
  } const cases[] = {
      {"--serve /tmp/a.sock --connect /tmp/b.sock",
       "clish: --serve and --connect exclude each other\n", 2},
      {"--connect", "clish: --connect needs an argument (clish --help tells more)\n", 2},
      {"--serve", "clish: --serve needs an argument (clish --help tells more)\n", 2},
      {"-c", "clish: -c needs an argument (clish --help tells more)\n", 2},
      {"--bogus", "clish: unknown argument: --bogus (clish --help tells the options)\n", 2},
  };
  // Errors in the arguments give status 2, where a failing command gives 1.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.args);
    // Empty input, so that a clish which wrongly accepted the arguments would end at once instead
    // of waiting for commands.
    r = sh(std::string("\"$CLISH\" ") + c.args + " </dev/null");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
