// clish: an interactive shell whose whole state lives in the library's entities.
//
//   clish                       line editing on a terminal (history, arrows, tab, control-d)
//   clish -c 'CMD; CMD'         runs the commands and exits, non-zero at the first error
//   clish < script              one command line per input line, the same way
//
// Lines are read through libedit's callback interface from a poll loop, so that a second
// descriptor (a shared state's socket) can later be served between keystrokes.
#include <editline/readline.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/clish/Shell.h"

namespace {

char const kUsage[] =
    "usage: clish [-c 'COMMAND; COMMAND...'] [--serve PATH | --connect PATH]\n"
    "\n"
    "An interactive shell on the CLI state of libCli: prompt, terminal settings, aliases,\n"
    "comments and the configuration history. Without -c it reads commands from the\n"
    "terminal (tab completes commands and alias names, control-d leaves) or, when standard\n"
    "input is not a terminal, one command line per input line.\n"
    "\n"
    "  -c COMMANDS      run COMMANDS (separated by ;) and exit; non-zero at the first error\n"
    "  --serve PATH     own the state and share it on the Unix socket PATH (not built yet)\n"
    "  --connect PATH   work on the state served at PATH (not built yet)\n"
    "  -h, --help       this text\n"
    "\n"
    "Commands:\n";

clish::Shell* gShell = nullptr;
volatile sig_atomic_t gInterrupted = 0;
bool gLineDone = false;
bool gEof = false;

void onSigint(int) { gInterrupted = 1; }

char* completionGenerator(char const* text, int state) {
  static std::vector<std::string> matches;
  static std::size_t next = 0;
  if (state == 0) {
    std::size_t const wordLen = std::strlen(text);
    std::size_t const point = std::size_t(rl_point);
    std::string_view before(rl_line_buffer, point >= wordLen ? point - wordLen : 0);
    matches = gShell->completions(before, text);
    next = 0;
  }
  return next < matches.size() ? strdup(matches[next++].c_str()) : nullptr;
}

char** complete(char const* text, int, int) {
  rl_attempted_completion_over = 1;  // no file names
  return rl_completion_matches(text, completionGenerator);
}

void onLine(char* line) {
  rl_callback_handler_remove();
  gLineDone = true;
  if (!line) {
    gEof = true;
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return;
  }
  if (*line) add_history(line);
  gShell->runLine(line);
  std::free(line);
}

int interactive(clish::Shell& shell) {
  gShell = &shell;
  shell.interactiveIs(true);
  // Control-c outside a listing clears the line; inside one the printer takes it over.
  struct sigaction sa {};
  sa.sa_handler = onSigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

  rl_readline_name = "clish";
  rl_catch_signals = 0;
  rl_attempted_completion_function = complete;
  using_history();

  while (!gEof && !shell.exitRequested()) {
    std::string const prompt = shell.promptText();
    gLineDone = false;
    gInterrupted = 0;
    rl_callback_handler_install(prompt.c_str(), onLine);
    while (!gLineDone) {
      pollfd in{STDIN_FILENO, POLLIN, 0};
      int const r = poll(&in, 1, -1);
      if (r < 0 && errno == EINTR) {
        if (gInterrupted) {
          gInterrupted = 0;
          // Drop what was typed and start a fresh line.
          rl_replace_line("", 0);
          std::fputs("^C\n", stdout);
          std::fflush(stdout);
          rl_callback_handler_remove();
          rl_callback_handler_install(prompt.c_str(), onLine);
        }
        continue;
      }
      if (r < 0) {
        std::perror("clish: poll");
        rl_callback_handler_remove();
        return 1;
      }
      rl_callback_read_char();
    }
  }
  return 0;
}

// Lines from a pipe or file: stop at the first error, as -c does.
int script(clish::Shell& shell) {
  std::string line;
  while (!shell.exitRequested() && std::getline(std::cin, line))
    if (!shell.runLine(line)) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  char const* commands = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string_view const a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(clish::Shell::usageText().c_str(), stdout);
      return 0;
    }
    if (a == "-c" || a == "--serve" || a == "--connect") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "clish: %s needs an argument (clish --help tells more)\n", argv[i]);
        return 2;
      }
      if (a != "-c") {
        std::fprintf(stderr, "clish: %s: shared mode is not built yet\n", argv[i]);
        return 1;
      }
      commands = argv[++i];
      continue;
    }
    std::fprintf(stderr, "clish: unknown argument: %s (clish --help tells the options)\n", argv[i]);
    return 2;
  }

  clish::Shell shell(clish::localState());
  if (commands) return shell.runLine(commands) ? 0 : 1;
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return interactive(shell);
  return script(shell);
}
