/*
 * Turns typed lines into changes and listings of the shell's entities. runLine() has parseLine()
 * split a line into commands, and runCommand() looks each one up in kCommands, checks its
 * arguments and calls its handler, or hands an alias to runAlias(), which comes back to
 * runCommand() for each command in it. Handlers change state_.config or print through an Output.
 * The ConfigWatch counts changes to the Config, and a setting that moved the count gets an entry
 * in the history. Problems travel as exceptions up to runLine(), which prints them in one line.
 */
#include "tools/clish/Shell.h"

#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "cli/notify/ConfigNotifiee.h"
#include "cli/values/Alias.h"
#include "cli/values/Strep.h"
#include "savewalk/RunningConfig.h"
#include "tools/common/EditDistance.h"

namespace clish {

namespace {

// A command that cannot run: reported in one line, the entities unchanged.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One command of a line: its words, and whether "| json" follows it.
struct Parsed {
  // Never empty in what parseLine returns, so its callers read words[0] unchecked. A single word
  // can be empty, since '' is a word.
  std::vector<std::string> words;
  bool json = false;
};

// Splits a line into commands at ';' and each command into words at blanks. '...' is
// taken literally, "..." with \" and \\ escapes, a backslash outside quotes takes the next
// character as it stands; an unquoted '|' starts the output filter, of which only "json"
// exists.
std::vector<Parsed> parseLine(std::string_view line) {
  std::vector<Parsed> out;
  Parsed cur;
  std::vector<std::string> filter;
  bool inFilter = false;
  std::string word;
  // Kept apart from word being empty, so that '' or "" still counts as a word.
  bool haveWord = false;
  auto endWord = [&] {
    if (!haveWord) return;
    (inFilter ? filter : cur.words).push_back(word);
    word.clear();
    haveWord = false;
  };
  auto endCommand = [&] {
    endWord();
    if (inFilter) {
      // Exactly one filter word is accepted, so "| json x" is refused as well as "| xml".
      if (filter.size() != 1 || filter[0] != "json")
        throw CommandError(filter.empty() ? "| needs a filter: | json"
                                          : "unknown output filter: | " + filter[0] +
                                                " (only | json is offered)");
      cur.json = true;
    }
    if (!cur.words.empty())
      out.push_back(std::move(cur));
    else if (inFilter)
      throw CommandError("| json needs a command before it");
    // cur may have been moved from just above, so it is set afresh before the next command uses
    // it.
    cur = Parsed{};
    filter.clear();
    inFilter = false;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char const c = line[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      endWord();
    } else if (c == ';') {
      endCommand();
    } else if (c == '|') {
      endWord();
      if (inFilter) throw CommandError("only one | filter is allowed");
      inFilter = true;
    } else if (c == '\'') {
      std::size_t close = line.find('\'', i + 1);
      if (close == line.npos) throw CommandError("unterminated quote");
      // Appends and does not end the word, so touching pieces join: a'b c'd is the one word "ab
      // cd".
      word.append(line.substr(i + 1, close - i - 1));
      haveWord = true;
      i = close;
    } else if (c == '"') {
      haveWord = true;
      for (++i;; ++i) {
        if (i >= line.size()) throw CommandError("unterminated quote");
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
          ++i;
        word += line[i];
      }
    } else if (c == '\\') {
      // A backslash at the very end of the line has nothing to take and adds no character, but
      // still makes a word.
      if (i + 1 < line.size()) word += line[++i];
      haveWord = true;
    } else {
      word += c;
      haveWord = true;
    }
  }
  // The last command needs no ';' after it. Empty commands, as in "a;;b", are dropped by
  // endCommand.
  endCommand();
  return out;
}

// The word as parseLine reads it back.
std::string quoteWord(std::string const& w) {
  // An empty word fails this test on purpose: unquoted it would vanish when the text is parsed
  // again.
  if (!w.empty() && w.find_first_of(" \t\n\r;|'\"\\") == w.npos) return w;
  std::string q = "'";
  // Nothing can be escaped inside '...', so a quote closes the string, adds \' and opens it again:
  // it's becomes 'it'\''s'.
  for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Joins the words from index from on with single blanks. With quote set, parseLine splits the
// result back into the same words; without it, the text is meant for display or storage only.
std::string joinWords(std::vector<std::string> const& w, std::size_t from, bool quote) {
  std::string s;
  for (std::size_t i = from; i < w.size(); ++i) {
    if (i > from) s += ' ';
    s += quote ? quoteWord(w[i]) : w[i];
  }
  return s;
}

// Splits at spaces alone, with no quoting. A run of spaces gives no empty words, because a piece
// is kept only when j > i.
std::vector<std::string> splitWords(std::string_view s) {
  std::vector<std::string> w;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find(' ', i);
    if (j == s.npos) j = s.size();
    if (j > i) w.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return w;
}

// The candidate closest to w: a word it starts, or one at most two edits away.
std::string suggestion(std::string const& w, std::vector<std::string> const& candidates) {
  std::string best;
  // One more than the largest cost accepted, so a candidate three edits away is never offered.
  std::size_t bestCost = 3;
  for (auto const& c : candidates) {
    std::size_t cost = c.starts_with(w) ? 0 : CliTools::editDistance(w, c);
    // Equal costs go to the alphabetically first candidate, so the answer does not depend on their
    // order. The test of best keeps a cost of exactly 3 from passing as a tie with the starting
    // value.
    if (cost < bestCost || (cost == bestCost && !best.empty() && c < best)) {
      best = c;
      bestCost = cost;
    }
  }
  return best;
}

int parseNumber(std::string const& s) {
  // INT_MAX has ten digits, so longer input is refused here and stoll cannot overflow. A value
  // such as 9999999999 gets past this line and is caught by the comparison below. A sign is
  // refused too, so no negative number gets through.
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != s.npos)
    throw CommandError("bad number: " + s + " (expected a whole number from 0 to 2147483647)");
  long long v = std::stoll(s);
  if (v > INT_MAX)
    throw CommandError("bad number: " + s + " (expected a whole number from 0 to 2147483647)");
  return int(v);
}

std::string timeText(Orb::Seconds t) {
  // Zero stands for a time that was never set, and would otherwise print as a date in 1970 or so.
  if (t == 0.0) return "never";
  std::time_t const s = std::time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Orb::Seconds now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // Microseconds become the fraction: 500000 adds 0.5.
  return Orb::Seconds(tv.tv_sec) + Orb::Seconds(tv.tv_usec) / 1e6;
}

// The alias's commands, in originalCmd order.
std::vector<std::string> aliasCommands(Cli::Config::Alias const& a) {
  std::vector<std::string> cmds;
  for (auto it = a.originalCmdIteratorConst(); it; ++it) cmds.push_back(it->fwkValue().str());
  return cmds;
}

std::string aliasText(Cli::Config::Alias const& a) {
  std::string s;
  // The separator is the one parseLine splits at, so the text shown reads as one command line.
  for (auto const& c : aliasCommands(a)) s += (s.empty() ? "" : "; ") + c;
  return s;
}

}  // namespace

// Counts the changes of the Config, whoever makes them: a command, or (mounted) another
// process. A command that changed something is recorded in the history.
class ConfigWatch : public Cli::Config::Notifiee {
 public:
  using Cli::Config::Notifiee::onAlias;
  using Cli::Config::Notifiee::onComment;
  void onPrompt() override { ++changes; }
  void onTerminalLengthOverride() override { ++changes; }
  void onTerminalWidthOverride() override { ++changes; }
  void onAlias(Orb::String8) override { ++changes; }
  void onComment(Orb::String8) override { ++changes; }
  void onValidateOutput() override { ++changes; }

