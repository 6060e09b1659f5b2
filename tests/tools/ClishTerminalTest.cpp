// clish on a terminal as a person uses it: tmux runs it in a pane, send-keys types, and
// capture-pane reads the screen.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RunProgram.h"

namespace {

std::string run(std::string const& cmd, int* status = nullptr) {
  CliTest::ProgramRun r = CliTest::runProgram(cmd);
  if (status) *status = r.status;
  return r.out;
}

std::string quoted(std::string const& a) { return CliTest::shellQuoted(a); }

// capture-pane drops the blanks at the end of a line: so do the comparisons.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string hostPrompt() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string h = host;
  return h.substr(0, h.find('.')) + "> ";
}

// A tmux server of each test's own: one that just died may still hold a name.
std::string uniqueName() {
  static int n = 0;
  return "clish-test-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// One clish in a tmux pane of 80 by 12 on a tmux server of its own.
class ClishTerminal : public testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    tmux_ = "tmux -L " + uniqueName() + " -f /dev/null ";
    int st = 0;
    status_ = "/tmp/clish-test-" + std::to_string(getpid()) + ".status";
    unlink(status_.c_str());
    // The exit status goes to a file: tmux does not always keep a dead pane's.
    std::string const shell = quoted(CLISH_BINARY) + "; echo $? >" + status_;
    run(tmux_ + "new-session -d -s t -x 80 -y 12 " + quoted(shell), &st);
    ASSERT_EQ(st, 0);
    ASSERT_TRUE(waitFor(hostPrompt()));
  }
  void TearDown() override {
    if (!tmux_.empty()) run(tmux_ + "kill-server 2>/dev/null");
    if (!status_.empty()) unlink(status_.c_str());
  }

  void type(std::string const& text) {
    run(tmux_ + "send-keys -t " + pane_ + " -l " + quoted(text));
  }
  void key(char const* k) { run(tmux_ + "send-keys -t " + pane_ + " " + k); }
  void line(std::string const& text) {
    type(text);
    key("Enter");
  }

  std::vector<std::string> screen() {
    std::string s = run(tmux_ + "capture-pane -p -t " + pane_);
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t nl = s.find('\n', i);
      if (nl == s.npos) nl = s.size();
      lines.push_back(rtrim(s.substr(i, nl - i)));
      i = nl + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  std::string lastLine() {
    auto s = screen();
    return s.empty() ? "" : s.back();
  }
  std::string text() {
    std::string t;
    for (auto const& l : screen()) t += l + "\n";
    return t;
  }

  // Waits until the screen's last line is `last` (or, with `anywhere`, any line shows it).
  bool waitFor(std::string const& last, bool anywhere = false) {
    for (int i = 0; i < 200; ++i) {
      if (anywhere ? text().find(last) != std::string::npos : lastLine() == rtrim(last))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "waiting for \"" << last << "\"; the screen:\n" << text();
    return false;
  }

  void clearScreen() { run(tmux_ + "send-keys -t " + pane_ + " -R \\; clear-history -t " + pane_); }

  std::string tmux_;
  std::string pane_ = "t";  // where keys go and the screen is read
  std::string status_;
};

TEST_F(ClishTerminal, PromptAliasesAndCompletion) {
  line("prompt 'R1> '");
  ASSERT_TRUE(waitFor("R1> "));
  line("alias sc show comments");
  line("comment motd hello");
  ASSERT_TRUE(waitFor("R1> "));
  line("sc");
  // The prompt alone may still be the one before the keys arrived: wait for the output.
  ASSERT_TRUE(waitFor("motd  hello", true));
  ASSERT_TRUE(waitFor("R1> "));
  auto s = screen();
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s[s.size() - 4], "R1> sc");
  EXPECT_EQ(s[s.size() - 3], "Key   Text");
  EXPECT_EQ(s[s.size() - 2], "motd  hello");

  // Tab completes command words and alias names.
  type("sh");
  key("Tab");
  ASSERT_TRUE(waitFor("R1> show "));
  type("al");
  key("Tab");
  ASSERT_TRUE(waitFor("R1> show aliases "));
  key("Enter");
  ASSERT_TRUE(waitFor("sc     show comments", true));
  ASSERT_TRUE(waitFor("R1> "));
  EXPECT_NE(text().find("Alias  Command\nsc     show comments\n"), std::string::npos) << text();
  type("no alias s");
  key("Tab");
  ASSERT_TRUE(waitFor("R1> no alias sc "));
  key("C-u");
  type("s");
  key("Tab");
  key("Tab");  // two candidates: both are listed
  ASSERT_TRUE(waitFor("sc    show", true));

  // Control-c drops the line; the arrow keys bring back earlier lines.
  key("C-u");
  type("some half-typed");
  key("C-c");
  ASSERT_TRUE(waitFor("R1> some half-typed^C", true));
  ASSERT_TRUE(waitFor("R1> "));
  EXPECT_NE(text().find("R1> some half-typed^C\n"), std::string::npos) << text();
  key("Up");
  ASSERT_TRUE(waitFor("R1> show aliases "));
  key("Up");
  ASSERT_TRUE(waitFor("R1> sc"));
  key("Down");
  key("C-u");

  // Control-d on an empty line leaves, with status 0.
  key("C-d");
  std::string status;
  for (int i = 0; i < 200 && status.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    status = run("cat " + status_ + " 2>/dev/null");
  }
  EXPECT_EQ(status, "0\n");
}

