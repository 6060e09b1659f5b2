// The shell's commands over the library's entities. All state lives in the entities: the
// shell keeps counted pointers to them and an observer on the Config, so it works the same
// whether the entities were made here (local mode) or mounted from another process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Orb/Dir.h"
#include "Orb/Ptr.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/entities/Status.h"
#include "tools/clish/Output.h"

namespace clish {

// The entities a shell works on, and the directory tree that holds them as a device lays
// them out: /sys/cli, /sys/history, /sys/status. show running-config walks the tree.
struct State {
  Orb::Ptr<Cli::Config> config;
  Orb::Ptr<Cli::ConfigHistory> history;
  Orb::Ptr<Cli::Status> status;
  Orb::Ptr<Orb::Dir> root;
};

// Places the state's entities in a new tree under "sys" and sets state.root to it.
void layOut(State& state);

// Fresh entities held by this process alone, laid out.
State localState();

class ConfigWatch;
struct Command;

class Shell {
 public:
  explicit Shell(State state);
  ~Shell();
  Shell(Shell const&) = delete;
  Shell& operator=(Shell const&) = delete;

  // Runs the commands of one line (separated by ';'); at the first error reports it in one
  // line on standard error and returns false.
  bool runLine(std::string_view line);

  // The prompt to show: Config::prompt with its % codes expanded.
  std::string promptText() const;
  // Words that complete `word`, given the text of the line before it.
  std::vector<std::string> completions(std::string_view before, std::string_view word) const;

  bool exitRequested() const { return exit_; }
  // Paging applies to text listings when standard input and output are a terminal.
  void interactiveIs(bool b) { interactive_ = b; }

  // The command table, for --help.
  static std::string usageText();

  // Handlers of the command table (Shell.cpp), each given the words after the command's.
  struct Args {
    std::vector<std::string> const& words;
    bool json;  // "| json" followed the command
  };

  void cmdPrompt(Args const&);
  void cmdNoPrompt(Args const&);
  void cmdTerminalLength(Args const&);
  void cmdNoTerminalLength(Args const&);
  void cmdTerminalWidth(Args const&);
  void cmdNoTerminalWidth(Args const&);
  void cmdValidateOutput(Args const&);
  void cmdNoValidateOutput(Args const&);
  void cmdAlias(Args const&);
  void cmdNoAlias(Args const&);
  void cmdComment(Args const&);
  void cmdNoComment(Args const&);
  void cmdShowAliases(Args const&);
  void cmdShowComments(Args const&);
  void cmdShowHistory(Args const&);
  void cmdShowStatus(Args const&);
  void cmdShowRunningConfig(Args const&);
  void cmdHelp(Args const&);
  void cmdExit(Args const&);

 private:
  void runCommand(std::vector<std::string> tokens, bool json, std::vector<std::string>& chain);
  void runAlias(std::string const& name, std::vector<std::string> const& args, bool json,
                std::vector<std::string>& chain);
  // Records one configuration event in the history.
  void recordChange();
  Screen screen() const;
  bool isCommandWord(std::string_view w) const;
  bool aliasReaches(std::string const& from, std::string const& target) const;

  State state_;
  Orb::Ptr<ConfigWatch> watch_;
  bool interactive_ = false;
  bool exit_ = false;
};

}  // namespace clish