  // Only compared before and after a command, so its absolute value has no meaning.
  std::uint64_t changes = 0;
};

// Setting commands are refused while the shared state is out of reach and are recorded when they
// change something. Show commands are the ones that accept | json. Other gets neither treatment.
enum class Kind { Setting, Show, Other };

struct Command {
  // Separated by single blanks; commandWords() splits them for matching.
  char const* words;
  // An empty string when there are none, never null, since usageOf() looks at its first character.
  char const* args;  // for the usage line
  // Both limits count the words after the command's own, so "terminal length 40" has one argument.
  std::size_t minArgs;
  std::size_t maxArgs;  // kAny: no limit
  Kind kind;
  // Called only after the number of arguments was checked, so a handler can index up to minArgs
  // without a test.
  void (Shell::*run)(Shell::Args const&);
  char const* help;
};

namespace {

// The largest size_t: no argument count exceeds it, so the usual comparison with maxArgs needs no
// special case.
constexpr std::size_t kAny = ~std::size_t{0};

// Matching takes the longest command that fits, so the order here matters only to what is listed:
// the help, and the words offered after an incomplete command. The first words are also reserved,
// because an alias cannot take one as its name.
Command const kCommands[] = {
    {"prompt", "TEXT...", 1, kAny, Kind::Setting, &Shell::cmdPrompt,
     "set the prompt format: %H host, %P '> ', %% '%'; quote it to keep blanks"},
    {"no prompt", "", 0, 0, Kind::Setting, &Shell::cmdNoPrompt, "back to the default prompt"},
    {"terminal length", "N", 1, 1, Kind::Setting, &Shell::cmdTerminalLength,
     "lines per page of a listing; 0 pages nothing"},
    {"no terminal length", "", 0, 0, Kind::Setting, &Shell::cmdNoTerminalLength,
     "lines per page from the terminal"},
    {"terminal width", "N", 1, 1, Kind::Setting, &Shell::cmdTerminalWidth,
     "columns of the terminal; 0: unlimited"},
    {"no terminal width", "", 0, 0, Kind::Setting, &Shell::cmdNoTerminalWidth,
     "columns from the terminal"},
    {"validate-output", "", 0, 0, Kind::Setting, &Shell::cmdValidateOutput,
     "mark command output as to be validated"},
    {"no validate-output", "", 0, 0, Kind::Setting, &Shell::cmdNoValidateOutput,
     "stop validating command output"},
    {"alias", "NAME COMMAND...", 2, kAny, Kind::Setting, &Shell::cmdAlias,
     "NAME runs COMMAND, with its own arguments appended"},
    {"no alias", "NAME", 1, 1, Kind::Setting, &Shell::cmdNoAlias, "remove an alias"},
    {"comment", "KEY TEXT...", 2, kAny, Kind::Setting, &Shell::cmdComment,
     "keep a comment under KEY"},
    {"no comment", "KEY", 1, 1, Kind::Setting, &Shell::cmdNoComment, "remove a comment"},
    {"show aliases", "", 0, 0, Kind::Show, &Shell::cmdShowAliases, "list the aliases"},
    {"show comments", "", 0, 0, Kind::Show, &Shell::cmdShowComments, "list the comments"},
    {"show history", "", 0, 0, Kind::Show, &Shell::cmdShowHistory,
     "list the configuration history"},
    {"show status", "", 0, 0, Kind::Show, &Shell::cmdShowStatus, "show the shell's settings"},
    {"show running-config", "", 0, 0, Kind::Show, &Shell::cmdShowRunningConfig,
     "the configuration that differs from the defaults"},
    {"help", "", 0, 0, Kind::Show, &Shell::cmdHelp, "list the commands"},
    {"exit", "", 0, 0, Kind::Other, &Shell::cmdExit, "leave the shell (also control-d)"},
};

std::vector<std::string> const& commandWords(Command const& c) {
  // Split once, on first use, and kept in the order of kCommands.
  static std::vector<std::vector<std::string>> words = [] {
    std::vector<std::vector<std::string>> w;
    for (Command const& k : kCommands) w.push_back(splitWords(k.words));
    return w;
  }();
  // The index comes from c's address, so c must be the element of kCommands itself; a reference to
  // a copy would give a wrong index.
  return words[std::size_t(&c - kCommands)];
}

std::string usageOf(Command const& c) {
  return std::string(c.words) + (*c.args ? " " : "") + c.args;
}

}  // namespace

// Needs the three entities to be set already. It builds a new root each time and places them under
// sys, where cmdShowRunningConfig starts from the root. connect() calls it again for the mounted
// copies.
void layOut(State& state) {
  state.root = Orb::dirFactory("");
  Orb::Ptr<Orb::Dir> const sys = state.root->dirIs("sys");
  sys->entityIs(state.config);
  sys->entityIs(state.history);
  sys->entityIs(state.status);
}

State localState() {
  // The root stays null only until layOut() makes it on the next line.
  State s{Cli::configFactory("cli"), Cli::configHistoryFactory("history"),
          Cli::statusFactory("status"), nullptr};
  layOut(s);
  return s;
}

Shell::Shell(State state) : state_(std::move(state)), watch_(Orb::make<ConfigWatch>()) {
  watch_->isRegisteredNotifieeIs(true);
  // From here on changes to the Config are counted. runCommand relies on this to tell whether a
  // setting had any effect.
  watch_->notifierIs(state_.config);
}

// Takes the watch off the Config, which others may hold beyond the life of this shell.
Shell::~Shell() { watch_->notifierIs(Orb::Ptr<Orb::PtrInterface const>()); }

std::string Shell::usageText() {
  std::string s;
  for (Command const& c : kCommands) {
    std::string u = usageOf(c);
    // Pads to 24 columns but leaves at least one blank: "terminal length N" has 17 characters and
    // gets 7, while a usage of 24 or more gets 1.
    s += "  " + u + std::string(u.size() < 24 ? 24 - u.size() : 1, ' ') + c.help + "\n";
  }
  s += "  NAME [ARG...]           run an alias\n";
  s += "A show command followed by | json prints JSON. Commands are separated by ;.\n";
  return s;
}

bool Shell::runLine(std::string_view line) {
  try {
    // The whole line is parsed before its first command runs, so an open quote near the end means
    // that nothing runs. A command that fails while running does not undo those before it, but the
    // ones after it are skipped.
    for (Parsed& p : parseLine(line)) {
      // New for each command, so using the same alias twice on one line is not taken for a loop.
      std::vector<std::string> chain;
      runCommand(std::move(p.words), p.json, chain);
      if (exit_) break;
    }
    return true;
  } catch (PagerStop const&) {
    // Leaving a listing with q also drops the commands after it on the line, yet the line counts
    // as successful.
    return true;
  } catch (std::exception const& e) {
    // Sends the buffered output first, so that the error appears after the rows printed before it.
    std::fflush(stdout);
    std::fprintf(stderr, "clish: %s\n", e.what());
    return false;
  }
}

// Looks at first words only, so "no", "show" and "terminal" count although none of them is a whole
// command.
bool Shell::isCommandWord(std::string_view w) const {
  for (Command const& c : kCommands)
    if (commandWords(c)[0] == w) return true;
  return false;
}

void Shell::runCommand(std::vector<std::string> tokens, bool json,
                       std::vector<std::string>& chain) {
  // The command whose words the line starts with, the longest such.
  Command const* found = nullptr;
  std::size_t matched = 0;  // words matched by the best partial candidate
  for (Command const& c : kCommands) {
    auto const& w = commandWords(c);
    std::size_t k = 0;
    while (k < w.size() && k < tokens.size() && w[k] == tokens[k]) ++k;
    // For "no terminal length" k reaches 3 and the entry fits. An entry that matches only in part
    // cannot be chosen, but still raises matched for the error texts below.
    if (k == w.size() && (!found || w.size() > commandWords(*found).size())) found = &c;
    matched = std::max(matched, k);
  }
  if (!found) {
    if (matched == 0) {
      // Aliases are looked up only when the first word starts no command, so a command always wins
      // over an alias of the same name.
      if (state_.config->aliasMap()[Orb::String8(tokens[0])]) {
        runAlias(tokens[0], std::vector<std::string>(tokens.begin() + 1, tokens.end()), json,
                 chain);
        return;
      }
      // The first words of the commands and the names of the aliases, as either could have been
      // meant.
      std::vector<std::string> cands;
      for (Command const& c : kCommands) cands.push_back(commandWords(c)[0]);
      for (auto it = state_.config->aliasIteratorConst(); it; ++it)
        cands.push_back(it->fwkKey().str());
      std::string s = suggestion(tokens[0], cands);
      throw CommandError("unknown command: " + tokens[0] +
                         (s.empty() ? " (help lists the commands)" : " (did you mean " + s + "?)"));
    }
    // The line starts like some commands: name the words that may follow.
    std::vector<std::string> next;
    for (Command const& c : kCommands) {
      auto const& w = commandWords(c);
      // Keeps the commands that share the matched words and go on after them. For "show hist"
      // matched is 1, and the words collected are those that can follow show.
      if (w.size() > matched && std::equal(w.begin(), w.begin() + matched, tokens.begin()))
        next.push_back(w[matched]);
    }
    std::string const prefix =
        joinWords(std::vector<std::string>(tokens.begin(), tokens.begin() + matched), 0, false);
    // The line stopped too early: "terminal" alone is answered with "incomplete command: terminal
    // (one of: length, width)".
    if (tokens.size() == matched) {
      std::string list;
      for (auto const& n : next) list += (list.empty() ? "" : ", ") + n;
      throw CommandError("incomplete command: " + prefix + " (one of: " + list + ")");
    }
    // The first word that did not fit is compared with those that could stand there, so "show
    // hist" suggests "show history".
    std::string s = suggestion(tokens[matched], next);
    throw CommandError("unknown command: " + prefix + " " + tokens[matched] +
                       (s.empty() ? "" : " (did you mean " + prefix + " " + s + "?)"));
  }

  std::vector<std::string> const args(tokens.begin() + commandWords(*found).size(), tokens.end());
  if (args.size() < found->minArgs || args.size() > found->maxArgs)
    throw CommandError("usage: " + usageOf(*found));
  // Also reached through runAlias(), which hands its json flag down, so an alias holding a setting
  // is refused here when it is run with | json.
  if (json && found->kind != Kind::Show) throw CommandError("| json applies to show commands only");

  // sharing_ is null in a shell that shares nothing. Show commands skip this test and go on
  // listing the last copies while the connection is down.
  if (found->kind == Kind::Setting && sharing_)
    if (std::string const why = sharing_->refusal(); !why.empty()) throw CommandError(why);
  // Taken right before the handler runs. A setting that leaves the count as it was gets no history
  // entry.
  std::uint64_t const before = watch_->changes;
  (this->*found->run)(Args{args, json});
  if (found->kind == Kind::Setting && watch_->changes != before) recordChange();
}

void Shell::runAlias(std::string const& name, std::vector<std::string> const& args, bool json,
                     std::vector<std::string>& chain) {
  // chain holds the aliases now being expanded, outermost first. A name met again would recurse
  // without end, so it is refused with the path, as in "alias loop: a -> b -> a". cmdAlias checks
  // too, but a mounted Config can also be changed by other processes.
  if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
    std::string loop;
    for (auto const& n : chain) loop += n + " -> ";
    throw CommandError("alias loop: " + loop + name);
  }
  chain.push_back(name);
  // Parse everything first: an alias that does not parse runs nothing.
  std::vector<Parsed> cmds;
  // The parsed commands are copies, so the alias may be changed or removed by one of its own
  // commands without disturbing the loop below.
  for (auto const& text : aliasCommands(state_.config->alias(Orb::String8(name))))
    for (Parsed& p : parseLine(text)) cmds.push_back(std::move(p));
  // The next line needs a last command to append to.
  if (cmds.empty()) throw CommandError("alias " + name + " has no command");
  // The arguments go to the last command only. If s stands for "show", then "s history" runs "show
  // history".
  cmds.back().words.insert(cmds.back().words.end(), args.begin(), args.end());
  for (Parsed& p : cmds) {
    // A | json after the alias applies to each of its commands, beside any filter written in the
    // alias itself.
    runCommand(std::move(p.words), p.json || json, chain);
    if (exit_) break;
  }
  // Not reached when a command throws, which does no harm: chain belongs to runLine's current
  // command and goes away with it.
  chain.pop_back();
}