TEST_F(ClishTerminal, PagingAndControlCDuringAListing) {
  line("terminal length 6");
  for (int i = 1; i <= 12; ++i) line("alias a" + std::to_string(i) + " show status");
  ASSERT_TRUE(waitFor(hostPrompt()));
  clearScreen();  // the prompt goes too; what is typed next shows from the top
  line("show aliases");
  // Five lines, then the pager waits.
  ASSERT_TRUE(waitFor("--More--"));
  auto s = screen();
  ASSERT_GE(s.size(), 7u);
  std::vector<std::string> const page(s.end() - 7, s.end());
  EXPECT_EQ(page, (std::vector<std::string>{"show aliases", "Alias  Command", "a1     show status",
                                            "a10    show status", "a11    show status",
                                            "a12    show status", "--More--"}));
  key("Space");
  // The first page's --More-- stays the last line until the next page is drawn.
  ASSERT_TRUE(waitFor("a6     show status", true));
  ASSERT_TRUE(waitFor("--More--"));
  s = screen();
  EXPECT_EQ(s[s.size() - 2], "a6     show status");
  EXPECT_EQ(s[s.size() - 6], "a2     show status");

  // Control-c at the pager stops the listing at once and returns to the prompt.
  key("C-c");
  ASSERT_TRUE(waitFor(hostPrompt()));
  s = screen();
  EXPECT_EQ(s[s.size() - 2], "clish: interrupted by control-c");
  EXPECT_EQ(text().find("a7 "), std::string::npos) << text();

  // q ends a listing quietly; the shell goes on.
  clearScreen();
  line("show aliases");
  ASSERT_TRUE(waitFor("--More--"));
  type("q");
  ASSERT_TRUE(waitFor(hostPrompt()));
  s = screen();
  EXPECT_EQ(s[s.size() - 2], "a12    show status");
  line("terminal length 0");
  line("show aliases");
  ASSERT_TRUE(waitFor("a9     show status", true));
  ASSERT_TRUE(waitFor(hostPrompt()));
}

// show running-config pages its lines like the other listings and stops at control-c.
TEST_F(ClishTerminal, RunningConfigPages) {
  line("terminal length 6");
  for (int i = 1; i <= 12; ++i)
    line("comment c" + std::to_string(i) + " text " + std::to_string(i));
  ASSERT_TRUE(waitFor(hostPrompt()));
  clearScreen();
  line("show running-config");
  ASSERT_TRUE(waitFor("--More--"));
  auto s = screen();
  ASSERT_GE(s.size(), 7u);
  EXPECT_EQ(s[s.size() - 7], "show running-config");
  EXPECT_EQ(s[s.size() - 6], "Cli::Config cli (/sys/cli)");
  EXPECT_EQ(s[s.size() - 5], "  terminalLengthOverride 6");
  for (std::size_t i = 4; i >= 2; --i)
    EXPECT_EQ(s[s.size() - i].rfind("  comment['c", 0), 0u) << s[s.size() - i];
  key("Space");
  // The first page's --More-- stays the last line until the second page is drawn: wait
  // for the second page's last line first.
  ASSERT_TRUE(waitFor("  comment['c5'] 'text 5'", true));
  ASSERT_TRUE(waitFor("--More--"));
  key("C-c");
  ASSERT_TRUE(waitFor(hostPrompt()));
  s = screen();
  EXPECT_EQ(s[s.size() - 2], "clish: interrupted by control-c");
  // Two pages of five lines were shown, of fourteen.
  std::size_t comments = 0;
  for (auto const& l : screen()) comments += l.rfind("  comment['c", 0) == 0;
  EXPECT_EQ(comments, 8u) << text();
}