// Tells whether running from could come to target, by following the aliases with a list of names
// still to visit. cmdAlias asks this before it stores an alias.
bool Shell::aliasReaches(std::string const& from, std::string const& target) const {
  std::vector<std::string> todo{from}, seen;
  while (!todo.empty()) {
    std::string a = todo.back();
    todo.pop_back();
    if (a == target) return true;
    // Each name is expanded once, so the search ends even if the stored aliases already form a
    // loop.
    if (std::find(seen.begin(), seen.end(), a) != seen.end()) continue;
    seen.push_back(a);
    // A text that does not parse is passed over, since runAlias would refuse to run it and so it
    // leads nowhere.
    for (auto const& text : aliasCommands(state_.config->alias(Orb::String8(a)))) try {
        // Only a command's first word can name an alias; the rest are arguments.
        for (Parsed const& p : parseLine(text)) todo.push_back(p.words[0]);
      } catch (CommandError const&) {
      }
  }
  return false;
}

void Shell::recordChange() {
  Cli::ConfigHistory& h = *state_.history;
  Orb::Seconds const t = now();
  // Numbers go on rising after old events are dropped: with 128 events kept, the next is number
  // 129 and the first one goes.
  std::uint32_t const n = h.historyEventCount() + 1;
  // The table keeps the latest 128 events.
  if (h.historyEventTable().full()) h.historyEventTableDeq();
  h.historyEventTableEnq(
      Cli::HistoryEventTableEntry(n, t, Cli::HistoryEventCommandSource::commandLine,
                                  Cli::HistoryEventConfigMedium::commandSource,
                                  Cli::HistoryEventConfigMedium::running, "", ""));
  // The count is the last number given out, not the size of the table, and the next call numbers
  // from it.
  h.historyEventCountIs(n);
  h.runningConfigLastChangedIs(t);
}

Screen Shell::screen() const {
  Screen s;
  winsize ws{};
  // The terminal is asked only in an interactive shell. If that fails, ws is not used and the
  // sizes fall back to 0.
  bool const tty = interactive_ && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0;
  int const len = state_.config->terminalLengthOverride();
  int const width = state_.config->terminalWidthOverride();
  // A negative override means not set. One of 0 or more wins over the terminal, so 0 switches
  // paging off even on a terminal of 24 rows, and 40 makes pages of 40 lines.
  s.length = len >= 0 ? len : tty ? ws.ws_row : 0;
  s.width = width >= 0 ? width : tty ? ws.ws_col : 0;
  s.inputFd = STDIN_FILENO;
  s.terminal = tty;
  return s;
}

std::string Shell::promptText() const {
  std::string const fmt = state_.config->prompt().str();
  std::string out;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    // A % at the very end has no letter after it and is copied like any other character.
    if (fmt[i] != '%' || i + 1 == fmt.size()) {
      // The prompt may come from another process: no control sequence reaches the terminal.
      unsigned char const c = fmt[i];
      out += c < 0x20 || c == 0x7f ? '?' : fmt[i];
      continue;
    }
    switch (fmt[++i]) {
      case 'H': {
        char host[256] = {};
        // One byte less than the buffer, so the zero at its end remains even if the name is cut
        // short.
        gethostname(host, sizeof host - 1);
        std::string h = host;
        // Keeps the part before the first dot: sw1.example gives sw1. A name without a dot is kept
        // whole.
        out += h.substr(0, h.find('.'));
        break;
      }
      case 'P':
        out += "> ";
        break;
      // These letters are accepted and expand to nothing, so a format that uses them does not show
      // them as plain text.
      case 'R':  // no redundancy role on this shell
      case 'v':  // no routing context on this shell
        break;
      case '%':
        out += '%';
        break;
      default:
        out += '%';
        out += fmt[i];
    }
  }
  return out;
}