// Two shells in two panes on one state: pane 0 serves it, pane 1 mounts it.
class ClishTerminalShared : public ClishTerminal {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    tmux_ = "tmux -L " + uniqueName() + " -f /dev/null ";
    path_ = "/tmp/clish-test-" + std::to_string(getpid()) + ".sock";
    unlink(path_.c_str());
    int st = 0;
    run(tmux_ + "new-session -d -s t -x 80 -y 40 " +
            quoted(quoted(CLISH_BINARY) + " --serve " + path_ + "; sleep 60"),
        &st);
    ASSERT_EQ(st, 0);
    pane_ = "t.0";
    ASSERT_TRUE(waitFor(hostPrompt()));
    run(tmux_ + "split-window -v -t t " +
            quoted(quoted(CLISH_BINARY) + " --connect " + path_ + "; sleep 60"),
        &st);
    ASSERT_EQ(st, 0);
    pane_ = "t.1";
    ASSERT_TRUE(waitFor(hostPrompt()));
  }
  void TearDown() override {
    ClishTerminal::TearDown();
    if (!path_.empty()) unlink(path_.c_str());
  }
  void inPane(int i) { pane_ = "t." + std::to_string(i); }

  // A change reaches the other shell a moment later: list until the row shows there.
  bool listedEventually(std::string const& row) {
    for (int i = 0; i < 40; ++i) {
      line("show aliases");
      if (!waitFor(hostPrompt())) return false;
      if (text().find(row) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "\"" << row << "\" never listed; the screen:\n" << text();
    return false;
  }

  std::string path_;
};

TEST_F(ClishTerminalShared, AnAliasMadeInOnePaneIsListedAndUsableInTheOther) {
  // Made in the mounting shell, listed and run in the serving one.
  inPane(1);
  line("alias ss show status");
  ASSERT_TRUE(waitFor(hostPrompt()));
  inPane(0);
  ASSERT_TRUE(listedEventually("ss     show status"));
  line("ss");
  ASSERT_TRUE(waitFor("state            served (on " + path_ + ", 1 shell connected)", true));

  // And the other way, completed with tab in the mounting shell.
  line("alias from0 comment zero");
  ASSERT_TRUE(waitFor(hostPrompt()));
  inPane(1);
  ASSERT_TRUE(listedEventually("from0  comment zero"));
  type("fro");
  key("Tab");
  ASSERT_TRUE(waitFor(hostPrompt() + "from0"));
  line(" said");
  ASSERT_TRUE(waitFor(hostPrompt()));
  line("show comments");
  ASSERT_TRUE(waitFor("zero  said", true));

  // A new prompt from the other pane is drawn at once, with what was typed kept.
  inPane(0);
  type("show al");
  inPane(1);
  line("prompt 'P1> '");
  inPane(0);
  ASSERT_TRUE(waitFor("P1> show al"));
  line("iases");
  ASSERT_TRUE(waitFor("from0  comment zero", true));
  ASSERT_TRUE(waitFor("P1>"));

  // The serving shell leaves: the other says so in a line and keeps its prompt.
  key("C-d");
  inPane(1);
  ASSERT_TRUE(waitFor("clish: connection to " + path_ + " lost (peer closed); reconnecting", true));
  ASSERT_TRUE(waitFor("P1>"));
  line("no alias ss");
  // The line is wider than the pane: its start is enough.
  ASSERT_TRUE(waitFor("clish: not connected to " + path_ + " (reconnecting)", true));
}

}  // namespace