std::vector<std::string> Shell::completions(std::string_view before, std::string_view word) const {
  // Only the command being typed matters, so everything up to the last ';' is left out.
  if (std::size_t semi = before.rfind(';'); semi != before.npos) before.remove_prefix(semi + 1);
  std::vector<std::string> tokens = splitWords(before);
  std::vector<std::string> cands;
  for (Command const& c : kCommands) {
    auto const& w = commandWords(c);
    // A command takes part when the words before the cursor are its first ones and it has one more
    // to offer. After "show" that gives aliases, comments, history and so on; after "show status"
    // nothing is left.
    if (w.size() > tokens.size() && std::equal(tokens.begin(), tokens.end(), w.begin()))
      cands.push_back(w[tokens.size()]);
  }
  Cli::Config const& config = *state_.config;
  // An alias name fits in two places: as the first word of a command and after "no alias".
  if (tokens.empty() || tokens == std::vector<std::string>{"no", "alias"})
    for (auto it = config.aliasIteratorConst(); it; ++it) cands.push_back(it->fwkKey().str());
  if (tokens == std::vector<std::string>{"no", "comment"} ||
      tokens == std::vector<std::string>{"comment"})
    for (auto it = config.commentIteratorConst(); it; ++it) cands.push_back(it->fwkKey().str());
  std::vector<std::string> out;
  for (auto& c : cands)
    if (c.starts_with(word)) out.push_back(std::move(c));
  std::sort(out.begin(), out.end());
  // Several commands begin with the same word, "no" for one, and unique removes only neighbours,
  // so the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Settings.

void Shell::cmdPrompt(Args const& a) { state_.config->promptIs(joinWords(a.words, 0, false)); }

void Shell::cmdNoPrompt(Args const&) { state_.config->promptIs(state_.config->promptDefault()); }

void Shell::cmdTerminalLength(Args const& a) {
  // parseNumber throws on bad input before the setter is called, so the old value stays.
  state_.config->terminalLengthOverrideIs(parseNumber(a.words[0]));
}

void Shell::cmdNoTerminalLength(Args const&) {
  // Back to the default and not to 0, because 0 is a setting of its own that turns paging off.
  state_.config->terminalLengthOverrideIs(state_.config->terminalLengthOverrideDefault());
}

void Shell::cmdTerminalWidth(Args const& a) {
  state_.config->terminalWidthOverrideIs(parseNumber(a.words[0]));
}

void Shell::cmdNoTerminalWidth(Args const&) {
  state_.config->terminalWidthOverrideIs(state_.config->terminalWidthOverrideDefault());
}

void Shell::cmdValidateOutput(Args const&) { state_.config->validateOutputIs(true); }

void Shell::cmdNoValidateOutput(Args const&) { state_.config->validateOutputIs(false); }

void Shell::cmdAlias(Args const& a) {
  std::string const& name = a.words[0];
  if (name.empty()) throw CommandError("an alias needs a name");
  // runCommand tries the commands first, so an alias with such a name could never be reached.
  if (isCommandWord(name)) throw CommandError("alias " + name + ": " + name + " is a command");
  // One quoted word is a whole command line (it may hold several commands); several words
  // are one command.
  std::string const text = a.words.size() == 2 ? a.words[1] : joinWords(a.words, 1, true);
  // Parsed only to check it. The text is what gets stored, and runAlias() parses it again on each
  // use.
  std::vector<Parsed> cmds = parseLine(text);
  if (cmds.empty()) throw CommandError("alias " + name + " needs a command");
  for (Parsed const& p : cmds) {
    std::string const& first = p.words[0];
    if (first == name) throw CommandError("alias " + name + " would expand to itself");
    // With b already running a, "alias a b" is refused because a would lead through b back to a. A
    // first word that is no alias yet is accepted, so the alias can be defined later.
    if (!isCommandWord(first) && aliasReaches(first, name))
      throw CommandError("alias " + name + " would expand to itself through " + first);
  }
  Cli::Config::Alias value{Orb::String8(name)};
  // The whole text goes under key 1, even when it holds several commands separated by ';'.
  value.originalCmdIs(1, text);
  state_.config->aliasIs(name, value);
}

void Shell::cmdNoAlias(Args const& a) {
  // Looked up first so that a mistyped name is reported and not quietly ignored.
  if (!state_.config->aliasMap()[Orb::String8(a.words[0])])
    throw CommandError("unknown alias: " + a.words[0]);
  state_.config->aliasDel(a.words[0]);
}

void Shell::cmdComment(Args const& a) {
  // The words are joined with single blanks, so wider spacing survives only if the text was
  // quoted.
  state_.config->commentIs(a.words[0], joinWords(a.words, 1, false));
}

void Shell::cmdNoComment(Args const& a) {
  if (!state_.config->commentMap()[Orb::String8(a.words[0])])
    throw CommandError("unknown comment: " + a.words[0]);
  state_.config->commentDel(a.words[0]);
}

// Only sets the flag. runLine() and runAlias() look at it after each command and skip whatever
// follows.
void Shell::cmdExit(Args const&) { exit_ = true; }

// Listings.

namespace {

template <class Map>
std::vector<std::string> sortedKeys(Map const& map) {
  std::vector<std::string> keys;
  for (auto it = map.iteratorConst(); it; ++it) keys.push_back(it->fwkKey().str());
  // Sorted so that the listing does not depend on the order in which the map yields its keys.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string columnFormat(std::vector<std::string> const& keys, char const* heading) {
  std::size_t w = std::string_view(heading).size();
  // The column is as wide as its widest entry, heading included: with "Alias" and a longest key of
  // 8 the format is "%-8s  %s\n".
  for (auto const& k : keys) w = std::max(w, k.size());
  return "%-" + std::to_string(w) + "s  %s\n";
}

// A keyed listing: a heading and one row per key in text, {"name":{KEY:{member:...}}} in JSON.
void keyedListing(Output& out, char const* dict, char const* keyHeading, char const* member,
                  char const* valueHeading, std::vector<std::string> const& keys,
                  std::vector<std::string> const& values, char const* emptyText) {
  cliprint::Printer& p = out.printer();
  std::string const fmt = columnFormat(keys, keyHeading);
  p.start();
  p.startDict(dict);
  if (keys.empty()) {
    out.frills(emptyText);
  } else {
    char heading[256];
    // Uses the format of the rows, so the headings stand above their columns.
    std::snprintf(heading, sizeof heading, fmt.c_str(), keyHeading, valueHeading);
    out.frills(heading);
  }
  cliprint::StringAttrInfo key("key", true), value(member);
  // keys and values run in parallel, so the caller must pass as many values as keys, in the same
  // order.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // One pair of attributes serves each entry in turn, so both must be set before the entry is
    // started and its row printed.
    key.setValue(Orb::String8(keys[i]));
    value.setValue(Orb::String8(values[i]));
    p.startDictEntry(key);
    out.row(fmt.c_str(), {&key, &value});
    p.endDictEntry();
  }
  p.endDict();
  p.end();
}

}  // namespace

void Shell::cmdShowAliases(Args const& a) {
  Cli::Config const& c = *state_.config;
  std::vector<std::string> keys = sortedKeys(c.aliasMap()), values;
  // Follows the order of the sorted keys, as keyedListing() pairs the two lists by index.
  for (auto const& k : keys) values.push_back(aliasText(c.alias(Orb::String8(k))));
  // Being interactive only asks for paging; Output still turns it off for JSON or a page of fewer
  // than two lines.
  Output out(a.json, screen(), interactive_);
  keyedListing(out, "aliases", "Alias", "command", "Command", keys, values, "no aliases\n");
}

void Shell::cmdShowComments(Args const& a) {
  Cli::Config const& c = *state_.config;
  std::vector<std::string> keys = sortedKeys(c.commentMap()), values;
  for (auto const& k : keys) values.push_back(c.comment(Orb::String8(k)).str());
  Output out(a.json, screen(), interactive_);
  keyedListing(out, "comments", "Key", "text", "Text", keys, values, "no comments\n");
}

void Shell::cmdShowHistory(Args const& a) {
  Cli::ConfigHistory const& h = *state_.history;
  Output out(a.json, screen(), interactive_);
  cliprint::Printer& p = out.printer();
  UintAttrInfo count("historyEventCount"), index("index");
  cliprint::StringAttrInfo last("runningConfigLastChanged"), time("time"), source("commandSource"),
      from("configSource"), to("configDest");
  count.setValue(h.historyEventCount());
  last.setValue(Orb::String8(timeText(h.runningConfigLastChanged())));
  p.start();
  out.row("%u configuration events, last change %s\n", {&count, &last});
  if (h.historyEventTable().members() != 0)
    out.frills("  Index  Time                 Source       From           To\n");
  p.startList("events");
  for (auto it = h.historyEventTableIteratorConst(); !it.done(); it.incr()) {
    Cli::HistoryEventTableEntry const& e = *it;
    index.setValue(e.historyEventIndex());
    time.setValue(Orb::String8(timeText(e.historyEventTime())));
    source.setValue(Cli::stringValue(e.historyEventCommandSource()));
    from.setValue(Cli::stringValue(e.historyEventConfigSource()));
    to.setValue(Cli::stringValue(e.historyEventConfigDest()));
    p.startListEntry();
    // The widths follow the heading above; 19 is the length of a date from timeText(). Five
    // attributes are the most that row() takes.
    out.row("  %5u  %-19s  %-11s  %-13s  %s\n", {&index, &time, &source, &from, &to});
    p.endListEntry();
  }
  p.endList();
  p.end();
}

void Shell::cmdShowStatus(Args const& a) {
  Cli::Config const& c = *state_.config;
  // Taken once, so the sizes shown are the ones this listing is paged with.
  Screen const s = screen();
  Output out(a.json, s, interactive_);
  cliprint::Printer& p = out.printer();
  cliprint::StringAttrInfo prompt("prompt"), shown("promptShown"), mode("state");
  cliprint::IntAttrInfo length("terminalLength"), lengthOverride("terminalLengthOverride"),
      width("terminalWidth"), widthOverride("terminalWidthOverride");
  BoolAttrInfo validate("validateOutput");
  UintAttrInfo aliases("aliases"), comments("comments"), events("historyEventCount");
  prompt.setValue(c.prompt());
  // The quotes make a blank at the end of the prompt visible. JSON gets the text without them.
  std::string const shownText = "\"" + promptText() + "\"";
  shown.setValue(Orb::String8(promptText()));
  length.setValue(s.length);
  lengthOverride.setValue(c.terminalLengthOverride());
  width.setValue(s.width);
  widthOverride.setValue(c.terminalWidthOverride());
  validate.setValue(c.validateOutput());
  aliases.setValue(c.aliasMap().members());
  comments.setValue(c.commentMap().members());
  events.setValue(state_.history->historyEventCount());
  mode.setValue(Orb::String8(sharing_ ? sharing_->mode() : "local"));
  // Follows the choice made in screen(): an override of 0 or more counts as set, otherwise the
  // size came from the terminal, or there was none.
  auto origin = [&s](int override) {
    return std::string(override >= 0 ? " (set)\n"
                       : s.terminal  ? " (from the terminal)\n"
                                     : " (no terminal)\n");
  };

  p.start();
  // Leaves the line open. The frills that follow finish it in text, while JSON gets only the
  // attribute.
  out.row("prompt           %s", {&prompt});
  out.frills(" (shown as " + shownText + ")\n");
  // Gives JSON the value that text has just shown as frills, which JSON leaves out. The overrides
  // and validate-output below are handled in the same way.
  p.addAttributesJson(1, shown.getArg());
  out.row("terminal length  %d", {&length});
  out.frills(origin(c.terminalLengthOverride()));
  p.addAttributesJson(1, lengthOverride.getArg());
  out.row("terminal width   %d", {&width});
  out.frills(origin(c.terminalWidthOverride()));
  p.addAttributesJson(1, widthOverride.getArg());
  out.frills(std::string("validate-output  ") + (c.validateOutput() ? "on\n" : "off\n"));
  p.addAttributesJson(1, validate.getArg());
  out.row("aliases          %u\n", {&aliases});
  out.row("comments         %u\n", {&comments});
  out.row("history events   %u\n", {&events});
  out.row("state            %s", {&mode});
  out.frills(" (" + (sharing_ ? sharing_->detail() : "this process only") + ")\n");
  p.end();
}

void Shell::cmdShowRunningConfig(Args const& a) {
  Output out(a.json, screen(), interactive_);
  // The listing must write to the p it is given and not to out.printer(), because with paging p
  // writes into memory and the lines are shown afterwards.
  out.paged([this](cliprint::Printer& p) { Cli::showRunningConfig(p, state_.root); });
}

void Shell::cmdHelp(Args const& a) {
  Output out(a.json, screen(), interactive_);
  cliprint::Printer& p = out.printer();
  cliprint::StringAttrInfo usage("command"), help("help");
  p.start();
  p.startList("commands");
  for (Command const& c : kCommands) {
    usage.setValue(Orb::String8(usageOf(c)));
    help.setValue(c.help);
    p.startListEntry();
    // The same 24 columns as in usageText(), so both lists line up alike.
    out.row("  %-24s%s\n", {&usage, &help});
    p.endListEntry();
  }
  p.endList();
  // Running an alias has no entry in kCommands, so it is added by hand, and in text only.
  out.frills("  NAME [ARG...]           run an alias\n");
  p.end();
}

}  // namespace clish
